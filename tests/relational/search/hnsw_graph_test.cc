// The graph primitives, insertion and search, on graphs laid out by hand where the order of ties
// and caps matters, and built by insertion otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "relational/search/ann_test_support.h"
#include "relational/search/hnsw_graph.h"
#include "relational/search/hnsw_insert.h"
#include "relational/search/hnsw_level.h"
#include "relational/search/hnsw_search.h"
#include "relational/search/vector_metric.h"
#include "value/core_error.h"

namespace vekdb::relational {
namespace {

using testing::AnnTest;
using testing::int_key;
using value::CoreError;
using Ids = std::vector<std::uint64_t>;
using Cands = std::vector<HnswCandidate>;

// The smallest Int key from `from` on whose level under `m` is `level`.
std::int64_t key_with_level(std::uint8_t level, std::uint32_t m, std::int64_t from = 1) {
  for (std::int64_t i = from;; ++i) {
    if (hnsw_level_for_key(int_key(i), m) == level) return i;
  }
}

TEST(HnswCandidateTest, TotalOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Ascending: -NaN, -inf, -1, -0, +0, 1, inf, +NaN; equal distances by id.
  const Cands ascending = {{1, -nan}, {1, -inf}, {1, -1.0f}, {1, -0.0f}, {1, 0.0f},
                           {1, 1.0f}, {2, 1.0f}, {1, inf},   {1, nan}};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_TRUE(candidate_before(ascending[i], ascending[i + 1])) << i;
    EXPECT_FALSE(candidate_before(ascending[i + 1], ascending[i])) << i;
  }
}

class HnswGraphTest : public AnnTest {};

TEST_F(HnswGraphTest, LayerSearchTiesAndAdmission) {
  AnnIndex index = open(VectorMetric::Euclidean);
  put_node(index, 1, 0, {0});
  put_node(index, 2, 0, {1});
  put_node(index, 3, 0, {1});
  put_node(index, 4, 0, {0.5f});
  const std::vector<float> q{0};
  const Cands entry{{1, 0.0f}};

  // Equal distances come out smaller id first, whatever order they were found in.
  put_links(index, 1, 0, {3, 2});
  EXPECT_EQ(*hnsw_search_layer(index, txn(), q, entry, 3, 0), (Cands{{1, 0}, {2, 1}, {3, 1}}));
  // A full result does not admit a node exactly as far as its farthest: 2 never gets in.
  EXPECT_EQ(*hnsw_search_layer(index, txn(), q, entry, 2, 0), (Cands{{1, 0}, {3, 1}}));
  // When a nearer node overfills the result, the larger id of the tied farthest goes.
  put_links(index, 1, 0, {3, 2, 4});
  EXPECT_EQ(*hnsw_search_layer(index, txn(), q, entry, 3, 0), (Cands{{1, 0}, {4, 0.25f}, {2, 1}}));
  // A stale id in a list is skipped; width 1 gives exactly the nearest node reached.
  put_links(index, 1, 0, {99, 3, 4});
  EXPECT_EQ(*hnsw_search_layer(index, txn(), q, Cands{{3, 1.0f}}, 1, 0), (Cands{{3, 1}}));
  put_links(index, 3, 0, {99, 1});
  EXPECT_EQ(*hnsw_search_layer(index, txn(), q, Cands{{3, 1.0f}}, 1, 0), (Cands{{1, 0}}));
  // Entry points beyond the width are cut back; width 0 keeps nothing.
  EXPECT_EQ(*hnsw_search_layer(index, txn(), q, Cands{{2, 1.0f}, {4, 0.25f}}, 1, 5),
            (Cands{{4, 0.25f}}));
  EXPECT_TRUE(hnsw_search_layer(index, txn(), q, entry, 0, 0)->empty());
}

TEST_F(HnswGraphTest, QuerySearchCrossesAPlateauForABoundedNumberOfSteps) {
  AnnIndex index = open(VectorMetric::Euclidean);
  // A path of nodes all 1 from the query, then a node nearer to it: each step along the path
  // meets only a tie with the farthest of the full result, which the result does not admit. At
  // width 1 the walk may take kHnswPlateauSteps steps, one too few; at width 2 twice as many.
  const std::vector<float> q{0};
  const std::uint64_t nearer = kHnswPlateauSteps + 3;
  for (std::uint64_t id = 1; id < nearer; ++id) {
    put_node(index, id, 0, {1});
    put_links(index, id, 0, {id + 1});
  }
  put_node(index, nearer, 0, {0.5f});
  EXPECT_EQ(*hnsw_search_layer(index, txn(), q, Cands{{1, 1.0f}}, 1, 0), (Cands{{1, 1.0f}}));
  EXPECT_EQ(*hnsw_search_layer(index, txn(), q, Cands{{1, 1.0f}}, 2, 0),
            (Cands{{nearer, 0.25f}, {1, 1.0f}}));
}

TEST_F(HnswGraphTest, InsertionSearchTakesCopiesOfItsVectorNewestFirst) {
  AnnIndex index = open(VectorMetric::Euclidean);
  // Copies 1 to 5 of the query, each listing all, and node 6 beyond them.
  const Ids all = {1, 2, 3, 4, 5, 6};
  for (std::uint64_t id = 1; id <= 5; ++id) {
    put_node(index, id, 0, {2});
    put_links(index, id, 0, all);
  }
  put_node(index, 6, 0, {3});
  put_links(index, 6, 0, all);
  const std::vector<float> q{2};
  const Cands entry{{1, 0.0f}};
  // A query search keeps the smallest ids of a tie; an insertion's search the newest copies,
  // newest first.
  EXPECT_EQ(*hnsw_search_layer(index, txn(), q, entry, 2, 0), (Cands{{1, 0}, {2, 0}}));
  EXPECT_EQ(*hnsw_search_layer_for_insertion(index, txn(), q, entry, 2, 0),
            (Cands{{5, kHnswCopyMark}, {4, kHnswCopyMark}}));
  // An entry point at the mark, as the level above hands it down, is the same copy.
  EXPECT_EQ(*hnsw_search_layer_for_insertion(index, txn(), q, Cands{{1, kHnswCopyMark}}, 2, 0),
            (Cands{{5, kHnswCopyMark}, {4, kHnswCopyMark}}));
  // Ties that are not copies of the query keep the smallest ids there too.
  EXPECT_EQ(
      *hnsw_search_layer_for_insertion(index, txn(), std::vector<float>{4}, Cands{{6, 1.0f}}, 2, 0),
      (Cands{{6, 1}, {1, 4}}));
}

TEST_F(HnswGraphTest, InsertionSearchTellsACosineNearCopyAtZeroFromACopy) {
  AnnIndex index = open(VectorMetric::Cosine);
  index.ann_meta.dim = 2;
  // The query (1, 0); node 1 a copy of it; node 2 1e-4 radians off, at a distance that rounds to
  // 0 but not parallel, so not a copy; node 3 reached through node 2 alone.
  const std::vector<float> q{1, 0}, near{1, 1e-4f}, far{0.6f, 0.8f};
  put_node(index, 1, 0, q);
  put_node(index, 2, 0, near);
  put_node(index, 3, 0, far);
  put_links(index, 1, 0, {2});
  put_links(index, 2, 0, {3});
  ASSERT_EQ(vector_distance(VectorMetric::Cosine, q, near), 0.0f);
  EXPECT_TRUE(hnsw_copy_of_base(index, 0.0f, q, q));
  EXPECT_FALSE(hnsw_copy_of_base(index, 0.0f, q, near));
  EXPECT_EQ(*hnsw_search_layer_for_insertion(index, txn(), q, Cands{{1, 0.0f}}, 3, 0),
            (Cands{{1, kHnswCopyMark},
                   {2, 0.0f},
                   {3, vector_distance(VectorMetric::Cosine, q, far)}}));
}

TEST_F(HnswGraphTest, InsertionSearchUnderDotKnowsNoCopies) {
  // Under Dot no distance marks a copy, not even -inf (a product beyond the f32 range).
  AnnIndex index = open(VectorMetric::Dot);
  put_node(index, 1, 0, {1e30f});
  const std::vector<float> q{1e30f};
  const float d = vector_distance(VectorMetric::Dot, q, std::vector<float>{1e30f});
  ASSERT_EQ(d, -std::numeric_limits<float>::infinity());
  EXPECT_FALSE(hnsw_marked_copy(index, {1, d}));
  EXPECT_EQ(*hnsw_search_layer_for_insertion(index, txn(), q, Cands{{1, d}}, 2, 0),
            (Cands{{1, d}}));
}

TEST_F(HnswGraphTest, SelectionRuleRejectsOnlyStrictlyNearerAndNeverRefills) {
  AnnIndex index = open(VectorMetric::Euclidean);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  put_node(index, 1, 0, {2, 0});        // A: 4 from the base (0, 0)
  put_node(index, 2, 0, {1, 1});        // 2 from the base, exactly 2 from A: a tie, accepted
  put_node(index, 3, 0, {1.5f, 0.5f});  // 2.5 from the base, 0.5 from A: rejected
  put_node(index, 4, 0, {-2, 0});       // 4 from the base, 16 from A, 10 from node 2
  put_node(index, 5, 0, {nan, 0});      // NaN, so the farthest, from everything: rejects nobody
  put_node(index, 6, 0, {0, 0});        // two copies of the base, tied with each other
  put_node(index, 7, 0, {0, 0});
  put_node(index, 8, 0, {0, 3});  // 9 from the base and from the copies: a tie of another vector
  const HnswCandidate a{1, 4}, tied{2, 2}, behind{3, 2.5f}, far{4, 4}, odd{5, 1}, stale{9, 0},
      copy{6, 0}, second_copy{7, 0}, past_copies{8, 9};
  const std::vector<float> base{0, 0};
  const auto select = [&](const Cands& candidates, std::uint64_t cap) {
    return *hnsw_select_neighbors(index, txn(), base, candidates, cap);
  };
  EXPECT_EQ(select(Cands{stale, a, tied, far}, 2), (Ids{1, 2}));
  EXPECT_EQ(select(Cands{a, tied, far}, 3), (Ids{1, 2, 4}));
  EXPECT_EQ(select(Cands{a, behind, far}, 3), (Ids{1, 4}));
  EXPECT_EQ(select(Cands{a, behind, far}, 1), (Ids{1}));
  EXPECT_EQ(select(Cands{a, odd}, 2), (Ids{1, 5}));
  EXPECT_EQ(select(Cands{odd, a}, 2), (Ids{5, 1}));
  EXPECT_TRUE(select(Cands{a}, 0).empty());
  // Copies of the base tie with each other and reject nobody.
  EXPECT_EQ(select(Cands{copy, second_copy, past_copies}, 3), (Ids{6, 7, 8}));
}

TEST_F(HnswGraphTest, ACosineCopyRejectsNobodyThoughItsUnitVectorIsOffByAnUlp) {
  AnnIndex index = open(VectorMetric::Cosine);
  index.ann_meta.dim = 2;
  // The base (1, 0), a copy one ulp longer, and a node: the copy's distance to the node comes out
  // below the base's, which as a plain neighbour would reject the node.
  const float off = std::nextafter(1.0f, 2.0f);
  const std::vector<float> base{1, 0}, copy{off, 0}, node{0.6f, 0.8f};
  put_node(index, 1, 0, copy);
  put_node(index, 2, 0, node);
  const float to_node = vector_distance(VectorMetric::Cosine, base, node);
  ASSERT_TRUE(
      hnsw_copy_of_base(index, vector_distance(VectorMetric::Cosine, base, copy), base, copy));
  ASSERT_LT(vector_distance(VectorMetric::Cosine, copy, node), to_node);
  EXPECT_EQ(*hnsw_select_neighbors(index, txn(), base, Cands{{1, 0}, {2, to_node}}, 2),
            (Ids{1, 2}));
}

TEST_F(HnswGraphTest, PruningOnlyPastTheCap) {
  AnnIndex index = open(VectorMetric::Euclidean, /*m=*/2);
  // On a line, seen from 0: every node lies behind the nearest one, so the rule keeps only it.
  for (std::uint64_t id = 1; id <= 5; ++id) put_node(index, id, 0, {static_cast<float>(id)});
  const std::vector<float> base{0};
  struct Case {
    Ids list;
    std::uint8_t level;
    Ids kept;
  };
  const Case cases[] = {
      {{4, 2, 5, 3}, 0, {4, 2, 5, 3}},     // 2 x m on level 0: kept in its order
      {{4, 2, 5, 3, 1}, 0, {1}},           // 2 x m + 1: sorted and selected
      {{4, 9, 2, 5, 3}, 0, {4, 2, 5, 3}},  // a stale id is dropped, then within the cap
      {{4, 2}, 1, {4, 2}},                 // m above level 0
      {{4, 2, 5}, 1, {2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*hnsw_prune_links(index, txn(), 100, base, c.list, c.level), c.kept)
        << c.list.size() << " at level " << int(c.level);
  }
}

TEST_F(HnswGraphTest, PruningKeepsTheCopiesWithTheNearestIdsOnEitherSide) {
  AnnIndex index = open(VectorMetric::Euclidean, /*m=*/2);
  // Copies of the owner's vector 0 under ids 10 to 15, nodes 1 and 2 on the line beyond them.
  for (std::uint64_t id = 10; id <= 15; ++id) put_node(index, id, 0, {0});
  put_node(index, 1, 0, {1});
  put_node(index, 2, 0, {-2});
  const std::vector<float> base{0};
  struct Case {
    std::uint64_t owner;
    Ids list;
    Ids kept;
  };
  // Level 0 holds 4: two copies first (the next larger id, the next smaller), then the diversity
  // rule over the other nodes, which no copy rejects.
  const Case cases[] = {
      {12, {10, 11, 13, 14, 15, 1, 2}, {13, 11, 1, 2}},
      {12, {15, 10, 2, 14}, {15, 10, 2, 14}},      // within the cap: untouched
      {16, {10, 11, 13, 14, 15, 1}, {15, 14, 1}},  // the newest: no larger id, the newest two
      {9, {10, 11, 13, 14, 15, 1}, {10, 15, 1}},   // the oldest: the next id, then the newest
      {12, {10, 14, 15, 2, 1}, {14, 10, 1, 2}},    // nearest present, not nearest in value
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*hnsw_prune_links(index, txn(), c.owner, base, c.list, 0), c.kept) << c.owner;
  }
}

TEST_F(HnswGraphTest, StoredMIsNotTrustedToDouble) {
  // m as stored, unchecked: 2 x m must not wrap to 0 and prune every level-0 list to nothing.
  AnnIndex index = open(VectorMetric::Euclidean, /*m=*/0x80000000u);
  for (std::uint64_t id = 1; id <= 3; ++id) put_node(index, id, 0, {static_cast<float>(id)});
  EXPECT_EQ(*hnsw_prune_links(index, txn(), 9, std::vector<float>{0}, {3, 1, 2}, 0),
            (Ids{3, 1, 2}));
}

TEST_F(HnswGraphTest, InsertionEdgeCases) {
  AnnIndex index = open(VectorMetric::Euclidean);
  const AnnMeta fresh = index.ann_meta;
  const auto empty = dump(index);
  ASSERT_TRUE(hnsw_insert_vector(index, txn(), int_key(1), {}));
  EXPECT_EQ(index.ann_meta, fresh);
  EXPECT_EQ(dump(index), empty);

  ASSERT_TRUE(hnsw_insert_vector(index, txn(), int_key(1), {1, 2, 3}));
  EXPECT_EQ(index.ann_meta.dim, 3u);
  EXPECT_EQ(index.ann_meta.count, 1u);
  EXPECT_EQ(index.ann_meta.entry, 1u);
  EXPECT_EQ(index.ann_meta.next_id, 2u);
  EXPECT_FALSE(has_link_key(index, 1, 0));  // the first node gets no lists

  const AnnMeta before = index.ann_meta;
  const auto stored = dump(index);
  EXPECT_EQ(
      hnsw_insert_vector(index, txn(), int_key(2), {1, 2}).error(),
      CoreError::invalid_query("vector index 't.v' holds 3-dimensional vectors; this row has 2"));
  EXPECT_EQ(index.ann_meta, before);
  EXPECT_EQ(dump(index), stored);
}

TEST_F(HnswGraphTest, CosineZeroVectorSetsDimOnly) {
  AnnIndex index = open(VectorMetric::Cosine);
  const auto stored = dump(index);
  ASSERT_TRUE(hnsw_insert_vector(index, txn(), int_key(1), {0, 0}));
  EXPECT_EQ(index.ann_meta.dim, 2u);
  EXPECT_EQ(index.ann_meta.count, 0u);
  EXPECT_EQ(index.ann_meta.next_id, 1u);
  EXPECT_FALSE(index.ann_meta.entry);
  EXPECT_EQ(dump(index), stored);
  // The next vector may still have any length: the index holds none.
  ASSERT_TRUE(hnsw_insert_vector(index, txn(), int_key(2), {3, 4, 0}));
  EXPECT_EQ(index.ann_meta.dim, 3u);
  auto node = load_node_vector_cached(index, txn(), 1);
  EXPECT_EQ(testing::node_vector(*node), (std::vector<float>{0.6f, 0.8f, 0}));
}

TEST_F(HnswGraphTest, ConstructionWidthIsAtLeastM) {
  // Four points around the base, each nearer to it than to any other: a width of 1 would link
  // the centre to one of them, width max(m, ef_construction) = 16 links all four.
  AnnIndex index = open(VectorMetric::Euclidean, /*m=*/16, /*ef_construction=*/1);
  const std::vector<std::vector<float>> around = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  std::int64_t key = 1;
  for (const auto& v : around) {
    key = key_with_level(0, 16, key);
    ASSERT_TRUE(hnsw_insert_vector(index, txn(), int_key(key++), v));
  }
  key = key_with_level(0, 16, key);
  ASSERT_TRUE(hnsw_insert_vector(index, txn(), int_key(key), {0, 0}));
  EXPECT_EQ(links(index, 5, 0).size(), 4u);
  // Each neighbour links back to the new node (its list is far below the cap).
  for (std::uint64_t n = 1; n <= 4; ++n) {
    const Ids list = links(index, n, 0);
    EXPECT_NE(std::find(list.begin(), list.end(), 5u), list.end()) << n;
  }
}

TEST_F(HnswGraphTest, EntryPointMovesOnlyToAHigherLevel) {
  const std::uint32_t m = 2;
  AnnIndex index = open(VectorMetric::Euclidean, m);
  const std::int64_t low = key_with_level(1, m);
  const std::int64_t high = key_with_level(3, m);
  const std::int64_t equal = key_with_level(3, m, high + 1);
  ASSERT_TRUE(hnsw_insert_vector(index, txn(), int_key(low), {0}));
  ASSERT_TRUE(hnsw_insert_vector(index, txn(), int_key(high), {1}));
  EXPECT_EQ(index.ann_meta.entry, 2u);
  EXPECT_EQ(index.ann_meta.max_level, 3);
  // Lists only up to the old top level.
  EXPECT_TRUE(has_link_key(index, 2, 0));
  EXPECT_TRUE(has_link_key(index, 2, 1));
  EXPECT_FALSE(has_link_key(index, 2, 2));
  EXPECT_EQ(links(index, 1, 1), Ids{2});
  ASSERT_TRUE(hnsw_insert_vector(index, txn(), int_key(equal), {2}));
  EXPECT_EQ(index.ann_meta.entry, 2u);
  EXPECT_TRUE(has_link_key(index, 3, 3));
}

TEST_F(HnswGraphTest, LostEntryPoint) {
  AnnMeta meta;
  meta.metric = static_cast<std::uint8_t>(VectorMetric::Dot);
  meta.entry = 7;
  meta.count = 1;
  meta.dim = 1;
  meta.next_id = 8;
  AnnIndex index = open(meta);
  const CoreError lost = CoreError::corruption("vector index 't.v' lost its entry point");
  EXPECT_EQ(hnsw_search(index, txn(), std::vector<float>{1}, 10).error(), lost);
  EXPECT_EQ(hnsw_insert_vector(index, txn(), int_key(1), {1}).error(), lost);
}

TEST_F(HnswGraphTest, SearchEdgeCases) {
  AnnIndex index = open(VectorMetric::Euclidean);
  const std::vector<float> q{5};
  testing::CountingRead counting(txn());
  EXPECT_TRUE(hnsw_search(index, counting, q, 10)->empty());
  EXPECT_EQ(counting.gets, 0);

  ASSERT_TRUE(hnsw_insert_vector(index, txn(), int_key(1), {1}));
  EXPECT_EQ(*hnsw_search(index, txn(), q, 1), std::vector<std::string>{int_key(1)});
  EXPECT_TRUE(hnsw_search(index, txn(), q, 0)->empty());

  // Equal distances: the earlier node first; never more than ef keys.
  ASSERT_TRUE(hnsw_insert_vector(index, txn(), int_key(3), {9}));
  ASSERT_TRUE(hnsw_insert_vector(index, txn(), int_key(2), {6}));
  EXPECT_EQ(*hnsw_search(index, txn(), q, 10),
            (std::vector<std::string>{int_key(2), int_key(1), int_key(3)}));
  auto two = hnsw_search(index, txn(), q, 2);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ(two->front(), int_key(2));
}

TEST_F(HnswGraphTest, SearchFindsTheNearestThroughLevels) {
  const std::uint32_t m = 2;
  AnnIndex index = open(VectorMetric::Euclidean, m, 8);
  for (std::int64_t i = 0; i < 200; ++i) {
    ASSERT_TRUE(hnsw_insert_vector(index, txn(), int_key(i), {static_cast<float>(i)}));
  }
  ASSERT_GT(index.ann_meta.max_level, 2);
  for (float target : {0.0f, 57.2f, 199.0f, 250.0f}) {
    auto found = hnsw_search(index, txn(), std::vector<float>{target}, 4);
    ASSERT_TRUE(found);
    const std::int64_t nearest = target > 199 ? 199 : static_cast<std::int64_t>(target + 0.5f);
    ASSERT_FALSE(found->empty());
    EXPECT_EQ(found->front(), int_key(nearest)) << target;
  }
}

}  // namespace
}  // namespace vekdb::relational
