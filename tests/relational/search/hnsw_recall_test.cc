// Search quality of a graph built by insertion, against brute force: the graph's answers must be
// mostly the true nearest neighbours, also after half of the nodes were removed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "relational/search/ann_test_support.h"
#include "relational/search/clustered_vectors.h"
#include "relational/search/hnsw_insert.h"
#include "relational/search/hnsw_remove.h"
#include "relational/search/hnsw_search.h"

namespace vekdb::relational {
namespace {

using testing::int_key;

constexpr std::size_t kK = 10;

class HnswRecallTest : public testing::AnnTest {
 protected:
  // Mean share of the true kK nearest live vectors among the first kK keys of the search.
  double recall(const std::vector<std::vector<float>>& data, const std::vector<bool>& live,
                const std::vector<std::vector<float>>& queries, std::uint64_t ef) {
    // A fresh handle, as a search opens the index anew.
    AnnIndex index = std::move(**load_ann_meta(txn(), "t", "v"));
    double total = 0;
    for (const auto& q : queries) {
      std::vector<std::pair<float, std::size_t>> truth;
      for (std::size_t i = 0; i < data.size(); ++i) {
        if (live[i]) truth.emplace_back(vector_distance(VectorMetric::Euclidean, q, data[i]), i);
      }
      std::partial_sort(truth.begin(), truth.begin() + kK, truth.end());
      std::set<std::string> expected;
      for (std::size_t j = 0; j < kK; ++j) {
        expected.insert(int_key(static_cast<std::int64_t>(truth[j].second)));
      }
      auto found = hnsw_search(index, txn(), q, ef);
      EXPECT_TRUE(found);
      std::size_t hits = 0;
      for (std::size_t j = 0; j < kK && j < found->size(); ++j) hits += expected.count((*found)[j]);
      total += static_cast<double>(hits) / kK;
    }
    return total / static_cast<double>(queries.size());
  }
};

TEST_F(HnswRecallTest, RecallAgainstBruteForce) {
  auto data = testing::clustered_vectors(2100, 16, 20, 0.3, 7);
  const std::vector<std::vector<float>> queries(data.begin() + 2000, data.end());
  data.resize(2000);
  AnnIndex index = open(VectorMetric::Euclidean, /*m=*/16, /*ef_construction=*/100);
  for (std::size_t i = 0; i < data.size(); ++i) {
    ASSERT_TRUE(hnsw_insert_vector(index, txn(), int_key(static_cast<std::int64_t>(i)), data[i]));
  }
  ASSERT_TRUE(store_ann_meta(index, txn()));
  std::vector<bool> live(data.size(), true);
  const double full = recall(data, live, queries, 64);
  EXPECT_GE(full, 0.95);

  // The earlier half: the entry point and the nodes with the longest-standing links go.
  for (std::size_t i = 0; i < data.size() / 2; ++i) {
    ASSERT_TRUE(hnsw_remove_vector(index, txn(), int_key(static_cast<std::int64_t>(i))));
    live[i] = false;
  }
  ASSERT_TRUE(store_ann_meta(index, txn()));
  EXPECT_EQ(index.ann_meta.count, 1000u);
  const double half = recall(data, live, queries, 64);
  EXPECT_GE(half, 0.9);
  std::printf("recall@10 at ef 64: %.3f built, %.3f after removing half\n", full, half);
}

}  // namespace
}  // namespace vekdb::relational
