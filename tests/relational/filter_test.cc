/*
 * Evaluates filters on three fixed rows against a truth table, and checks on every case that the
 * QueryMatcher built from a one-filter query agrees with eval_filter. Query column validation is
 * checked to name the first unknown column: filters depth first, before the selected columns and
 * the ORDER BY keys, with aggregates checked as well. Chains of a million negations and nests of a
 * hundred thousand Or and And nodes are then evaluated, copied, scanned for their columns and
 * planned.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "relational/access_plan.h"
#include "relational/query.h"
#include "relational_test_support.h"

namespace vekdb::relational::testing {
namespace {

class FilterEval : public ::testing::Test {
 protected:
  // t(id Int key, n Int, f Float, s Str, tags List, meta Map)
  TableHandle t_ =
      valid(schema("t", {col("id", Kind::Int), col("n", Kind::Int), col("f", Kind::Float),
                         col("s", Kind::Str), col("tags", Kind::List), col("meta", Kind::Map)}));
  // Row 1: every column set; row 2: n Null, s absent; row 3: NaN float.
  Row full_{I(1), M({{"n", I(3)},
                     {"f", F(2.5)},
                     {"s", S("ABC")},
                     {"tags", L({I(1), I(2)})},
                     {"meta", MV({{"a", MV({{"b", I(9)}})}, {"", I(4)}})}})};
  // sparse_ holds only a Null n, and nan_ holds no s, so checks on s treat both rows as lacking a
  // value.
  Row sparse_{I(2), M({{"n", Null()}})};
  Row nan_{I(3), M({{"f", F(NAN)}, {"n", I(5)}})};

  // Evaluates one filter on one row, resolving column names and dotted paths through the table
  // definition.
  bool on(const Filter& f, const Row& r) { return eval_filter(f, *t_.def, r); }
};

TEST_F(FilterEval, TruthTable) {
  struct Case {
    const char* what;
    Filter filter;
    bool full, sparse, nan;
  };
  // Each case lists its expected result for full_, sparse_ and nan_ in that order. For example, n
  // != Null holds for n = 3 and n = 5 but not for the Null n, and f != 1.0 holds for 2.5 but not
  // for NaN or the absent f.
  const std::vector<Case> cases = {
      {"eq", cmp("n", CompareOp::Eq, I(3)), true, false, false},
      {"ne skips Null and absent", cmp("n", CompareOp::Ne, I(5)), true, false, false},
      {"not eq holds on Null", Filter::negate(cmp("n", CompareOp::Eq, I(3))), false, true, true},
      {"eq Null is IsNull", cmp("s", CompareOp::Eq, Null()), false, true, true},
      {"ne Null is IsNotNull", cmp("n", CompareOp::Ne, Null()), true, false, true},
      {"lt Null never", cmp("n", CompareOp::Lt, Null()), false, false, false},
      {"int against float numerically", cmp("n", CompareOp::Gt, F(2.5)), true, false, true},
      {"int eq float", cmp("n", CompareOp::Eq, F(3.0)), true, false, false},
      {"incomparable kinds fail even Ne", cmp("s", CompareOp::Ne, I(1)), false, false, false},
      {"NaN incomparable", cmp("f", CompareOp::Ne, F(1.0)), true, false, false},
      {"le", cmp("f", CompareOp::Le, F(2.5)), true, false, false},
      {"ge", cmp("n", CompareOp::Ge, I(5)), false, false, true},
      {"in float matches int", in("n", {F(3.0)}), true, false, false},
      {"in Null matches nothing", in("n", {Null()}), false, false, false},
      {"in empty", in("n", {}), false, false, false},
      {"not in empty", Filter::negate(in("n", {})), true, true, true},
      {"is null", Filter::IsNull{"s"}, false, true, true},
      {"is not null", Filter::IsNotNull{"n"}, true, false, true},
      {"starts with empty prefix", Filter::StartsWith{"s", ""}, true, false, false},
      {"starts with", Filter::StartsWith{"s", "AB"}, true, false, false},
      {"starts with longer", Filter::StartsWith{"s", "ABCD"}, false, false, false},
      {"contains substring", Filter::Contains{"s", S("BC")}, true, false, false},
      {"contains empty needle", Filter::Contains{"s", S("")}, true, false, false},
      {"contains list element", Filter::Contains{"tags", I(2)}, true, false, false},
      {"contains list Null", Filter::Contains{"tags", Null()}, false, false, false},
      {"contains map key", Filter::Contains{"meta", S("a")}, true, false, false},
      {"contains map int", Filter::Contains{"meta", I(1)}, false, false, false},
      {"contains on int", Filter::Contains{"n", I(3)}, false, false, false},
      {"ilike", Filter::Like{"s", "a%", true}, true, false, false},
      {"like is case-sensitive", Filter::Like{"s", "a%", false}, false, false, false},
      {"and empty", Filter::And{}, true, true, true},
      {"and of leaves", Filter::And{{cmp("n", CompareOp::Ge, I(3)), cmp("n", CompareOp::Lt, I(5))}},
       true, false, false},
      {"or empty", Filter::Or{}, false, false, false},
      {"path into map", cmp("meta.a.b", CompareOp::Eq, I(9)), true, false, false},
      {"path empty key", cmp("meta.", CompareOp::Eq, I(4)), true, false, false},
      {"list index", cmp("tags.1", CompareOp::Eq, I(2)), true, false, false},
      {"list index with plus", cmp("tags.+1", CompareOp::Eq, I(2)), true, false, false},
      {"key column", cmp("id", CompareOp::Le, I(2)), true, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(on(c.filter, full_), c.full) << c.what;
    EXPECT_EQ(on(c.filter, sparse_), c.sparse) << c.what;
    EXPECT_EQ(on(c.filter, nan_), c.nan) << c.what;
    // The matcher a select applies to every row it reads decides the same, whatever the shape.
    Query q;
    q.filter.push_back(c.filter);
    // The matcher is built once from the query and then called per row, the way a select applies
    // it.
    const QueryMatcher matches(q, *t_.def);
    EXPECT_EQ(matches(full_), c.full) << c.what;
    EXPECT_EQ(matches(sparse_), c.sparse) << c.what;
    EXPECT_EQ(matches(nan_), c.nan) << c.what;
  }
  // Every filter of the list must hold, the comparisons of an And among them.
  Query listed;
  // id >= 1 holds on all three rows, so the And decides. Full has n = 3 > 2 and s = ABC, sparse
  // fails on its Null n, and nan has n = 5 but no s.
  listed.filter.push_back(cmp("id", CompareOp::Ge, I(1)));
  listed.filter.push_back(
      Filter::And{{cmp("n", CompareOp::Gt, I(2)), cmp("s", CompareOp::Eq, S("ABC"))}});
  const QueryMatcher listed_matches(listed, *t_.def);
  EXPECT_TRUE(listed_matches(full_));
  EXPECT_FALSE(listed_matches(sparse_));
  EXPECT_FALSE(listed_matches(nan_));
  std::vector<Filter> both;
  both.push_back(Filter::Or{{cmp("n", CompareOp::Eq, I(3)), cmp("n", CompareOp::Eq, I(5))}});
  // Not(IsNull f) holds where f is set, on full and on nan (NaN still counts as set). The Or needs
  // n to be 3 or 5, which sparse's Null fails.
  both.push_back(Filter::Not{std::make_unique<Filter>(Filter::IsNull{"f"})});
  Filter and_or = Filter::And{std::move(both)};
  EXPECT_TRUE(on(and_or, full_));
  EXPECT_FALSE(on(and_or, sparse_));
  EXPECT_TRUE(on(and_or, nan_));
}

TEST_F(FilterEval, ValidationNamesFirstUnknownColumn) {
  Query q;
  q.filter.push_back(cmp("meta.x", CompareOp::Eq, I(1)));
  // A dotted path into the Map column passes inside a filter, but the same name is refused once it
  // appears among the selected columns.
  EXPECT_TRUE(validate_query_columns(q, *t_.def).has_value());
  q.columns = std::vector<std::string>{"meta.x"};
  EXPECT_EQ(validate_query_columns(q, *t_.def).error(),
            CoreError::schema_mismatch("t", "unknown column 'meta.x'"));
  // The error now names nosuch.x even though meta.x is still selected, so filters are validated
  // before columns.
  q.filter.push_back(Filter::negate(Filter::IsNull{"nosuch.x"}));
  EXPECT_EQ(validate_query_columns(q, *t_.def).error(),
            CoreError::schema_mismatch("t", "unknown column 'nosuch.x'"));
  Query ordered;
  ordered.order_by.push_back({"ghost", false});
  EXPECT_EQ(validate_query_columns(ordered, *t_.def).error(),
            CoreError::schema_mismatch("t", "unknown column 'ghost'"));
  // Among several unknown names, the first of the filters depth first (children in order) is
  // named, then the first ORDER BY key: (n > 0 AND (n = 1 OR a) AND b) AND c, ORDER BY ghost.d.
  auto several = [](bool a, bool b, bool c) {
    auto leaf = [](bool unknown, const char* name) {
      return cmp(unknown ? name : "n", CompareOp::Eq, I(1));
    };
    std::vector<Filter> either;
    either.push_back(cmp("n", CompareOp::Eq, I(1)));
    either.push_back(leaf(a, "ghost.a"));
    std::vector<Filter> all;
    all.push_back(cmp("n", CompareOp::Gt, I(0)));
    all.push_back(Filter::Or{std::move(either)});
    all.push_back(leaf(b, "ghost.b"));
    Query q;
    q.filter.push_back(Filter::And{std::move(all)});
    q.filter.push_back(leaf(c, "ghost.c"));
    q.order_by.push_back({"ghost.d", false});
    return q;
  };
  // Each tuple clears one more unknown name, so the reported column moves from ghost.a through
  // ghost.b and ghost.c to the ORDER BY key ghost.d.
  for (auto [a, b, c, first] :
       {std::tuple{true, true, true, "ghost.a"}, std::tuple{false, true, true, "ghost.b"},
        std::tuple{false, false, true, "ghost.c"}, std::tuple{false, false, false, "ghost.d"}}) {
    EXPECT_EQ(validate_query_columns(several(a, b, c), *t_.def).error(),
              CoreError::schema_mismatch("t", std::string("unknown column '") + first + "'"));
  }
  // Count with an empty column passes, while a map path as a Sum column is refused.
  std::vector<Agg> aggs = {{Agg::Kind::Count, ""}, {Agg::Kind::Sum, "meta.k"}};
  EXPECT_EQ(validate_query_columns(Query{}, *t_.def, aggs).error(),
            CoreError::schema_mismatch("t", "unknown column 'meta.k'"));
  // With no filter, search_filter_query yields no query. With one filter, the query holds exactly
  // that filter.
  EXPECT_FALSE(search_filter_query(*t_.def, nullptr).value().has_value());
  Filter f = Filter::IsNull{"n"};
  EXPECT_EQ(search_filter_query(*t_.def, &f).value()->filter.size(), 1u);
}

TEST_F(FilterEval, DeepTreesDoNotOverflowTheStack) {
  // kDepth is even, so the million negations cancel and the result equals the inner n = 3, which
  // holds on full_.
  constexpr int kDepth = 1'000'000;
  Filter f = cmp("n", CompareOp::Eq, I(3));
  for (int i = 0; i < kDepth; ++i) f = Filter::negate(std::move(f));
  EXPECT_TRUE(on(f, full_));  // an even number of negations
  // The innermost empty Or is false, and each enclosing single-child Or repeats that, so the
  // 100,000-level nest stays false.
  Filter nested = Filter::Or{};
  for (int i = 0; i < kDepth / 10; ++i) {
    std::vector<Filter> one;
    one.push_back(std::move(nested));
    nested = Filter::Or{std::move(one)};
  }
  EXPECT_FALSE(on(nested, full_));  // an Or around an empty Or is false
  std::vector<std::string_view> columns;
  // The chain holds a single leaf, so exactly one column, n, comes back.
  filter_columns(f, columns);
  EXPECT_EQ(columns, std::vector<std::string_view>{"n"});
  Query q;
  q.filter.push_back(f);  // a deep copy
  EXPECT_TRUE(query_matches(q, *t_.def, full_));
  // The Not chain yields a full scan, while the And chain below reduces to the key equality and is
  // planned as primary-key lookups.
  EXPECT_TRUE(std::holds_alternative<AccessPlan::FullScan>(plan_access(*t_.def, q.filter).node));

  Filter ands = cmp("id", CompareOp::Eq, I(1));
  for (int i = 0; i < kDepth / 10; ++i) {
    std::vector<Filter> one;
    one.push_back(std::move(ands));
    ands = Filter::And{std::move(one)};
  }
  std::vector<Filter> list;
  list.push_back(std::move(ands));
  EXPECT_TRUE(std::holds_alternative<AccessPlan::PkLookups>(plan_access(*t_.def, list).node));
}

}  // namespace
}  // namespace vekdb::relational::testing
