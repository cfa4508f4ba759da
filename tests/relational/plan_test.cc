/*
 * Checks which access plan plan_access picks for a list of filters on one fixed table. Each plan
 * is printed as a short string and compared with the expected text in a table of cases. The cases
 * show that a key equality wins over an earlier index equality and that an index equality wins
 * over a key range. They also show that range bounds on one column are tightened and that index
 * ranges follow the table's index list order. Filters the planner cannot bound fall back to a full
 * scan.
 */
#include <gtest/gtest.h>

// GCC 12 reports a false maybe-uninitialized on the variant temporaries of the long case table.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <string>
#include <vector>

#include "relational/access_plan.h"
#include "relational_test_support.h"

namespace vekdb::relational::testing {
namespace {

// Builds the vector in argument order through a comma fold, moving each argument in, so filters()
// with no arguments gives an empty list.
template <class... F>
std::vector<Filter> filters(F... f) {
  std::vector<Filter> out;
  (out.push_back(std::move(f)), ...);
  return out;
}

// Plans printed compactly so a table of cases reads at a glance.
std::string show_bound(const ValueBound& b) {
  // Only the opening bracket marks the kind, even for an upper bound, so "[Int(3) (Int(8)" reads
  // as 3 included and 8 excluded, and "*" marks an open side.
  switch (b.kind) {
    case value::BoundKind::Included:
      return "[" + value::debug_prop_value(b.value);
    case value::BoundKind::Excluded:
      return "(" + value::debug_prop_value(b.value);
    case value::BoundKind::Unbounded:
      return "*";
  }
  // Reached only for a kind outside the three handled above.
  return "?";
}
std::string show_values(const std::vector<PropValue>& values) {
  std::string out;
  // Joins with commas and no spaces, and an empty list gives an empty string, which is why an
  // empty IN prints as "PkLookups " with a trailing space.
  for (const auto& v : values) out += (out.empty() ? "" : ",") + value::debug_prop_value(v);
  return out;
}
std::string show(const AccessPlan& plan) {
  return std::visit(
      [](const auto& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, AccessPlan::PkLookups>) {
          return "PkLookups " + show_values(p.values);
        } else if constexpr (std::is_same_v<T, AccessPlan::IndexLookups>) {
          return "IndexLookups " + p.column + " " + show_values(p.values);
        } else if constexpr (std::is_same_v<T, AccessPlan::PkRange>) {
          return "PkRange " + show_bound(p.lower) + " " + show_bound(p.upper);
        } else if constexpr (std::is_same_v<T, AccessPlan::IndexPrefix>) {
          return "IndexPrefix " + p.column + " '" + p.prefix + "'";
        } else if constexpr (std::is_same_v<T, AccessPlan::IndexRange>) {
          return "IndexRange " + p.column + " " + show_bound(p.lower) + " " + show_bound(p.upper);
        } else {
          // Every alternative not named above prints as FullScan.
          return "FullScan";
        }
      },
      plan.node);
}

TEST(PlanAccess, RulesAndEdgeCases) {
  // Key id Int; indexed b (Int) listed before a (Int); s Str indexed; t Str not indexed.
  const TableHandle h =
      valid(schema("t",
                   {col("id", Kind::Int), col("a", Kind::Int), col("b", Kind::Int),
                    col("s", Kind::Str), col("t", Kind::Str)},
                   "id", {"b", "a", "s"}));
  // what labels a failing case, and plan is the expected show() text.
  struct Case {
    const char* what;
    std::vector<Filter> filters;
    std::string plan;
  };
  std::vector<Case> cases;
  cases.push_back({"no filter", {}, "FullScan"});
  // An OR is not planned even when every branch is a key equality.
  cases.push_back({"or of key equalities",
                   filters(Filter(Filter::Or{
                       filters(cmp("id", CompareOp::Eq, I(1)), cmp("id", CompareOp::Eq, I(2)))})),
                   "FullScan"});
  // A key equality wins even when an index equality comes first in the list.
  cases.push_back({"key eq after index eq",
                   filters(cmp("a", CompareOp::Eq, I(1)), cmp("id", CompareOp::Eq, I(2))),
                   "PkLookups Int(2)"});
  // An index equality is preferred to a range on the key.
  cases.push_back({"index eq beats key range",
                   filters(cmp("id", CompareOp::Gt, I(1)), cmp("a", CompareOp::Eq, I(4))),
                   "IndexLookups a Int(4)"});
  // Duplicates are dropped in first-seen order, so 3,1,3 becomes 3,1.
  cases.push_back(
      {"key in deduplicated", filters(in("id", {I(3), I(1), I(3)})), "PkLookups Int(3),Int(1)"});
  // An empty IN still plans key lookups, with nothing to look up, rather than a full scan.
  cases.push_back({"key in empty", filters(in("id", {})), "PkLookups "});
  cases.push_back(
      {"key in mixed kinds disqualifies", filters(in("id", {I(1), F(2.0)})), "FullScan"});
  // A string holding a NUL byte cannot serve as an index value, so the equality on s gives no
  // plan.
  cases.push_back({"key eq with NUL str on str index",
                   filters(cmp("s", CompareOp::Eq, S(std::string("a\0", 2)))), "FullScan"});
  cases.push_back({"nested and flattened",
                   filters(Filter(Filter::And{
                       filters(Filter(Filter::And{filters(cmp("id", CompareOp::Eq, I(7)))}))})),
                   "PkLookups Int(7)"});
  // Equalities are taken in flattened filter order: a = 1 comes before b = 2 and b = 3, so a wins
  // although b comes first in the index list.
  cases.push_back({"first index equality in and-order wins",
                   filters(Filter(Filter::And{filters(cmp("a", CompareOp::Gt, I(0)),
                                                      cmp("a", CompareOp::Eq, I(1)),
                                                      cmp("b", CompareOp::Eq, I(2)))}),
                           cmp("b", CompareOp::Eq, I(3))),
                   "IndexLookups a Int(1)"});
  // Flattening keeps each nested filter in its place, so b = 4 stays ahead of the doubly nested a
  // = 5.
  cases.push_back({"leaf before a nested and keeps its turn",
                   filters(cmp("b", CompareOp::Eq, I(4)),
                           Filter(Filter::And{filters(
                               Filter(Filter::And{filters(cmp("a", CompareOp::Eq, I(5)))}))})),
                   "IndexLookups b Int(4)"});
  // Bounds on one column combine to the tightest: of >= 2 and >= 3 the lower bound becomes [3, and
  // the upper bound stays (8.
  cases.push_back({"index range from an and of leaves",
                   filters(Filter(Filter::And{filters(cmp("b", CompareOp::Ge, I(2)),
                                                      cmp("b", CompareOp::Lt, I(8)),
                                                      cmp("b", CompareOp::Ge, I(3)))})),
                   "IndexRange b [Int(3) (Int(8)"});
  // Here > 3 and >= 5 leave [5 as the lower bound, and < 10 and <= 10 leave (10 as the upper
  // bound.
  cases.push_back({"key range tightened",
                   filters(cmp("id", CompareOp::Gt, I(3)), cmp("id", CompareOp::Ge, I(5)),
                           cmp("id", CompareOp::Lt, I(10)), cmp("id", CompareOp::Le, I(10))),
                   "PkRange [Int(5) (Int(10)"});
  // At the same value an exclusive bound is tighter than an inclusive one, whichever comes first.
  cases.push_back({"excluded wins at equal values",
                   filters(cmp("id", CompareOp::Ge, I(5)), cmp("id", CompareOp::Gt, I(5)),
                           cmp("id", CompareOp::Le, I(7)), cmp("id", CompareOp::Lt, I(7))),
                   "PkRange (Int(5) (Int(7)"});
  cases.push_back({"excluded first also wins",
                   filters(cmp("id", CompareOp::Gt, I(5)), cmp("id", CompareOp::Ge, I(5))),
                   "PkRange (Int(5) *"});
  // Bounds that admit no value are not turned into an empty plan; the range is kept as given.
  cases.push_back({"inverted range kept",
                   filters(cmp("id", CompareOp::Gt, I(5)), cmp("id", CompareOp::Lt, I(3))),
                   "PkRange (Int(5) (Int(3)"});
  cases.push_back(
      {"starts with on unindexed or key", filters(Filter::StartsWith{"t", "x"}), "FullScan"});
  // An empty prefix on an indexed Str column still plans a prefix scan.
  cases.push_back(
      {"starts with empty prefix", filters(Filter::StartsWith{"s", ""}), "IndexPrefix s ''"});
  // Unlike equalities, ranges follow the index list order {b, a, s}, so b's range is used although
  // a's filter comes first.
  cases.push_back({"index list order decides ranges",
                   filters(cmp("a", CompareOp::Gt, I(1)), cmp("b", CompareOp::Lt, I(9))),
                   "IndexRange b * (Int(9)"});
  // A Float bound on an Int index column gives no range.
  cases.push_back(
      {"float bound on int index", filters(cmp("a", CompareOp::Gt, F(1.5))), "FullScan"});
  cases.push_back({"ne on key", filters(cmp("id", CompareOp::Ne, I(1))), "FullScan"});
  cases.push_back(
      {"dotted path never bounds", filters(cmp("a.x", CompareOp::Eq, I(1))), "FullScan"});
  for (const auto& c : cases) {
    // The case name is streamed so a failure shows which case broke.
    EXPECT_EQ(show(plan_access(*h.def, c.filters)), c.plan) << c.what;
  }
}

}  // namespace
}  // namespace vekdb::relational::testing
