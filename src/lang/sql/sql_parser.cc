/*
 * Parses the text of one SQL statement into a SqlStatement by recursive descent over a shared
 * TokenCursor. parse_sql_statement tokenizes in SQL mode, parse_statement_body chooses the
 * statement kind from its first keyword, and after the body expect_end_of_statement refuses any
 * token left over. SELECT reads its clauses in a fixed order: items, FROM, WHERE, GROUP BY, ORDER
 * BY, then LIMIT and OFFSET in either order. CREATE, DROP and ALTER go to the schema grammar. Each
 * helper returns the first error it meets, and parsing stops there.
 */
#include "lang/sql/sql_parser.h"

#include "lang/ascii.h"
#include "lang/lexer.h"
#include "lang/sql/sql_names.h"
#include "lang/sql/sql_schema_grammar.h"

namespace vekdb::lang::sql {

using value::fail;
using value::Result;

namespace {

// Reported at the current token when no statement keyword matches.
constexpr std::string_view kExpectedStatement =
    "expected SELECT, INSERT, UPSERT, UPDATE, DELETE, CREATE, DROP or ALTER";
constexpr std::string_view kAlias = "an alias";

// COUNT, SUM, AVG, MIN or MAX in any letter case.
std::optional<SqlAggregateFunc> aggregate_func(std::string_view word) {
  // Compared ignoring ASCII case, so "count" and "Count" both give Count.
  static constexpr std::pair<std::string_view, SqlAggregateFunc> kFuncs[] = {
      {"COUNT", SqlAggregateFunc::Count},
      {"SUM", SqlAggregateFunc::Sum},
      {"AVG", SqlAggregateFunc::Avg},
      {"MIN", SqlAggregateFunc::Min},
      {"MAX", SqlAggregateFunc::Max}};
  for (const auto& [name, func] : kFuncs) {
    if (ascii_eq_ignore_case(word, name)) return func;
  }
  return std::nullopt;
}

// An aggregate item is a function word directly followed by '('.
std::optional<SqlAggregateFunc> peek_aggregate(const TokenCursor& c) {
  // Looks ahead without consuming: a word that is not followed by '(' is not an aggregate, so
  // "SELECT count FROM t" reads count as a column path.
  const Token* t = current_token(c);
  const std::string* word = t ? word_text(t->kind) : nullptr;
  const Token* next = token_ahead(c, 1);
  // A null word (no current token or no word text) or a missing '(' means no aggregate.
  if (word == nullptr || next == nullptr || !is_punct(next->kind, "(")) return std::nullopt;
  return aggregate_func(*word);
}

Result<SelectItem> parse_aggregate_item(TokenCursor& c, SqlAggregateFunc func) {
  // Called only after peek_aggregate saw both tokens, so these two advances skip exactly the
  // function word and '('.
  advance(c);  // the function word
  advance(c);  // '('
  SelectItem::Aggregate item{func, std::nullopt, std::nullopt};
  // '*' is only taken by COUNT; because the star is already consumed, SUM(*) reports its error at
  // the ')' after it.
  if (eat_punct(c, "*")) {
    if (func != SqlAggregateFunc::Count)
      return fail(error_at_current_token(c, kOnlyCountAcceptsStar));
  } else {
    // The argument is read as one name, not a dotted path as a plain column item is, so SUM(a.b)
    // fails when ')' is expected.
    auto argument = parse_sql_name(c, kColumnName);
    if (!argument) return fail(std::move(argument.error()));
    item.argument = std::move(*argument);
  }
  if (auto close = expect_punct(c, ")"); !close) return fail(std::move(close.error()));
  auto alias = parse_select_alias(c);
  if (!alias) return fail(std::move(alias.error()));
  item.alias = std::move(*alias);
  return SelectItem{std::move(item)};
}

Result<SelectItem> parse_select_item(TokenCursor& c) {
  // A star takes no alias; a word after it is left for FROM to refuse.
  if (eat_punct(c, "*")) return SelectItem{SelectItem::Star{}};
  // Aggregates are tried before paths, since the path parser would otherwise take COUNT as a
  // column name.
  if (const auto func = peek_aggregate(c)) return parse_aggregate_item(c, *func);
  auto path = parse_sql_path(c);
  if (!path) return fail(std::move(path.error()));
  auto alias = parse_select_alias(c);
  if (!alias) return fail(std::move(alias.error()));
  return SelectItem{SelectItem::Column{std::move(*path), std::move(*alias)}};
}

// GROUP is already consumed; BY must follow, then one or more comma-separated paths are appended
// to out.
Result<void> parse_group_by(TokenCursor& c, std::vector<std::string>& out) {
  if (auto by = expect_keyword(c, "BY"); !by) return by;
  do {
    auto path = parse_sql_path(c);
    if (!path) return fail(std::move(path.error()));
    out.push_back(std::move(*path));
  } while (eat_punct(c, ","));
  return {};
}

Result<void> parse_order_by(TokenCursor& c, std::vector<SqlOrderKey>& out) {
  if (auto by = expect_keyword(c, "BY"); !by) return by;
  // Each key is ascending unless DESC follows; an explicit ASC is simply consumed.
  do {
    auto path = parse_sql_path(c);
    if (!path) return fail(std::move(path.error()));
    const bool descending = eat_keyword(c, "DESC");
    if (!descending) eat_keyword(c, "ASC");
    out.push_back(SqlOrderKey{std::move(*path), descending});
  } while (eat_punct(c, ","));
  return {};
}

// LIMIT and OFFSET, each at most once, in either order. A repeated one is left for the
// end-of-statement check to refuse.
Result<void> parse_limit_offset(TokenCursor& c, SqlStatement::Select& s) {
  // A slot is only offered while it is still empty, so each keyword is taken once; "LIMIT 5 OFFSET
  // 2" and "OFFSET 2 LIMIT 5" both fill both slots.
  while (true) {
    std::optional<Literal>* slot = nullptr;
    if (!s.limit && eat_keyword(c, "LIMIT")) {
      slot = &s.limit;
    } else if (!s.offset && eat_keyword(c, "OFFSET")) {
      slot = &s.offset;
    } else {
      return {};
    }
    // A literal, so a parameter is allowed here and is resolved only at execution.
    auto value = parse_literal(c);
    if (!value) return fail(std::move(value.error()));
    *slot = std::move(*value);
  }
}

// SELECT is already consumed; at least one item must come before FROM.
Result<SqlStatement::Select> parse_select(TokenCursor& c) {
  SqlStatement::Select s;
  while (true) {
    auto item = parse_select_item(c);
    if (!item) return fail(std::move(item.error()));
    s.items.push_back(std::move(*item));
    if (!eat_punct(c, ",")) break;
  }
  if (auto from = expect_keyword(c, "FROM"); !from) return fail(std::move(from.error()));
  auto table = parse_sql_name(c, kTableName);
  if (!table) return fail(std::move(table.error()));
  s.table = std::move(*table);
  if (eat_keyword(c, "WHERE")) {
    auto where = parse_sql_condition(c);
    if (!where) return fail(std::move(where.error()));
    s.where = std::move(*where);
  }
  // GROUP is tried before ORDER, so "ORDER BY a GROUP BY b" leaves GROUP for the end-of-statement
  // check to refuse.
  if (eat_keyword(c, "GROUP")) {
    if (auto ok = parse_group_by(c, s.group_by); !ok) return fail(std::move(ok.error()));
  }
  if (eat_keyword(c, "ORDER")) {
    if (auto ok = parse_order_by(c, s.order_by); !ok) return fail(std::move(ok.error()));
  }
  if (auto ok = parse_limit_offset(c, s); !ok) return fail(std::move(ok.error()));
  return s;
}

// "name, name, ... )" or "literal, literal, ... )" after the '(' was consumed.
template <class Item>
Result<std::vector<Item>> parse_parenthesized_list(TokenCursor& c,
                                                   Result<Item> (*read)(TokenCursor&)) {
  // parse_list_items is handed ")" as the closing mark and calls the lambda once per item; each
  // item comes from read, and its error stops the list.
  std::vector<Item> items;
  auto ok = parse_list_items(c, ")", [&](TokenCursor& cc) -> Result<void> {
    auto item = read(cc);
    if (!item) return fail(std::move(item.error()));
    items.push_back(std::move(*item));
    return {};
  });
  if (!ok) return fail(std::move(ok.error()));
  return items;
}

// Adapts parse_sql_name to the one-argument reader shape that parse_parenthesized_list takes.
Result<std::string> parse_column_name(TokenCursor& c) {
  return parse_sql_name(c, kColumnName);
}

// UPDATE is already consumed; SET and one or more comma-separated assignments must follow.
Result<SqlStatement::Update> parse_update(TokenCursor& c) {
  SqlStatement::Update u;
  auto table = parse_sql_name(c, kTableName);
  if (!table) return fail(std::move(table.error()));
  u.table = std::move(*table);
  if (auto set = expect_keyword(c, "SET"); !set) return fail(std::move(set.error()));
  do {
    auto column = parse_sql_name(c, kColumnName);
    if (!column) return fail(std::move(column.error()));
    // Both '=' and '==' are accepted; the error names "==" as the expected token.
    if (!eat_punct(c, "=") && !eat_punct(c, "==")) return fail(expected_punct_error(c, "=="));
    auto value = parse_literal(c);
    if (!value) return fail(std::move(value.error()));
    u.assignments.push_back(SqlAssignment{std::move(*column), std::move(*value)});
  } while (eat_punct(c, ","));
  // Without WHERE the update targets every row.
  auto where = parse_optional_where(c);
  if (!where) return fail(std::move(where.error()));
  u.where = std::move(*where);
  return u;
}

// DELETE is already consumed; FROM and the table name are required, WHERE is not.
Result<SqlStatement::Delete> parse_delete(TokenCursor& c) {
  if (auto from = expect_keyword(c, "FROM"); !from) return fail(std::move(from.error()));
  auto table = parse_sql_name(c, kTableName);
  if (!table) return fail(std::move(table.error()));
  auto where = parse_optional_where(c);
  if (!where) return fail(std::move(where.error()));
  return SqlStatement::Delete{std::move(*table), std::move(*where)};
}

// Wraps any one statement kind into the SqlStatement variant and forwards its error unchanged.
template <class T>
Result<SqlStatement> as_statement(Result<T> parsed) {
  if (!parsed) return fail(std::move(parsed.error()));
  return SqlStatement{std::move(*parsed)};
}

Result<SqlStatement> parse_statement_body(TokenCursor& c) {
  if (eat_keyword(c, "SELECT")) return as_statement(parse_select(c));
  // INSERT and UPSERT are only peeked, because parse_insert consumes them itself to tell the two
  // forms apart.
  if (peek_keyword(c, "INSERT") || peek_keyword(c, "UPSERT")) return as_statement(parse_insert(c));
  if (eat_keyword(c, "UPDATE")) return as_statement(parse_update(c));
  if (eat_keyword(c, "DELETE")) return as_statement(parse_delete(c));
  // The schema parsers return a SqlStatement directly, so they need no as_statement wrapping.
  if (eat_keyword(c, "CREATE")) return parse_create_statement(c);
  if (eat_keyword(c, "DROP")) return parse_drop_statement(c);
  if (eat_keyword(c, "ALTER")) return parse_alter_statement(c);
  return fail(error_at_current_token(c, kExpectedStatement));
}

}  // namespace

// The body's error is returned as it is; the trailing-token check runs only after a successful
// body.
Result<SqlStatement> parse_sql_statement(std::string_view text) {
  auto tokens = tokenize(text, LexMode::Sql);
  if (!tokens) return fail(std::move(tokens.error()));
  TokenCursor c{std::move(*tokens), text};
  auto statement = parse_statement_body(c);
  if (!statement) return statement;
  if (auto end = expect_end_of_statement(c); !end) return fail(std::move(end.error()));
  return statement;
}

Result<std::optional<std::string>> parse_select_alias(TokenCursor& c) {
  const Token* t = current_token(c);
  // At end of input there is no alias and nothing is consumed.
  if (t == nullptr) return std::nullopt;
  // After AS any word is accepted, reserved or not, so "x AS from" gives the alias "from".
  if (eat_keyword(c, "AS")) {
    t = current_token(c);
    const std::string* alias = nullptr;
    if (t != nullptr) {
      if (const auto* w = std::get_if<tok::Word>(&t->kind)) alias = &w->text;
      if (const auto* q = std::get_if<tok::QuotedIdent>(&t->kind)) alias = &q->text;
    }
    // AS followed by nothing, or by a token that is neither a word nor a quoted identifier, is an
    // error.
    if (alias == nullptr) return fail(expected_error(c, kAlias));
    advance(c);
    return *alias;
  }
  // A bare alias is a word that is not reserved, or a quoted identifier; a reserved word (FROM,
  // WHERE, ...) ends the item instead.
  std::optional<std::string> alias;
  // t is non-null here, since a null token returned above.
  if (const auto* w = std::get_if<tok::Word>(&t->kind)) {
    if (!is_reserved_word(w->text, kSqlReservedWords)) alias = w->text;
  } else if (const auto* q = std::get_if<tok::QuotedIdent>(&t->kind)) {
    alias = q->text;
  }
  if (alias) advance(c);
  return alias;
}

Result<std::optional<SqlCondition>> parse_optional_where(TokenCursor& c) {
  // Nothing is consumed when the current token is not WHERE.
  if (!eat_keyword(c, "WHERE")) return std::nullopt;
  auto where = parse_sql_condition(c);
  if (!where) return fail(std::move(where.error()));
  return std::optional<SqlCondition>(std::move(*where));
}

Result<SqlStatement::Insert> parse_insert(TokenCursor& c) {
  SqlStatement::Insert s;
  // UPSERT and INSERT OR REPLACE both set upsert; a plain INSERT leaves it as it was initialized.
  if (eat_keyword(c, "UPSERT")) {
    s.upsert = true;
  } else if (eat_keyword(c, "INSERT")) {
    if (eat_keyword(c, "OR")) {
      if (auto r = expect_keyword(c, "REPLACE"); !r) return fail(std::move(r.error()));
      s.upsert = true;
    }
  } else {
    // parse_statement_body only calls this on INSERT or UPSERT, so this error is reached only by
    // other callers.
    return fail(expected_error(c, "INSERT"));
  }
  if (auto into = expect_keyword(c, "INTO"); !into) return fail(std::move(into.error()));
  auto table = parse_sql_name(c, kTableName);
  if (!table) return fail(std::move(table.error()));
  s.table = std::move(*table);
  // The column list is optional; without it, execution uses every declared column.
  if (eat_punct(c, "(")) {
    auto columns = parse_parenthesized_list<std::string>(c, &parse_column_name);
    if (!columns) return fail(std::move(columns.error()));
    s.columns = std::move(*columns);
  }
  if (auto values = expect_keyword(c, "VALUES"); !values) return fail(std::move(values.error()));
  // One or more parenthesized rows separated by commas; their widths are checked only at
  // execution.
  do {
    if (auto open = expect_punct(c, "("); !open) return fail(std::move(open.error()));
    auto row = parse_parenthesized_list<Literal>(c, &parse_literal);
    if (!row) return fail(std::move(row.error()));
    s.rows.push_back(std::move(*row));
  } while (eat_punct(c, ","));
  return s;
}

}  // namespace vekdb::lang::sql
