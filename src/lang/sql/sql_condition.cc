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

// Where parse_condition_at stops at the outermost level (inside parentheses it always reads a
// whole condition).
enum class Level { Or, And, Not };

// A chain of one member is the member itself; more become one flat And or Or.
template <class Node>
SqlCondition collapse(std::vector<SqlCondition>& members) {
  if (members.size() == 1) return std::move(members.front());
  return SqlCondition{Node{std::move(members)}};
}

SqlCondition wrap_in_nots(SqlCondition cond, std::uint32_t nots) {
  for (; nots > 0; --nots) {
    cond = SqlCondition{SqlCondition::Not{std::make_unique<SqlCondition>(std::move(cond))}};
  }
  return cond;
}

// A parenthesised group being read: its finished AND chains, the members of the AND chain under
// way, and the NOTs written before its '(' (applied when it closes).
struct OpenGroup {
  std::vector<SqlCondition> ors;
  std::vector<SqlCondition> ands;
  std::uint32_t nots = 0;
};

// The three precedence levels without recursion: open parentheses wait on an explicit stack, so
// that nesting costs heap, not stack. Every NOT and '(' opens a nesting level for as long as its
// operand is being read, as a recursive reading would.
Result<SqlCondition> parse_condition_at(TokenCursor& c, Level stop) {
  NestingLevels levels(c);
  std::vector<OpenGroup> groups(1);  // groups[0] is the condition itself
  while (true) {
    // One operand: NOT and '(' prefixes, then a predicate.
    std::uint32_t nots = 0;
    while (true) {
      const bool is_not = peek_keyword(c, "NOT");
      if (!is_not && !peek_punct(c, "(")) break;
      if (!levels.open()) return nesting_failure<SqlCondition>(c);
      advance(c);
      if (is_not) {
        ++nots;
      } else {
        groups.push_back(OpenGroup{{}, {}, nots});
        nots = 0;
      }
    }
    Result<SqlCondition> predicate = parse_sql_predicate(c);
    if (!predicate) return predicate;
    levels.close(nots);
    SqlCondition operand = wrap_in_nots(std::move(*predicate), nots);

    // What follows the operand: AND or OR continue; the end of a group closes it, and the group
    // becomes an operand of the one around it.
    while (true) {
      OpenGroup& group = groups.back();
      const bool outermost = groups.size() == 1;
      if (outermost && stop == Level::Not) return operand;
      group.ands.push_back(std::move(operand));
      if (eat_keyword(c, "AND")) break;
      group.ors.push_back(collapse<SqlCondition::And>(group.ands));
      group.ands.clear();
      if (outermost && stop == Level::And) return std::move(group.ors.front());
      if (eat_keyword(c, "OR")) break;
      SqlCondition whole = collapse<SqlCondition::Or>(group.ors);
      if (outermost) return whole;
      if (!eat_punct(c, ")")) return expected_punct_failure<SqlCondition>(c, ")");
      const std::uint32_t group_nots = group.nots;
      groups.pop_back();
      levels.close(1 + group_nots);
      operand = wrap_in_nots(std::move(whole), group_nots);
    }
  }
}

}  // namespace

Result<SqlCondition> parse_sql_condition(TokenCursor& c) {
  return parse_condition_at(c, Level::Or);
}

Result<SqlCondition> parse_sql_and(TokenCursor& c) {
  return parse_condition_at(c, Level::And);
}

Result<SqlCondition> parse_sql_not(TokenCursor& c) {
  return parse_condition_at(c, Level::Not);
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
