/*
 * Runs INSERT, UPDATE and DELETE on a write view: each literal is resolved against the parameters,
 * then the rows or the target query go to the relational layer's write calls. INSERT checks its
 * column list through insert_columns and builds one PropMap per statement row before any write,
 * then reports the keys insert_rows returns as a one-column result. UPDATE and DELETE share
 * target_rows, which looks up the table and turns the WHERE condition into a query, and both
 * report only a count through affected_only. Each error from lookup, resolution or writing is
 * passed on through fail.
 */
#include "lang/sql/sql_data_statements.h"

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lang/sql/sql_condition_filter.h"
#include "relational/catalog.h"
#include "relational/query.h"
#include "relational/query_write.h"
#include "relational/schema.h"
#include "relational/table_write.h"
#include "value/text_format.h"

namespace vekdb::lang::sql {

namespace {

using relational::Query;
using relational::TableDef;
using value::CoreError;
using value::fail;
using value::fmt;
using value::PropMap;
using value::PropValue;
using value::Result;

constexpr std::string_view kListedTwice = "column '{}' is listed twice";
// Filled with the 1-based row number, e.g. a second row of 3 values against 2 columns gives "row 2
// has 3 values for 2 columns".
constexpr std::string_view kRowWidth = "row {} has {} values for {} columns";

// The statement's columns, or every declared column in definition order (the key wherever the
// definition has it); no name may appear twice.
Result<std::vector<std::string_view>> insert_columns(const TableDef& def,
                                                     const SqlStatement::Insert& insert) {
  // The views borrow from the statement's column list or from the definition's column names, so
  // the returned vector must not outlive insert or def.
  std::vector<std::string_view> names;
  if (insert.columns) {
    names.assign(insert.columns->begin(), insert.columns->end());
  } else {
    for (const relational::ColumnSchema& column : def.columns) names.push_back(column.name);
  }
  // The first repeat is reported, e.g. (a, b, a) fails on the second 'a'.
  std::unordered_set<std::string_view> seen;
  seen.reserve(names.size());
  for (std::string_view name : names) {
    if (!seen.insert(name).second) return fail(CoreError::invalid_query(fmt(kListedTwice, name)));
  }
  return names;
}

// The table of UPDATE and DELETE and the query of the rows they change: every row, or those the
// WHERE condition selects.
struct TargetRows {
  relational::TableHandle table;
  Query query;
};

// The table is looked up before the condition is translated, so an unknown table is reported ahead
// of an unbound parameter in WHERE.
Result<TargetRows> target_rows(const kv::KvRead& view, const std::string& table,
                               const std::optional<SqlCondition>& where,
                               const QueryParams& params) {
  auto handle = relational::get_table_def(view, table);
  if (!handle) return fail(std::move(handle.error()));
  auto query = sql_where_query(where, params);
  if (!query) return fail(std::move(query.error()));
  return TargetRows{std::move(*handle), std::move(*query)};
}

// A result with no columns and no rows, only the affected count.
QueryResult affected_only(std::uint64_t count) {
  QueryResult result;
  result.affected = count;
  return result;
}

}  // namespace

Result<QueryResult> execute_sql_insert(kv::KvWrite& view, const SqlStatement::Insert& insert,
                                       const QueryParams& params) {
  auto table = relational::get_table_def(view, insert.table);
  if (!table) return fail(std::move(table.error()));
  auto columns = insert_columns(*table->def, insert);
  if (!columns) return fail(std::move(columns.error()));

  std::vector<PropMap> rows;
  rows.reserve(insert.rows.size());
  // Every row is checked and resolved before insert_rows runs, so a bad value in the last row
  // leaves nothing written.
  for (std::size_t r = 0; r < insert.rows.size(); ++r) {
    const std::vector<Literal>& values = insert.rows[r];
    // Each row must match the column count exactly; r + 1 gives a 1-based row number in the
    // message.
    if (values.size() != columns->size()) {
      return fail(CoreError::invalid_query(fmt(kRowWidth, r + 1, values.size(), columns->size())));
    }
    PropMap row;
    row.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      auto resolved = resolve_literal(values[i], params);
      if (!resolved) return fail(std::move(resolved.error()));
      row.insert(std::string((*columns)[i]), std::move(*resolved));
    }
    rows.push_back(std::move(row));
  }

  // All rows go in one call, with upsert carried through from UPSERT or INSERT OR REPLACE.
  auto keys = relational::insert_rows(view, *table, rows, insert.upsert);
  if (!keys) return fail(std::move(keys.error()));
  QueryResult result;
  // One column named after the primary key, and one single-value row per returned key.
  result.columns.push_back(table->def->primary_key);
  result.rows.reserve(keys->size());
  for (PropValue& key : *keys) result.rows.push_back({std::move(key)});
  result.affected = keys->size();
  return result;
}

Result<QueryResult> execute_sql_update(kv::KvWrite& view, const SqlStatement::Update& update,
                                       const QueryParams& params) {
  auto target = target_rows(view, update.table, update.where, params);
  if (!target) return fail(std::move(target.error()));
  const relational::TableDef& def = *target->table.def;
  std::vector<relational::UpdatePair> pairs;
  pairs.reserve(update.assignments.size());
  // Values are resolved before any column is checked, so an unbound parameter is reported ahead of
  // an unknown column.
  for (const SqlAssignment& assignment : update.assignments) {
    auto resolved = resolve_literal(assignment.value, params);
    if (!resolved) return fail(std::move(resolved.error()));
    pairs.emplace_back(assignment.column, std::move(*resolved));
  }
  // Checked before update_rows, so an undeclared column fails even when no row matches.
  for (const relational::UpdatePair& pair : pairs) {
    if (relational::find_column(def, pair.first) == nullptr) {
      return fail(relational::unknown_column_error(def, pair.first));
    }
  }
  auto count = relational::update_rows(view, target->table, target->query, pairs);
  if (!count) return fail(std::move(count.error()));
  return affected_only(*count);
}

Result<QueryResult> execute_sql_delete(kv::KvWrite& view, const SqlStatement::Delete& del,
                                       const QueryParams& params) {
  // DELETE has no values to resolve; only the table and its query are needed.
  auto target = target_rows(view, del.table, del.where, params);
  if (!target) return fail(std::move(target.error()));
  auto count = relational::delete_rows(view, target->table, target->query);
  if (!count) return fail(std::move(count.error()));
  return affected_only(*count);
}

}  // namespace vekdb::lang::sql
