// The stored state of a vector index: metadata, node records, neighbour lists, the column list and
// the handle's node cache.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "relational/search/ann_test_support.h"
#include "relational/search/flat_id_table.h"
#include "relational/search_upkeep.h"
#include "value/core_error.h"

namespace vekdb::relational {
namespace {

using testing::AnnTest;
using testing::CountingRead;
using testing::int_key;
using value::CoreError;

// Builds a raw byte string from ints, each narrowed to char, so that encoded records can be
// compared byte for byte.
std::string hex_bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Pins the exact meta encoding. The fresh record has 31 bytes, and the same layout grows to 39
// bytes once entry, max_level, next_id and count are set.
TEST(AnnMetaTest, StoredBytes) {
  AnnMeta fresh;
  fresh.metric = 0;
  fresh.m = 16;
  fresh.ef_construction = 200;
  EXPECT_EQ(encode_ann_meta(fresh),
            hex_bytes({0x00, 0x10, 0, 0, 0, 0xC8, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x01,
                       0,    0,    0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0,    0}));

  AnnMeta grown = fresh;
  grown.entry = 5;
  grown.max_level = 2;
  grown.next_id = 6;
  grown.count = 5;
  const std::string bytes = encode_ann_meta(grown);
  ASSERT_EQ(bytes.size(), 39u);
  EXPECT_EQ(bytes.substr(13, 10), hex_bytes({0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0x02}));
  EXPECT_EQ(decode_ann_meta(bytes), grown);
  EXPECT_EQ(decode_ann_meta(bytes + "x"), grown);  // bytes after count are ignored
  // Thirty bytes is one short of the fresh record, so decoding fails with an Encoding error.
  EXPECT_EQ(decode_ann_meta(encode_ann_meta(fresh).substr(0, 30)).error().kind,
            CoreError::Kind::Encoding);
  std::string bad_tag = encode_ann_meta(fresh);
  // An invalid value at offset 13 is an Encoding error, not corruption.
  bad_tag[13] = 2;
  EXPECT_EQ(decode_ann_meta(bad_tag).error().kind, CoreError::Kind::Encoding);
}

TEST(AnnNodeTest, RecordLayout) {
  const std::string record = encode_ann_node(2, int_key(1), std::vector<float>{1.0f});
  EXPECT_EQ(record,
            hex_bytes({0x02, 0x08, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x80, 0x3F}));
  auto node = decode_ann_node(record);
  ASSERT_TRUE(node);
  EXPECT_EQ((*node)->level(), 2);
  EXPECT_EQ((*node)->pk_bytes(), int_key(1));
  EXPECT_EQ(testing::node_vector(node->get()), std::vector<float>{1.0f});

  // A record with an empty key and no components still decodes, keeping its level of 7.
  auto empty = decode_ann_node(hex_bytes({7, 0, 0, 0, 0}));
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->level(), 7);
  EXPECT_TRUE((*empty)->pk_bytes().empty());
  EXPECT_TRUE((*empty)->vector().empty());
}

TEST(AnnNodeTest, MalformedRecords) {
  // Every malformed node gives the same corruption error, unlike meta records, which give Encoding
  // errors. The streamed size labels the failing record.
  const std::string malformed[] = {
      hex_bytes({0, 0, 0, 0}),                                // too short for the header
      hex_bytes({0, 10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}),       // key runs past the end
      hex_bytes({0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}),  // one byte of a component
      hex_bytes({0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}),     // 5 + L would wrap in 32 bits
      hex_bytes({0, 0xFC, 0xFF, 0xFF, 0xFF}),
  };
  for (const std::string& record : malformed) {
    EXPECT_EQ(decode_ann_node(record).error(), CoreError::corruption("malformed vector index node"))
        << record.size();
  }
}

TEST_F(AnnTest, LoadMetaOpensTheHandle) {
  // A missing meta record loads as nullopt rather than as an error; open then derives the key and
  // keyspace names from the table and column.
  EXPECT_EQ(*load_ann_meta(txn(), "t", "v"), std::nullopt);
  AnnIndex index = open(VectorMetric::Euclidean);
  EXPECT_EQ(index.index_name, "t.v");
  EXPECT_EQ(index.meta_key, "relannmeta:t:v");
  EXPECT_EQ(index.vectors_keyspace, "t__ann_v");
  EXPECT_EQ(index.links_keyspace, "t__annlnk_v");
  EXPECT_EQ(index.pk_keyspace, "t__annpk_v");
  EXPECT_EQ(index.metric, VectorMetric::Euclidean);

  // Storing and then reloading shows that count is persisted in the meta record.
  index.ann_meta.count = 9;
  ASSERT_TRUE(store_ann_meta(index, txn()));
  EXPECT_EQ((*load_ann_meta(txn(), "t", "v"))->ann_meta.count, 9u);

  // Metric 3 is rejected as corruption, but the truncated record below fails as Encoding first.
  AnnMeta bad;
  bad.metric = 3;
  ASSERT_TRUE(txn().kv_put(kMetaKeyspace, "relannmeta:t:v", encode_ann_meta(bad)));
  EXPECT_EQ(load_ann_meta(txn(), "t", "v").error(),
            CoreError::corruption("unknown vector index metric 3"));
  // The record's shape is checked before its metric.
  ASSERT_TRUE(txn().kv_put(kMetaKeyspace, "relannmeta:t:v", encode_ann_meta(bad).substr(0, 30)));
  EXPECT_EQ(load_ann_meta(txn(), "t", "v").error().kind, CoreError::Kind::Encoding);
}

TEST_F(AnnTest, NeighbourLists) {
  AnnIndex index = open(VectorMetric::Dot);
  // An absent list and an empty list both read as empty; only has_link_key tells them apart.
  EXPECT_TRUE(links(index, 1, 0).empty());  // absent
  put_links(index, 1, 0, {});
  EXPECT_TRUE(has_link_key(index, 1, 0));  // an empty list is stored, not deleted
  EXPECT_TRUE(links(index, 1, 0).empty());

  // The stored value is 20 bytes, not a multiple of 8, yet two ids come back, so only whole
  // entries are returned.
  std::string twenty = hex_bytes({0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 1, 2, 9, 9, 9, 9});
  ASSERT_TRUE(txn().kv_put(index.links_keyspace, key_view(ann_link_key(1, 4)), twenty));
  EXPECT_EQ(links(index, 1, 4), (std::vector<std::uint64_t>{3, 0x102}));

  // Pins the raw key and value bytes that put_links writes for node 2 at level 1.
  put_links(index, 2, 1, {0x0102030405060708ull, 7});
  auto raw = txn().kv_get(index.links_keyspace, hex_bytes({0, 0, 0, 0, 0, 0, 0, 2, 1}));
  EXPECT_EQ(**raw, hex_bytes({1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 7}));
}

TEST_F(AnnTest, ColumnList) {
  // Column order is kept as given. Storing an empty list deletes the meta key, and loading an
  // absent list yields an empty list.
  ASSERT_TRUE(store_vector_index_list(txn(), "t", {"b", "a"}));
  EXPECT_EQ(*load_vector_index_list(txn(), "t"), (std::vector<std::string>{"b", "a"}));
  ASSERT_TRUE(store_vector_index_list(txn(), "t", {}));
  EXPECT_FALSE(txn().kv_get(kMetaKeyspace, "relann:t")->has_value());
  EXPECT_TRUE(load_vector_index_list(txn(), "t")->empty());
}

TEST_F(AnnTest, NodeCacheReadsEachIdOnce) {
  AnnIndex index = open(VectorMetric::Euclidean);
  put_node(index, 1, 0, {1, 2});
  ASSERT_TRUE(txn().kv_put(index.vectors_keyspace, key_view(ann_id_key(3)), "bad"));
  // Ids 1 (present) and 2 (absent) are each read once and then served from the cache. Id 3 fails
  // to decode and is read again in each round, so gets is 1 + 1 + 2 = 4.
  CountingRead view(txn());
  for (int round = 0; round < 2; ++round) {
    auto present = load_node_vector_cached(index, view, 1);
    ASSERT_TRUE(present && *present);
    EXPECT_EQ(testing::node_vector(*present), (std::vector<float>{1, 2}));
    auto absent = load_node_vector_cached(index, view, 2);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    // A failed decoding is not remembered: it fails again, from the store.
    EXPECT_EQ(load_node_vector_cached(index, view, 3).error(),
              CoreError::corruption("malformed vector index node"));
  }
  EXPECT_EQ(view.gets, 4);
}

TEST(FlatIdMapTest, EraseKeepsEveryOtherEntryFindable) {
  // Consecutive ids and a small range make long probe runs that wrap around the table's end; id 0
  // lives beside the array.
  FlatIdMap<std::uint64_t> map;
  std::unordered_map<std::uint64_t, std::uint64_t> model;
  // A fixed-seed linear congruential sequence, so every run takes the same steps.
  std::uint64_t state = 1;
  for (int step = 0; step < 20000; ++step) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Ids fall in 0..299, which forces repeats, erasures of present ids and use of id 0.
    const std::uint64_t id = (state >> 33) % 300;
    // About a third of the steps erase an id; the rest insert or overwrite it.
    if ((state >> 20) % 3 == 0) {
      map.erase(id);
      model.erase(id);
    } else {
      map.insert_or_assign(id, state);
      model[id] = state;
    }
    // Every 97 steps, the size and the presence and value of every id are checked against the
    // unordered_map model.
    if (step % 97 == 0) {
      ASSERT_EQ(map.size(), model.size());
      for (std::uint64_t probe = 0; probe < 300; ++probe) {
        const std::uint64_t* found = map.find(probe);
        auto it = model.find(probe);
        ASSERT_EQ(found != nullptr, it != model.end()) << probe;
        if (found) {
          ASSERT_EQ(*found, it->second);
        }
      }
    }
  }
  std::size_t visited = 0;
  // for_each must visit each live entry exactly once with its current value, so the visit count
  // must equal the model's size.
  map.for_each([&](std::uint64_t id, std::uint64_t& value) {
    ++visited;
    EXPECT_EQ(model.at(id), value);
  });
  EXPECT_EQ(visited, model.size());
}

}  // namespace
}  // namespace vekdb::relational
