// A write transaction on a fresh store with one vector index ("t"."v") opened in it, and short
// ways to lay out a graph by hand: node records, key map entries and neighbour lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kv/kv_store.h"
#include "kv/mem_store.h"
#include "relational/catalog.h"
#include "relational/relational_test_support.h"
#include "relational/search/ann_index.h"
#include "relational/search/ann_keys.h"
#include "relational/search/ann_links.h"
#include "relational/search/ann_node.h"

namespace vekdb::relational::testing {

// The sortable key of Int i: its 8 big-endian bytes with the sign bit flipped.
inline std::string int_key(std::int64_t i) {
  std::string key;
  append_ann_id(key, static_cast<std::uint64_t>(i) ^ (1ull << 63));
  return key;
}

inline std::vector<float> node_vector(const AnnNode* node) {
  return {node->vector().begin(), node->vector().end()};
}

class AnnTest : public ::testing::Test {
 protected:
  void SetUp() override { txn_ = *store_->kv_begin_write(); }

  kv::KvWrite& txn() { return *txn_; }

  // Writes `meta` and opens the index through load_ann_meta.
  AnnIndex open(const AnnMeta& meta) {
    EXPECT_TRUE(txn().kv_put(kMetaKeyspace, ann_meta_key("t", "v"), encode_ann_meta(meta)));
    auto index = load_ann_meta(txn(), "t", "v");
    EXPECT_TRUE(index && *index);
    return std::move(**index);
  }
  AnnIndex open(VectorMetric metric, std::uint32_t m = 16, std::uint32_t ef_construction = 100) {
    AnnMeta meta;
    meta.metric = static_cast<std::uint8_t>(metric);
    meta.m = m;
    meta.ef_construction = ef_construction;
    return open(meta);
  }

  // A node written straight into the store (not through insertion), with its key map entry.
  void put_node(const AnnIndex& index, std::uint64_t id, std::uint8_t level,
                const std::vector<float>& vector) {
    const std::string pk = int_key(static_cast<std::int64_t>(id));
    ASSERT_TRUE(txn().kv_put(index.vectors_keyspace, key_view(ann_id_key(id)),
                             encode_ann_node(level, pk, vector)));
    ASSERT_TRUE(txn().kv_put(index.pk_keyspace, pk, key_view(ann_id_key(id))));
  }
  void put_links(const AnnIndex& index, std::uint64_t id, std::uint8_t level,
                 const std::vector<std::uint64_t>& ids) {
    ASSERT_TRUE(store_node_links(index.links_keyspace, txn(), id, level, ids));
  }
  std::vector<std::uint64_t> links(const AnnIndex& index, std::uint64_t id, std::uint8_t level) {
    return *load_node_links(index.links_keyspace, txn(), id, level);
  }
  bool has_link_key(const AnnIndex& index, std::uint64_t id, std::uint8_t level) {
    return txn().kv_get(index.links_keyspace, key_view(ann_link_key(id, level)))->has_value();
  }
  bool has_node(const AnnIndex& index, std::uint64_t id) {
    return txn().kv_get(index.vectors_keyspace, key_view(ann_id_key(id)))->has_value();
  }
  // Every key of the index's three key spaces and "meta", with its value.
  std::vector<kv::KvPair> dump(const AnnIndex& index) {
    std::vector<kv::KvPair> all;
    for (std::string_view space :
         {kMetaKeyspace, index.vectors_keyspace, index.links_keyspace, index.pk_keyspace}) {
      auto items = txn().kv_scan(space, kv::Bound::unbounded(), kv::Bound::unbounded());
      for (kv::KvPair& p : *items) all.push_back({std::string(space) + "/" + p.key, p.value});
    }
    return all;
  }

  std::shared_ptr<kv::KvStore> store_ = kv::new_mem_store();
  std::unique_ptr<kv::KvWrite> txn_;
};

}  // namespace vekdb::relational::testing
