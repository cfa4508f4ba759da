// Id counters and single node and edge writes, on both store kinds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graph/adjacency_key.h"
#include "graph/graph_index_keys.h"
#include "graph/graph_keys.h"
#include "graph/graph_read.h"
#include "graph/graph_records.h"
#include "graph/graph_write.h"
#include "graph/id_counter.h"
#include "graph/index_admin.h"
#include "graph_test_support.h"

namespace vekdb::graph::testing {
namespace {

// Each helper reads from a fresh snapshot or commits its own write.
class GraphWriteTest : public GraphTest {
 protected:
  // Returns nullopt when the meta key is absent.
  std::optional<std::string> meta(std::string_view key) {
    return snapshot()->kv_get(kMetaKeyspace, key).value();
  }
  Result<std::uint64_t> allocate(std::string_view counter, std::uint64_t n) {
    return write([&](kv::KvWrite& w) { return allocate_ids(w, counter, n); });
  }
  void set_meta(std::string_view key, std::string bytes) {
    write([&](kv::KvWrite& w) { return w.kv_put(kMetaKeyspace, key, bytes); }).value();
  }
};

TEST_P(GraphWriteTest, AllocateIds) {
  // An absent counter starts at 1. Reserving 3 returns 1, the first id, and stores the next id 4
  // as 8 big-endian bytes.
  EXPECT_EQ(allocate(kNextNodeIdKey, 3).value(), 1u);
  EXPECT_EQ(meta(kNextNodeIdKey), be64(4));
  EXPECT_EQ(allocate(kNextNodeIdKey, 1).value(), 4u);
  EXPECT_EQ(meta(kNextEdgeIdKey), std::nullopt);  // the other counter is separate

  // A rolled-back reservation consumes nothing; two in one transaction follow each other.
  {
    // This transaction is never committed, so its reservations roll back when it goes out of
    // scope.
    auto txn = begin();
    EXPECT_EQ(allocate_ids(*txn, kNextNodeIdKey, 10).value(), 5u);
    // The second reservation continues after the first: 5 + 10 = 15.
    EXPECT_EQ(allocate_ids(*txn, kNextNodeIdKey, 2).value(), 15u);
  }
  // The rollback left the counter at 5.
  EXPECT_EQ(allocate(kNextNodeIdKey, 1).value(), 5u);

  // n = 0 answers 1 without touching the counter, even a damaged one.
  set_meta(kNextEdgeIdKey, std::string(7, '\0'));
  {
    auto txn = begin();
    CountingWrite w(*txn);
    EXPECT_EQ(allocate_ids(w, kNextEdgeIdKey, 0).value(), 1u);
    // No get, scan or write happens at all.
    EXPECT_EQ(w.gets + w.scans + w.writes, 0);
  }
  // With n = 1 the counter is read, and its 7 bytes are rejected.
  EXPECT_EQ(failing_write([](kv::KvWrite& w) { return allocate_ids(w, kNextEdgeIdKey, 1); }),
            CoreError::encoding("corrupt id counter"));
}

TEST_P(GraphWriteTest, AllocateIdsNeverWraps) {
  set_meta(kNextNodeIdKey, be64(kMaxId - 2));
  // Ids kMaxId - 2 and kMaxId - 1 are handed out, and the stored next id becomes kMaxId.
  EXPECT_EQ(allocate(kNextNodeIdKey, 2).value(), kMaxId - 2);
  EXPECT_EQ(meta(kNextNodeIdKey), be64(kMaxId));
  // The stored next id kMaxId cannot advance by even one, so kMaxId itself is never handed out.
  EXPECT_EQ(failing_write([](kv::KvWrite& w) { return allocate_ids(w, kNextNodeIdKey, 1); }),
            CoreError::encoding(
                "id counter 'next_node_id' cannot reserve 1 ids from id 18446744073709551615"));
  set_meta(kNextEdgeIdKey, be64(2));
  // 2 + kMaxId would overflow, so the reservation is refused.
  EXPECT_EQ(failing_write([](kv::KvWrite& w) { return allocate_ids(w, kNextEdgeIdKey, kMaxId); }),
            CoreError::encoding("id counter 'next_edge_id' cannot reserve 18446744073709551615 "
                                "ids from id 2"));
}

TEST_P(GraphWriteTest, CreateAndRead) {
  const std::uint64_t a = node("Person", M({{"name", S("Ann")}}));
  // An empty label and an empty property map are accepted.
  const std::uint64_t b = node("", {});
  const std::uint64_t e = edge(a, "knows", b, M({{"since", I(2001)}}));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(e, 1u);  // edge ids count on their own

  auto snap = snapshot();
  const NodeRecord ann = get_node_record(*snap, a).value().value();
  EXPECT_EQ(ann.label, "Person");
  EXPECT_EQ(ann.properties.find("name")->as_str(), "Ann");
  const EdgeRecord knows = get_edge_record(*snap, e).value().value();
  EXPECT_EQ(knows.from, a);
  EXPECT_EQ(knows.to, b);
  EXPECT_EQ(knows.edge_type, "knows");
  EXPECT_EQ(knows.properties.find("since")->as_int(), 2001);
  // The edge adds exactly one key on each side: owner a in the Out space and owner b in the In
  // space, both carrying edge id e.
  EXPECT_EQ(keys(kAdjOutKeyspace), std::vector{encode_adjacency_key(a, "knows", b, e)});
  EXPECT_EQ(keys(kAdjInKeyspace), std::vector{encode_adjacency_key(b, "knows", a, e)});
  // Id 0 is never allocated and 3 lies past both counters, so both lookups find nothing.
  for (std::uint64_t missing : {std::uint64_t{0}, std::uint64_t{3}}) {
    EXPECT_EQ(get_node_record(*snap, missing).value(), std::nullopt);
    EXPECT_EQ(get_edge_record(*snap, missing).value(), std::nullopt);
  }

  // A write transaction reads its own pending writes: an edge to a node created in it.
  auto txn = begin();
  const std::uint64_t c = create_node(*txn, "Person", {}).value();
  EXPECT_EQ(get_node_record(*txn, c).value().value().label, "Person");
  const std::uint64_t e2 = create_edge(*txn, c, "knows", a, {}).value();
  EXPECT_EQ(get_edge_record(*txn, e2).value().value().from, c);
}

TEST_P(GraphWriteTest, CreateEdgeRefusesBeforeReservingAnId) {
  const std::uint64_t a = node("P");
  const std::uint64_t b = node("P");
  edge(a, "t", b);
  // An edge needs both endpoints to exist: a missing one (99, or the never-allocated 0) yields
  // not_found before any write.
  for (auto [from, to] : {std::pair{std::uint64_t{99}, b}, std::pair{a, std::uint64_t{99}},
                          std::pair{std::uint64_t{0}, std::uint64_t{0}}}) {
    EXPECT_EQ(failing_write([&](kv::KvWrite& w) {
                CountingWrite counted(w);
                auto r = create_edge(counted, from, "t", to, {});
                EXPECT_EQ(counted.writes, 0);
                return r;
              }),
              CoreError::not_found());
  }
  EXPECT_EQ(failing_write([&](kv::KvWrite& w) {
              CountingWrite counted(w);
              // The type length is checked before any read, so neither endpoint is even looked up.
              auto r = create_edge(counted, a, std::string(kMaxEdgeTypeBytes + 1, 't'), b, {});
              EXPECT_EQ(counted.gets + counted.writes, 0);
              return r;
            }),
            CoreError::encoding("edge type too long for an adjacency key (65536 bytes)"));
  // The refused creations consumed no edge id, so the next one is 2. A type of exactly
  // kMaxEdgeTypeBytes is accepted.
  EXPECT_EQ(edge(a, "t", b), 2u);
  EXPECT_EQ(edge(a, std::string(kMaxEdgeTypeBytes, 't'), b), 3u);
}

TEST_P(GraphWriteTest, SelfLoopsAndParallelEdges) {
  const std::uint64_t a = node("P");
  const std::uint64_t b = node("P");
  const std::uint64_t loop = edge(a, "self", a);
  const std::uint64_t p1 = edge(a, "t", b);
  const std::uint64_t p2 = edge(a, "t", b);
  EXPECT_NE(p1, p2);
  // Under owner a, "t" (1 byte) sorts before "self" (4 bytes), and p1 before p2 by edge id. In the
  // In space, owner a comes before owner b.
  EXPECT_EQ(keys(kAdjOutKeyspace),
            (std::vector{encode_adjacency_key(a, "t", b, p1), encode_adjacency_key(a, "t", b, p2),
                         encode_adjacency_key(a, "self", a, loop)}));
  EXPECT_EQ(keys(kAdjInKeyspace), (std::vector{encode_adjacency_key(a, "self", a, loop),
                                               encode_adjacency_key(b, "t", a, p1),
                                               encode_adjacency_key(b, "t", a, p2)}));

  // Deleting the node removes the loop once and both parallel edges; b stays.
  {
    auto txn = begin();
    CountingWrite w(*txn);
    ASSERT_TRUE(delete_node(w, a).has_value());
    // The edge records are deleted in the order of a's out-adjacency keys. The loop also appears
    // in a's In list but its record is deleted once.
    EXPECT_EQ(ops_in(w.ops, {kEdgesKeyspace}),
              (std::vector{delete_op(kEdgesKeyspace, edge_key(p1)),
                           delete_op(kEdgesKeyspace, edge_key(p2)),
                           delete_op(kEdgesKeyspace, edge_key(loop))}));
    ASSERT_TRUE(txn->kv_commit().has_value());
  }
  EXPECT_TRUE(keys(kAdjOutKeyspace).empty());
  EXPECT_TRUE(keys(kAdjInKeyspace).empty());
  EXPECT_TRUE(keys(kEdgesKeyspace).empty());
  EXPECT_EQ(keys(kNodesKeyspace), std::vector{node_key(b)});
}

TEST_P(GraphWriteTest, DeleteEdge) {
  const std::uint64_t a = node("P");
  const std::uint64_t b = node("P");
  const std::uint64_t keep = edge(b, "t", a);
  const std::uint64_t e = edge(a, "t", b);
  const Dump before = dump();
  {
    auto txn = begin();
    CountingWrite w(*txn);
    EXPECT_TRUE(delete_edge(w, e).value());
    // Deleting one edge removes its out key, its in key and its record, in that order.
    EXPECT_EQ(w.ops, (std::vector{delete_op(kAdjOutKeyspace, encode_adjacency_key(a, "t", b, e)),
                                  delete_op(kAdjInKeyspace, encode_adjacency_key(b, "t", a, e)),
                                  delete_op(kEdgesKeyspace, edge_key(e))}));
    ASSERT_TRUE(txn->kv_commit().has_value());
  }
  auto txn = begin();
  CountingWrite w(*txn);
  // A second delete reports false and writes nothing.
  EXPECT_FALSE(delete_edge(w, e).value());
  EXPECT_EQ(w.writes, 0);
  EXPECT_EQ(get_edge_record(*txn, keep).value().value().from, b);
  // Nothing but the edge's three keys went; the counters in "meta" stay.
  EXPECT_EQ(dump()[0], before[0]);
  EXPECT_EQ(keys(kEdgesKeyspace), std::vector{edge_key(keep)});
}

TEST_P(GraphWriteTest, DeleteNodeRemovesItsEdgesAndKeysButNoNeighbour) {
  // The index on P.age makes node creation add property index keys.
  write([](kv::KvWrite& w) { return create_node_index(w, "P", "age"); }).value();
  const std::uint64_t a = node("P", M({{"age", I(40)}}));
  const std::uint64_t b = node("P", M({{"age", I(41)}}));
  const std::uint64_t c = node("Q");
  edge(b, "t", c);
  edge(a, "out", b);
  edge(c, "in", a);
  edge(a, "out", c);
  edge(b, "in", a);
  // Edges 2 to 5 each touch a and go with it. Edge 1 (b→c) stays.
  write([&](kv::KvWrite& w) { return delete_node(w, a); }).value();
  EXPECT_EQ(keys(kNodesKeyspace), (std::vector{node_key(b), node_key(c)}));
  EXPECT_EQ(keys(kEdgesKeyspace), std::vector{edge_key(1)});
  EXPECT_EQ(keys(kAdjOutKeyspace), std::vector{encode_adjacency_key(b, "t", c, 1)});
  EXPECT_EQ(keys(kAdjInKeyspace), std::vector{encode_adjacency_key(c, "t", b, 1)});
  EXPECT_EQ(keys(kNodeLabelsKeyspace),
            (std::vector{label_index_key("P", b).value(), label_index_key("Q", c).value()}));
  // Only b's age entry is left in the property index.
  EXPECT_EQ(keys(kNodePropsKeyspace).size(), 1u);
  // Deletion does not give back ids: the next edge id stays 6 and the next node id 4.
  EXPECT_EQ(meta(kNextEdgeIdKey), be64(6));
  EXPECT_EQ(meta(kNextNodeIdKey), be64(4));

  // A node that never existed: nothing changes.
  const Dump before = dump();
  // Deleting node 77, which never existed, succeeds and changes nothing.
  write([](kv::KvWrite& w) { return delete_node(w, 77); }).value();
  EXPECT_EQ(dump(), before);
}

TEST_P(GraphWriteTest, CreateAndDeleteInOneTransactionLeavesNoKeys) {
  write([](kv::KvWrite& w) { return create_node_index(w, "P", "age"); }).value();
  // Each step's error is returned from the lambda, so a failure stops the sequence and write()
  // reports it.
  write([](kv::KvWrite& w) -> Result<bool> {
    auto a = create_node(w, "P", M({{"age", I(1)}}));
    auto b = create_node(w, "P", M({{"age", S("x")}}));
    if (!a || !b) return value::fail(CoreError::not_found());
    if (auto e = create_edge(w, *a, "t", *b, {}); !e) return value::fail(e.error());
    if (auto e = create_edge(w, *b, "t", *a, {}); !e) return value::fail(e.error());
    if (auto r = delete_node(w, *a); !r) return value::fail(r.error());
    if (auto r = delete_node(w, *b); !r) return value::fail(r.error());
    return true;
  }).value();
  for (std::string_view ks : {kNodesKeyspace, kEdgesKeyspace, kAdjOutKeyspace, kAdjInKeyspace,
                              kNodeLabelsKeyspace, kNodePropsKeyspace}) {
    EXPECT_TRUE(keys(ks).empty()) << ks;
  }
  // All keys are gone, yet both counters have still advanced past the two ids each that were used.
  EXPECT_EQ(meta(kNextNodeIdKey), be64(3));
  EXPECT_EQ(meta(kNextEdgeIdKey), be64(3));
  EXPECT_EQ(meta(kLabelIndexMarkerKey), std::string(1, '\x01'));
}

TEST_P(GraphWriteTest, FailuresWriteNothingThatCommits) {
  const std::uint64_t a = node("P");
  EXPECT_EQ(failing_write([](kv::KvWrite& w) {
              // A label longer than kMaxIndexNameBytes is refused, since it must fit into an index
              // key.
              return create_node(w, std::string(kMaxIndexNameBytes + 1, 'L'), {});
            }),
            CoreError::encoding("name too long for an index key (65536 bytes)"));

  // A damaged record fails its reads and the deletes that decode it.
  write([&](kv::KvWrite& w) { return w.kv_put(kNodesKeyspace, node_key(a), "\x01"); }).value();
  // No edge 5 was ever created; a one-byte record is put under its key by hand.
  write([&](kv::KvWrite& w) { return w.kv_put(kEdgesKeyspace, edge_key(5), "\x01"); }).value();
  const CoreError eof = CoreError::encoding("io error: unexpected end of file");
  EXPECT_EQ(get_node_record(*snapshot(), a).error(), eof);
  EXPECT_EQ(get_edge_record(*snapshot(), 5).error(), eof);
  // Deleting decodes the record first, so it fails with the same error, and failing_write confirms
  // that no key space changed.
  EXPECT_EQ(failing_write([&](kv::KvWrite& w) { return delete_node(w, a); }), eof);
  EXPECT_EQ(failing_write([&](kv::KvWrite& w) { return delete_edge(w, 5); }), eof);
}

// Every write test runs against each store factory.
INSTANTIATE_TEST_SUITE_P(Stores, GraphWriteTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::graph::testing
