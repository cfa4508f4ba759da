// Pattern matching through whole queries: the order in which expansions and matches come, which
// edges a match may use, and the anchors, hints and early stop of the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "graph/adjacency_key.h"
#include "graph/graph_keys.h"
#include "graph_query_fixture.h"
#include "kv/view_probes.h"
#include "lang/graph/pattern_match.h"

namespace vekdb::lang::testing {
namespace {

using kv::testing::CountingRead;

class GraphMatch : public GraphQueryTest {};

INSTANTIATE_TEST_SUITE_P(Stores, GraphMatch, ::testing::ValuesIn(lsm::testing::store_factories()),
                         lsm::testing::factory_name);

// a(1) b(2) c(3) d(4); e1 a-R->b, e2 b-R->a, e3 b-R->c, e4 d-L->d, e5 d-B->a, e6 d-A->b,
// e7 d-A->c.
class SmallGraph : public GraphMatch {
 protected:
  void SetUp() override {
    GraphMatch::SetUp();
    for (const char* name : {"a", "b", "c", "d"}) node("N", M({{"name", S(name)}}));
    edge(1, "R", 2);
    edge(2, "R", 1);
    edge(2, "R", 3);
    edge(4, "L", 4);
    edge(4, "B", 1);
    edge(4, "A", 2);
    edge(4, "A", 3);
  }
};

INSTANTIATE_TEST_SUITE_P(Stores, SmallGraph, ::testing::ValuesIn(lsm::testing::store_factories()),
                         lsm::testing::factory_name);

TEST_P(SmallGraph, ExpansionOrder) {
  const std::pair<const char*, const char*> cases[] = {
      // Breadth first by hop; an edge already on the path is not taken again (a -> b -> a stops).
      {"MATCH (x {name: 'a'})-[r:R*1..3]->(y) RETURN y.name, r",
       "y.name, r | Str(\"b\"), [e1] | Str(\"a\"), [e1, e2] | Str(\"c\"), [e1, e3]"},
      // A minimum of 2 still walks through hop 1; a minimum of 0 gives the start first.
      {"MATCH (x {name: 'a'})-[r:R*2..3]->(y) RETURN y.name, r",
       "y.name, r | Str(\"a\"), [e1, e2] | Str(\"c\"), [e1, e3]"},
      {"MATCH (x {name: 'a'})-[r:R*0..1]->(y) RETURN y.name, r",
       "y.name, r | Str(\"a\"), [] | Str(\"b\"), [e1]"},
      {"MATCH (x {name: 'a'})-[r*0]->(y) RETURN x.name, y.name, r",
       "x.name, y.name, r | Str(\"a\"), Str(\"a\"), []"},
      // Both: "adj_out" entries before "adj_in" ones, at every hop.
      {"MATCH (x {name: 'b'})-[r:R*1..2]-(y) RETURN y.name, r",
       "y.name, r | Str(\"a\"), [e2] | Str(\"c\"), [e3] | Str(\"a\"), [e1] | Str(\"b\"), [e2, e1] "
       "| Str(\"b\"), [e1, e2]"},
      // A self-loop under Both is one candidate, not two.
      {"MATCH (x {name: 'd'})-[r:L]-(y) RETURN y.name, r", "y.name, r | Str(\"d\"), e4"},
      // Listed types in their order; no list: adjacency key order (type length, then bytes).
      {"MATCH (x {name: 'd'})-[r:B|A]->(y) RETURN r", "r | e5 | e6 | e7"},
      {"MATCH (x {name: 'd'})-[r:A|B]->(y) RETURN r", "r | e6 | e7 | e5"},
      {"MATCH (x {name: 'd'})-[r]->(y) RETURN r", "r | e6 | e7 | e5 | e4"},
      // A type written twice counts once: each edge is one row.
      {"MATCH (x {name: 'd'})-[r:A|A|:A]->(y) RETURN r", "r | e6 | e7"},
      // An edge bound to one relationship is not bound to another of the same match.
      {"MATCH (x {name: 'c'})<-[r1:R]-(y)-[r2:R]->(z) RETURN y.name, z.name",
       "y.name, z.name | Str(\"b\"), Str(\"a\")"},
      {"MATCH (x {name: 'd'})-[r1:L]->(y)<-[r2:L]-(z) RETURN r1", "r1"},
      // A repeated node variable binds one node: only the cycles survive.
      {"MATCH (x)-[:R]->(y)-[:R]->(x) RETURN x.name, y.name",
       "x.name, y.name | Str(\"a\"), Str(\"b\") | Str(\"b\"), Str(\"a\")"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(query(text), expected) << text;
}

// A labelled last node is the anchor (an index on (N, name) only raises its score), so the walk
// steps back against the arrow: an Out relationship reads the edges that end at the bound node,
// an In relationship those that start there, Both the "adj_out" entries first.
TEST_P(SmallGraph, BackwardSteps) {
  const std::pair<const char*, const char*> cases[] = {
      {"MATCH (x)-[r:R]->(y:N {name: 'c'}) RETURN x.name, r", "x.name, r | Str(\"b\"), e3"},
      {"MATCH (x)<-[r:R]-(y:N {name: 'a'}) RETURN x.name, r", "x.name, r | Str(\"b\"), e1"},
      {"MATCH (x)-[r:R]-(y:N {name: 'a'}) RETURN x.name, r",
       "x.name, r | Str(\"b\"), e1 | Str(\"b\"), e2"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(query(text), expected) << text;
  index("N", "name");
  for (const auto& [text, expected] : cases) EXPECT_EQ(query(text), expected) << text;
  // The anchor is y: only its record and x's are read, never a's neighbours' by a scan.
  auto snap = snapshot();
  CountingRead counting(*snap);
  ASSERT_TRUE(graph::run_graph_query(counting, cases[0].first, {}).has_value());
  EXPECT_EQ(std::count(counting.scan_spaces.begin(), counting.scan_spaces.end(), "nodes"), 0);
  EXPECT_EQ(std::count(counting.scan_spaces.begin(), counting.scan_spaces.end(), "adj_in"), 1);
}

// Every edge of a variable-length path must hold the inline properties: the path is cut at the
// first edge without them.
TEST_P(GraphMatch, EdgePropertiesHoldOnEveryHop) {
  for (const char* name : {"p", "q", "r", "s"}) node("N", M({{"name", S(name)}}));
  edge(1, "T", 2, M({{"w", I(1)}}));
  edge(2, "T", 3, M({{"w", I(2)}}));
  edge(3, "T", 4, M({{"w", F(1.0)}}));
  EXPECT_EQ(query("MATCH (x {name: 'p'})-[*1..3 {w: 1}]->(y) RETURN y.name"),
            "y.name | Str(\"q\")");
  EXPECT_EQ(query("MATCH (x {name: 'r'})-[*1..3 {w: 1}]->(y) RETURN y.name"),
            "y.name | Str(\"s\")");
}

// An adjacency entry whose edge record is gone is followed when nothing needs the record (the
// edge then evaluates to Null), and skipped when the relationship has inline properties. A missing
// far node is no match, and its absence is read from the store once.
TEST_P(GraphMatch, DanglingAdjacency) {
  node("N", M({{"name", S("a")}}));
  node("N", M({{"name", S("b")}}));
  write([](kv::KvWrite& w) -> value::Result<void> {
    using vekdb::graph::encode_adjacency_key;
    for (auto [to, edge_id] :
         {std::pair<std::uint64_t, std::uint64_t>{2, 98}, {99, 97}, {99, 96}}) {
      if (auto r = w.kv_put("adj_out", encode_adjacency_key(1, "M", to, edge_id), ""); !r) return r;
    }
    return {};
  }).value();
  EXPECT_EQ(query("MATCH (x {name: 'a'})-[r:M]->(y) RETURN y.name, r"),
            "y.name, r | Str(\"b\"), Null");
  EXPECT_EQ(query("MATCH (x {name: 'a'})-[r:M {w: 1}]->(y) RETURN y.name"), "y.name");
  auto snap = snapshot();
  CountingRead counting(*snap);
  ASSERT_TRUE(graph::run_graph_query(counting, "MATCH (x:N {name: 'a'})-[:M]->(y) RETURN y", {}));
  // Nodes 1, 2 and 99, each once.
  EXPECT_EQ(std::count(counting.get_spaces.begin(), counting.get_spaces.end(), "nodes"), 3);
}

// A node read by a query is checked as the record decoder checks it, on every way in (a scan of
// all nodes, a label's candidates, a neighbour): bytes the decoder refuses fail the query with the
// decoder's error, and a map the query reads from its bytes holds what decoding gives.
TEST_P(GraphMatch, NodeRecordsAreCheckedAsDecoded) {
  const std::uint64_t a = node("N", M({{"x", I(1)}}));
  const std::uint64_t b = node("N", M({{"x", I(2)}}));
  edge(b, "R", a);
  // Little-endian words of 8 and 4 bytes, and texts with their length.
  const auto u64 = [](std::uint64_t v) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
    return out;
  };
  const auto tag = [&u64](std::uint32_t v) { return u64(v).substr(0, 4); };
  const auto text = [&u64](std::string_view t) { return u64(t.size()) + std::string(t); };
  const std::string bad[] = {
      u64(5) + "N",                                   // the label cut short
      text("\xff") + u64(0),                          // a label that is not UTF-8
      text("N") + u64(1) + text("x"),                 // the map cut short
      text("N") + u64(1) + text("x") + tag(99) + "",  // no such kind
  };
  const char* const queries[] = {"MATCH (n) RETURN n.x", "MATCH (n:N) RETURN n.x",
                                 "MATCH (m)-[:R]->(n) WHERE id(m) = 2 RETURN n.x"};
  for (const std::string& bytes : bad) {
    const auto decoded = vekdb::graph::decode_node_record(bytes);
    ASSERT_FALSE(decoded.has_value());
    write([&](kv::KvWrite& w) {
      return w.kv_put(vekdb::graph::kNodesKeyspace, vekdb::graph::node_key(a), bytes);
    }).value();
    for (const char* q : queries) EXPECT_EQ(query(q), "error: " + decoded.error().message) << q;
  }
  // Keys out of order and a List: such a map is decoded whole (a repeated key keeps its last
  // value), not read from its bytes.
  const std::string unordered = text("N") + u64(3) + text("y") + tag(2) + u64(7) + text("x") +
                                tag(8) + u64(1) + tag(2) + u64(3) + text("y") + tag(2) + u64(8);
  ASSERT_TRUE(vekdb::graph::decode_node_record(unordered).has_value());
  write([&](kv::KvWrite& w) {
    return w.kv_put(vekdb::graph::kNodesKeyspace, vekdb::graph::node_key(a), unordered);
  }).value();
  const std::string first = "n.x, n.y, n.x.0, n | [Int(3)], Int(8), Int(3), n1";
  const std::string second = " | Int(2), Null, Null, n2";
  EXPECT_EQ(query(std::string(queries[0]) + ", n.y, n.x.0, n"), first + second);
  EXPECT_EQ(query(std::string(queries[1]) + ", n.y, n.x.0, n"), first + second);
  EXPECT_EQ(query(std::string(queries[2]) + ", n.y, n.x.0, n"), first);
}

// A label with many nodes has its candidates read in one walk of the nodes, and a pattern walk
// reads each candidate's record from that walk in place: a record read so is checked all the same,
// and one after it is read afresh rather than seen through what the walk stood on before, whether
// it is the next candidate or a neighbour (the candidate itself, or one passed before).
TEST_P(GraphMatch, RecordsReadInOneWalkAreChecked) {
  for (int i = 0; i < 40; ++i) node("N", M({{"x", I(i)}, {"s", S(value::fmt("s{}", i))}}));
  edge(38, "R", 38);
  edge(39, "R", 38);
  edge(39, "R", 40);
  const std::pair<const char*, const char*> whole[] = {
      {"MATCH (n:N) WHERE n.x >= 37 RETURN n.x, n.s",
       "n.x, n.s | Int(37), Str(\"s37\") | Int(38), Str(\"s38\") | Int(39), Str(\"s39\")"},
      {"MATCH (n:N) RETURN n.s ORDER BY n.x DESC LIMIT 2", "n.s | Str(\"s39\") | Str(\"s38\")"},
      {"MATCH (a:N)-[:R]->(b:N) RETURN a.s, b.s",
       "a.s, b.s | Str(\"s37\"), Str(\"s37\") | Str(\"s38\"), Str(\"s37\") | Str(\"s38\"), "
       "Str(\"s39\")"},
      {"MATCH (a:N)-[:R]->(b)<-[:R]-(c) RETURN a.x, b.x, c.x",
       "a.x, b.x, c.x | Int(37), Int(37), Int(38) | Int(38), Int(37), Int(37)"},
  };
  for (const auto& [text, expected] : whole) EXPECT_EQ(query(text), expected) << text;
  const std::string cut_short = std::string("\x05\0\0\0\0\0\0\0N", 9);
  const auto decoded = vekdb::graph::decode_node_record(cut_short);
  ASSERT_FALSE(decoded.has_value());
  write([&](kv::KvWrite& w) {
    return w.kv_put(vekdb::graph::kNodesKeyspace, vekdb::graph::node_key(20), cut_short);
  }).value();
  for (const char* text : {"MATCH (n:N) RETURN n.x", "MATCH (n:N) RETURN count(*)",
                           "MATCH (n:N) WHERE n.x > 100 RETURN n", "MATCH (n) RETURN n.s",
                           "MATCH (n:N)-[:R]->(m) RETURN m.x"}) {
    EXPECT_EQ(query(text), "error: " + decoded.error().message) << text;
  }
  EXPECT_EQ(query("MATCH (n:N) RETURN n.x LIMIT 2"), "n.x | Int(0) | Int(1)");
}

// LIMIT stops the walk after skip + limit accepted matches, unless ORDER BY, DISTINCT or an
// aggregate needs every match; LIMIT 0 stops at the first.
TEST_P(GraphMatch, EarlyStop) {
  for (int i = 0; i < 10; ++i) node("P", M({{"name", S(value::fmt("p{}", i))}}));
  const std::pair<const char*, int> cases[] = {
      {"MATCH (n) RETURN n LIMIT 2", 2},
      {"MATCH (n) RETURN n SKIP 3 LIMIT 2", 5},
      {"MATCH (n) RETURN n LIMIT 0", 1},
      {"MATCH (n) RETURN n ORDER BY n.name LIMIT 2", 10},
      {"MATCH (n) RETURN DISTINCT n LIMIT 2", 10},
      {"MATCH (n) RETURN count(*) LIMIT 2", 10},
  };
  for (const auto& [text, nodes_read] : cases) {
    auto snap = snapshot();
    CountingRead counting(*snap);
    ASSERT_TRUE(graph::run_graph_query(counting, text, {}).has_value()) << text;
    EXPECT_EQ(counting.items, nodes_read) << text;
  }
  EXPECT_EQ(query("MATCH (n) RETURN n.name SKIP 3 LIMIT 2"), "n.name | Str(\"p3\") | Str(\"p4\")");
  EXPECT_EQ(query("MATCH (n) RETURN n.name LIMIT 0"), "n.name");
}

// Expansions come one at a time: on a complete graph, paths of up to 16 hops number about 8^16,
// yet the first answer ends the walk.
TEST_P(GraphMatch, UnboundedHopsStopAtTheLimit) {
  constexpr int kNodes = 9;
  for (int i = 0; i < kNodes; ++i) node("P", M({{"name", S(value::fmt("p{}", i))}}));
  write([](kv::KvWrite& w) -> value::Result<void> {
    for (std::uint64_t a = 1; a <= kNodes; ++a) {
      for (std::uint64_t b = 1; b <= kNodes; ++b) {
        if (a == b) continue;
        if (auto e = vekdb::graph::create_edge(w, a, "K", b, {}); !e) return value::fail(e.error());
      }
    }
    return {};
  }).value();
  auto snap = snapshot();
  CountingRead counting(*snap);
  auto result = graph::run_graph_query(
      counting, "MATCH (a:P {name: 'p0'})-[*]->(b) WHERE b.name = 'p5' RETURN b.name LIMIT 1", {});
  EXPECT_EQ(show(result), "b.name | Str(\"p5\")");
  EXPECT_LT(counting.items, 200);
}

// Hints choose where the walk starts, never what it finds.
TEST_P(GraphMatch, HintsNeverChangeAnswers) {
  node("Person", M({{"age", I(30)}, {"name", S("int")}}));
  node("Person", M({{"age", F(30.0)}, {"name", S("float")}}));
  node("Person", M({{"age", S("30")}, {"name", S("text")}}));
  for (int i = 4; i <= 6; ++i) node("Person", M({{"age", I(i)}}));
  const std::pair<const char*, const char*> cases[] = {
      {"MATCH (n:Person {age: 30}) RETURN n.name", "n.name | Str(\"int\") | Str(\"float\")"},
      {"MATCH (n:Person) WHERE n.age = 30.0 RETURN n.name",
       "n.name | Str(\"int\") | Str(\"float\")"},
      {"MATCH (n:Person {age: '30'}) RETURN n.name", "n.name | Str(\"text\")"},
      {"MATCH (n:Person {name: 'float'}) RETURN n.age", "n.age | Float(30.0)"},
      {"MATCH (n) WHERE id(n) = 5.0 RETURN id(n)", "id(n) | Int(5)"},
      {"MATCH (n) WHERE id(n) = 5 RETURN id(n)", "id(n) | Int(5)"},
      {"MATCH (n) WHERE id(n) = -1 OR id(n) = 2.5 OR id(n) = '5' RETURN id(n)", "id(n)"},
      {"MATCH (n) WHERE id(n) = -1 RETURN id(n)", "id(n)"},
      {"MATCH (n) WHERE id(n) = 99 RETURN id(n)", "id(n)"},
      {"MATCH (n:Person) WHERE id(n) = 1 AND id(n) = 2 RETURN id(n)", "id(n)"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(query(text), expected) << text;
  index("Person", "age");
  index("Person", "name");
  for (const auto& [text, expected] : cases) EXPECT_EQ(query(text), expected) << text;
  // A Str hint with an index reads the index, not the label's records.
  auto snap = snapshot();
  CountingRead counting(*snap);
  ASSERT_TRUE(graph::run_graph_query(counting, "MATCH (n:Person {name: 'int'}) RETURN n", {}));
  EXPECT_EQ(std::count(counting.get_spaces.begin(), counting.get_spaces.end(), "nodes"), 1);
}

// The ids a Float names are exactly those whose Int value equals it.
TEST(GraphIdHint, FloatsNameTheIdsEqualToThem) {
  using graph::ids_named_by_hint;
  EXPECT_EQ(ids_named_by_hint(I(5)), std::vector<std::uint64_t>{5});
  EXPECT_EQ(ids_named_by_hint(I(-1)), std::vector<std::uint64_t>{~std::uint64_t{0}});
  EXPECT_EQ(ids_named_by_hint(F(5.0)), std::vector<std::uint64_t>{5});
  for (const PropValue& none : {F(2.5), F(NAN), F(INFINITY), F(1e19), S("5"), Null()}) {
    EXPECT_TRUE(ids_named_by_hint(none).empty()) << value::debug_prop_value(none);
  }
  for (double f : {9007199254740992.0, 9223372036854775808.0, -9223372036854775808.0, -1e18}) {
    const auto ids = ids_named_by_hint(F(f));
    ASSERT_FALSE(ids.empty()) << f;
    const auto as_int = [](std::uint64_t id) { return static_cast<std::int64_t>(id); };
    for (std::uint64_t id : ids) EXPECT_EQ(static_cast<double>(as_int(id)), f);
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
    if (as_int(ids.front()) > std::numeric_limits<std::int64_t>::min()) {
      EXPECT_NE(static_cast<double>(as_int(ids.front()) - 1), f);
    }
    if (as_int(ids.back()) < std::numeric_limits<std::int64_t>::max()) {
      EXPECT_NE(static_cast<double>(as_int(ids.back()) + 1), f);
    }
  }
  EXPECT_EQ(ids_named_by_hint(F(9007199254740992.0)).size(), 2u);  // 2^53 and 2^53 + 1
}

// Parameters of the inline properties and of the equality hints are resolved before the store is
// read; elsewhere in WHERE only when a match reaches them.
TEST_P(GraphMatch, ParametersFailWhenReached) {
  const std::pair<const char*, const char*> unbound[] = {
      {"MATCH (n {age: $a}) RETURN n", "error: named parameter 'a' is not bound"},
      {"MATCH (n)-[r {w: ?}]->(m) RETURN n",
       "error: parameter 1 is not bound (0 positional parameter(s) given)"},
      {"MATCH (n) WHERE n.name = $p RETURN n", "error: named parameter 'p' is not bound"},
      {"MATCH (n) RETURN n LIMIT $l", "error: named parameter 'l' is not bound"},
  };
  for (const auto& [text, expected] : unbound) {
    auto snap = snapshot();
    CountingRead counting(*snap);
    EXPECT_EQ(show(graph::run_graph_query(counting, text, {})), expected) << text;
    EXPECT_EQ(counting.gets + static_cast<int>(counting.scan_spaces.size()), 0) << text;
  }
  EXPECT_EQ(query("MATCH (n) WHERE n.age > $p RETURN n"), "n");
  node("P", M({{"age", I(3)}}));
  EXPECT_EQ(query("MATCH (n) WHERE n.age > $p RETURN n"),
            "error: named parameter 'p' is not bound");
  EXPECT_EQ(query("MATCH (n) WHERE 1 = 2 AND n.age > $p RETURN n"), "n");
  QueryParams params;
  params.named.insert("p", I(2));
  params.positional.push_back(I(1));
  EXPECT_EQ(query("MATCH (n) WHERE n.age > $p RETURN n.age, ? LIMIT ?1", params),
            "n.age, ? | Int(3), Int(1)");
}


// ORDER BY with SKIP and LIMIT over values the sort order does not order consistently (Lists
// holding a Null, a Map or elements of two kinds; Ints beyond 2^53 beside a Float), where a
// value's place in a stable sort depends on every other value: each page is its slice of the one
// stable sort of all the matches in walk order, and the pages together give that sort.
TEST_P(GraphMatch, PagesAreSlicesOfTheWholeSort) {
  const std::int64_t two53 = std::int64_t{1} << 53;
  const std::vector<PropValue> reproduction = {L({I(5)}), L({I(4)}), L({PropValue::null()}),
                                               L({I(3)}), L({I(2)}), L({I(1)})};
  struct Case {
    const char* name;
    std::vector<PropValue> values;  // node i + 1 of the case's label: {i: i + 1, g: (i + 1) % 2,
                                    // v: values[i]}
    const char* order;
    std::uint64_t page;
  };
  const Case cases[] = {
      {"a Null element", reproduction, "n.v", 2},
      {"a Null element, descending",
       {L({I(1)}), L({I(2)}), L({PropValue::null()}), L({I(3)}), L({I(4)}), L({I(5)})},
       "n.v DESC",
       2},
      {"a Null element after the first cut",
       {L({I(5)}), L({I(4)}), L({I(3)}), L({I(2)}), L({I(1)}), L({PropValue::null()}), L({I(0)})},
       "n.v",
       2},
      {"elements of two kinds",
       {L({I(3)}), L({S("a")}), L({I(2)}), L({I(1)}), L({S("b")}), L({I(0)}), L({I(-1)})},
       "n.v",
       2},
      {"a Map element",
       {L({I(5)}), L({I(4)}), L({MV({{"a", I(1)}})}), L({I(3)}), L({I(2)}), L({I(1)})},
       "n.v",
       2},
      {"Ints beyond 2^53 beside a Float",
       {I(two53 + 2), I(two53 + 1), I(two53), F(static_cast<double>(two53)), I(two53 - 1),
        I(two53 + 1), I(two53)},
       "n.v",
       2},
      {"two keys", reproduction, "n.g, n.v", 1},
      {"a Null late among many", lists_unordered_from(300, 150, 1), "n.v", 7},
      {"Nulls throughout many", lists_unordered_from(300, 0, 2), "n.v DESC", 7},
      {"Lists of Ints only", lists_unordered_from(300, 300, 4), "n.v", 7},
  };
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    const Case& k = cases[c];
    SCOPED_TRACE(k.name);
    const std::string label = "L" + std::to_string(c);
    write([&](kv::KvWrite& w) -> value::Result<void> {
      for (std::size_t i = 0; i < k.values.size(); ++i) {
        const auto id = static_cast<std::int64_t>(i + 1);
        const PropMap props = M({{"i", I(id)}, {"g", I(id % 2)}, {"v", k.values[i]}});
        if (auto id = vekdb::graph::create_node(w, label, props); !id)
          return value::fail(id.error());
      }
      return {};
    });
    auto ids = [&](const std::string& window) {
      const std::string text =
          value::fmt("MATCH (n:{}) RETURN n.i ORDER BY {}{}", label, k.order, window);
      auto result = run(text);
      EXPECT_TRUE(result.has_value()) << text;
      std::vector<std::int64_t> out;
      if (result) {
        for (const auto& row : result->rows) out.push_back(row[0].as_int());
      }
      return out;
    };
    const std::vector<std::int64_t> all = ids("");
    ASSERT_EQ(all.size(), k.values.size());
    if (c == 0) {
      EXPECT_EQ(all, (std::vector<std::int64_t>{2, 1, 3, 6, 5, 4}));
    }
    auto slice = [&](std::uint64_t skip, std::uint64_t limit) {
      const std::uint64_t start = std::min<std::uint64_t>(skip, all.size());
      const std::uint64_t end = std::min<std::uint64_t>(all.size(), start + limit);
      return std::vector<std::int64_t>(all.begin() + static_cast<std::ptrdiff_t>(start),
                                       all.begin() + static_cast<std::ptrdiff_t>(end));
    };
    for (const std::uint64_t page : {std::uint64_t{1}, k.page, std::uint64_t{50}}) {
      std::vector<std::int64_t> paged;
      for (std::uint64_t skip = 0; skip < all.size() + page; skip += page) {
        const auto got = ids(value::fmt(" SKIP {} LIMIT {}", skip, page));
        EXPECT_EQ(got, slice(skip, page)) << "page " << page << " at " << skip;
        paged.insert(paged.end(), got.begin(), got.end());
      }
      EXPECT_EQ(paged, all) << "page " << page;
    }
    // The window's edges: nothing, past the end, and no end.
    const std::uint64_t n = all.size();
    const std::uint64_t most = std::numeric_limits<std::int64_t>::max();
    const std::pair<std::uint64_t, std::uint64_t> edges[] = {
        {0, 0}, {3, 0}, {n, 2}, {n + 5, 2}, {most, 1}, {0, most}, {2, most}, {n - 1, most}, {1, n}};
    for (const auto& [skip, limit] : edges) {
      EXPECT_EQ(ids(value::fmt(" SKIP {} LIMIT {}", skip, limit)), slice(skip, limit))
          << skip << " " << limit;
    }
  }
}

// A query sees the state of the view it runs on: a write transaction's pending writes included.
TEST_P(GraphMatch, RunsOnAWriteTransaction) {
  node("P", M({{"name", S("committed")}}));
  auto txn = begin();
  ASSERT_TRUE(vekdb::graph::create_node(*txn, "P", M({{"name", S("pending")}})).has_value());
  EXPECT_EQ(show(graph::run_graph_query(*txn, "MATCH (n:P) RETURN n.name", {})),
            "n.name | Str(\"committed\") | Str(\"pending\")");
  EXPECT_EQ(query("MATCH (n:P) RETURN n.name"), "n.name | Str(\"committed\")");
}

}  // namespace
}  // namespace vekdb::lang::testing
