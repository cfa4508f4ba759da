/*
 * Parses SQL WHERE conditions into SqlCondition trees. The OR, AND and NOT levels are left to
 * parse_condition_levels, which receives SqlConditionGrammar to read each predicate and to build
 * And, Or and Not nodes. The three public level entry points differ only in the level they start
 * at. A predicate begins either with a literal, stored mirrored so that the column comes first, or
 * with a column path followed by one of the test forms. parse_comparison_op consumes a token only
 * when it recognises it, so callers can try it first and then fall through to keywords.
 */
#include "lang/sql/sql_condition.h"

#include "lang/condition_levels.h"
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

Result<SqlCondition> parse_literal_first(TokenCursor& c) {
  auto value = parse_literal(c);
  if (!value) return fail(std::move(value.error()));
  // After a leading literal only a comparison may follow; IN, LIKE and the other forms need the
  // column first.
  const auto op = parse_comparison_op(c);
  if (!op) return fail(error_at_current_token(c, kExpectedOperator));
  auto column = parse_sql_path(c);
  if (!column) return fail(std::move(column.error()));
  // The operator is mirrored so the stored test reads column-first: '5 < a' is stored as column a,
  // Gt, value 5.
  return SqlCondition{
      SqlCondition::Compare{std::move(*column), mirror_compare_op(*op), std::move(*value)}};
}

Result<SqlCondition> parse_in_list(TokenCursor& c, std::string column, bool negated) {
  if (auto open = expect_punct(c, "("); !open) return fail(std::move(open.error()));
  SqlCondition::In in{std::move(column), {}, negated};
  // 'IN ()' is accepted and yields an empty value list. Otherwise parse_list_items gets ')' as the
  // closing punctuation and a callback that appends one literal per item.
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
  // This AND is the BETWEEN separator. It is consumed here, so in 'x BETWEEN 1 AND 5 AND y = 2'
  // the test ends after 5 and the second AND is left for the AND level.
  if (auto a = expect_keyword(c, "AND"); !a) return fail(std::move(a.error()));
  auto high = parse_literal(c);
  if (!high) return fail(std::move(high.error()));
  return SqlCondition{
      SqlCondition::Between{std::move(column), std::move(*low), std::move(*high), negated}};
}

// The tests that may follow NOT after the column: IN, BETWEEN, LIKE, ILIKE.
Result<SqlCondition> parse_negatable(TokenCursor& c, std::string column) {
  // NOT is taken first so that one path serves both 'x IN' and 'x NOT IN'. NOT is accepted only
  // before IN, BETWEEN, LIKE or ILIKE.
  const bool negated = eat_keyword(c, "NOT");
  if (eat_keyword(c, "IN")) return parse_in_list(c, std::move(column), negated);
  if (eat_keyword(c, "BETWEEN")) return parse_between(c, std::move(column), negated);
  const bool like = peek_keyword(c, "LIKE");
  // LIKE and ILIKE share one path; case_insensitive is set when the word was not LIKE, that is,
  // when it was ILIKE.
  if (like || peek_keyword(c, "ILIKE")) {
    advance(c);
    auto pattern = parse_literal(c);
    if (!pattern) return fail(std::move(pattern.error()));
    return SqlCondition{SqlCondition::Like{std::move(column), std::move(*pattern), !like, negated}};
  }
  // Once NOT has been consumed, the message lists only the tests that may follow it.
  return fail(error_at_current_token(c, negated ? kExpectedAfterNot : kExpectedPredicate));
}

Result<SqlCondition> parse_column_first(TokenCursor& c) {
  auto column = parse_sql_path(c);
  if (!column) return fail(std::move(column.error()));
  // A comparison is tried first, then IS [NOT] NULL and CONTAINS, which take no NOT before their
  // keyword. Everything else goes to the negatable forms.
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

// The hooks parse_condition_levels needs: how to read one predicate and how to build each
// composite node.
struct SqlConditionGrammar {
  Result<SqlCondition> predicate(TokenCursor& c) const { return parse_sql_predicate(c); }
  SqlCondition make_and(std::vector<SqlCondition> members) const {
    return SqlCondition{SqlCondition::And{std::move(members)}};
  }
  SqlCondition make_or(std::vector<SqlCondition> members) const {
    return SqlCondition{SqlCondition::Or{std::move(members)}};
  }
  SqlCondition make_not(SqlCondition operand) const {
    return SqlCondition{SqlCondition::Not{std::make_unique<SqlCondition>(std::move(operand))}};
  }
};

Result<SqlCondition> parse_condition_at(TokenCursor& c, ConditionLevel stop) {
  // `stop` names the level parsing starts at: Or for a whole condition, And or Not for the
  // narrower entry points.
  return parse_condition_levels<SqlCondition>(c, stop, SqlConditionGrammar{});
}

}  // namespace

Result<SqlCondition> parse_sql_condition(TokenCursor& c) {
  return parse_condition_at(c, ConditionLevel::Or);
}

Result<SqlCondition> parse_sql_and(TokenCursor& c) {
  return parse_condition_at(c, ConditionLevel::And);
}

Result<SqlCondition> parse_sql_not(TokenCursor& c) {
  return parse_condition_at(c, ConditionLevel::Not);
}

Result<SqlCondition> parse_sql_predicate(TokenCursor& c) {
  // literal_starts_here keeps a column named timestamp or uuid from being read as a typed literal.
  if (literal_starts_here(c)) return parse_literal_first(c);
  return parse_column_first(c);
}

std::optional<CompareOp> parse_comparison_op(TokenCursor& c) {
  const Token* t = current_token(c);
  const auto* p = t ? std::get_if<tok::Punct>(&t->kind) : nullptr;
  if (p == nullptr) return std::nullopt;
  std::optional<CompareOp> op;
  // '=' and '==' both mean Eq, and '!=' and '<>' both mean Ne.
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
  // The token is consumed only on a match, so a failed call leaves the cursor where it was for the
  // keyword checks that follow.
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
    // Eq and Ne read the same from either side and are returned unchanged.
    default:
      return op;
  }
}

}  // namespace vekdb::lang::sql
