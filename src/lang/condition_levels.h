// The precedence levels of a WHERE condition, shared by the query languages: OR over AND over
// NOT and parentheses, over one predicate that each language reads itself.
//
// The levels are read without recursion: open parentheses wait on a heap stack, so nesting costs
// heap, not stack. Every NOT and '(' opens one nesting level (lang/nesting.h) for as long as its
// operand is being read, as a recursive reading would, so the tree built has at most
// kMaxNestingDepth levels of them. NOT binds tighter than AND (NOT a AND b is (NOT a) AND b); a
// chain of one member is that member, longer chains become one flat And or Or; parentheses leave
// no node of their own.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "lang/nesting.h"
#include "lang/token_cursor.h"
#include "value/core_error.h"

namespace vekdb::lang {

// Where a reading stops at the outermost level (inside parentheses it always reads a whole
// condition): Or reads the whole condition, And one conjunction, Not one NOT-level operand.
enum class ConditionLevel : std::uint8_t { Or, And, Not };

// `Grammar` gives the language's pieces:
//   value::Result<Cond> predicate(TokenCursor&)  one predicate at the cursor
//   Cond make_and(std::vector<Cond>)             two or more members
//   Cond make_or(std::vector<Cond>)
//   Cond make_not(Cond)
template <class Cond, class Grammar>
value::Result<Cond> parse_condition_levels(TokenCursor& c, ConditionLevel stop,
                                           const Grammar& grammar) {
  // A parenthesised group being read: its finished AND chains, the members of the AND chain under
  // way, and the NOTs written before its '(' (applied when it closes).
  struct OpenGroup {
    std::vector<Cond> ors;
    std::vector<Cond> ands;
    std::uint32_t nots = 0;
  };
  const auto wrap_in_nots = [&grammar](Cond cond, std::uint32_t nots) {
    for (; nots > 0; --nots) cond = grammar.make_not(std::move(cond));
    return cond;
  };
  const auto collapse_and = [&grammar](std::vector<Cond>& members) {
    if (members.size() == 1) return std::move(members.front());
    return grammar.make_and(std::move(members));
  };
  const auto collapse_or = [&grammar](std::vector<Cond>& members) {
    if (members.size() == 1) return std::move(members.front());
    return grammar.make_or(std::move(members));
  };

  NestingLevels levels(c);
  std::vector<OpenGroup> groups(1);  // groups[0] is the condition itself
  while (true) {
    // One operand: NOT and '(' prefixes, then a predicate.
    std::uint32_t nots = 0;
    while (true) {
      const bool is_not = peek_keyword(c, "NOT");
      if (!is_not && !peek_punct(c, "(")) break;
      if (!levels.open()) return nesting_failure<Cond>(c);
      advance(c);
      if (is_not) {
        ++nots;
      } else {
        groups.push_back(OpenGroup{{}, {}, nots});
        nots = 0;
      }
    }
    value::Result<Cond> predicate = grammar.predicate(c);
    if (!predicate) return predicate;
    levels.close(nots);
    Cond operand = wrap_in_nots(std::move(*predicate), nots);

    // What follows the operand: AND or OR continue; the end of a group closes it, and the group
    // becomes an operand of the one around it.
    while (true) {
      OpenGroup& group = groups.back();
      const bool outermost = groups.size() == 1;
      if (outermost && stop == ConditionLevel::Not) return operand;
      group.ands.push_back(std::move(operand));
      if (eat_keyword(c, "AND")) break;
      group.ors.push_back(collapse_and(group.ands));
      group.ands.clear();
      if (outermost && stop == ConditionLevel::And) return std::move(group.ors.front());
      if (eat_keyword(c, "OR")) break;
      Cond whole = collapse_or(group.ors);
      if (outermost) return whole;
      if (!eat_punct(c, ")")) return expected_punct_failure<Cond>(c, ")");
      const std::uint32_t group_nots = group.nots;
      groups.pop_back();
      levels.close(1 + group_nots);
      operand = wrap_in_nots(std::move(whole), group_nots);
    }
  }
}

}  // namespace vekdb::lang
