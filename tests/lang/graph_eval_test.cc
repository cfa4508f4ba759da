// WHERE truth tables and the projection (aggregates, grouping, DISTINCT, ORDER BY, SKIP, LIMIT),
// through whole queries.
#include <gtest/gtest.h>

#include <limits>

#include "graph_query_fixture.h"

namespace vekdb::lang::testing {
namespace {

class GraphEval : public GraphQueryTest {};

INSTANTIATE_TEST_SUITE_P(Stores, GraphEval, ::testing::ValuesIn(lsm::testing::store_factories()),
                         lsm::testing::factory_name);

// One node; each condition is true (1), false (0) or an error.
TEST_P(GraphEval, ConditionTruthTable) {
  node("Person", M({{"name", S("n")},
                    {"age", I(30)},
                    {"born", Ts(5)},
                    {"address", MV({{"city", S("c")}})},
                    {"scores", L({I(10), I(20)})},
                    {"tags", L({S("x"), S("y")})}}));
  const std::pair<const char*, const char*> cases[] = {
      // Null: Eq true only for two Nulls, Ne when exactly one is Null, orderings false.
      {"n.nickname = null", "1"},
      {"n.nickname <> null", "0"},
      {"n.name = null", "0"},
      {"n.name <> null", "1"},
      {"n.missing <> 5", "1"},
      {"n.missing = 5", "0"},
      {"n.missing < 5", "0"},
      {"n.missing >= 5", "0"},
      {"null = null", "1"},
      {"null <> null", "0"},
      {"NOT (n.missing > 30)", "1"},
      // Int and Float compare as numbers; other mixed kinds, and differing Maps, are neither
      // equal nor unequal.
      {"1 = 1.0", "1"},
      {"2 > 1.5", "1"},
      {"n.age <= 30.0", "1"},
      {"'a' <> 1", "0"},
      {"'a' < 1", "0"},
      {"{a: 1} = {a: 2}", "0"},
      {"{a: 1} <> {a: 2}", "0"},
      {"{a: 1} = {a: 1}", "1"},
      {"n.born = 5", "0"},
      {"n.born <> 5", "0"},
      // IN.
      {"n.missing IN [1, 2]", "0"},
      {"n.missing NOT IN [1, 2]", "1"},
      {"5 IN [5.0]", "1"},
      {"null IN [null]", "0"},
      {"1 IN []", "0"},
      {"1 NOT IN []", "1"},
      {"'y' IN n.tags", "1"},
      {"n.age IN n.missing", "IN needs a list on its right"},
      {"n.name NOT IN 5", "IN needs a list on its right"},
      {"null IN null", "IN needs a list on its right"},
      {"1 = 2 AND n.age IN 5", "0"},
      {"1 = 1 OR n.age IN 5", "1"},
      // CONTAINS by the left value's kind.
      {"n.address CONTAINS 'city'", "1"},
      {"n.address CONTAINS 'c'", "0"},
      {"[1, 2] CONTAINS 2.0", "1"},
      {"'hello' CONTAINS 'ell'", "1"},
      {"'hello' CONTAINS ''", "1"},
      {"'hello' CONTAINS 1", "0"},
      {"5 CONTAINS 5", "0"},
      {"n CONTAINS 'label'", "1"},
      // Text tests need two texts.
      {"'abc' STARTS WITH ''", "1"},
      {"'abc' STARTS WITH 'abcd'", "0"},
      {"n.name ENDS WITH 'n'", "1"},
      {"n.age STARTS WITH '3'", "0"},
      {"n.age LIKE '3%'", "0"},
      {"n.age NOT LIKE '3%'", "0"},
      {"n.name LIKE 'N'", "0"},
      {"n.name ILIKE 'N'", "1"},
      {"n.name NOT LIKE '_'", "0"},
      // Labels, paths into values.
      {"n:Person", "1"},
      {"n:person", "0"},
      {"labels(n) = 'Person'", "1"},
      {"n.address.city = 'c'", "1"},
      {"n.scores.1 = 20", "1"},
      {"n.scores.2 IS NULL", "1"},
      {"n.name.x IS NULL", "1"},
      {"n.age IS NOT NULL", "1"},
      // Parameters fail only where evaluation reaches them.
      {"n.age < $missing", "named parameter 'missing' is not bound"},
      {"1 = 2 AND n.age < $missing", "0"},
  };
  for (const auto& [cond, expected] : cases) {
    auto result = run(std::string("MATCH (n) WHERE ") + cond + " RETURN count(*)");
    const std::string got =
        !result ? result.error().message : value::fmt("{}", result->rows.at(0).at(0).as_int());
    EXPECT_EQ(got, expected) << cond;
  }
}

TEST_P(GraphEval, OperandValues) {
  const std::uint64_t a = node("Person", M({{"name", S("a")}, {"tags", L({S("x")})}}));
  const std::uint64_t b = node("City", {});
  edge(a, "LIVES_IN", b, M({{"since", I(2020)}}));
  EXPECT_EQ(query("MATCH (p)-[r]->(c) RETURN p, r, id(p), label(c), type(r), r.since, p.tags.0, "
                  "p.tags.1, c.name"),
            "p, r, id(p), label(c), type(r), r.since, p.tags.0, p.tags.1, c.name | n1, e1, Int(1), "
            "Str(\"City\"), Str(\"LIVES_IN\"), Int(2020), Str(\"x\"), Null, Null");
  // Whole values: a node is a Map of id, label and properties; an edge of from, id, properties,
  // to and type; a variable-length relationship a List of edges.
  auto result = run("MATCH (p)-[r*0..1]->(c) WHERE id(p) = 1 RETURN p, r");
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->rows.size(), 2u);
  EXPECT_EQ(value::debug_prop_value(result->rows[0][0]),
            "Map({\"id\": Int(1), \"label\": Str(\"Person\"), \"properties\": Map({\"name\": "
            "Str(\"a\"), \"tags\": List([Str(\"x\")])})})");
  EXPECT_EQ(value::debug_prop_value(result->rows[0][1]), "List([])");
  EXPECT_EQ(value::debug_prop_value(result->rows[1][1]),
            "List([Map({\"from\": Int(1), \"id\": Int(1), \"properties\": Map({\"since\": "
            "Int(2020)}), \"to\": Int(2), \"type\": Str(\"LIVES_IN\")})])");
}

TEST_P(GraphEval, Aggregates) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::pair<const char*, PropValue> values[] = {
      {"ints", I(1)},      {"ints", I(2)},      {"mixed", I(1)},     {"mixed", F(2.5)},
      {"big", I(kMax)},    {"big", I(1)},       {"nulls", Null()},   {"extreme", I(2)},
      {"extreme", F(1.5)}, {"extreme", S("a")}, {"extreme", F(2.0)},
  };
  for (const auto& [group, x] : values) {
    PropMap props = M({{"g", S(group)}});
    if (!x.is_null()) props.insert("x", x);
    node("S", props);
  }
  EXPECT_EQ(query("MATCH (n:S) WHERE n.g <> 'extreme' RETURN n.g, sum(n.x), avg(n.x), "
                  "count(n.x), count(*)"),
            "n.g, sum(n.x), avg(n.x), count(n.x), count(*)"
            " | Str(\"ints\"), Int(3), Float(1.5), Int(2), Int(2)"
            " | Str(\"mixed\"), Float(3.5), Float(1.75), Int(2), Int(2)"
            " | Str(\"big\"), Float(9.223372036854776e18), Float(4.611686018427388e18), Int(2), "
            "Int(2)"
            " | Str(\"nulls\"), Null, Null, Int(0), Int(1)");
  // min and max by the value sort order (text above numbers), ties keeping the first; collect in
  // walk order, without nulls.
  EXPECT_EQ(query("MATCH (n:S) WHERE n.g IN ['extreme', 'nulls'] RETURN min(n.x), max(n.x), "
                  "collect(n.x)"),
            "min(n.x), max(n.x), collect(n.x) | Float(1.5), Str(\"a\"), [Int(2), Float(1.5), "
            "Str(\"a\"), Float(2.0)]");
  EXPECT_EQ(query("MATCH (n:S) WHERE n.g = 'extreme' AND n.x IN [2, 1.5] RETURN max(n.x)"),
            "max(n.x) | Int(2)");
  EXPECT_EQ(query("MATCH (n:S) RETURN sum(n.x)"), "error: sum/avg need numbers, got str");
  EXPECT_EQ(query("MATCH (n:S) RETURN avg(n.g)"), "error: sum/avg need numbers, got str");
  // Over no match: one row of aggregates, no row with a plain item.
  EXPECT_EQ(query("MATCH (n:None) RETURN count(*), sum(n.x), avg(n.x), min(n.x), max(n.x), "
                  "collect(n.x)"),
            "count(*), sum(n.x), avg(n.x), min(n.x), max(n.x), collect(n.x) | Int(0), Null, Null, "
            "Null, Null, []");
  EXPECT_EQ(query("MATCH (n:None) RETURN n.x, count(*)"), "n.x, count(*)");
}

// Groups and DISTINCT tell values apart by their stored encoding: Int 1 and Float 1.0 differ.
TEST_P(GraphEval, GroupingAndDistinct) {
  const std::pair<PropValue, const char*> rows[] = {
      {I(1), "p"}, {F(1.0), "q"}, {I(1), "r"}, {S("1"), "s"}, {F(1.0), "t"}, {I(2), "u"},
  };
  for (const auto& [x, name] : rows) node("G", M({{"x", x}, {"name", S(name)}, {"k", I(0)}}));
  EXPECT_EQ(query("MATCH (n:G) RETURN n.x, collect(n.name) AS names"),
            "n.x, names | Int(1), [Str(\"p\"), Str(\"r\")] | Float(1.0), [Str(\"q\"), Str(\"t\")] "
            "| Str(\"1\"), [Str(\"s\")] | Int(2), [Str(\"u\")]");
  EXPECT_EQ(query("MATCH (n:G) RETURN DISTINCT n.x"),
            "n.x | Int(1) | Float(1.0) | Str(\"1\") | Int(2)");
  // DISTINCT runs before ORDER BY; a kept row sorts by its first match's values.
  EXPECT_EQ(query("MATCH (n:G) RETURN DISTINCT n.k ORDER BY n.name DESC"), "n.k | Int(0)");
  EXPECT_EQ(query("MATCH (n:G) RETURN DISTINCT n.x ORDER BY n.name DESC"),
            "n.x | Int(2) | Str(\"1\") | Float(1.0) | Int(1)");
  EXPECT_EQ(query("MATCH (n:G) RETURN DISTINCT n.x, count(*) AS c ORDER BY c DESC, n.x"),
            "n.x, c | Int(1), Int(2) | Float(1.0), Int(2) | Int(2), Int(1) | Str(\"1\"), Int(1)");
}

TEST_P(GraphEval, OrderSkipLimit) {
  const std::pair<std::int64_t, const char*> people[] = {
      {30, "b"}, {20, "a"}, {30, "a"}, {20, "c"}, {40, "a"}, {30, "a"},
  };
  for (const auto& [age, name] : people) node("P", M({{"age", I(age)}, {"name", S(name)}}));
  // DESC then ASC; rows equal under every key keep walk order (ids 3 and 6).
  EXPECT_EQ(query("MATCH (n:P) RETURN id(n), n.age AS age ORDER BY age DESC, n.name"),
            "id(n), age | Int(5), Int(40) | Int(3), Int(30) | Int(6), Int(30) | Int(1), Int(30) "
            "| Int(2), Int(20) | Int(4), Int(20)");
  EXPECT_EQ(query("MATCH (n:P) RETURN id(n) ORDER BY n.age DESC, n.name SKIP 2 LIMIT 3"),
            "id(n) | Int(6) | Int(1) | Int(2)");
  EXPECT_EQ(query("MATCH (n:P) RETURN id(n) SKIP 2 LIMIT 3"), "id(n) | Int(3) | Int(4) | Int(5)");
  EXPECT_EQ(query("MATCH (n:P) RETURN id(n) SKIP 20"), "id(n)");
  EXPECT_EQ(query("MATCH (n:P) RETURN id(n), n.name LIMIT 0"), "id(n), n.name");
  EXPECT_EQ(query("MATCH (n:P) RETURN id(n) ORDER BY n.age LIMIT 0"), "id(n)");
  EXPECT_EQ(query("MATCH (n:P) RETURN n SKIP -1"),
            "error: SKIP must be a non-negative integer, got Int(-1)");
  EXPECT_EQ(query("MATCH (n:P) RETURN n OFFSET 'x'"),
            "error: SKIP must be a non-negative integer, got Str(\"x\")");
  // RETURN * lists the variables by name.
  node("Q", {});
  edge(7, "R", 1);
  EXPECT_EQ(query("MATCH (b:Q)-[r]->(a) RETURN *"), "a, b, r | n1, n7, e1");
}

// A quoted alias can be sorted on, in a plain and in an aggregate query; a quoted key that names
// no item sorts by the variable (nodes are all equal under the sort order: walk order stays).
TEST_P(GraphEval, QuotedOrderKeys) {
  for (const char* name : {"b", "a", "c"}) node("P", M({{"name", S(name)}}));
  const std::pair<const char*, const char*> cases[] = {
      {"RETURN p.name AS `the name` ORDER BY `the name` DESC",
       "the name | Str(\"c\") | Str(\"b\") | Str(\"a\")"},
      {"RETURN p.name AS nm ORDER BY \"nm\" DESC", "nm | Str(\"c\") | Str(\"b\") | Str(\"a\")"},
      {"RETURN p.name AS `the name`, count(*) AS c ORDER BY `the name` DESC",
       "the name, c | Str(\"c\"), Int(1) | Str(\"b\"), Int(1) | Str(\"a\"), Int(1)"},
      {"RETURN p.name AS p ORDER BY `p`", "p | Str(\"a\") | Str(\"b\") | Str(\"c\")"},
      {"RETURN p.name AS nm ORDER BY `p` DESC", "nm | Str(\"b\") | Str(\"a\") | Str(\"c\")"},
  };
  for (const auto& [rest, expected] : cases) {
    EXPECT_EQ(query(std::string("MATCH (p:P) ") + rest), expected) << rest;
  }
}

// ORDER BY with LIMIT keeps only the rows the window needs, yet answers exactly as the full sort
// does, also when order values the sort order cannot order consistently (Lists, an Int beyond
// 2^53 beside a Float) turn up after rows were dropped.
TEST_P(GraphEval, OrderWindowMatchesFullSort) {
  constexpr std::int64_t k53 = std::int64_t{1} << 53;
  // W: small Ints first, then values beyond what the window may drop rows over.
  for (int i = 0; i < 60; ++i) node("W", M({{"v", I((i * 37) % 60)}}));
  for (const PropValue& v :
       {I(k53 + 1), F(9007199254740992.0), I(k53), I(k53 - 1), F(59.5), L({I(1), S("a")}),
        L({I(1), I(2)}), L({I(1), I(3)}), L({I(0), I(9)})}) {
    node("W", M({{"v", v}}));
  }
  // T: Ints beyond 2^53 (as offsets) and Floats (F0 is 2^53, F2 is 2^53 + 2), an order on which a
  // window of one row cut early keeps another row than the full sort puts first.
  const char* tricky[] = {"2", "1", "2",  "3", "3", "2",  "1", "2",  "2", "3",
                          "2", "3", "F0", "1", "1", "F2", "0", "2",  "3", "0",
                          "1", "2", "3",  "3", "1", "F0", "2", "F0", "F2"};
  for (const char* t : tricky) {
    const bool is_float = t[0] == 'F';
    const std::int64_t offset = std::atoi(is_float ? t + 1 : t);
    node("T", M({{"v", is_float ? F(static_cast<double>(k53 + offset)) : I(k53 + offset)}}));
  }
  // D: four values, each many times over: the window keeps the earliest of tied rows.
  for (int i = 0; i < 40; ++i) node("D", M({{"v", I((i * 7) % 4)}}));
  for (const char* label : {"W", "T", "D"}) {
    for (const char* order : {"n.v", "n.v DESC"}) {
      for (const char* where : {"", "WHERE n.v < 100 "}) {  // with and without the late values
        const std::string base =
            value::fmt("MATCH (n:{}) {}RETURN id(n), n.v ORDER BY {}", label, where, order);
        auto full = run(base);
        ASSERT_TRUE(full.has_value());
        for (std::uint64_t skip : {0, 2}) {
          for (std::uint64_t limit : {1, 3, 10}) {
            auto windowed = run(base + value::fmt(" SKIP {} LIMIT {}", skip, limit));
            ASSERT_TRUE(windowed.has_value());
            QueryResult expected = *full;
            expected.rows.erase(
                expected.rows.begin(),
                expected.rows.begin() + std::min<std::size_t>(skip, expected.rows.size()));
            expected.rows.resize(std::min<std::size_t>(limit, expected.rows.size()));
            EXPECT_EQ(show(*windowed), show(expected)) << base << " " << skip << " " << limit;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vekdb::lang::testing
