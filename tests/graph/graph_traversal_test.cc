// Adjacency scans, neighbour lists and breadth-first traversal, on both store kinds.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph/adjacency_key.h"
#include "graph/adjacency_scan.h"
#include "graph/graph_keys.h"
#include "graph/id_map.h"
#include "graph/top_hubs.h"
#include "graph/traversal.h"
#include "graph_test_support.h"

namespace vekdb::graph::testing {
namespace {

using Entries = std::vector<AdjacencyEntry>;
using Hits = std::vector<TraversalHit>;
using Names = std::vector<std::string>;

// The start of every traversal result: depth 0, with neither an edge nor a parent, since nothing
// led to it.
TraversalHit root(std::uint64_t id) {
  return TraversalHit{id, 0, std::nullopt, std::nullopt};
}
// The fields run id, depth, the edge it was reached by, then the node that edge came from.
TraversalHit hit(std::uint64_t id, std::uint32_t depth, std::uint64_t via, std::uint64_t parent) {
  return TraversalHit{id, depth, via, parent};
}

class AdjacencyTest : public GraphTest {
 protected:
  // Each call takes a fresh snapshot, so the list reflects every write committed before it.
  Entries list(std::uint64_t node, Direction direction,
               std::optional<std::string_view> type = std::nullopt) {
    return neighbors(*snapshot(), node, direction, type).value();
  }
};

// The expected orders follow the adjacency key layout: type length first (empty, then the 1-byte
// "b", then the 2-byte "aa"), then the neighbour id, then the edge id.
TEST_P(AdjacencyTest, NeighbourOrder) {
  const std::uint64_t a = node("N"), b = node("N"), c = node("N"), d = node("N");
  const std::uint64_t a_aa_b = edge(a, "aa", b);
  const std::uint64_t a_b_c = edge(a, "b", c);  // created before the b edges to b
  const std::uint64_t a_b_b1 = edge(a, "b", b);
  const std::uint64_t a_b_b2 = edge(a, "b", b);  // parallel
  // The self-loop a→a is listed in both a's Out list and a's In list.
  const std::uint64_t loop = edge(a, "b", a);
  const std::uint64_t d_b_a = edge(d, "b", a);
  const std::uint64_t a_empty_d = edge(a, "", d);

  // Out: the empty type (length 0), then b (1 byte) by neighbour and edge id, then aa (2 bytes).
  const Entries out = {{"", d, a_empty_d}, {"b", a, loop},  {"b", b, a_b_b1},
                       {"b", b, a_b_b2},   {"b", c, a_b_c}, {"aa", b, a_aa_b}};
  EXPECT_EQ(list(a, Direction::Out), out);
  const Entries in = {{"b", a, loop}, {"b", d, d_b_a}};
  EXPECT_EQ(list(a, Direction::In), in);
  Entries both = out;
  both.insert(both.end(), in.begin(), in.end());
  EXPECT_EQ(list(a, Direction::Both), both);  // the loop twice, its out entry first

  // A given type is a typed scan, also the empty one; Both keeps Out before In.
  EXPECT_EQ(list(a, Direction::Both, "b"), (Entries{{"b", a, loop},
                                                    {"b", b, a_b_b1},
                                                    {"b", b, a_b_b2},
                                                    {"b", c, a_b_c},
                                                    {"b", a, loop},
                                                    {"b", d, d_b_a}}));
  EXPECT_EQ(list(a, Direction::Out, ""), (Entries{{"", d, a_empty_d}}));
  // Types match byte for byte, so "B" does not find the "b" edges.
  EXPECT_EQ(list(a, Direction::Out, "B"), Entries{});
  // A type one byte over the limit cannot appear in any key, so the typed scan finds nothing and
  // reports no error.
  EXPECT_EQ(list(a, Direction::Out, std::string(kMaxEdgeTypeBytes + 1, 'b')), Entries{});
  EXPECT_EQ(list(99, Direction::Both), Entries{});  // no node, no error

  // The degree is the length of that list, whatever the arguments.
  for (Direction direction : {Direction::Out, Direction::In, Direction::Both}) {
    // 3 directions × 4 types × 3 nodes gives 36 checks, including the absent type "zz" and the
    // missing node 99.
    for (std::optional<std::string_view> type :
         {std::optional<std::string_view>(), std::optional<std::string_view>("b"),
          std::optional<std::string_view>(""), std::optional<std::string_view>("zz")}) {
      for (std::uint64_t n : {a, b, std::uint64_t{99}}) {
        EXPECT_EQ(degree(*snapshot(), n, direction, type).value(), list(n, direction, type).size());
      }
    }
  }

  // One snapshot is shared by the raw scan helpers below, so they all read the same state.
  auto snap = snapshot();
  // The typed scans return (neighbour, edge) pairs without the type, in the same order as the
  // typed Out and In lists.
  EXPECT_EQ(scan_out_edges_of_type(*snap, a, "b").value(),
            (std::vector<NeighborPair>{{a, loop}, {b, a_b_b1}, {b, a_b_b2}, {c, a_b_c}}));
  EXPECT_EQ(scan_in_edges_of_type(*snap, a, "b").value(),
            (std::vector<NeighborPair>{{a, loop}, {d, d_b_a}}));
  EXPECT_EQ(scan_adjacency(*snap, kAdjInKeyspace, a).value(), in);
  // Counting the Out keys gives the six entries of the Out list.
  EXPECT_EQ(count_adjacency(*snap, kAdjOutKeyspace, a).value(), out.size());

  // A write transaction lists its own pending edges.
  auto txn = begin();
  // The pending edge b→a sorts between a and d by neighbour id. Nothing is committed, and the
  // transaction is dropped at the end of the test.
  const std::uint64_t pending = create_edge(*txn, b, "b", a, {}).value();
  EXPECT_EQ(neighbors(*txn, a, Direction::In, "b").value(),
            (Entries{{"b", a, loop}, {"b", b, pending}, {"b", d, d_b_a}}));
}

// The owner kMaxId has no next id to bound its scan from above. Its keys must not leak into the
// list for kMaxId - 1, and kMaxId - 1's keys must not leak into kMaxId's list.
TEST_P(AdjacencyTest, LastNodeIdScansUnboundedAbove) {
  // No writer hands out these ids; the keys are put by hand.
  write([&](kv::KvWrite& w) -> Result<void> {
    // Three keys, all of type "t" with edge id 7: owner kMaxId - 1 to kMaxId, then owner kMaxId to
    // 1 and to kMaxId.
    for (auto [owner, other] : {std::pair{kMaxId - 1, kMaxId}, std::pair{kMaxId, std::uint64_t{1}},
                                std::pair{kMaxId, kMaxId}}) {
      // The values are empty, so the listed entries come from the keys alone.
      if (auto r = w.kv_put(kAdjOutKeyspace, encode_adjacency_key(owner, "t", other, 7), ""); !r) {
        return r;
      }
    }
    return {};
  }).value();
  // Neighbour id orders the two entries: 1 before kMaxId.
  EXPECT_EQ(list(kMaxId, Direction::Out), (Entries{{"t", 1, 7}, {"t", kMaxId, 7}}));
  EXPECT_EQ(list(kMaxId - 1, Direction::Out), (Entries{{"t", kMaxId, 7}}));
  EXPECT_EQ(list(kMaxId, Direction::Out, "t").size(), 2u);
}

// A key too short for its fields is a damaged store: every reader of the node's keys fails on it,
// also those that only count them.
TEST_P(AdjacencyTest, ADamagedKeyFailsCountsAsItFailsLists) {
  const std::uint64_t a = node("N");
  edge(a, "t", node("N"));
  write([&](kv::KvWrite& w) {
    // The key holds the 8-byte owner a and a zero type length, then only two bytes for the fields
    // that follow the empty type.
    return w.kv_put(kAdjOutKeyspace, be64(a) + be16(0) + "xy", "");
  }).value();
  auto snap = snapshot();
  // The damaged key makes the reader throw rather than return an error value.
  EXPECT_THROW(neighbors(*snap, a, Direction::Out, std::nullopt), std::logic_error);
  // Both the untyped scan and the empty type reach the damaged key, whose type field is empty.
  for (std::optional<std::string_view> type :
       {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
    EXPECT_THROW(degree(*snap, a, Direction::Out, type), std::logic_error);
    EXPECT_THROW(degree(*snap, a, Direction::Both, type), std::logic_error);
  }
  // The In side never reads the out-adjacency key space, so a's in-degree is still counted as 0.
  EXPECT_EQ(degree(*snap, a, Direction::In, std::nullopt).value(), 0u);
  // top_hubs fails whenever its direction includes Out, which reads the damaged key; the In call
  // succeeds.
  EXPECT_THROW(top_hubs(*snap, 5, Direction::Out, std::nullopt), std::logic_error);
  EXPECT_THROW(top_hubs(*snap, 5, Direction::Both, "N"), std::logic_error);
  EXPECT_EQ(top_hubs(*snap, 5, Direction::In, std::nullopt).value().size(), 2u);
}

// No list keeps every entry; an empty list keeps none. Matching is exact, so case ("T") and a
// trailing space ("t ") count.
TEST(FilterEdgesByTypes, KeepsExactNamesInOrder) {
  const Entries entries = {{"t", 1, 1}, {"T", 2, 2}, {"u", 3, 3}, {"t", 4, 4}};
  EXPECT_EQ(filter_edges_by_types(entries, std::nullopt), entries);
  EXPECT_EQ(filter_edges_by_types(entries, Names{}), Entries{});
  EXPECT_EQ(filter_edges_by_types(entries, Names{"t"}), (Entries{{"t", 1, 1}, {"t", 4, 4}}));
  // Output follows the entries' order, not the name list's, and the repeated "u" does not
  // duplicate an entry.
  EXPECT_EQ(filter_edges_by_types(entries, (Names{"u", "T", "u"})),
            (Entries{{"T", 2, 2}, {"u", 3, 3}}));
  EXPECT_EQ(filter_edges_by_types(entries, Names{"t "}), Entries{});
}

// 5000 operations compared with std::unordered_map; the fixed seed 5 makes each run repeat the
// same ids.
TEST(IdMap, AgreesWithAStandardMap) {
  IdMap<std::uint64_t> map;
  IdSet set;
  std::unordered_map<std::uint64_t, std::uint64_t> expected;
  std::mt19937_64 rng(5);
  for (int i = 0; i < 5000; ++i) {
    // Dense small ids, random ones, and the two ends of the range (0 is the table's free mark).
    const std::uint64_t pick = rng() % 4;
    // pick 0 gives dense ids below 600, pick 1 any 64-bit id, pick 2 the id 0, and pick 3 one of
    // kMaxId, kMaxId - 1 or kMaxId - 2.
    const std::uint64_t id = pick == 0   ? rng() % 600
                             : pick == 1 ? rng()
                             : pick == 2 ? std::uint64_t{0}
                                         : kMaxId - rng() % 3;
    // For a repeated id, try_emplace keeps the first value, as the std map does; the returned
    // value is compared as well.
    const auto [value, inserted] = map.try_emplace(id, std::uint64_t(i));
    const auto [it, fresh] = expected.try_emplace(id, std::uint64_t(i));
    ASSERT_EQ(inserted, fresh) << id;
    ASSERT_EQ(*value, it->second) << id;
    // set.insert returns true only the first time an id is inserted, matching `fresh`.
    ASSERT_EQ(set.insert(id), fresh) << id;
  }
  EXPECT_EQ(map.size(), expected.size());
  EXPECT_EQ(set.size(), expected.size());
  for (const auto& [id, v] : expected) {
    ASSERT_NE(map.find(id), nullptr) << id;
    EXPECT_EQ(*map.find(id), v);
    EXPECT_TRUE(set.contains(id));
  }
  // 600 lies above the dense range and kMaxId - 3 below the top range, so neither can have been
  // inserted by those picks.
  for (std::uint64_t absent : {std::uint64_t{600}, std::uint64_t{12345}, kMaxId - 3}) {
    EXPECT_EQ(map.find(absent), nullptr);
    EXPECT_FALSE(set.contains(absent));
  }
  // An empty map finds nothing, id 0 included.
  EXPECT_EQ(IdMap<int>().find(0), nullptr);
  EXPECT_EQ(IdMap<int>().find(7), nullptr);
}

class TraversalTest : public GraphTest {
 protected:
  Hits bfs(std::uint64_t start, Direction direction, std::uint32_t max_depth,
           std::optional<Names> types = std::nullopt,
           std::optional<std::string_view> label = std::nullopt) {
    // With types unset the list stays empty and nothing is filtered; an empty Names is placed in
    // it and then filters out every edge, as the last check of the next test shows.
    EdgeTypeList list;
    if (types) list.emplace(*types);
    return bfs_traverse(*snapshot(), start, direction, list, label, max_depth).value();
  }
};

// The graph is the cycle a→b→c→a.
TEST_P(TraversalTest, DepthCyclesAndMissingStart) {
  const std::uint64_t a = node("N"), b = node("N"), c = node("N");
  const std::uint64_t ab = edge(a, "t", b), bc = edge(b, "t", c);
  edge(c, "t", a);

  // The edge back to a does not revisit it, so each node appears once even with depth 10.
  EXPECT_EQ(bfs(a, Direction::Out, 10), (Hits{root(a), hit(b, 1, ab, a), hit(c, 2, bc, b)}));
  EXPECT_EQ(bfs(a, Direction::Out, 1), (Hits{root(a), hit(b, 1, ab, a)}));
  // max_depth 0 yields only the start.
  EXPECT_EQ(bfs(a, Direction::Out, 0), Hits{root(a)});
  EXPECT_EQ(bfs(99, Direction::Both, 5), Hits{root(99)});  // not looked up
  // An empty type list is a filter that nothing passes.
  EXPECT_EQ(bfs(a, Direction::Out, 5, Names{}), Hits{root(a)});

  // The request: a start is required, the edge types are copied and an empty list stays empty.
  auto snap = snapshot();
  // CountingRead records every read, so the next checks show that a missing start fails before the
  // store is touched.
  CountingRead counted(*snap);
  EXPECT_EQ(run_traversal(Traversal(counted)).error(),
            CoreError::encoding("traversal requires .start(id)"));
  EXPECT_EQ(counted.scan_spaces.size() + counted.gets, 0u);
  Traversal request(*snap);
  request.start = a;
  request.direction = Direction::In;
  // Going In from a, c comes first through edge id 3 (the third edge created, c→a), then b through
  // bc at depth 2.
  EXPECT_EQ(run_traversal(request).value(), (Hits{root(a), hit(c, 1, 3, a), hit(b, 2, bc, c)}));
  // The second call replaces "nope" with an empty list. That list still filters every edge and
  // does not return to no filter.
  request = traversal_edge_types(std::move(request), Names{"nope"});
  request = traversal_edge_types(std::move(request), Names{});
  EXPECT_EQ(run_traversal(request).value(), Hits{root(a)});
}

TEST_P(TraversalTest, FirstQualifyingPairWins) {
  const std::uint64_t a = node("N"), b = node("N"), c = node("N");
  const std::uint64_t ba = edge(b, "t", a);
  const std::uint64_t ab1 = edge(a, "t", b);
  edge(a, "t", b);  // parallel, larger id
  const std::uint64_t a_t1_c = edge(a, "T1", c);
  const std::uint64_t c_t2_b = edge(c, "T2", b);

  // Both: b is a successor and a predecessor; the out-edge is listed first. Parallel edges: the
  // smaller id.
  EXPECT_EQ(bfs(a, Direction::Both, 1, Names{"t"}), (Hits{root(a), hit(b, 1, ab1, a)}));
  // Going In with "t", b is reached through ba (b→a).
  EXPECT_EQ(bfs(a, Direction::In, 1, Names{"t"}), (Hits{root(a), hit(b, 1, ba, a)}));

  // Without types the key order decides (t is shorter than T1); with types the list order does.
  EXPECT_EQ(bfs(a, Direction::Out, 1), (Hits{root(a), hit(b, 1, ab1, a), hit(c, 1, a_t1_c, a)}));
  // a has no "T2" out-edge, so c comes first through "T1", then b through "t", in list order.
  EXPECT_EQ(bfs(a, Direction::Out, 1, Names{"T2", "T1", "t"}),
            (Hits{root(a), hit(c, 1, a_t1_c, a), hit(b, 1, ab1, a)}));
  // From c, the out-edge c→b is listed before the in-edge a→c.
  EXPECT_EQ(bfs(c, Direction::Both, 1),
            (Hits{root(c), hit(b, 1, c_t2_b, c), hit(a, 1, a_t1_c, c)}));
  // Pairs come per listed type, in list order, so the repeated "T1" gives c twice. ab1 + 1 is the
  // parallel edge created right after ab1.
  EXPECT_EQ(adjacent_edges_of_node(*snapshot(), a, Direction::Out, Names{"T1", "t", "T1"}).value(),
            (std::vector<NeighborPair>{{c, a_t1_c}, {b, ab1}, {b, ab1 + 1}, {c, a_t1_c}}));
}

TEST_P(TraversalTest, LabelFilterDropsWhatLiesBehindANonMatchingNode) {
  const std::uint64_t s = node("X"), l1 = node("L"), m = node("M"), l2 = node("L"), l3 = node("L");
  const std::uint64_t s_l1 = edge(s, "t", l1);
  edge(s, "t", m);
  edge(m, "t", l2);  // l2 is reachable only through m
  const std::uint64_t l1_l3 = edge(l1, "t", l3);
  edge(l3, "t", s);

  // m fails the label, so it is neither returned nor expanded, and l2 behind it is never reached.
  // The start s has label X yet is returned, and l3→s ends at a node already visited.
  EXPECT_EQ(bfs(s, Direction::Out, 5, std::nullopt, "L"),
            (Hits{root(s), hit(l1, 1, s_l1, s), hit(l3, 2, l1_l3, l1)}));
  // Labels match exactly, so the lower-case "l" leaves only the start.
  EXPECT_EQ(bfs(s, Direction::Out, 5, std::nullopt, "l"), Hits{root(s)});
}

// Each suite runs once per store factory, and factory_name names each instance.
INSTANTIATE_TEST_SUITE_P(Stores, AdjacencyTest, ::testing::ValuesIn(store_factories()),
                         factory_name);
INSTANTIATE_TEST_SUITE_P(Stores, TraversalTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::graph::testing
