// Removal of a node: the key map, the neighbours' repair and the choice of a new entry point.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "relational/search/ann_test_support.h"
#include "relational/search/hnsw_insert.h"
#include "relational/search/hnsw_remove.h"
#include "value/core_error.h"

namespace vekdb::relational {
namespace {

using testing::AnnTest;
using testing::int_key;
using value::CoreError;
using Ids = std::vector<std::uint64_t>;

class HnswRemoveTest : public AnnTest {
 protected:
  // An index whose metadata says `count` nodes with entry point `entry` at `max_level`.
  AnnIndex open_graph(std::uint32_t m, std::uint64_t count, std::uint64_t entry,
                      std::uint8_t max_level) {
    AnnMeta meta;
    meta.metric = static_cast<std::uint8_t>(VectorMetric::Euclidean);
    meta.m = m;
    meta.dim = 1;
    meta.count = count;
    meta.entry = entry;
    meta.max_level = max_level;
    meta.next_id = 100;
    return open(meta);
  }
};

TEST_F(HnswRemoveTest, KeyMapCases) {
  AnnIndex index = open_graph(4, 1, 1, 0);
  put_node(index, 1, 0, {0});
  const AnnMeta meta = index.ann_meta;
  const auto stored = dump(index);
  testing::CountingWrite view(txn());

  ASSERT_TRUE(hnsw_remove_vector(index, view, int_key(2)));  // never indexed
  for (std::size_t length : {7u, 9u}) {
    ASSERT_TRUE(txn().kv_put(index.pk_keyspace, int_key(3), std::string(length, '\0')));
    EXPECT_EQ(hnsw_remove_vector(index, view, int_key(3)).error(),
              CoreError::corruption("malformed vector index id"));
  }
  EXPECT_EQ(view.writes, 0);
  EXPECT_EQ(index.ann_meta, meta);
  ASSERT_TRUE(txn().kv_delete(index.pk_keyspace, int_key(3)));
  EXPECT_EQ(dump(index), stored);

  // A key whose node record is gone: only the map entry goes.
  ASSERT_TRUE(txn().kv_put(index.pk_keyspace, int_key(4), key_view(ann_id_key(4))));
  ASSERT_TRUE(hnsw_remove_vector(index, txn(), int_key(4)));
  EXPECT_EQ(index.ann_meta, meta);
  EXPECT_EQ(dump(index), stored);
}

TEST_F(HnswRemoveTest, NeighboursAreRepairedAndPruned) {
  AnnIndex index = open_graph(/*m=*/2, 8, 2, 1);
  put_node(index, 1, 1, {0});  // removed
  put_node(index, 2, 1, {10});
  put_node(index, 3, 0, {3});
  put_node(index, 4, 1, {9});
  put_node(index, 5, 0, {5});
  put_node(index, 6, 1, {11});
  put_node(index, 7, 1, {14});
  put_links(index, 1, 0, {2, 3, 4});
  put_links(index, 1, 1, {2, 4});
  put_links(index, 2, 0, {5, 1, 3, 1});
  put_links(index, 3, 0, {5});
  put_links(index, 4, 0, {1});
  put_links(index, 2, 1, {1, 6, 7});
  put_links(index, 4, 1, {6});

  ASSERT_TRUE(hnsw_remove_vector(index, txn(), int_key(1)));
  // Every occurrence goes; the others are appended unless listed already or the node itself.
  EXPECT_EQ(links(index, 2, 0), (Ids{5, 3, 4}));
  EXPECT_EQ(links(index, 3, 0), Ids{5});  // did not list the removed node
  EXPECT_EQ(links(index, 4, 0), (Ids{2, 3}));
  // Level 1, cap m = 2: {6, 7, 4} is over it, so the rule picks from 10: 4 and 6 (1 away each,
  // and 4 apart), not 7.
  EXPECT_EQ(links(index, 2, 1), (Ids{4, 6}));
  EXPECT_EQ(links(index, 4, 1), Ids{6});
  EXPECT_FALSE(has_link_key(index, 1, 0));
  EXPECT_FALSE(has_link_key(index, 1, 1));
  EXPECT_FALSE(has_node(index, 1));
  EXPECT_FALSE(txn().kv_get(index.pk_keyspace, int_key(1))->has_value());
  EXPECT_FALSE(*load_node_vector_cached(index, txn(), 1));
  // Not the entry point: entry and max_level stay.
  EXPECT_EQ(index.ann_meta.count, 7u);
  EXPECT_EQ(index.ann_meta.entry, 2u);
  EXPECT_EQ(index.ann_meta.max_level, 1);
}

TEST_F(HnswRemoveTest, EntryPointFromTheRemovedNodesLists) {
  AnnIndex index = open_graph(4, 5, 1, 2);
  put_node(index, 1, 2, {0});
  put_node(index, 2, 1, {1});
  put_node(index, 3, 2, {2});
  put_node(index, 5, 2, {3});
  put_node(index, 6, 3, {4});   // higher, but listed on no level of node 1
  put_links(index, 1, 2, {9});  // stale: the top list yields nothing
  put_links(index, 1, 1, {2, 3, 5});
  ASSERT_TRUE(hnsw_remove_vector(index, txn(), int_key(1)));
  EXPECT_EQ(index.ann_meta.entry, 3u);
  EXPECT_EQ(index.ann_meta.max_level, 2);
}

TEST_F(HnswRemoveTest, LastNodeEmptiesTheGraph) {
  AnnIndex index = open(VectorMetric::Euclidean);
  ASSERT_TRUE(hnsw_insert_vector(index, txn(), int_key(1), {1, 2, 3}));
  ASSERT_TRUE(hnsw_remove_vector(index, txn(), int_key(1)));
  EXPECT_EQ(index.ann_meta.count, 0u);
  EXPECT_FALSE(index.ann_meta.entry);
  EXPECT_EQ(index.ann_meta.max_level, 0);
  EXPECT_EQ(index.ann_meta.next_id, 2u);
  ASSERT_TRUE(hnsw_insert_vector(index, txn(), int_key(1), {1}));
  EXPECT_EQ(index.ann_meta.dim, 1u);
  EXPECT_EQ(index.ann_meta.entry, 2u);
}

TEST_F(HnswRemoveTest, CountNeverFallsBelowZero) {
  AnnIndex index = open_graph(4, 0, 1, 0);
  put_node(index, 1, 0, {0});
  ASSERT_TRUE(hnsw_remove_vector(index, txn(), int_key(1)));
  EXPECT_EQ(index.ann_meta.count, 0u);
  EXPECT_FALSE(index.ann_meta.entry);  // no scan with count 0
}

TEST_F(HnswRemoveTest, MalformedRecordsMetByTheEntryScan) {
  AnnIndex index = open_graph(4, 3, 1, 0);
  put_node(index, 1, 0, {0});
  put_node(index, 2, 0, {1});
  ASSERT_TRUE(txn().kv_put(index.vectors_keyspace, key_view(ann_id_key(3)), ""));
  EXPECT_EQ(hnsw_remove_vector(index, txn(), int_key(1)).error(),
            CoreError::corruption("malformed vector index node"));

  AnnIndex again = open_graph(4, 3, 1, 0);
  put_node(again, 1, 0, {0});
  ASSERT_TRUE(txn().kv_delete(again.vectors_keyspace, key_view(ann_id_key(3))));
  // A short key is checked once its record would become the best so far.
  ASSERT_TRUE(txn().kv_put(again.vectors_keyspace, "\x01", encode_ann_node(1, "", {})));
  EXPECT_EQ(hnsw_remove_vector(again, txn(), int_key(1)).error(),
            CoreError::corruption("malformed vector index id"));
}

// The entry scan runs over committed nodes and this transaction's own writes, on both stores.
class HnswEntryScanTest : public testing::StoreTest {};

TEST_P(HnswEntryScanTest, ScanPicksTheHighestLevelThenTheSmallestId) {
  AnnMeta meta;
  meta.metric = static_cast<std::uint8_t>(VectorMetric::Euclidean);
  meta.dim = 1;
  meta.count = 6;
  meta.entry = 1;
  meta.max_level = 3;
  meta.next_id = 10;
  const std::vector<std::pair<std::uint64_t, std::uint8_t>> committed = {
      {1, 3}, {4, 0}, {6, 2}, {7, 2}, {8, 3}};
  {
    auto txn = *store_->kv_begin_write();
    ASSERT_TRUE(txn->kv_put(kMetaKeyspace, ann_meta_key("t", "v"), encode_ann_meta(meta)));
    for (auto [id, level] : committed) {
      ASSERT_TRUE(txn->kv_put(ann_vectors_keyspace("t", "v"), key_view(ann_id_key(id)),
                              encode_ann_node(level, int_key(id), std::vector<float>{0})));
    }
    ASSERT_TRUE(txn->kv_put(ann_pk_keyspace("t", "v"), int_key(1), key_view(ann_id_key(1))));
    ASSERT_TRUE(txn->kv_commit());
  }
  auto txn = *store_->kv_begin_write();
  AnnIndex index = std::move(**load_ann_meta(*txn, "t", "v"));
  // Pending in this transaction: node 8 (level 3) is gone, node 5 (level 2) is new.
  ASSERT_TRUE(txn->kv_delete(index.vectors_keyspace, key_view(ann_id_key(8))));
  ASSERT_TRUE(txn->kv_put(index.vectors_keyspace, key_view(ann_id_key(5)),
                          encode_ann_node(2, int_key(5), std::vector<float>{0})));
  // Node 1 is removed in turn; its lists name nothing.
  ASSERT_TRUE(hnsw_remove_vector(index, *txn, int_key(1)));
  EXPECT_EQ(index.ann_meta.entry, 5u);
  EXPECT_EQ(index.ann_meta.max_level, 2);
  EXPECT_EQ(index.ann_meta.count, 5u);
}

INSTANTIATE_TEST_SUITE_P(Stores, HnswEntryScanTest, ::testing::ValuesIn(testing::store_factories()),
                         testing::factory_name);

}  // namespace
}  // namespace vekdb::relational
