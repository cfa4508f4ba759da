/*
 * Dispatches a parsed SqlStatement to the executor for its kind. On a write view, std::visit calls
 * a lambda that picks the executor by the variant's alternative type; only SELECT, INSERT, UPDATE
 * and DELETE are given the parameters. On a read view only a Select runs. Both run_sql overloads
 * go through parse_and_execute, which parses and then calls the execute_sql_statement overload
 * that matches the view type.
 */
#include "lang/sql/sql_runner.h"

#include <string>
#include <utility>

#include "lang/sql/sql_data_statements.h"
#include "lang/sql/sql_parser.h"
#include "lang/sql/sql_schema_statements.h"
#include "lang/sql/sql_select.h"

namespace vekdb::lang::sql {

namespace {

using value::fail;
using value::Result;

constexpr std::string_view kModifiesData =
    "this statement modifies data; run it in a write transaction";

// A template so that overload resolution on View picks the write or read execute_sql_statement.
template <class View>
Result<QueryResult> parse_and_execute(View& view, std::string_view text,
                                      const QueryParams& params) {
  auto statement = parse_sql_statement(text);
  if (!statement) return fail(std::move(statement.error()));
  return execute_sql_statement(view, *statement, params);
}

}  // namespace

Result<QueryResult> execute_sql_statement(kv::KvWrite& view, const SqlStatement& statement,
                                          const QueryParams& params) {
  using S = SqlStatement;
  // The lambda captures by reference; its branches are chosen at compile time from the
  // alternative's type.
  return std::visit(
      [&view, &params](const auto& s) -> Result<QueryResult> {
        using N = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<N, S::Select>) {
          return execute_sql_select(view, s, params);
        } else if constexpr (std::is_same_v<N, S::Insert>) {
          return execute_sql_insert(view, s, params);
        } else if constexpr (std::is_same_v<N, S::Update>) {
          return execute_sql_update(view, s, params);
        } else if constexpr (std::is_same_v<N, S::Delete>) {
          return execute_sql_delete(view, s, params);
        } else if constexpr (std::is_same_v<N, S::CreateTable>) {
          return execute_sql_create_table(view, s);
        } else if constexpr (std::is_same_v<N, S::DropTable>) {
          return execute_sql_drop_table(view, s);
        } else if constexpr (std::is_same_v<N, S::CreateIndex>) {
          return execute_sql_create_index(view, s);
        } else if constexpr (std::is_same_v<N, S::DropIndex>) {
          return execute_sql_drop_index(view, s);
        } else if constexpr (std::is_same_v<N, S::AddColumn>) {
          return execute_sql_add_column(view, s);
        } else {
          // Each other alternative is handled above, so adding a variant alternative without a
          // branch fails to compile here.
          static_assert(std::is_same_v<N, S::DropColumn>);
          return execute_sql_drop_column(view, s);
        }
      },
      statement.node);
}

Result<QueryResult> execute_sql_statement(const kv::KvRead& view, const SqlStatement& statement,
                                          const QueryParams& params) {
  // Any alternative other than Select is refused before its table is looked up.
  const auto* select = std::get_if<SqlStatement::Select>(&statement.node);
  if (select == nullptr) return fail(value::CoreError::invalid_query(std::string(kModifiesData)));
  return execute_sql_select(view, *select, params);
}

// params is taken by value and passed on by const reference, so it lives until this call returns.
Result<QueryResult> run_sql(kv::KvWrite& view, std::string_view text, QueryParams params) {
  return parse_and_execute(view, text, params);
}

Result<QueryResult> run_sql(const kv::KvRead& view, std::string_view text, QueryParams params) {
  return parse_and_execute(view, text, params);
}

}  // namespace vekdb::lang::sql
