#include "lang/sql/sql_condition.h"

#include "lang/ascii.h"
#include "lang/nesting.h"
#include "lang/sql/sql_names.h"
#include "value/text_format.h"

namespace vekdb::lang::sql {

using value::fail;
using value::fmt;
using value::Result;

namespace {

constexpr std::string_view kExpectedOperator = "expected a comparison operator";
constexpr std::string_view kExpectedPredicate =
    "expected a comparison, IN, IS NULL, BETWEEN, LIKE, ILIKE or CONTAINS";
constexpr std::string_view kExpectedAfterNot = "expected IN, BETWEEN, LIKE or ILIKE after NOT";

template <class Node>
[[gnu::noinline]] Result<SqlCondition> chain_of(std::vector<SqlCondition> members) {
  return SqlCondition{Node{std::move(members)}};
}

// Members joined by `keyword` (AND or OR) into one flat Node; a single member is returned as
// itself. Parentheses recurse through here, so the frame holds one member result at a time.
template <class Node>
Result<SqlCondition> parse_chain(TokenCursor& c, std::string_view keyword,
                                 Result<SqlCondition> (*member)(TokenCursor&)) {
  std::vector<SqlCondition> members;
  while (true) {
    Result<SqlCondition> next = member(c);
    if (!next) return next;
    if (members.empty() && !peek_keyword(c, keyword)) return next;
    members.push_back(std::move(*next));
    if (!eat_keyword(c, keyword)) return chain_of<Node>(std::move(members));
  }
}

// A TIMESTAMP or UUID word begins a literal only when a string follows it; otherwise it names a
// column (timestamp > 5 tests the column timestamp).
bool predicate_starts_with_literal(const TokenCursor& c) {
  if (!token_starts_value(c)) return false;
  const std::string* word = word_text(current_token(c)->kind);
  if (word == nullptr ||
      (!ascii_eq_ignore_case(*word, "timestamp") && !ascii_eq_ignore_case(*word, "uuid"))) {
    return true;
  }
  const Token* after = token_ahead(c, 1);
  return after != nullptr && std::holds_alternative<tok::Str>(after->kind);
}

Result<SqlCondition> parse_literal_first(TokenCursor& c) {
  auto value = parse_literal(c);
  if (!value) return fail(std::move(value.error()));
  const auto op = parse_comparison_op(c);
  if (!op) return fail(error_at_current_token(c, kExpectedOperator));
  auto column = parse_sql_path(c);
  if (!column) return fail(std::move(column.error()));
  return SqlCondition{
      SqlCondition::Compare{std::move(*column), mirror_compare_op(*op), std::move(*value)}};
}

Result<SqlCondition> parse_in_list(TokenCursor& c, std::string column, bool negated) {
  if (auto open = expect_punct(c, "("); !open) return fail(std::move(open.error()));
  SqlCondition::In in{std::move(column), {}, negated};
  if (!eat_punct(c, ")")) {
    auto ok = parse_list_items(c, ")", [&in](TokenCursor& cc) -> Result<void> {
      auto value = parse_literal(cc);
      if (!value) return fail(std::move(value.error()));
      in.values.push_back(std::move(*value));
      return {};
    });
    if (!ok) return fail(std::move(ok.error()));
  }
  return SqlCondition{std::move(in)};
}

Result<SqlCondition> parse_between(TokenCursor& c, std::string column, bool negated) {
  auto low = parse_literal(c);
  if (!low) return fail(std::move(low.error()));
  if (auto a = expect_keyword(c, "AND"); !a) return fail(std::move(a.error()));
  auto high = parse_literal(c);
  if (!high) return fail(std::move(high.error()));
  return SqlCondition{
      SqlCondition::Between{std::move(column), std::move(*low), std::move(*high), negated}};
}

// The tests that may follow NOT after the column: IN, BETWEEN, LIKE, ILIKE.
Result<SqlCondition> parse_negatable(TokenCursor& c, std::string column) {
  const bool negated = eat_keyword(c, "NOT");
  if (eat_keyword(c, "IN")) return parse_in_list(c, std::move(column), negated);
  if (eat_keyword(c, "BETWEEN")) return parse_between(c, std::move(column), negated);
  const bool like = peek_keyword(c, "LIKE");
  if (like || peek_keyword(c, "ILIKE")) {
    advance(c);
    auto pattern = parse_literal(c);
    if (!pattern) return fail(std::move(pattern.error()));
    return SqlCondition{SqlCondition::Like{std::move(column), std::move(*pattern), !like, negated}};
  }
  return fail(error_at_current_token(c, negated ? kExpectedAfterNot : kExpectedPredicate));
}

Result<SqlCondition> parse_column_first(TokenCursor& c) {
  auto column = parse_sql_path(c);
  if (!column) return fail(std::move(column.error()));
  if (const auto op = parse_comparison_op(c)) {
    auto value = parse_literal(c);
    if (!value) return fail(std::move(value.error()));
    return SqlCondition{SqlCondition::Compare{std::move(*column), *op, std::move(*value)}};
  }
  if (eat_keyword(c, "IS")) {
    const bool negated = eat_keyword(c, "NOT");
    if (auto n = expect_keyword(c, "NULL"); !n) return fail(std::move(n.error()));
    return SqlCondition{SqlCondition::IsNull{std::move(*column), negated}};
  }
  if (eat_keyword(c, "CONTAINS")) {
    auto value = parse_literal(c);
    if (!value) return fail(std::move(value.error()));
    return SqlCondition{SqlCondition::Contains{std::move(*column), std::move(*value)}};
  }
  return parse_negatable(c, std::move(*column));
}

[[gnu::noinline]] void wrap_in_not(SqlCondition& cond) {
  cond = SqlCondition{SqlCondition::Not{std::make_unique<SqlCondition>(std::move(cond))}};
}

}  // namespace

Result<SqlCondition> parse_sql_condition(TokenCursor& c) {
  return parse_chain<SqlCondition::Or>(c, "OR", &parse_sql_and);
}

Result<SqlCondition> parse_sql_and(TokenCursor& c) {
  return parse_chain<SqlCondition::And>(c, "AND", &parse_sql_not);
}

Result<SqlCondition> parse_sql_not(TokenCursor& c) {
  const bool is_not = peek_keyword(c, "NOT");
  if (!is_not && !peek_punct(c, "(")) return parse_sql_predicate(c);
  // NOT and parentheses recurse, so this frame holds one result and leaves the rest (errors, the
  // Not node) to helpers out of line (nesting.h).
  NestingGuard level(c);
  if (level.too_deep()) return nesting_failure<SqlCondition>(c);
  advance(c);
  Result<SqlCondition> inner = is_not ? parse_sql_not(c) : parse_sql_condition(c);
  if (!inner) return inner;
  if (is_not) {
    wrap_in_not(*inner);
  } else if (!eat_punct(c, ")")) {
    return expected_punct_failure<SqlCondition>(c, ")");
  }
  return inner;
}

Result<SqlCondition> parse_sql_predicate(TokenCursor& c) {
  if (predicate_starts_with_literal(c)) return parse_literal_first(c);
  return parse_column_first(c);
}

std::optional<CompareOp> parse_comparison_op(TokenCursor& c) {
  const Token* t = current_token(c);
  const auto* p = t ? std::get_if<tok::Punct>(&t->kind) : nullptr;
  if (p == nullptr) return std::nullopt;
  std::optional<CompareOp> op;
  if (p->text == "=" || p->text == "==")
    op = CompareOp::Eq;
  else if (p->text == "!=" || p->text == "<>")
    op = CompareOp::Ne;
  else if (p->text == "<")
    op = CompareOp::Lt;
  else if (p->text == "<=")
    op = CompareOp::Le;
  else if (p->text == ">")
    op = CompareOp::Gt;
  else if (p->text == ">=")
    op = CompareOp::Ge;
  if (op) advance(c);
  return op;
}

CompareOp mirror_compare_op(CompareOp op) {
  switch (op) {
    case CompareOp::Lt:
      return CompareOp::Gt;
    case CompareOp::Gt:
      return CompareOp::Lt;
    case CompareOp::Le:
      return CompareOp::Ge;
    case CompareOp::Ge:
      return CompareOp::Le;
    default:
      return op;
  }
}

}  // namespace vekdb::lang::sql
