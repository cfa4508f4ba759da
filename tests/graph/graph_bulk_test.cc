// Bulk writes, property updates and cascade delete, on both store kinds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graph/adjacency_key.h"
#include "graph/adjacency_scan.h"
#include "graph/bulk_write.h"
#include "graph/cascade_delete.h"
#include "graph/graph_keys.h"
#include "graph/graph_read.h"
#include "graph/id_counter.h"
#include "graph/index_admin.h"
#include "graph/index_lookup.h"
#include "graph/property_update.h"
#include "graph_test_support.h"
#include "value/value_compare.h"

namespace vekdb::graph::testing {
namespace {

using Ids = std::vector<std::uint64_t>;
using Names = std::vector<std::string>;

// Wraps both maps in a map PropValue so that value::prop_value_eq, not byte equality, decides
// whether they match.
bool same_props(const PropMap& a, const PropMap& b) {
  return value::prop_value_eq(PropValue::map(a), PropValue::map(b));
}

class BulkWriteTest : public GraphTest {
 protected:
  Result<Ids> nodes_bulk(std::vector<NodeInput> inputs) {
    return write([&](kv::KvWrite& w) { return create_nodes_bulk(w, inputs); });
  }
  Result<Ids> edges_bulk(std::vector<EdgeInput> inputs) {
    return write([&](kv::KvWrite& w) { return create_edges_bulk(w, inputs); });
  }
};

// Empty inputs give empty id lists, and the counting wrapper sees no get, scan or write, so even
// the id counter is left unread.
TEST_P(BulkWriteTest, EmptyListsTouchNothing) {
  auto txn = begin();
  CountingWrite counted(*txn);
  EXPECT_EQ(create_nodes_bulk(counted, {}).value(), Ids{});
  EXPECT_EQ(create_edges_bulk(counted, {}).value(), Ids{});
  EXPECT_EQ(counted.gets + counted.scans + counted.writes, 0);
}

// The index on P.age exists before the bulk create, so nodes 1 and 3 must get index entries. The
// three inputs take ids 1, 2 and 3 in input order.
TEST_P(BulkWriteTest, NodesTakeOneBlockOfIds) {
  write([](kv::KvWrite& w) { return create_node_index(w, "P", "age"); }).value();
  {
    auto txn = begin();
    CountingWrite counted(*txn);
    EXPECT_EQ(create_nodes_bulk(counted,
                                {{"P", M({{"age", I(30)}})}, {"Q", {}}, {"P", M({{"age", I(40)}})}})
                  .value(),
              (Ids{1, 2, 3}));
    EXPECT_EQ(counted.scans, 2) << "one registry read per label";
    ASSERT_TRUE(txn->kv_commit());
  }
  // The next single create gets 4, so the bulk create moved the counter past the whole block.
  EXPECT_EQ(node("P"), 4u);
  auto snap = snapshot();
  EXPECT_EQ(get_node_record(*snap, 2).value()->label, "Q");
  EXPECT_EQ(find_nodes_by_property(*snap, "P", "age", I(40)).value(), Ids{3});
  // Node 4 lists beside 1 and 3, so nodes made in bulk and nodes made one at a time share the
  // label index.
  EXPECT_EQ(nodes_by_label(*snap, "P").value(), (Ids{1, 3, 4}));
}

TEST_P(BulkWriteTest, EdgesReadEachEndpointOnce) {
  const std::uint64_t a = node("N"), b = node("N");
  {
    auto txn = begin();
    CountingWrite counted(*txn);
    // A node created earlier in the same transaction is a valid endpoint.
    const std::uint64_t c = create_nodes_bulk(counted, {{"N", {}}}).value()[0];
    // Reset so that the count checked below covers only the edge create, not the reads made while
    // creating c.
    counted.gets = 0;
    // Covers parallel a→b edges, a reverse edge, a self-loop a→a and an edge from c. Edge ids
    // follow input order, 1 to 5.
    EXPECT_EQ(create_edges_bulk(counted, {{a, "t", b, {}},
                                          {a, "t", b, M({{"k", I(1)}})},
                                          {b, "u", a, {}},
                                          {a, "t", a, {}},
                                          {c, "t", a, {}}})
                  .value(),
              (Ids{1, 2, 3, 4, 5}));
    EXPECT_EQ(counted.gets, 4) << "the counter, then a, b and c once each";
    ASSERT_TRUE(txn->kv_commit());
  }
  auto snap = snapshot();
  // Keys sort by the other end, then by edge id. The self-loop (other a = 1, edge 4) comes before
  // both a→b edges (other b = 2), which keep edge-id order 1, 2.
  EXPECT_EQ(neighbors(*snap, a, Direction::Out, std::nullopt).value(),
            (std::vector<AdjacencyEntry>{{"t", a, 4}, {"t", b, 1}, {"t", b, 2}}));
  EXPECT_EQ(get_edge_record(*snap, 2).value()->properties.find("k")->as_int(), 1);
  // c was the third node created, so edge 5 starts at id 3.
  EXPECT_EQ(get_edge_record(*snap, 5).value()->from, 3u);
}

TEST_P(BulkWriteTest, AFailingEdgeLeavesNothingOnceDropped) {
  const std::uint64_t a = node("N"), b = node("N");
  edge(a, "t", b);
  // Three ways an edge can fail: an unknown target, an unknown source, and a type one byte past
  // kMaxEdgeTypeBytes. Each sits between two valid edges, and the third edge writes no keys.
  for (const EdgeInput& bad : {EdgeInput{a, "t", 99, {}}, EdgeInput{99, "t", a, {}},
                               EdgeInput{a, std::string(kMaxEdgeTypeBytes + 1, 't'), b, {}}}) {
    const CoreError error = failing_write([&](kv::KvWrite& w) {
      CountingWrite counted(w);
      auto r = create_edges_bulk(counted, {{a, "t", b, {}}, bad, {b, "t", a, {}}});
      // The block, then the first edge's three keys; nothing of the failing one.
      EXPECT_EQ(counted.ops.size(), 4u);
      return r;
    });
    // The over-long type is reported as an encoding error with its byte count. Each unknown
    // endpoint is reported as not_found.
    if (bad.edge_type.size() > kMaxEdgeTypeBytes) {
      EXPECT_EQ(error,
                CoreError::encoding("edge type too long for an adjacency key (65536 bytes)"));
    } else {
      EXPECT_EQ(error, CoreError::not_found());
    }
  }
  // The edge made before the loop is 1 and this one is 2, so none of the failed writes kept its id
  // block or its keys.
  EXPECT_EQ(edge(b, "t", a), 2u);
}

class PropertyUpdateTest : public GraphTest {};

TEST(MergePropertyUpdates, UnsetThenSet) {
  PropMap props = M({{"a", I(0)}, {"b", I(2)}, {"", I(3)}});
  // "a" is both unset and set and ends at 1, so unsets apply before sets. Unsetting a missing name
  // does nothing, and the empty name is a real key that gets removed.
  merge_property_updates(props, M({{"a", I(1)}, {"c", S("x")}}), Names{"a", "b", "missing", ""});
  EXPECT_TRUE(same_props(props, M({{"a", I(1)}, {"c", S("x")}})));
}

TEST_P(PropertyUpdateTest, NodeUpdateKeepsIndexesInStep) {
  write([](kv::KvWrite& w) { return create_node_index(w, "P", "age"); }).value();
  const std::uint64_t n = node("P", M({{"age", I(30)}, {"name", S("Ann")}}));
  write([&](kv::KvWrite& w) {
    // Unsetting both names and then setting age leaves only age 31. The index entry for 30 must go
    // and one for 31 must appear.
    return update_node_properties(w, n, M({{"age", I(31)}}), Names{"name", "age"});
  }).value();
  auto snap = snapshot();
  const NodeRecord record = get_node_record(*snap, n).value().value();
  EXPECT_EQ(record.label, "P");
  EXPECT_TRUE(same_props(record.properties, M({{"age", I(31)}})));
  EXPECT_EQ(find_nodes_by_property(*snap, "P", "age", I(30)).value(), Ids{});
  EXPECT_EQ(find_nodes_by_property(*snap, "P", "age", I(31)).value(), Ids{n});

  // Nothing to change still rewrites the record, and only it.
  auto txn = begin();
  CountingWrite counted(*txn);
  // The transaction is never committed; only the recorded operations are checked.
  update_node_properties(counted, n, {}, Names{"missing"}).value();
  EXPECT_EQ(counted.ops, std::vector{put_op(kNodesKeyspace, be64(n))});
}

TEST_P(PropertyUpdateTest, EdgeUpdateAndMissingIds) {
  const std::uint64_t a = node("N");
  const std::uint64_t e = edge(a, "t", a, M({{"w", F(1.5)}}));
  // Copies every keyspace before the update so the adjacency entries can be compared afterwards.
  const Dump adjacency_before = dump();
  write([&](kv::KvWrite& w) {
    // w changes from a float to an int, and x is stored as Null rather than being dropped.
    return update_edge_properties(w, e, M({{"w", I(2)}, {"x", Null()}}), {});
  }).value();
  const EdgeRecord record = get_edge_record(*snapshot(), e).value().value();
  EXPECT_EQ(record.from, a);
  EXPECT_EQ(record.edge_type, "t");
  EXPECT_TRUE(same_props(record.properties, M({{"w", I(2)}, {"x", Null()}})));
  EXPECT_EQ(dump()[3], adjacency_before[3]);  // "adj_out" untouched

  // An unknown id fails with not_found even when there is nothing to set or unset, for edges and
  // for nodes alike.
  EXPECT_EQ(failing_write([](kv::KvWrite& w) { return update_edge_properties(w, 99, {}, {}); }),
            CoreError::not_found());
  EXPECT_EQ(failing_write([&](kv::KvWrite& w) { return update_node_properties(w, 99, {}, {}); }),
            CoreError::not_found());
}

class CascadeDeleteTest : public GraphTest {};

// The contains edges reach 2, 3 and 4 from root 1, and 4→1 loops back to the root. Node 5 hangs
// off an "other" edge, and 5→2 points into the set from outside, so neither pulls 5 in.
TEST_P(CascadeDeleteTest, DeletesTheContainedSetRootLast) {
  for (int i = 0; i < 5; ++i) node("N");
  for (auto [from, to] :
       {std::pair{1, 3}, std::pair{1, 2}, std::pair{2, 4}, std::pair{3, 4}, std::pair{4, 1}}) {
    edge(from, "contains", to);
  }
  edge(1, "other", 5);
  edge(5, "contains", 2);  // from outside into the set

  std::vector<WriteOp> node_deletes;
  {
    auto txn = begin();
    CountingWrite counted(*txn);
    EXPECT_EQ(cascade_delete(counted, 1, "contains").value(), (Ids{1, 2, 3, 4}));
    node_deletes = ops_in(counted.ops, {kNodesKeyspace});
    ASSERT_TRUE(txn->kv_commit());
  }
  // Nodes are deleted in the order 4, 3, 2, 1, with the root last.
  EXPECT_EQ(node_deletes,
            (std::vector{delete_op(kNodesKeyspace, be64(4)), delete_op(kNodesKeyspace, be64(3)),
                         delete_op(kNodesKeyspace, be64(2)), delete_op(kNodesKeyspace, be64(1))}));
  EXPECT_EQ(keys(kNodesKeyspace), std::vector{be64(5)});
  // The edges 1→5 and 5→2 are gone as well, because each touches a deleted node. Every edge
  // keyspace ends up empty.
  for (std::string_view space : {kEdgesKeyspace, kAdjOutKeyspace, kAdjInKeyspace}) {
    EXPECT_EQ(keys(space), std::vector<std::string>{}) << space;
  }

  // Root 1 no longer exists, so a second cascade from it fails with not_found.
  EXPECT_EQ(failing_write([](kv::KvWrite& w) { return cascade_delete(w, 1, "contains"); }),
            CoreError::not_found());
  // Node 5 lost its only contains edge (5→2) with node 2, so its cascade deletes just itself.
  EXPECT_EQ(write([](kv::KvWrite& w) { return cascade_delete(w, 5, "contains"); }).value(), Ids{5});
}

INSTANTIATE_TEST_SUITE_P(Stores, BulkWriteTest, ::testing::ValuesIn(store_factories()),
                         factory_name);
INSTANTIATE_TEST_SUITE_P(Stores, PropertyUpdateTest, ::testing::ValuesIn(store_factories()),
                         factory_name);
INSTANTIATE_TEST_SUITE_P(Stores, CascadeDeleteTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::graph::testing
