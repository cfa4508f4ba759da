/*
 * Translates a parsed SqlCondition into a relational Filter, resolving every literal against the
 * call's parameters along the way. Most predicates map one to one onto filter nodes. BETWEEN
 * becomes an And of two comparisons, and a case-sensitive LIKE whose only wildcard is a single
 * trailing '%' becomes a prefix test. Composite nodes are walked with an explicit stack instead of
 * recursion, and each node's filter is built after all of its operands. The first unbound
 * parameter or non-string LIKE pattern ends the translation with its error.
 */
#include "lang/sql/sql_condition_filter.h"

#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lang/literal.h"
#include "value/text_format.h"

namespace vekdb::lang::sql {

namespace {

using relational::Filter;
using value::fail;
using value::Result;

constexpr std::string_view kLikeNeedsString = "the LIKE pattern for '{}' must be a string";

Filter negated_if(bool negated, Filter filter) {
  // Negated forms are wrapped in Filter::negate rather than given filter kinds of their own.
  return negated ? Filter::negate(std::move(filter)) : std::move(filter);
}

// A prefix test when the pattern's only wildcard is one final '%' and case matters; otherwise the
// pattern as written. Scanning bytes finds exactly the wildcard characters: '%' and '_' are ASCII,
// and no byte of a multi-byte UTF-8 character is.
Filter like_filter(const std::string& column, std::string pattern, bool case_insensitive) {
  // Traced: 'ab%' becomes StartsWith 'ab'. 'a%b%' and 'a_%' stay Like, because the part before the
  // last '%' holds a wildcard. A lone '%' becomes StartsWith with an empty prefix, and ILIKE
  // always stays Like.
  if (!case_insensitive && !pattern.empty() && pattern.back() == '%' &&
      std::string_view(pattern).substr(0, pattern.size() - 1).find_first_of("%_") ==
          std::string_view::npos) {
    pattern.pop_back();
    return Filter::StartsWith{column, std::move(pattern)};
  }
  return Filter::Like{column, std::move(pattern), case_insensitive};
}

Result<Filter> compare(const std::string& column, const Literal& literal, relational::CompareOp op,
                       const QueryParams& params) {
  // Parameters are resolved at translation time, so one parsed condition can be translated again
  // under other parameters.
  auto value = resolve_literal(literal, params);
  if (!value) return fail(std::move(value.error()));
  return Filter::Compare{column, std::move(*value), op};
}

// One predicate: anything but And, Or and Not.
Result<Filter> translate_predicate(const SqlCondition& condition, const QueryParams& params) {
  using C = SqlCondition;
  return std::visit(
      [&params](const auto& n) -> Result<Filter> {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, C::Compare>) {
          return compare(n.column, n.value, n.op, params);
        } else if constexpr (std::is_same_v<N, C::In>) {
          Filter::In in{n.column, {}};
          // Values resolve in order, and the first failure fails the whole IN.
          in.values.reserve(n.values.size());
          for (const Literal& literal : n.values) {
            auto value = resolve_literal(literal, params);
            if (!value) return fail(std::move(value.error()));
            in.values.push_back(std::move(*value));
          }
          return negated_if(n.negated, std::move(in));
        } else if constexpr (std::is_same_v<N, C::IsNull>) {
          // IS NOT NULL has its own filter node rather than a negated IsNull.
          if (n.negated) return Filter::IsNotNull{n.column};
          return Filter::IsNull{n.column};
        } else if constexpr (std::is_same_v<N, C::Between>) {
          // Both bounds are inclusive: 'x BETWEEN 1 AND 5' becomes And{x Ge 1, x Le 5}, and NOT
          // BETWEEN negates that And.
          auto low = compare(n.column, n.low, relational::CompareOp::Ge, params);
          if (!low) return low;
          auto high = compare(n.column, n.high, relational::CompareOp::Le, params);
          if (!high) return high;
          Filter::And both;
          both.children.reserve(2);
          both.children.push_back(std::move(*low));
          both.children.push_back(std::move(*high));
          return negated_if(n.negated, std::move(both));
        } else if constexpr (std::is_same_v<N, C::Like>) {
          auto pattern = resolve_literal(n.pattern, params);
          if (!pattern) return fail(std::move(pattern.error()));
          // The kind is checked after resolving, because a parameter may be bound to any kind; an
          // Int pattern fails with a message naming the column.
          if (pattern->kind() != value::ValueKind::Str) {
            return fail(value::CoreError::invalid_query(value::fmt(kLikeNeedsString, n.column)));
          }
          return negated_if(n.negated,
                            like_filter(n.column, pattern->as_str(), n.case_insensitive));
        } else if constexpr (std::is_same_v<N, C::Contains>) {
          auto value = resolve_literal(n.value, params);
          if (!value) return fail(std::move(value.error()));
          return Filter::Contains{n.column, std::move(*value)};
        } else {
          // And, Or and Not are walked by sql_condition_to_filter and are not passed here by the
          // code shown.
          throw std::logic_error("translate_predicate called on a composite condition");
        }
      },
      condition.node);
}

// The operands of an And, Or or Not; empty for a predicate.
std::span<const SqlCondition> operands(const SqlCondition& condition) {
  // And and Or expose their member vectors; Not exposes its single operand as a one-element span.
  if (const auto* a = std::get_if<SqlCondition::And>(&condition.node)) return a->members;
  if (const auto* o = std::get_if<SqlCondition::Or>(&condition.node)) return o->members;
  if (const auto* n = std::get_if<SqlCondition::Not>(&condition.node)) {
    return std::span<const SqlCondition>(n->operand.get(), 1);
  }
  return {};
}

bool is_composite(const SqlCondition& condition) {
  return std::holds_alternative<SqlCondition::And>(condition.node) ||
         std::holds_alternative<SqlCondition::Or>(condition.node) ||
         std::holds_alternative<SqlCondition::Not>(condition.node);
}

Filter combine(const SqlCondition& condition, std::vector<Filter> operands) {
  if (std::holds_alternative<SqlCondition::And>(condition.node)) {
    return Filter::And{std::move(operands)};
  }
  if (std::holds_alternative<SqlCondition::Or>(condition.node)) {
    return Filter::Or{std::move(operands)};
  }
  // Only a Not reaches this point, and it has exactly one operand.
  return Filter::negate(std::move(operands.front()));
}

}  // namespace

Result<Filter> sql_condition_to_filter(const SqlCondition& condition, const QueryParams& params) {
  // A lone predicate needs no stack.
  if (!is_composite(condition)) return translate_predicate(condition, params);
  // Each open node with the filters of the operands translated so far.
  struct Open {
    const SqlCondition* condition;
    std::vector<Filter> done;
  };
  // Each round does one of three things: descend into the next composite operand, translate the
  // next leaf, or close the top node once all its operands are done. The tree is thus built
  // bottom-up without recursion. Traced for '(a OR b) AND c': push the Or, translate a and b,
  // close the Or into the And's list, translate c, then close the And and return it.
  std::vector<Open> open;
  open.push_back({&condition, {}});
  while (true) {
    Open& top = open.back();
    const std::span<const SqlCondition> pending = operands(*top.condition);
    if (top.done.size() < pending.size()) {
      const SqlCondition& next = pending[top.done.size()];
      // Pushing may reallocate `open` and leave `top` dangling, which is why the round ends at
      // once and the next round rereads open.back().
      if (is_composite(next)) {
        open.push_back({&next, {}});  // `top` is not used again in this round
        continue;
      }
      auto leaf = translate_predicate(next, params);
      // The first failing leaf aborts the walk, and filters already built are discarded.
      if (!leaf) return leaf;
      top.done.push_back(std::move(*leaf));
      continue;
    }
    // `done` can be moved out because the node is popped right after.
    Filter built = combine(*top.condition, std::move(top.done));
    open.pop_back();
    if (open.empty()) return built;
    // The finished filter becomes the next operand of its parent, so operands keep their source
    // order.
    open.back().done.push_back(std::move(built));
  }
}

Result<relational::Query> sql_where_query(const std::optional<SqlCondition>& where,
                                          const QueryParams& params) {
  relational::Query query;
  // No WHERE clause yields the default query with no filter.
  if (!where) return query;
  auto filter = sql_condition_to_filter(*where, params);
  if (!filter) return fail(std::move(filter.error()));
  return relational::query_with_filter(std::move(query), std::move(*filter));
}

}  // namespace vekdb::lang::sql
