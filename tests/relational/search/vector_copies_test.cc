// Indexes holding copies of one vector, on both stores: a copy lies at distance 0 from its
// original, so every other candidate is exactly as near to the copy as to the original. Such a
// tie must not keep a node from linking to anything but copies, or a search that reaches the
// copies never leaves them; nor, when there are more copies than a list holds, may every node link
// to the same few of them, or the rest of the copies and the nodes beyond them are never reached.
// And on data without ties the stored graph is what it always was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "relational/search/clustered_vectors.h"
#include "vector_test_support.h"

namespace vekdb::relational::testing {
namespace {

// 1 - cosine similarity or the Euclidean distance, in f64: what "nearer" means to a caller.
double true_distance(VectorMetric metric, const std::vector<float>& a,
                     const std::vector<float>& b) {
  double dot = 0, aa = 0, bb = 0, sq = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double x = a[i], y = b[i];
    dot += x * y;
    aa += x * x;
    bb += y * y;
    sq += (x - y) * (x - y);
  }
  return metric == VectorMetric::Euclidean ? std::sqrt(sq) : 1.0 - dot / std::sqrt(aa * bb);
}

// 64-bit FNV-1a over every key space, key and value of a dump, each prefixed by its length.
std::uint64_t digest(const Dump& dump) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto mix = [&](std::string_view bytes) {
    std::uint64_t n = bytes.size();
    for (int i = 0; i < 8; ++i, n >>= 8) h = (h ^ (n & 0xFF)) * 0x100000001b3ull;
    for (char c : bytes) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
  };
  for (const auto& [space, pairs] : dump) {
    mix(space);
    for (const kv::KvPair& p : pairs) {
      mix(p.key);
      mix(p.value);
    }
  }
  return h;
}

class VectorCopiesTest : public VectorTest {
 protected:
  void put_one(std::int64_t id, const std::vector<float>& v) {
    put_ok({M({{"id", I(id)}, {"vec", list_of(v)}})});
  }

  // Rows 1, 2, ... hold `vectors` in order.
  void put_numbered(const std::vector<std::vector<float>>& vectors) {
    std::vector<PropMap> rows;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      rows.push_back(
          M({{"id", I(static_cast<std::int64_t>(i + 1))}, {"vec", list_of(vectors[i])}}));
    }
    put_ok(std::move(rows));
  }

  // Each row put by put_numbered from `vectors[from]` on is the nearest hit for its own vector.
  void expect_own_rows_first(const std::vector<std::vector<float>>& vectors, std::size_t from,
                             VectorMetric metric, VectorSearchOptions options = {}) {
    for (std::size_t i = from; i < vectors.size(); ++i) {
      const auto own = search(vectors[i], 1, metric, nullptr, options).value();
      ASSERT_EQ(own.size(), 1u);
      EXPECT_EQ(own[0].row.pk.as_int(), static_cast<std::int64_t>(i + 1)) << "row " << i + 1;
    }
  }

  // Rows 1, 2, ... hold `vectors` in order, indexed by the backfill of a new Euclidean index; then
  // the search reaches every row: a search for the copied vector `copy` with a limit of all rows
  // returns all of them, one with a limit of half the copies returns that many copies, and every
  // other row is the nearest hit for its own vector.
  void expect_every_row_found(const std::vector<std::vector<float>>& vectors,
                              const std::vector<float>& copy, std::uint32_t m,
                              std::uint64_t ef_search) {
    put_numbered(vectors);
    ASSERT_TRUE(create_index("vec", {.m = m, .metric = VectorMetric::Euclidean}).value());
    const auto search_at = [&](const std::vector<float>& q, std::uint64_t limit) {
      return search(q, limit, VectorMetric::Euclidean, nullptr, {.ef_search = ef_search}).value();
    };

    const auto copies =
        static_cast<std::uint64_t>(std::count(vectors.begin(), vectors.end(), copy));
    const auto near_copies = search_at(copy, copies / 2);
    EXPECT_EQ(near_copies.size(), copies / 2);
    EXPECT_TRUE(std::all_of(near_copies.begin(), near_copies.end(),
                            [](const ScoredRow& r) { return r.score == 0.0; }));
    EXPECT_EQ(search_at(copy, vectors.size()).size(), vectors.size());
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      if (vectors[i] == copy) continue;
      const auto own = search_at(vectors[i], 1);
      ASSERT_EQ(own.size(), 1u);
      EXPECT_EQ(own[0].row.pk.as_int(), static_cast<std::int64_t>(i + 1)) << "row " << i + 1;
    }
  }
};

TEST_P(VectorCopiesTest, CopiesOfOneVectorDoNotTrapTheSearch) {
  ASSERT_TRUE(create_index("vec", {.m = 2, .ef_construction = 8, .metric = VectorMetric::Euclidean})
                  .value());
  const std::vector<std::vector<float>> vectors = {{-2, 0}, {-6, 3}, {6, -5}, {-7, -7},
                                                   {0, 0},  {0, 0},  {0, 0},  {0, 0}};
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    put_one(static_cast<std::int64_t>(i + 1), vectors[i]);
  }
  auto indexed = search({-6, 3}, 3, VectorMetric::Euclidean);
  ASSERT_TRUE(indexed.has_value()) << value::fmt_core_error(indexed.error());
  EXPECT_EQ(ids(*indexed), (std::vector<std::int64_t>{2, 1, 5}));
  EXPECT_EQ(scores(*indexed), scores(exact({-6, 3}, 3, VectorMetric::Euclidean).value()));
}

TEST_P(VectorCopiesTest, MoreCopiesThanAListHoldsAreNotAClosedGroup) {
  // A few rows around one point, then forty copies of it at m 2 (lists of 4 on level 0).
  const std::vector<float> copy = {0, 0};
  std::vector<std::vector<float>> vectors = {{1, 0}, {0, 2}, {-3, 0}, {0, -4}, {5, 5}, {-6, 6}};
  vectors.insert(vectors.end(), 40, copy);
  expect_every_row_found(vectors, copy, 2, 64);
}

TEST_P(VectorCopiesTest, CopiesInsertedFirstDoNotCloseOffTheRowsAfterThem) {
  // Forty copies of one point, then sixty other rows, at m 4 (lists of 8 on level 0) and a
  // construction width below the number of copies: each later row's construction search meets
  // only copies, and links to one of them. Pruning a copy's full list must not keep its copies
  // and cut those links, or the later rows are reached from nowhere.
  SplitMix64 random(7);
  std::vector<std::vector<float>> vectors(100);
  for (auto& v : vectors) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<float>(random.uniform()));
  }
  std::fill(vectors.begin(), vectors.begin() + 40, vectors[0]);
  put_numbered(vectors);
  ASSERT_TRUE(
      create_index("vec", {.m = 4, .ef_construction = 16, .metric = VectorMetric::Euclidean})
          .value());
  expect_own_rows_first(vectors, 40, VectorMetric::Euclidean);
  const auto copies = search(vectors[0], 10, VectorMetric::Euclidean).value();
  EXPECT_EQ(scores(copies), std::vector<double>(10, 0.0));
}

TEST_P(VectorCopiesTest, EveryCopyIsReturnedWhenCopiesAreAllThereIs) {
  // Six copies of one vector alone at m 2 and ef_construction 2: if each new copy linked to the
  // oldest copies, pruning their lists would leave the newer copies without a link to them.
  const std::vector<float> copy{0.25f, 0.5f, 0.75f, 1};
  for (std::int64_t id = 1; id <= 6; ++id) put_one(id, copy);
  ASSERT_TRUE(create_index("vec", {.m = 2, .ef_construction = 2, .metric = VectorMetric::Euclidean})
                  .value());
  for (std::uint64_t ef : {6, 64}) {
    const auto found = search(copy, 6, VectorMetric::Euclidean, nullptr, {.ef_search = ef});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->size(), 6u) << "ef " << ef;
  }
}

// Rows 1 to `copies` hold one vector, rows after them `others` vectors of `dim` uniform
// components each, as a seeded generator draws them.
std::vector<std::vector<float>> copies_then_others(std::vector<float> copy, std::size_t copies,
                                                   std::size_t others, std::uint64_t seed) {
  SplitMix64 random(seed);
  std::vector<std::vector<float>> vectors(copies, copy);
  for (std::size_t i = 0; i < others; ++i) {
    auto& v = vectors.emplace_back();
    for (std::size_t c = 0; c < copy.size(); ++c) v.push_back(static_cast<float>(random.uniform()));
  }
  return vectors;
}

TEST_P(VectorCopiesTest, DeletingHalfTheCopiesLeavesEveryRowReachable) {
  // Forty copies of one point, then twenty other rows, at m 4 and ef_construction 16; then the
  // first twenty copies go. The repair must leave each remaining copy linked on along the copies,
  // or the rows reached only through them are lost. The searches are wider than the rows left:
  // only what no link reaches can be missed.
  const auto vectors = copies_then_others({0.3f, 0.6f, 0.2f, 0.9f}, 40, 20, 64);
  put_numbered(vectors);
  ASSERT_TRUE(
      create_index("vec", {.m = 4, .ef_construction = 16, .metric = VectorMetric::Euclidean})
          .value());
  for (std::int64_t id = 1; id <= 20; ++id) ASSERT_TRUE(remove(id).value());
  const auto copies =
      search(vectors[0], 20, VectorMetric::Euclidean, nullptr, {.ef_search = 64}).value();
  EXPECT_EQ(copies.size(), 20u);
  EXPECT_EQ(scores(copies), std::vector<double>(copies.size(), 0.0));
  expect_own_rows_first(vectors, 40, VectorMetric::Euclidean, {.ef_search = 64});
}

TEST_P(VectorCopiesTest, VectorsOfOneDirectionAreCopiesUnderCosine) {
  // Forty rows of one direction at lengths from 0.5 to 2, then sixty other rows, at m 4 and
  // ef_construction 16. The index keeps them as unit vectors a few ulps apart, so they are
  // copies of one another as far as Cosine goes, and must be linked as copies are.
  const std::vector<float> direction{0.8f, 0.1f, 0.5f, 0.3f, 0.9f, 0.2f, 0.4f, 0.7f};
  auto vectors = copies_then_others(direction, 40, 60, 65);
  SplitMix64 random(66);
  for (std::size_t i = 0; i < 40; ++i) {
    const auto length = static_cast<float>(0.5 + 1.5 * random.uniform());
    for (float& c : vectors[i]) c *= length;
  }
  put_numbered(vectors);
  ASSERT_TRUE(
      create_index("vec", {.m = 4, .ef_construction = 16, .metric = VectorMetric::Cosine}).value());
  const auto parallel =
      search(direction, 40, VectorMetric::Cosine, nullptr, {.ef_search = 128}).value();
  ASSERT_EQ(parallel.size(), 40u);
  for (const ScoredRow& r : parallel) {
    EXPECT_LE(r.row.pk.as_int(), 40) << "a row of another direction among the first 40";
  }
  expect_own_rows_first(vectors, 40, VectorMetric::Cosine, {.ef_search = 128});
}

TEST_P(VectorCopiesTest, NearCopiesUnderCosineAreNotCopies) {
  // At 128 dimensions the rounding of a Cosine distance takes in unit vectors up to 0.23 degrees
  // apart. Rows 0.03 to 0.2 degrees from one direction, among as many others in random order, are
  // near-copies and not copies: linked as copies, in id order, a search could not walk them by
  // distance. Queries lie among them.
  constexpr std::size_t kDim = 128, kNear = 150, kQueries = 20, kK = 10;
  SplitMix64 random(68);
  const auto normal_vector = [&] {
    std::vector<double> v(kDim);
    for (double& x : v) x = random.normal();
    return v;
  };
  const auto unit = [](std::vector<double> v) {
    double norm = 0;
    for (double x : v) norm += x * x;
    for (double& x : v) x /= std::sqrt(norm);
    return v;
  };
  const std::vector<double> direction = unit(normal_vector());
  const auto near = [&] { return near_copy(direction, 0.03, 0.2, random); };
  std::vector<std::vector<float>> vectors;
  for (std::size_t i = 0; i < 2 * kNear; ++i) {
    if (i < kNear) {
      vectors.push_back(near());
    } else {
      const auto v = normal_vector();
      vectors.emplace_back(v.begin(), v.end());
    }
  }
  for (std::size_t i = vectors.size() - 1; i > 0; --i) {
    std::swap(vectors[i], vectors[random.next() % (i + 1)]);
  }
  put_numbered(vectors);
  ASSERT_TRUE(
      create_index("vec", {.m = 8, .ef_construction = 64, .metric = VectorMetric::Cosine}).value());

  std::size_t hits = 0;
  for (std::size_t n = 0; n < kQueries; ++n) {
    const std::vector<float> q = near();
    std::vector<double> truth;
    for (const auto& v : vectors) truth.push_back(true_distance(VectorMetric::Cosine, q, v));
    std::nth_element(truth.begin(), truth.begin() + kK - 1, truth.end());
    const double tenth = truth[kK - 1];
    auto found = search(q, kK, VectorMetric::Cosine, nullptr, {.ef_search = 32});
    ASSERT_TRUE(found.has_value()) << value::fmt_core_error(found.error());
    for (const ScoredRow& r : *found) {
      hits += true_distance(VectorMetric::Cosine, q, vectors[r.row.pk.as_int() - 1]) <= tenth;
    }
  }
  EXPECT_GE(static_cast<double>(hits) / (kQueries * kK), 0.95);
}

TEST_P(VectorCopiesTest, AHundredCopiesAmongTwoThousandRows) {
  // Normal deviates in 16 dimensions at the default m and ef_construction; the last row and 99
  // others drawn at random hold one vector.
  SplitMix64 random(1100);
  std::vector<std::vector<float>> vectors(2000);
  for (auto& v : vectors) {
    for (int i = 0; i < 16; ++i) v.push_back(static_cast<float>(random.normal()));
  }
  const std::vector<float> copy = vectors.back();
  for (int made = 0; made < 99;) {
    auto& v = vectors[random.next() % (vectors.size() - 1)];
    if (v == copy) continue;
    v = copy;
    ++made;
  }
  expect_every_row_found(vectors, copy, 16, 256);
}

TEST_P(VectorCopiesTest, RecallWithCopiesAndDeletions) {
  // Per table: 200 rows, 20 of them copies of 8 others (some copied more than once), then 20
  // rows deleted one at a time, copies and originals among them. Queries lie near rows.
  constexpr std::size_t kRows = 200, kCopies = 20, kDeleted = 20, kQueries = 25, kK = 10;
  for (std::uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    SetUp();  // a fresh store and table
    SplitMix64 random(seed);
    auto vectors = clustered_vectors(kRows + kQueries, 8, 10, 0.3, seed);
    const std::vector<std::vector<float>> queries(vectors.begin() + kRows, vectors.end());
    vectors.resize(kRows);
    for (std::size_t i = kRows - kCopies; i < kRows; ++i) vectors[i] = vectors[random.next() % 8];
    ASSERT_TRUE(create_index(VectorMetric::Cosine).value());
    for (std::size_t i = 0; i < kRows; ++i) put_one(static_cast<std::int64_t>(i), vectors[i]);
    std::vector<bool> live(kRows, true);
    for (std::size_t n = 0; n < kDeleted;) {
      const std::size_t i = n < 4 ? random.next() % 8 : random.next() % kRows;
      if (!live[i]) continue;
      ASSERT_TRUE(remove(static_cast<std::int64_t>(i)).value());
      live[i] = false;
      ++n;
    }
    const std::uint64_t indexed_rows = meta()->count;
    ASSERT_EQ(indexed_rows, kRows - kDeleted);

    double hits = 0;
    for (const auto& q : queries) {
      std::vector<double> truth;
      for (std::size_t i = 0; i < kRows; ++i) {
        if (live[i]) truth.push_back(true_distance(VectorMetric::Cosine, q, vectors[i]));
      }
      std::nth_element(truth.begin(), truth.begin() + kK - 1, truth.end());
      const double tenth = truth[kK - 1];
      auto found = search(q, kK, VectorMetric::Cosine);
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->size(), std::min<std::uint64_t>(kK, indexed_rows));
      for (const ScoredRow& r : *found) {
        const double d = true_distance(VectorMetric::Cosine, q, vectors[r.row.pk.as_int()]);
        hits += d <= tenth + 1e-9;
      }
    }
    EXPECT_GE(hits / (kQueries * kK), 0.95);
  }
}

TEST_P(VectorCopiesTest, StoredGraphWithoutTiesIsUnchanged) {
  // Clustered data, no two vectors alike: built by backfill, then grown, shrunk and changed one
  // row at a time, with small lists so that pruning and removal repair run often. The digests are
  // of the graph as stored when it was first built this way.
  const struct {
    VectorMetric metric;
    std::uint64_t digest;
  } cases[] = {
      {VectorMetric::Cosine, 0xeef4aff99f4ba703ull},
      {VectorMetric::Dot, 0xd6b5568a167303c8ull},
      {VectorMetric::Euclidean, 0xdf222aaa38bbd2c7ull},
  };
  // Made by arithmetic alone (no library function whose last bit may differ between platforms).
  SplitMix64 random(5);
  std::vector<std::vector<float>> centres(6), vectors(260);
  for (auto& c : centres) {
    for (int i = 0; i < 8; ++i) c.push_back(static_cast<float>(2 * random.uniform() - 1));
  }
  for (auto& v : vectors) {
    const auto& c = centres[random.next() % centres.size()];
    for (float x : c) {
      v.push_back(x + static_cast<float>(0.2 * (random.uniform() + random.uniform() - 1)));
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.metric));
    SetUp();  // a fresh store and table
    std::vector<PropMap> rows;
    for (std::int64_t id = 0; id < 200; ++id) {
      rows.push_back(M({{"id", I(id)}, {"vec", list_of(vectors[id])}}));
    }
    put_ok(std::move(rows));
    ASSERT_TRUE(create_index("vec", {.m = 4, .ef_construction = 20, .metric = c.metric}).value());
    for (std::int64_t id = 200; id < 240; ++id) put_one(id, vectors[id]);
    for (std::int64_t id = 0; id < 240; id += 8) ASSERT_TRUE(remove(id).value());
    for (std::int64_t id = 3, k = 240; id < 240; id += 12, ++k) {
      ASSERT_TRUE(update(id, {{"vec", list_of(vectors[k])}}).value());
    }
    EXPECT_EQ(digest(index_dump()), c.digest) << std::hex << digest(index_dump());
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, VectorCopiesTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::relational::testing
