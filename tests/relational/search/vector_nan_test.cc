// A row with a NaN component in an index under Euclidean or Dot, on both stores: its distance to
// every vector is NaN, which no comparison of the graph may take for a near one. It lies beyond
// every other row, whatever the NaN's sign, wherever its key falls and whatever its level, so the
// other rows are found as if it were not there, before and after it is deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "relational/search/hnsw_level.h"
#include "vector_test_support.h"

namespace vekdb::relational::testing {
namespace {

constexpr std::int64_t kRows = 300;  // the ordinary rows, keys 1 to kRows
constexpr std::uint32_t kM = 8;

class VectorNanTest : public VectorTest {
 protected:
  // Recall@10 at ef_search 32 of `queries` against the exact answer, and the fewest ordinary rows
  // a search as wide as the table returns: NaN rows are not counted.
  struct Found {
    double recall;
    std::size_t fewest_reached;
  };
  Found found(VectorMetric metric, const std::vector<std::vector<float>>& queries) {
    std::size_t hits = 0;
    std::size_t fewest = kRows;
    const auto ordinary = [](const std::vector<ScoredRow>& rows) {
      std::vector<double> scores;
      for (const ScoredRow& r : rows) {
        if (!std::isnan(r.score)) scores.push_back(r.score);
      }
      return scores;
    };
    for (const auto& q : queries) {
      const auto truth = ordinary(exact(q, kRows + 10, metric).value());
      const auto near = ordinary(search(q, 10, metric, nullptr, {.ef_search = 32}).value());
      const auto all = ordinary(search(q, kRows + 10, metric, nullptr, {.ef_search = kRows + 10})
                                    .value());
      // Scores rank higher first; a hit no worse than the true tenth counts.
      const double tenth = metric == VectorMetric::Euclidean ? -truth.at(9) : truth.at(9);
      for (double s : near) hits += (metric == VectorMetric::Euclidean ? -s : s) >= tenth;
      fewest = std::min(fewest, all.size());
    }
    return {static_cast<double>(hits) / (10.0 * queries.size()), fewest};
  }
};

// A key beyond every ordinary row's (after the last, or before the first) whose level is 0, or is
// above every ordinary row's, so that its row becomes the index's entry point.
std::int64_t key_at(bool after, bool top) {
  const auto level = [](std::int64_t id) {
    return hnsw_level_for_key(value::encode_sortable_value(I(id)).value(), kM);
  };
  std::uint8_t highest = 0;
  for (std::int64_t id = 1; id <= kRows; ++id) highest = std::max(highest, level(id));
  for (std::int64_t step = 1;; ++step) {
    const std::int64_t id = after ? kRows + step : 1 - step;
    if (top ? level(id) > highest : level(id) == 0) return id;
  }
}

TEST_P(VectorNanTest, ANanRowLiesBeyondEveryOtherRow) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    VectorMetric metric;
    float component;  // the NaN, of either sign
    bool every_component;
    bool after;  // the key after the ordinary rows' (inserted last) or before (first)
    bool top;    // above every ordinary row's level, or level 0
  } cases[] = {
      {VectorMetric::Euclidean, -nan, true, false, false},
      {VectorMetric::Dot, nan, false, false, false},
      {VectorMetric::Euclidean, nan, true, false, true},
      {VectorMetric::Euclidean, -nan, false, true, true},
      {VectorMetric::Dot, -nan, true, true, false},
  };
  SplitMix64 random(67);
  std::vector<std::vector<float>> vectors(kRows + 8);
  for (auto& v : vectors) {
    for (int i = 0; i < 8; ++i) v.push_back(static_cast<float>(random.uniform()));
  }
  const std::vector<std::vector<float>> queries(vectors.begin() + kRows, vectors.end());
  // The ordinary rows, and then a NaN row among them, indexed by the backfill; the figures of the
  // ordinary rows alone are the mark, before and after the NaN row is deleted.
  const auto build = [&](VectorMetric metric, std::optional<std::int64_t> odd_id,
                         const std::vector<float>& odd) {
    SetUp();  // a fresh store and table
    std::vector<PropMap> rows;
    for (std::int64_t id = 1; id <= kRows; ++id) {
      rows.push_back(M({{"id", I(id)}, {"vec", list_of(vectors[id - 1])}}));
    }
    if (odd_id) rows.push_back(M({{"id", I(*odd_id)}, {"vec", list_of(odd)}}));
    put_ok(std::move(rows));
    ASSERT_TRUE(create_index("vec", {.m = kM, .ef_construction = 64, .metric = metric}).value());
  };
  std::map<VectorMetric, Found> alone;
  for (VectorMetric metric : {VectorMetric::Euclidean, VectorMetric::Dot}) {
    build(metric, std::nullopt, {});
    alone.emplace(metric, found(metric, queries));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    std::vector<float> odd(8, 0.5f);
    if (c.every_component) {
      std::fill(odd.begin(), odd.end(), c.component);
    } else {
      odd[3] = c.component;
    }
    const std::int64_t odd_id = key_at(c.after, c.top);
    build(c.metric, odd_id, odd);
    for (bool deleted : {false, true}) {
      SCOPED_TRACE(deleted ? "deleted" : "present");
      if (deleted) {
        ASSERT_TRUE(remove(odd_id).value());
      }
      const Found with = found(c.metric, queries);
      EXPECT_GE(with.recall, alone.at(c.metric).recall - 0.02);
      EXPECT_GE(with.fewest_reached + 2, alone.at(c.metric).fewest_reached);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, VectorNanTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::relational::testing
