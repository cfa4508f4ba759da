// Shortest and weighted paths and top hubs, on both store kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "graph/adjacency_key.h"
#include "graph/adjacency_scan.h"
#include "graph/bulk_write.h"
#include "graph/graph_keys.h"
#include "graph/path_search.h"
#include "graph/plain_decimal.h"
#include "graph/top_hubs.h"
#include "graph/weighted_path.h"
#include "graph_test_support.h"

namespace vekdb::graph {
// GoogleTest uses this to print steps in failure messages. A first step has no edge, so it shows 0
// and "-".
inline void PrintTo(const PathStep& s, std::ostream* os) {
  *os << "{" << s.node_id << " via " << s.via_edge_id.value_or(0) << " "
      << s.edge_type.value_or("-") << "}";
}
}  // namespace vekdb::graph

namespace vekdb::graph::testing {
namespace {

using Hubs = std::vector<HubEntry>;
using Names = std::vector<std::string>;
using Steps = std::vector<PathStep>;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The starting step of a path, which is reached by no edge.
PathStep first(std::uint64_t id) {
  return PathStep{id, std::nullopt, std::nullopt};
}
PathStep step(std::uint64_t id, std::uint64_t via, std::string type) {
  return PathStep{id, via, std::move(type)};
}

// Subnormals, huge values and non-finite values are covered, along with -0, whose sign is kept in
// the text.
TEST(PlainDecimal, ShortestFormWithoutExponent) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1"},    {-2.5, "-2.5"},      {1e20, "100000000000000000000"},
      {0.1, "0.1"},  {1e-7, "0.0000001"}, {std::nan(""), "NaN"},
      {kInf, "inf"}, {-kInf, "-inf"},     {-0.0, "-0"}};
  for (const auto& [d, text] : cases) EXPECT_EQ(plain_decimal(d), text) << text;
  // 5e-324, the smallest subnormal double, is printed with all of its 323 leading zeros after the
  // point.
  EXPECT_EQ(plain_decimal(5e-324), "0." + std::string(323, '0') + "5");
  // Large values show their shortest digits, not every digit of the binary value.
  EXPECT_EQ(plain_decimal(-1e23), "-1" + std::string(23, '0'));
  EXPECT_EQ(plain_decimal(-1.7976931348623157e308), "-17976931348623157" + std::string(292, '0'));
  EXPECT_EQ(plain_decimal(123456.789), "123456.789");
}

// Each entry is a cost followed by a node id. The two entries with cost 1 come out by node id, 3
// before 9, and 1e300 comes last.
TEST(CostQueue, PopsByCostThenNodeId) {
  CostQueue queue;
  for (CostEntry e : {CostEntry{2, 5}, CostEntry{1, 9}, CostEntry{0, 7}, CostEntry{1, 3},
                      CostEntry{1e300, 1}, CostEntry{0.5, 8}}) {
    queue.push(e);
  }
  std::vector<CostEntry> popped;
  while (auto e = pop_lowest_cost(queue)) popped.push_back(*e);
  EXPECT_EQ(popped, (std::vector<CostEntry>{{0, 7}, {0.5, 8}, {1, 3}, {1, 9}, {2, 5}, {1e300, 1}}));
  // An empty queue yields nullopt rather than failing.
  EXPECT_EQ(pop_lowest_cost(queue), std::nullopt);
}

class PathTest : public GraphTest {
 protected:
  // No types means no filter. An empty list is a filter that admits no edge type at all.
  std::optional<Steps> shortest(std::uint64_t from, std::uint64_t to, Direction direction,
                                std::optional<Names> types = std::nullopt) {
    EdgeTypeList list;
    if (types) list.emplace(*types);
    return find_shortest_path(*snapshot(), from, to, direction, list).value();
  }
  // Weights are read from property "w" with no type filter. The Result is returned unwrapped so
  // tests can check the errors.
  Result<std::optional<WeightedPath>> weighted(std::uint64_t from, std::uint64_t to,
                                               double default_weight = 1.0,
                                               Direction direction = Direction::Out) {
    return find_weighted_path(*snapshot(), from, to, direction, std::nullopt, "w", default_weight);
  }
  PropMap w(PropValue v) { return M({{"w", std::move(v)}}); }
};

TEST_P(PathTest, ShortestPath) {
  const std::uint64_t a = node("N"), b = node("N"), c = node("N");
  const std::uint64_t ab = edge(a, "t", b), bc = edge(b, "t", c);

  EXPECT_EQ(shortest(a, c, Direction::Out), (Steps{first(a), step(b, ab, "t"), step(c, bc, "t")}));
  EXPECT_EQ(shortest(c, a, Direction::In), (Steps{first(c), step(b, bc, "t"), step(a, ab, "t")}));
  EXPECT_EQ(shortest(c, a, Direction::Out), std::nullopt);
  // With an empty type list no edge may be used, yet a path from a node to itself still succeeds,
  // with just its first step.
  EXPECT_EQ(shortest(a, c, Direction::Out, Names{}), std::nullopt);
  EXPECT_EQ(shortest(a, a, Direction::Out, Names{}), Steps{first(a)});
  // Node 99 does not exist, so there is no path even to itself.
  EXPECT_EQ(shortest(99, 99, Direction::Both), std::nullopt);
  EXPECT_EQ(shortest(99, a, Direction::Both), std::nullopt);

  // Two routes of two edges: the neighbour listed first wins, and the listing puts the shorter
  // type first, whatever the node ids.
  const std::uint64_t e = node("N"), f = node("N"), g = node("N"), h = node("N");
  const std::uint64_t e_f = edge(e, "yy", f);
  const std::uint64_t e_g = edge(e, "z", g);
  const std::uint64_t f_h = edge(f, "t", h);
  const std::uint64_t g_h = edge(g, "t", h);
  // "z" is shorter than "yy", so the edge to g is listed first and its route wins, although f has
  // the lower id.
  EXPECT_EQ(shortest(e, h, Direction::Out),
            (Steps{first(e), step(g, e_g, "z"), step(h, g_h, "t")}));
  // The filter drops "z", which leaves only the route through f.
  EXPECT_EQ(shortest(e, h, Direction::Out, Names{"t", "yy"}),
            (Steps{first(e), step(f, e_f, "yy"), step(h, f_h, "t")}));
}

// The graph covers repeated types, case, the empty type, and self-loops on a in each direction.
TEST_P(PathTest, TypedExpansionMatchesFilteredScan) {
  const std::uint64_t a = node("N"), b = node("N"), c = node("N");
  for (const char* type : {"t", "T", "tt", "", "u", "t"}) {
    edge(a, type, b);
    edge(c, type, a);
    edge(a, type, a);
  }
  auto snap = snapshot();
  // The type lists cover empty, duplicates, unknown types, and a name too long to be a key. Each
  // must give the same result as filtering the full neighbour list.
  for (const Names& types : {Names{}, Names{"t"}, Names{"tt", "u", "t", "tt", ""}, Names{"u", "T"},
                             Names{"missing", std::string(kMaxEdgeTypeBytes + 1, 't')}}) {
    for (Direction direction : {Direction::Out, Direction::In, Direction::Both}) {
      EXPECT_EQ(expand_path_neighbors(*snap, a, direction, types).value(),
                filter_edges_by_types(neighbors(*snap, a, direction, std::nullopt).value(), types));
    }
  }
}

TEST_P(PathTest, WeightedPathChoosesTheCheapestRoute) {
  const std::uint64_t a = node("N"), b = node("N"), c = node("N");
  // The direct edge costs 5, while the route through b costs 2 + 2 = 4, so the search must take
  // the longer route.
  edge(a, "t", c, w(F(5)));
  const std::uint64_t ab = edge(a, "t", b, w(F(2)));
  const std::uint64_t bc = edge(b, "t", c, w(I(2)));  // an Int counts as its double

  auto path = weighted(a, c).value().value();
  EXPECT_EQ(path.steps, (Steps{first(a), step(b, ab, "t"), step(c, bc, "t")}));
  EXPECT_EQ(path.cost, 4.0);
  // With Direction::In the search follows edges backwards, and the steps still report the edges ab
  // and bc.
  path = weighted(c, a, 1.0, Direction::In).value().value();
  EXPECT_EQ(path.steps, (Steps{first(c), step(b, bc, "t"), step(a, ab, "t")}));

  path = weighted(b, b).value().value();
  EXPECT_EQ(path.steps, Steps{first(b)});
  EXPECT_EQ(path.cost, 0.0);
  EXPECT_EQ(weighted(c, a).value(), std::nullopt);
  EXPECT_EQ(weighted(a, 99).value(), std::nullopt);
  // A default of -0.0 passes the check, and the missing node still yields nullopt.
  EXPECT_EQ(weighted(99, 99, -0.0).value(), std::nullopt);  // -0.0 is not below zero
}

TEST_P(PathTest, WeightsOfOtherKindsCountTheDefault) {
  const std::uint64_t a = node("N"), b = node("N"), c = node("N"), d = node("N");
  edge(a, "t", d, w(I(3)));
  edge(a, "t", b, w(S("1")));
  edge(b, "t", c, w(Ts(1)));
  edge(c, "t", d);  // no weight
  // The Str, Timestamp and missing weights each count 0.5, so the three-edge route costs 1.5,
  // below the direct Int 3.
  EXPECT_EQ(weighted(a, d, 0.5).value()->steps.size(), 4u);
  EXPECT_EQ(weighted(a, d, 0.5).value()->cost, 1.5);
  // With a default of 1.5 the three-edge route costs 4.5, so the direct edge of cost 3 wins.
  EXPECT_EQ(weighted(a, d, 1.5).value()->cost, 3.0);
}

TEST_P(PathTest, AnEqualCostRouteFoundLaterDoesNotReplaceTheFirst) {
  const std::uint64_t a = node("N"), b = node("N"), c = node("N"), d = node("N");
  const std::uint64_t ab = edge(a, "t", b, w(F(1)));
  edge(a, "t", c, w(F(1)));
  const std::uint64_t bd = edge(b, "t", d, w(F(2)));
  edge(c, "t", d, w(F(2)));
  // Both routes cost 3. The route through b is found first, and the one through c, found later at
  // equal cost, does not replace it.
  EXPECT_EQ(weighted(a, d).value()->steps, (Steps{first(a), step(b, ab, "t"), step(d, bd, "t")}));
}

TEST_P(PathTest, InvalidWeightsFail) {
  for (auto [weight, text] :
       {std::pair{-1.0, "-1"}, std::pair{std::nan(""), "NaN"}, std::pair{kInf, "inf"},
        std::pair{-kInf, "-inf"}, std::pair{-1e23, "-100000000000000000000000"}}) {
    // The default weight is checked before any node is read, so this fails even though nodes 98
    // and 99 do not exist.
    EXPECT_EQ(weighted(98, 99, weight).error(),
              CoreError::encoding(std::string("default edge weight must be finite and >= 0, got ") +
                                  text));
  }

  // Every examined edge is weighed, also one into a node already settled (the start here).
  const std::uint64_t a = node("N"), b = node("N"), c = node("N");
  edge(a, "t", b, w(F(1)));
  const std::uint64_t back = edge(b, "t", a, w(F(-0.5)));
  edge(b, "t", c, w(F(1)));
  // The back edge into a is examined when b is expanded, and its negative weight fails the search
  // even though a is already settled.
  EXPECT_EQ(weighted(a, c).error(),
            CoreError::encoding("edge " + std::to_string(back) +
                                " has invalid weight -0.5 (must be finite and >= 0)"));
  // Reached before that edge is examined: no error.
  EXPECT_EQ(weighted(a, b).value()->cost, 1.0);
  // An infinite weight fails in the same way as a negative one, with the value printed as inf.
  const std::uint64_t huge = edge(c, "t", a, w(F(kInf)));
  EXPECT_EQ(weighted(c, b).error(),
            CoreError::encoding("edge " + std::to_string(huge) +
                                " has invalid weight inf (must be finite and >= 0)"));
}

class TopHubsTest : public GraphTest {
 protected:
  // Results list entries by ascending degree, each entry being a node id and its degree.
  Hubs hubs(std::uint64_t k, Direction direction,
            std::optional<std::string_view> label = std::nullopt) {
    return top_hubs(*snapshot(), k, direction, label).value();
  }
  // `n` edges out of `from` into a fresh node of label Leaf each.
  void fan_out(std::uint64_t from, int n) {
    for (int i = 0; i < n; ++i) edge(from, "t", node("Leaf"));
  }
};

TEST_P(TopHubsTest, TiesGoToTheEarlierIds) {
  // The four Hub nodes take ids 1 to 4 on a fresh store, which the fan_out calls below rely on.
  for (std::uint64_t id = 1; id <= 4; ++id) node("Hub");
  for (auto [id, degree] : {std::pair{1, 5}, std::pair{2, 5}, std::pair{3, 7}, std::pair{4, 5}}) {
    fan_out(id, degree);
  }
  const std::uint64_t other = node("Other");
  fan_out(other, 9);

  // Node 3 takes one place; node 2 keeps the other over node 1, and node 4, equal to the smallest
  // kept degree, does not enter.
  EXPECT_EQ(hubs(2, Direction::Out, "Hub"), (Hubs{{2, 5}, {3, 7}}));
  // Without a label, the Leaf nodes (degree 0) and the Other node (degree 9) compete too.
  EXPECT_EQ(hubs(2, Direction::Out), (Hubs{{3, 7}, {other, 9}}));
  // A k far above the node count returns every Hub node.
  EXPECT_EQ(hubs(4'294'967'295, Direction::Out, "Hub"), (Hubs{{1, 5}, {2, 5}, {4, 5}, {3, 7}}));
  // No Hub node has an incoming edge, so all have degree 0 and the first two ids are kept.
  EXPECT_EQ(hubs(2, Direction::In, "Hub"), (Hubs{{1, 0}, {2, 0}}));
  EXPECT_EQ(hubs(3, Direction::Out, "Nobody"), Hubs{});
}

TEST_P(TopHubsTest, DegreesCountKeys) {
  const std::uint64_t a = node("N"), b = node("N"), c = node("N");
  edge(a, "t", a);  // a self-loop: one key on each side
  edge(b, "t", c);
  edge(b, "t", c);
  edge(b, "u", c);
  edge(c, "t", b);
  edge(a, "t", b);
  // Out degrees: c has 1; a has 2 (its loop and a→b); b has 3, since its parallel and differently
  // typed edges each count.
  EXPECT_EQ(hubs(5, Direction::Out), (Hubs{{c, 1}, {a, 2}, {b, 3}}));
  EXPECT_EQ(hubs(5, Direction::In), (Hubs{{a, 1}, {b, 2}, {c, 3}}));
  // Both adds the two sides, so a's self-loop counts twice: a has 3, c has 4 and b has 5.
  EXPECT_EQ(hubs(5, Direction::Both), (Hubs{{a, 3}, {c, 4}, {b, 5}}));
}

// Without a label the degrees come from one pass over each adjacency key space, with a label from
// a range count per node: both must count the same keys, stray ones included.
TEST_P(TopHubsTest, OnePassCountsAsRangeScansDo) {
  // Node i gets i % 7 edges, each to ((i * 31 + j) % 300) + 1, so degrees range from 0 to 6, with
  // many ties and repeated targets.
  std::vector<NodeInput> inputs(300, NodeInput{"N", {}});
  write([&](kv::KvWrite& txn) { return create_nodes_bulk(txn, inputs); }).value();
  std::vector<EdgeInput> edges;
  for (std::uint64_t i = 1; i <= 300; ++i) {
    for (std::uint64_t j = 0; j < i % 7; ++j)
      edges.push_back(EdgeInput{i, "t", (i * 31 + j) % 300 + 1, {}});
  }
  write([&](kv::KvWrite& txn) { return create_edges_bulk(txn, edges); }).value();
  write([&](kv::KvWrite& w) -> Result<void> {
    for (std::string_view space : {kAdjOutKeyspace, kAdjInKeyspace}) {
      // Keys of ids without a node and a short key below node 0's range: never counted. (A
      // damaged key inside a node's range fails the count; see the adjacency tests.)
      for (std::string key : {encode_adjacency_key(1000, "t", 1, 1), std::string("\0\0", 2),
                              encode_adjacency_key(0, "t", 1, 1)}) {
        if (auto r = w.kv_put(space, key, ""); !r) return r;
      }
    }
    return {};
  }).value();

  auto snap = snapshot();
  for (Direction direction : {Direction::Out, Direction::In, Direction::Both}) {
    Hubs expected;
    for (std::uint64_t id = 1; id <= 300; ++id) {
      std::uint64_t degree = 0;
      for (std::string_view space : {kAdjOutKeyspace, kAdjInKeyspace}) {
        if (direction == Direction::Both || space == adjacency_keyspace(direction)) {
          degree += count_adjacency(*snap, space, id).value();
        }
      }
      expected.push_back(HubEntry{id, degree});
    }
    // The stable sort keeps ids ascending within each degree, which is the tie order top_hubs must
    // return.
    std::ranges::stable_sort(expected, {}, &HubEntry::degree);
    EXPECT_EQ(hubs(300, direction), expected);
    EXPECT_EQ(hubs(300, direction, "N"), expected);
    // k = 1 keeps the first node of the highest degree: a later equal one does not enter.
    const auto top = std::ranges::find(expected, expected.back().degree, &HubEntry::degree);
    EXPECT_EQ(hubs(1, direction), Hubs{*top});
  }
}

TEST_P(TopHubsTest, ZeroReadsNothing) {
  node("N");
  // A node key that cannot be decoded, so any read of the nodes keyspace would fail.
  write([](kv::KvWrite& w) { return w.kv_put(kNodesKeyspace, "bad", ""); }).value();
  auto snap = snapshot();
  CountingRead counted(*snap);
  // With k = 0 the result is empty before any read, so the bad key is never met. With k = 1 below,
  // it is met.
  EXPECT_EQ(top_hubs(counted, 0, Direction::Both, std::nullopt).value(), Hubs{});
  EXPECT_EQ(counted.scan_spaces.size() + counted.gets, 0u);
  EXPECT_EQ(top_hubs(*snap, 1, Direction::Both, std::nullopt).error(),
            CoreError::encoding("invalid node key length"));
}

INSTANTIATE_TEST_SUITE_P(Stores, PathTest, ::testing::ValuesIn(store_factories()), factory_name);
INSTANTIATE_TEST_SUITE_P(Stores, TopHubsTest, ::testing::ValuesIn(store_factories()), factory_name);

}  // namespace
}  // namespace vekdb::graph::testing
