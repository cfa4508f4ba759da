/*
 * Each test runs once per store factory, against a table "docs" whose rows carry vectors in "vec",
 * or as Bytes in "raw", plus filter columns. The index path is checked against the exact scan for
 * the same rows and scores, under each metric, with filters, ties and rows that are not vectors.
 * Further tests fix the order in which query checks fail, how the candidate width follows the
 * limit, and how a selective filter hands work to the scan. The stored-bytes path is checked
 * against whole-row decoding, on sound and damaged rows alike. A last test fixes the total order
 * of hits by rank key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "relational/search/clustered_vectors.h"
#include "value/prop_codec.h"
#include "vector_test_support.h"

namespace vekdb::relational::testing {
namespace {

// The three metrics that tests iterate.
constexpr VectorMetric kMetrics[] = {VectorMetric::Cosine, VectorMetric::Dot,
                                     VectorMetric::Euclidean};

// Stores each component as a Float, so converting the list back to f32 restores the same values
// exactly.
PropValue list_of(const std::vector<float>& v) {
  value::PropList list;
  for (float x : v) list.push_back(F(x));
  return PropValue::list(std::move(list));
}

class VectorSearchTest : public VectorTest {
 protected:
  // Rows 1..n holding the vectors in vec, with n = id % 50.
  void put_vectors(const std::vector<std::vector<float>>& vectors) {
    // Row ids start at 1 and n is id % 50, so ids 7, 57, 107 and 157 share n = 7.
    std::vector<PropMap> rows;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      const auto id = static_cast<std::int64_t>(i + 1);
      rows.push_back(M({{"id", I(id)}, {"vec", list_of(vectors[i])}, {"n", I(id % 50)}}));
    }
    put_ok(std::move(rows));
  }

  // Both paths must give the same rows with the same scores.
  void expect_same_as_exact(const std::vector<float>& query, std::uint64_t limit,
                            VectorMetric metric, const Filter* filter = nullptr) {
    // Ids and scores are compared exactly, so the index path must find the true top `limit`, not
    // an approximation.
    auto indexed = search(query, limit, metric, filter);
    auto scanned = exact(query, limit, metric, filter);
    ASSERT_TRUE(indexed.has_value()) << value::fmt_core_error(indexed.error());
    ASSERT_TRUE(scanned.has_value()) << value::fmt_core_error(scanned.error());
    EXPECT_EQ(ids(*indexed), ids(*scanned));
    EXPECT_EQ(scores(*indexed), scores(*scanned));
  }
};

// With limit 0 and an empty table, the errors still surface, in the order the cases list. Column
// lookup comes first, then whether the column can hold vectors, then the empty query, and the
// filter's columns last: "raw" with a valid query fails only on the filter's unknown 'zz'.
TEST_P(VectorSearchTest, ChecksComeBeforeTheLimit) {
  const Filter bad_filter = cmp("zz", CompareOp::Eq, I(1));
  const auto not_vector = [](std::string column) {
    return CoreError::schema_mismatch(
        "docs", "vector search needs a List or Bytes column; '" + column + "' isn't one");
  };
  struct Case {
    std::string column;
    std::vector<float> query;
    const Filter* filter;
    CoreError expected;
  };
  const std::vector<Case> cases = {
      {"nope", {}, &bad_filter, CoreError::schema_mismatch("docs", "unknown column 'nope'")},
      {"tag", {}, &bad_filter, not_vector("tag")},
      {"id", {1}, nullptr, not_vector("id")},
      {"vec", {}, &bad_filter, CoreError::invalid_query("the query vector is empty")},
      {"raw", {1}, &bad_filter, CoreError::schema_mismatch("docs", "unknown column 'zz'")},
  };
  for (const Case& c : cases) {
    auto r = search(c.query, 0, VectorMetric::Dot, c.filter, {}, c.column);
    ASSERT_FALSE(r.has_value()) << c.column;
    EXPECT_EQ(r.error(), c.expected);
  }
  put_ok({M({{"id", I(1)}, {"vec", FL({1, 2})}})});
  // Once every check passes, a limit of 0 returns an empty result rather than an error.
  EXPECT_TRUE(search({1, 2}, 0, VectorMetric::Dot).value().empty());
}

// Without ef_search, ef is 4*limit with a floor of 64, so 17 gives 68 and 100 gives 400. With
// ef_search, ef is never below the limit: 5 gives 10, while 32 stays 32. Limit 0 with ef_search 0
// gives 1. Four times kMax/2 saturates at kMax instead of wrapping.
TEST(VectorSearchEf, FollowsTheLimitUnlessGiven) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t limit;
    std::optional<std::uint64_t> ef_search;
    std::uint64_t ef;
  } cases[] = {
      {1, std::nullopt, 64},
      {10, std::nullopt, 64},
      {16, std::nullopt, 64},
      {17, std::nullopt, 68},
      {100, std::nullopt, 400},
      {10, 0, 10},
      {10, 5, 10},
      {10, 32, 32},
      {0, 0, 1},
      {kMax / 2, std::nullopt, kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(initial_search_ef(c.limit, c.ef_search), c.ef) << c.limit;
  }
}

TEST_P(VectorSearchTest, IndexAndExactScanAgreeUnderEveryMetric) {
  // Only the first 60 vectors are stored; the last 10, which are never inserted, serve as queries.
  const auto vectors = clustered_vectors(70, 8, 5, 0.4, 7);
  put_vectors({vectors.begin(), vectors.begin() + 60});
  for (VectorMetric metric : kMetrics) {
    SCOPED_TRACE(static_cast<int>(metric));
    ASSERT_TRUE(create_index(metric).value());
    // The index serves this metric: a query of another length fails on the index path.
    EXPECT_EQ(search({1, 2, 3}, 5, metric).error(),
              CoreError::invalid_query(
                  "vector index 'docs.vec' holds 8-dimensional vectors, the query has 3"));
    for (std::size_t q = 60; q < 70; ++q) expect_same_as_exact(vectors[q], 10, metric);
    // A limit of 100 exceeds the 60 rows, so every row must come back in exact order.
    expect_same_as_exact(vectors[60], 100, metric);
    // Dropping the index after each metric lets the next iteration build a fresh one on the same
    // column.
    ASSERT_TRUE(write([&](kv::KvWrite& w) { return drop_vector_index(w, "docs", "vec"); }).value());
  }
}

TEST_P(VectorSearchTest, SelectiveFilterGivesTheExactAnswerAndReadsEachRowOnce) {
  SplitMix64 random(3);
  std::vector<std::vector<float>> vectors(200);
  for (auto& v : vectors) {
    for (int d = 0; d < 4; ++d) v.push_back(static_cast<float>(random.uniform()));
  }
  put_vectors(vectors);
  ASSERT_TRUE(create_index(VectorMetric::Euclidean).value());
  // n is id % 50, so only four of the 200 rows pass.
  const Filter four = cmp("n", CompareOp::Eq, I(7));  // ids 7, 57, 107 and 157
  const std::vector<float> query = {0.5f, 0.5f, 0.5f, 0.5f};
  expect_same_as_exact(query, 10, VectorMetric::Euclidean, &four);
  // Fewer rows pass than the limit of 10, so all four come back.
  EXPECT_EQ(search(query, 10, VectorMetric::Euclidean, &four).value().size(), 4u);
  const Filter none = cmp("n", CompareOp::Eq, I(99));
  EXPECT_TRUE(search(query, 10, VectorMetric::Euclidean, &none).value().empty());

  // 64 candidates, then all 200: the second attempt reads only the rows the first did not.
  const auto counted = [&](std::optional<std::uint64_t> ef_search) {
    auto snap = snapshot();
    CountingRead reads(*snap);
    auto r = vector_search(reads, docs_, "vec", query, 10, VectorMetric::Euclidean, &four,
                           {.ef_search = ef_search});
    EXPECT_EQ(ids(r.value()), ids(exact(query, 10, VectorMetric::Euclidean, &four).value()));
    return reads;
  };
  // Under the default ef, widening still reads each of the 200 rows with one get in total, with no
  // repeats and no scan.
  const CountingRead widened = counted(std::nullopt);
  EXPECT_EQ(std::ranges::count(widened.get_spaces, "docs"), 200);
  EXPECT_EQ(std::ranges::count(widened.scan_spaces, "docs"), 0);
  // A full list as wide as the index without enough rows: the exact scan answers.
  const CountingRead handed_over = counted(200);
  EXPECT_EQ(std::ranges::count(handed_over.scan_spaces, "docs"), 1);
}

// Scores come back as real distances rather than squared ones: sqrt(2) for {1,1} and 5 for {3,4}.
// Row 4, whose vec is Null and whose raw has six bytes, is never a hit, on either column or path.
TEST_P(VectorSearchTest, EuclideanScoresAreDistancesOnListsAndBytes) {
  put_ok({M({{"id", I(1)}, {"vec", FL({3, 4})}, {"raw", f32_bytes({3, 4})}}),
          M({{"id", I(2)}, {"vec", FL({1, 1})}, {"raw", f32_bytes({1, 1})}}),
          M({{"id", I(3)}, {"vec", FL({0, 0})}, {"raw", f32_bytes({0, 0})}}),
          M({{"id", I(4)}, {"vec", Null()}, {"raw", PropValue::bytes({0, 0, 0, 0, 0, 0})}})});
  const std::vector<double> distances = {0.0, std::sqrt(2.0), 5.0};
  for (std::string_view column : {"vec", "raw"}) {
    ASSERT_TRUE(create_index(VectorMetric::Euclidean, column).value());
    for (bool exact : {false, true}) {
      auto r = search({0, 0}, 3, VectorMetric::Euclidean, nullptr,
                      {.ef_search = std::nullopt, .exact = exact}, column);
      ASSERT_TRUE(r.has_value()) << column << exact << value::fmt_core_error(r.error());
      EXPECT_EQ(ids(*r), (std::vector<std::int64_t>{3, 2, 1})) << column << exact;
      EXPECT_EQ(scores(*r), distances) << column << exact;
    }
  }
}

// Rows 1, 3, 5 and 9 tie under Dot with the query {1, 0}.
TEST_P(VectorSearchTest, TiesFollowScanOrderOrKeyBytes) {
  put_ok({M({{"id", I(1)}, {"vec", FL({1, 0})}}), M({{"id", I(3)}, {"vec", FL({1, 0})}}),
          M({{"id", I(5)}, {"vec", FL({1, 0})}}), M({{"id", I(9)}, {"vec", FL({1, 0})}})});
  // The filter's key lookups produce the rows in its own order: 9, 3, 5.
  const Filter keys = in("id", {I(9), I(3), I(5)});
  // The exact scan with the filter keeps the filter's lookup order, 9 then 3.
  EXPECT_EQ(ids(exact({1, 0}, 2, VectorMetric::Dot, &keys).value()),
            (std::vector<std::int64_t>{9, 3}));
  // Unfiltered, the exact scan follows key order, 1 then 3.
  EXPECT_EQ(ids(exact({1, 0}, 2, VectorMetric::Dot).value()), (std::vector<std::int64_t>{1, 3}));
  ASSERT_TRUE(create_index(VectorMetric::Dot).value());
  // The index path breaks ties by key bytes, ignoring the filter's order, so it gives 3 then 5.
  EXPECT_EQ(ids(search({1, 0}, 2, VectorMetric::Dot, &keys).value()),
            (std::vector<std::int64_t>{3, 5}));
}

// Null, missing and mixed-type vec values are skipped, but the empty list L({}) is a vector of the
// wrong length.
TEST_P(VectorSearchTest, ExactScanSkipsNonVectorsButNotAnotherLength) {
  put_ok({M({{"id", I(1)}, {"vec", FL({1, 0, 0})}}), M({{"id", I(2)}, {"vec", Null()}}),
          M({{"id", I(3)}}), M({{"id", I(5)}, {"vec", L({I(1), S("x"), I(2)})}}),
          M({{"id", I(6)}, {"vec", FL({0, 1, 0})}})});
  EXPECT_EQ(ids(exact({1, 0, 0}, 10, VectorMetric::Dot).value()),
            (std::vector<std::int64_t>{1, 6}));
  put_ok({M({{"id", I(4)}, {"vec", L({})}})});
  // Fails even with limit 1, where row 4 would not rank.
  EXPECT_EQ(exact({1, 0, 0}, 1, VectorMetric::Dot).error(),
            CoreError::invalid_query("row Int(4) has a 0-dimensional vector, the query has 3"));
}

// A zero vector has no norm, so Cosine leaves it out; a zero query yields no rows on both paths,
// not an error.
TEST_P(VectorSearchTest, CosineLeavesOutVectorsWithoutANorm) {
  put_ok({M({{"id", I(1)}, {"vec", FL({0, 0, 0})}}), M({{"id", I(2)}, {"vec", FL({1, 0, 0})}}),
          M({{"id", I(3)}, {"vec", FL({0, 2, 0})}})});
  EXPECT_EQ(ids(exact({1, 1, 0}, 10, VectorMetric::Cosine).value()),
            (std::vector<std::int64_t>{2, 3}));
  EXPECT_TRUE(exact({0, 0, 0}, 10, VectorMetric::Cosine).value().empty());
  ASSERT_TRUE(create_index(VectorMetric::Cosine).value());
  EXPECT_EQ(ids(search({1, 1, 0}, 10, VectorMetric::Cosine).value()),
            (std::vector<std::int64_t>{2, 3}));
  EXPECT_TRUE(search({0, 0, 0}, 10, VectorMetric::Cosine).value().empty());
}

TEST_P(VectorSearchTest, OnlyAnIndexThatCanServeIsUsed) {
  put_ok(
      {M({{"id", I(1)}, {"vec", FL({1, 0, 0, 0})}}), M({{"id", I(2)}, {"vec", FL({0, 1, 0, 0})}})});
  const CoreError index_length = CoreError::invalid_query(
      "vector index 'docs.vec' holds 4-dimensional vectors, the query has 3");
  const CoreError row_length =
      CoreError::invalid_query("row Int(1) has a 4-dimensional vector, the query has 3");
  ASSERT_TRUE(create_index(VectorMetric::Cosine).value());
  // A query of another length than the index's fails without falling back; the scan and a
  // search for another metric fail at the first row instead.
  EXPECT_EQ(search({1, 0, 0}, 5, VectorMetric::Cosine).error(), index_length);
  EXPECT_EQ(search({1, 0, 0}, 5, VectorMetric::Cosine, nullptr,
                   {.ef_search = std::nullopt, .exact = true})
                .error(),
            row_length);
  EXPECT_EQ(search({1, 0, 0}, 5, VectorMetric::Dot).error(), row_length);

  // An index holding no vectors (its only rows have no norm) leaves the search to the scan.
  ASSERT_TRUE(write([&](kv::KvWrite& w) { return drop_vector_index(w, "docs", "vec"); }).value());
  // After these updates, row 1 holds a zero vector with no norm and row 2 holds Null, so the
  // rebuilt index holds no vectors.
  ASSERT_TRUE(update(1, {{"vec", FL({0, 0, 0, 0})}}).value());
  ASSERT_TRUE(update(2, {{"vec", Null()}}).value());
  ASSERT_TRUE(create_index(VectorMetric::Cosine).value());
  EXPECT_EQ(meta()->count, 0u);
  // With the index empty, the scan answers, and it still fails on row 1's length even though that
  // row has no norm.
  EXPECT_EQ(search({1, 0, 0}, 5, VectorMetric::Cosine).error(), row_length);
}

// The row whose graph node is the index's entry point is found and deleted; the entry must move to
// another node. A limit of 30 then returns the remaining 29 rows, and the top 5 stay exact.
TEST_P(VectorSearchTest, DeletingTheEntryPointsRowKeepsSearchesWorking) {
  const auto vectors = clustered_vectors(40, 6, 4, 0.5, 11);
  put_vectors({vectors.begin(), vectors.begin() + 30});
  ASSERT_TRUE(create_index(VectorMetric::Euclidean).value());
  std::int64_t entry_row = 0;
  for (std::int64_t id = 1; id <= 30; ++id) {
    if (node_of(id) == meta()->entry) entry_row = id;
  }
  ASSERT_NE(entry_row, 0);
  ASSERT_TRUE(remove(entry_row).value());
  EXPECT_NE(meta()->entry, std::nullopt);
  for (std::size_t q = 30; q < 40; ++q) {
    auto r = search(vectors[q], 30, VectorMetric::Euclidean);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 29u);
    expect_same_as_exact(vectors[q], 5, VectorMetric::Euclidean);
  }
}

// An unfiltered index search rates its candidates from their stored bytes and decodes only the
// rows it returns (or hands them over as stored bytes); a filter that every row passes takes the
// way that decodes every candidate's row whole. Both must answer alike: the same rows with the
// same values, bit-equal scores, or the same error.
void expect_same_answer(const Result<std::vector<ScoredRow>>& fast,
                        const Result<std::vector<ScoredRow>>& plain, const std::string& label) {
  // Both results must agree on success; on failure the errors must be equal. Scores are compared
  // through bit_cast, so two NaNs count as equal while +0 and -0 do not. The plain path never
  // hands over stored bytes. When the fast path does, its decoded values stand in for the row,
  // which must then be empty, and the two rows' encodings must match byte for byte.
  ASSERT_EQ(fast.has_value(), plain.has_value())
      << label << ": " << value::fmt_core_error(fast ? plain.error() : fast.error());
  if (!fast) {
    EXPECT_EQ(fast.error(), plain.error()) << label;
    return;
  }
  ASSERT_EQ(fast->size(), plain->size()) << label;
  for (std::size_t i = 0; i < fast->size(); ++i) {
    const ScoredRow& a = (*fast)[i];
    const ScoredRow& b = (*plain)[i];
    EXPECT_EQ(a.row.pk.as_int(), b.row.pk.as_int()) << label << " #" << i;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.score), std::bit_cast<std::uint64_t>(b.score))
        << label << " #" << i;
    ASSERT_FALSE(b.stored) << label;
    const value::PropMap a_values =
        a.stored ? value::decode_prop_map(*a.stored).value() : a.row.values;
    if (a.stored) {
      EXPECT_TRUE(a.row.values.empty()) << label << " #" << i;
    }
    EXPECT_EQ(value::encode_prop_map(a_values).value(),
              value::encode_prop_map(b.row.values).value())
        << label << " #" << i;
  }
}

// Every Int id is at least the smallest int64, so this filter drops no row yet forces the filtered
// path.
const Filter kEveryRow = cmp("id", CompareOp::Ge, I(std::numeric_limits<std::int64_t>::min()));

// Runs vector_search with default options except stored_rows.
Result<std::vector<ScoredRow>> search_in(const kv::KvRead& view, const TableHandle& table,
                                         std::string_view column, const std::vector<float>& query,
                                         std::uint64_t limit, VectorMetric metric,
                                         const Filter* filter, bool stored_rows = false) {
  VectorSearchOptions options;
  options.stored_rows = stored_rows;
  return vector_search(view, table, column, query, limit, metric, filter, options);
}

TEST_P(VectorSearchTest, CandidateRowsRateAsWhenDecodedWhole) {
  SplitMix64 random(5);
  // Dimensions 1 and 300 cover a single component and a long vector.
  for (std::size_t dim : {1, 300}) {
    // Lists mixing Int and Float components, the same vectors as Bytes, a NaN, an all-zero vector,
    // components beyond the f32 range, and rows the index holds no vector of.
    std::vector<PropMap> rows;
    for (std::int64_t id = 1; id <= 40; ++id) {
      std::vector<float> v(dim);
      for (float& c : v) c = static_cast<float>(random.uniform() * 4 - 2);
      if (id == 7) v[0] = std::numeric_limits<float>::quiet_NaN();
      if (id == 9) std::fill(v.begin(), v.end(), 0.0f);
      value::PropList list;
      for (std::size_t d = 0; d < dim; ++d) {
        // Every third component is stored as an Int of v*8, so "vec" and "raw" hold different
        // vectors.
        list.push_back(d % 3 == 1 ? I(static_cast<std::int64_t>(v[d] * 8)) : F(v[d]));
      }
      // Row 11's list replaces every component with one of these extremes, rotating through them;
      // its raw bytes still hold v.
      if (id == 11) {  // components past the f32 range, on both sides of where they round up
        const PropValue extremes[] = {F(1e300), F(-0x1.fffffefp127), F(0x1.ffffffp127),
                                      I(std::numeric_limits<std::int64_t>::min())};
        for (std::size_t d = 0; d < dim; ++d) list[d] = extremes[(d + 1) % 4];
      }
      // Raw holds v as f32 values, low byte first.
      value::Bytes raw;
      for (float c : v) {
        const auto bits = std::bit_cast<std::uint32_t>(c);
        for (int b = 0; b < 4; ++b) raw.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
      }
      rows.push_back(M({{"id", I(id)},
                        {"vec", PropValue::list(std::move(list))},
                        {"raw", PropValue::bytes(std::move(raw))},
                        {"tag", S(id % 2 == 0 ? "caf\xC3\xA9" : "")},
                        {"n", I(id)}}));
    }
    // Row 41's list holds text and its raw holds one byte, so neither column gives a vector; row
    // 42 has no vector column at all.
    rows.push_back(M({{"id", I(41)}, {"vec", L({F(1), S("x")})}, {"raw", PropValue::bytes({1})}}));
    rows.push_back(M({{"id", I(42)}, {"tag", S("no vector")}}));
    // Upsert is needed because the second dimension rewrites the same ids.
    put_ok(std::move(rows), /*upsert=*/true);
    std::vector<float> query(dim);
    for (float& c : query) c = static_cast<float>(random.uniform() * 4 - 2);
    for (VectorMetric metric : kMetrics) {
      for (std::string_view column : {"vec", "raw"}) {
        ASSERT_TRUE(create_index(metric, column).value());
        for (std::uint64_t limit : {1, 7, 100}) {
          const std::string label = std::to_string(dim) + "-d " + std::string(column) + " metric " +
                                    std::to_string(static_cast<int>(metric)) + " limit " +
                                    std::to_string(limit);
          // One snapshot serves both paths, so they read identical data.
          auto snap = snapshot();
          const auto plain = search_in(*snap, docs_, column, query, limit, metric, &kEveryRow);
          for (bool stored_rows : {false, true}) {
            expect_same_answer(
                search_in(*snap, docs_, column, query, limit, metric, nullptr, stored_rows), plain,
                label + (stored_rows ? " stored" : ""));
          }
        }
        ASSERT_TRUE(
            write([&](kv::KvWrite& w) { return drop_vector_index(w, "docs", column); }).value());
      }
    }
  }
}

// Rows damaged under an index that still lists them: the first in candidate order that fails to
// decode fails the search with the error decoding it whole gives; rows that decode are rated as
// decoded. Planted in a write transaction and searched there, and once committed.
TEST_P(VectorSearchTest, DamagedCandidateRowsFailAsWhenDecodedWhole) {
  const auto vectors = clustered_vectors(31, 4, 3, 0.3, 13);
  put_vectors({vectors.begin(), vectors.begin() + 30});
  ASSERT_TRUE(create_index(VectorMetric::Euclidean).value());
  const auto key_of = [](std::int64_t id) { return value::encode_sortable_value(I(id)).value(); };
  // The stored bytes of row 3, a well-formed row to cut short or extend.
  const std::string sound = snapshot()->kv_get(docs_.keyspace, key_of(3)).value().value();
  const std::string entry = std::string(8, '\0').replace(0, 1, "\x01");  // a count of 1
  // Prefixes a key with its length in an eight-byte field, of which only the first byte is set.
  const auto keyed = [](std::string key) {
    std::string out(8, '\0');
    out[0] = static_cast<char>(key.size());
    return out + key;
  };
  const std::string float_tag = std::string("\x03\0\0\0", 4);
  const std::string list_tag = std::string("\x08\0\0\0", 4);
  const std::string str_tag = std::string("\x04\0\0\0", 4);
  std::string one_float = float_tag + std::string(8, '\0');
  std::string count_of_4(8, '\0');
  count_of_4[0] = 4;
  const std::string vec_of_zeros =
      keyed("vec") + list_tag + count_of_4 + one_float + one_float + one_float + one_float;
  // A plant of nullopt deletes the row. An error of nullopt means the search must succeed, an
  // empty string means it must fail with any error, and any other text is the exact Encoding
  // message.
  struct Case {
    std::string name;
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> plants;
    // The text of the search's Encoding error when it fails (empty: whichever row comes first).
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"cut short", {{3, sound.substr(0, sound.size() - 5)}}, "io error: unexpected end of file"},
      {"bad text",
       {{5,
         entry + keyed("tag") + str_tag + std::string("\x01", 1) + std::string(7, '\0') + "\xFF"}},
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"two faults",
       {{3, sound.substr(0, 20)}, {4, entry + keyed("vec") + std::string("\x0B\0\0\0", 4)}},
       ""},
      {"out of order, repeated",
       {{6, std::string("\x02", 1) + std::string(7, '\0') + vec_of_zeros + vec_of_zeros}},
       std::nullopt},
      {"trailing bytes", {{8, sound + "junk"}}, std::nullopt},
      {"no vector",
       {{10, entry + keyed("vec") + list_tag + std::string("\x01", 1) + std::string(7, '\0') +
                 str_tag + std::string(8, '\0')}},
       std::nullopt},
      {"gone", {{12, std::nullopt}}, std::nullopt},
  };
  const std::vector<float>& query = vectors[30];
  for (const Case& c : cases) {
    // Plants go into an open transaction, and the searches read through that same transaction, so
    // they see the damage.
    auto txn = begin();
    for (const auto& [id, bytes] : c.plants) {
      if (bytes) {
        ASSERT_TRUE(txn->kv_put(docs_.keyspace, key_of(id), *bytes).has_value());
      } else {
        ASSERT_TRUE(txn->kv_delete(docs_.keyspace, key_of(id)).has_value());
      }
    }
    // Limits of 1 and 30, each with and without stored-row handoff.
    for (auto [limit, stored_rows] :
         {std::pair<std::uint64_t, bool>{1, false}, {30, false}, {1, true}, {30, true}}) {
      auto fast = search_in(*txn, docs_, "vec", query, limit, VectorMetric::Euclidean, nullptr,
                            stored_rows);
      expect_same_answer(
          fast, search_in(*txn, docs_, "vec", query, limit, VectorMetric::Euclidean, &kEveryRow),
          c.name);
      if (c.error) {
        ASSERT_FALSE(fast.has_value()) << c.name;
        if (!c.error->empty()) {
          EXPECT_EQ(fast.error(), CoreError::encoding(*c.error)) << c.name;
        }
      } else {
        ASSERT_TRUE(fast.has_value()) << c.name << value::fmt_core_error(fast.error());
      }
    }
    // Only the last case's transaction, which deletes row 12, is committed; a fresh snapshot is
    // then searched.
    if (&c == &cases.back()) {
      ASSERT_TRUE(txn->kv_commit().has_value());
      auto snap = snapshot();
      expect_same_answer(
          search_in(*snap, docs_, "vec", query, 30, VectorMetric::Euclidean, nullptr),
          search_in(*snap, docs_, "vec", query, 30, VectorMetric::Euclidean, &kEveryRow),
          "committed");
    }
  }
}

// Sorting is descending by rank key under a total order: +NaN first, then +0 before -0, then -NaN
// last. Ties on rank key fall back to a sequence number for VectorHit and to key bytes for
// IndexedVectorHit.
TEST(VectorHitOrder, TotalOrderOfRankKeysThenTieBreak) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double keys[] = {1.0, -nan, 2.0, nan, -kInf, 1.0, -0.0, 0.0};
  std::vector<VectorHit> hits;
  std::vector<IndexedVectorHit> indexed;
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    // The fourth field is 10-i, so row 5 gets 5 and row 0 gets 10, and row 5 sorts first when the
    // two tie at 1.0.
    hits.push_back(VectorHit{Row{I(static_cast<std::int64_t>(i)), {}}, keys[i], 10 - i, 0.0});
    // Key bytes descending with i, and the two equal rank keys on a key and its prefix.
    const std::string pk = i == 5 ? std::string("k") : "k" + std::string(8 - i, 'z');
    indexed.push_back(IndexedVectorHit{pk, keys[i], Row{I(static_cast<std::int64_t>(i)), {}}, 0.0});
  }
  sort_vector_hits(hits);
  sort_indexed_vector_hits(indexed);
  std::vector<std::int64_t> order, indexed_order;
  for (const auto& h : hits) order.push_back(h.row.pk.as_int());
  for (const auto& h : indexed) indexed_order.push_back(h.row.pk.as_int());
  // +NaN, 2, 1 twice (seq 5 before seq 10; the prefix key before the longer key), +0, -0, -inf,
  // -NaN.
  EXPECT_EQ(order, (std::vector<std::int64_t>{3, 2, 5, 0, 7, 6, 4, 1}));
  EXPECT_EQ(indexed_order, (std::vector<std::int64_t>{3, 2, 5, 0, 7, 6, 4, 1}));
}

// Runs every VectorSearchTest once per store from store_factories, named by factory_name.
INSTANTIATE_TEST_SUITE_P(Stores, VectorSearchTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::relational::testing
