// Vector values, normalisation, graph distances, exact scores and levels.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "relational/search/hnsw_level.h"
#include "relational/search/vector_metric.h"
#include "relational/search/vector_value.h"
#include "value/core_error.h"
#include "value/sortable_key.h"
#include "value/value_test_util.h"

namespace vekdb::relational {
namespace {

using namespace value::testing;
using value::CoreError;
using value::PropValue;
using Vec = std::vector<float>;

constexpr float kInf = std::numeric_limits<float>::infinity();

// Stored metric bytes 0, 1 and 2 map to Cosine, Dot and Euclidean; any other byte is reported as
// corruption, with the byte in the message.
TEST(VectorMetricTest, StoredBytes) {
  EXPECT_EQ(vector_metric_from_u8(0), VectorMetric::Cosine);
  EXPECT_EQ(vector_metric_from_u8(1), VectorMetric::Dot);
  EXPECT_EQ(vector_metric_from_u8(2), VectorMetric::Euclidean);
  EXPECT_EQ(vector_metric_from_u8(7).error(),
            CoreError::corruption("unknown vector index metric 7"));
}

// Builds a Bytes value from literal bytes; the cases below read each four bytes as one f32 in
// little-endian order, so {0x00, 0x00, 0x80, 0x3F} is 1.0f.
PropValue bytes_of(std::initializer_list<std::uint8_t> b) {
  return PropValue::bytes(value::Bytes(b));
}

// A Bytes value is a vector only when its length is a multiple of four, so six bytes fail. A list
// is one only when every element is an Int or a Float, so a single Null or text element rejects
// it. Scalars, text, maps and null are never vectors. Narrowing to f32 rounds ties to even:
// 16777217 lies halfway between 16777216 and 16777218 and goes to 16777216, while 16777219 goes to
// 16777220. Likewise 1+2^-24 goes to 1.0 and 1+3*2^-24 goes to 1+2^-22.
TEST(VectorValueTest, WhichValuesAreVectors) {
  struct Case {
    const char* name;
    PropValue value;
    std::optional<Vec> expected;
  };
  // 0x1.ffffffp127 sits exactly halfway between the f32 maximum and 2^128, so it ties to infinity;
  // 0x1.fffffefp127 falls just below that point and rounds down to the maximum.
  const Case cases[] = {
      {"four bytes", bytes_of({0x00, 0x00, 0x80, 0x3F}), Vec{1.0f}},
      {"no bytes", bytes_of({}), Vec{}},
      {"six bytes", bytes_of({0, 0, 0x80, 0x3F, 0, 0}), std::nullopt},
      {"ints and floats", L({I(1), F(2.5)}), Vec{1.0f, 2.5f}},
      {"empty list", L({}), Vec{}},
      {"list with null", L({I(1), Null()}), std::nullopt},
      {"list with text", L({F(1), S("x")}), std::nullopt},
      {"int past 2^24 ties to even", L({I((1 << 24) + 1), I((1 << 24) + 3)}),
       Vec{16777216.0f, 16777220.0f}},
      {"float tie to even", L({F(1.0 + 0x1p-24), F(1.0 + 3 * 0x1p-24)}),
       Vec{1.0f, 1.0f + 0x1p-22f}},
      {"float past the f32 range", L({F(1e300), F(-1e300), F(0x1.ffffffp127), F(0x1.fffffefp127)}),
       Vec{kInf, -kInf, kInf, std::numeric_limits<float>::max()}},
      {"int", I(1), std::nullopt},
      {"float", F(1), std::nullopt},
      {"text", S("1"), std::nullopt},
      {"map", MV({{"a", I(1)}}), std::nullopt},
      {"null", Null(), std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the failing case in the assertion output, since all cases share one loop.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vector_from_value(c.value), c.expected);
  }
}

// A Float NaN narrowed to f32 keeps its sign bit, so a negative NaN stays negative.
TEST(VectorValueTest, NaNSurvivesWithItsSign) {
  const double negative_nan = -std::numeric_limits<double>::quiet_NaN();
  auto v = vector_from_value(L({F(std::numeric_limits<double>::quiet_NaN()), F(negative_nan)}));
  ASSERT_TRUE(v);
  EXPECT_TRUE(std::isnan((*v)[0]) && !std::signbit((*v)[0]));
  EXPECT_TRUE(std::isnan((*v)[1]) && std::signbit((*v)[1]));
  // Every bit pattern of a Bytes component is kept, a signalling NaN included.
  auto raw = vector_from_value(bytes_of({0x01, 0x00, 0x80, 0xFF}));
  ASSERT_TRUE(raw);
  // The payload is compared through bit_cast because EXPECT_EQ on floats would never find a NaN
  // equal to itself.
  EXPECT_EQ(std::bit_cast<std::uint32_t>((*raw)[0]), 0xFF800001u);
}

// Cosine scales to unit length: {3, 4} has norm 5, which gives {0.6, 0.8}. A zero, empty or
// infinite norm gives nullopt. Dot and Euclidean return the input unchanged, zeros included.
TEST(VectorMetricTest, Normalize) {
  EXPECT_EQ(normalize_vector(VectorMetric::Cosine, {3, 4}), (Vec{0.6f, 0.8f}));
  EXPECT_EQ(normalize_vector(VectorMetric::Cosine, {0, 0}), std::nullopt);
  EXPECT_EQ(normalize_vector(VectorMetric::Cosine, {}), std::nullopt);
  EXPECT_EQ(normalize_vector(VectorMetric::Cosine, {kInf, 1}), std::nullopt);
  // Squares that overflow f32 give an infinite norm.
  EXPECT_EQ(normalize_vector(VectorMetric::Cosine, {1e20f, 1e20f}), std::nullopt);
  EXPECT_EQ(normalize_vector(VectorMetric::Dot, {0, 0}), (Vec{0, 0}));
  EXPECT_EQ(normalize_vector(VectorMetric::Euclidean, {3, 4}), (Vec{3, 4}));
}

// Only the shorter length is compared, so {1,2,3} against {1,2} gives 0. Euclidean returns the
// squared distance, 3*3+4*4 = 25 rather than 5. Dot returns the negated product, -(1*3+2*4) = -11.
// Cosine returns 1 minus the product.
TEST(VectorMetricTest, DistanceOverTheCommonLength) {
  const Vec a{1, 2, 3};
  const Vec b{1, 2};
  EXPECT_EQ(vector_distance(VectorMetric::Euclidean, a, b), 0.0f);
  EXPECT_EQ(vector_distance(VectorMetric::Euclidean, Vec{0, 0}, Vec{3, 4}), 25.0f);
  EXPECT_EQ(vector_distance(VectorMetric::Dot, Vec{1, 2}, Vec{3, 4}), -11.0f);
  EXPECT_EQ(vector_distance(VectorMetric::Cosine, Vec{0.6f, 0.8f}, Vec{0.6f, 0.8f}),
            1.0f - (0.6f * 0.6f + 0.8f * 0.8f));
  // Empty sides: the sums stay at -0.
  EXPECT_EQ(vector_distance(VectorMetric::Cosine, Vec{}, a), 1.0f);
  // Euclidean keeps the -0 sum as it is, while Dot negates it to +0 and Cosine computes 1-(-0) =
  // 1.
  EXPECT_TRUE(std::signbit(vector_distance(VectorMetric::Euclidean, Vec{}, a)));
  const float dot_empty = vector_distance(VectorMetric::Dot, a, Vec{});
  EXPECT_EQ(dot_empty, 0.0f);
  EXPECT_FALSE(std::signbit(dot_empty));
}

// In f32 the spacing between floats near 1e8 is 8, so 1e8+1 stays 1e8.
TEST(VectorMetricTest, DistanceSumsInComponentOrder) {
  // In order, 1e8 + 1 - 1e8 loses the 1; any reassociation would keep it.
  const Vec a{1e8f, 1.0f, -1e8f};
  const Vec ones{1.0f, 1.0f, 1.0f};
  // 1e8+1 = 1e8, and subtracting 1e8 gives 0, negated to -0.
  EXPECT_EQ(vector_distance(VectorMetric::Dot, a, ones), -0.0f);
  EXPECT_EQ(vector_distance(VectorMetric::Dot, Vec{1.0f, 1e8f, -1e8f}, ones), -0.0f);
  // 1e8-1e8 = 0, and adding 1 gives 1, so the distance is -1.
  EXPECT_EQ(vector_distance(VectorMetric::Dot, Vec{1e8f, -1e8f, 1.0f}, ones), -1.0f);
}

// In {kInf, -kInf}, the Dot sum inf + -inf is NaN and becomes +infinity. Euclidean squares both
// differences to +inf, and their sum is already +infinity.
TEST(VectorMetricTest, ANanDistanceIsTheFarthest) {
  // A NaN component of either sign, or infinities that cancel, would make a NaN distance: it is
  // +infinity instead, one by one and in a batch (as Euclidean gives for the infinities anyway).
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Vec> others = {
      {-nan, 0, 0, 0}, {1, nan, 1, 1}, {kInf, -kInf, 0, 0}, {-nan, -nan, -nan, -nan}};
  const Vec a{1, 1, 1, 1};
  for (VectorMetric metric : {VectorMetric::Cosine, VectorMetric::Dot, VectorMetric::Euclidean}) {
    // One span per candidate; the batch writes one distance per span into `batched`.
    std::vector<std::span<const float>> spans(others.begin(), others.end());
    float batched[4];
    vector_distances(metric, a, spans, batched);
    for (std::size_t i = 0; i < others.size(); ++i) {
      EXPECT_EQ(vector_distance(metric, a, others[i]), kInf) << static_cast<int>(metric) << i;
      EXPECT_EQ(batched[i], kInf) << static_cast<int>(metric) << i;
    }
  }
}

// Batch results must match the one-by-one results bit for bit. Counts 4, 8 and 10 cover whole
// groups of four and a remainder of two.
TEST(VectorMetricTest, BatchedDistancesMatchOneByOne) {
  // Lengths that differ inside a batch of four, values whose sums round, NaN and infinity.
  const std::vector<Vec> others = {
      {0.1f, 0.2f, 0.3f, 0.4f, 0.5f},
      {1e8f, 1, -1e8f, 3, 0.7f},
      {-0.3f, 0.9f, 1.7f, -2.2f, 1e-3f},
      {0.25f, -0.5f},
      {3.3f, 2.2f, 1.1f, 0, -1.1f},
      {std::nanf(""), 1, 2, 3, 4},
      {kInf, 1, 2, 3, 4},
      {0.5f, 0.25f, 0.125f, 1, 2},
      {},
      {7, 8, 9, 10, 11},
  };
  const Vec a{0.3f, -1.7f, 2.9f, 1e-4f, 5.5f};
  for (VectorMetric metric : {VectorMetric::Cosine, VectorMetric::Dot, VectorMetric::Euclidean}) {
    for (std::size_t count : {4u, 8u, 10u}) {
      std::vector<std::span<const float>> spans(others.begin(), others.begin() + count);
      std::vector<float> batched(count);
      vector_distances(metric, a, spans, batched.data());
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(batched[i]),
                  std::bit_cast<std::uint32_t>(vector_distance(metric, a, others[i])))
            << static_cast<int>(metric) << " " << i;
      }
    }
  }
}

// Batches of equal lengths go four chains at a time, in blocks of components and a tail: every
// length around the block size, with values whose sums round and subnormal terms.
TEST(VectorMetricTest, BatchedDistancesOfEveryLengthMatchOneByOne) {
  // A linear congruential generator with a fixed seed, so each run sees the same values. When
  // (bits>>8)%7 is 0 the magnitude is 1e-39, below the smallest normal f32, which makes its
  // products subnormal. Otherwise the magnitude is 1 plus up to 4095. Dividing by 3 or 7 leaves
  // fractions that round when summed.
  std::uint32_t bits = 12345;
  const auto next = [&bits] {
    bits = bits * 1664525u + 1013904223u;
    const float magnitude = (bits >> 8) % 7 == 0 ? 1e-39f : 1.0f + static_cast<float>(bits >> 20);
    return (bits & 1) != 0 ? -magnitude / 3.0f : magnitude / 7.0f;
  };
  // Lengths from 0 to 9 plus 37 and 64 cover empty, short, exact-multiple and tail-bearing
  // vectors.
  for (std::size_t length : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 37u, 64u}) {
    Vec a(length);
    for (float& c : a) c = next();
    std::vector<Vec> others(8, Vec(length));
    for (Vec& v : others) {
      for (float& c : v) c = next();
    }
    const std::vector<std::span<const float>> spans(others.begin(), others.end());
    for (VectorMetric metric : {VectorMetric::Cosine, VectorMetric::Dot, VectorMetric::Euclidean}) {
      std::vector<float> batched(others.size());
      vector_distances(metric, a, spans, batched.data());
      for (std::size_t i = 0; i < others.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(batched[i]),
                  std::bit_cast<std::uint32_t>(vector_distance(metric, a, others[i])))
            << static_cast<int>(metric) << " length " << length << " #" << i;
      }
    }
  }
}

// The first vector is the candidate and the fourth argument is 5, the norm of the query {3, 4}.
// Euclidean scores the true distance, sqrt(25) = 5, with a rank key of -5 so that nearer rows rank
// higher. Dot scores the product itself, 11.
TEST(VectorMetricTest, ExactScores) {
  auto euclid = exact_vector_score(VectorMetric::Euclidean, Vec{0, 0}, Vec{3, 4}, 5.0);
  ASSERT_TRUE(euclid);
  EXPECT_EQ(euclid->score, 5.0);
  EXPECT_EQ(euclid->rank_key, -5.0);
  auto dot = exact_vector_score(VectorMetric::Dot, Vec{1, 2}, Vec{3, 4}, 5.0);
  ASSERT_TRUE(dot);
  EXPECT_EQ(dot->score, 11.0);
  EXPECT_EQ(dot->rank_key, 11.0);
  // Cosine divides by both norms itself; the candidate's norm covers all its components.
  auto cosine = exact_vector_score(VectorMetric::Cosine, Vec{3, 4, 12}, Vec{3, 4}, 5.0);
  ASSERT_TRUE(cosine);
  // The candidate {3,4,12} has norm sqrt(9+16+144) = 13 even though only two components are
  // multiplied: 3*3+4*4 = 25, divided by 5*13.
  EXPECT_DOUBLE_EQ(cosine->score, 25.0 / (5.0 * 13.0));
  EXPECT_EQ(cosine->rank_key, cosine->score);
  EXPECT_FALSE(exact_vector_score(VectorMetric::Cosine, Vec{0, 0}, Vec{3, 4}, 5.0));
  EXPECT_FALSE(exact_vector_score(VectorMetric::Cosine, Vec{}, Vec{3, 4}, 5.0));
  EXPECT_FALSE(exact_vector_score(VectorMetric::Cosine, Vec{1, 0}, Vec{0, 0}, 0.0));
  // In f64: f32 sums would round these products away.
  auto wide = exact_vector_score(VectorMetric::Dot, Vec{16777217.0f, 1.0f}, Vec{1.0f, 1.0f}, 0);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->score, 16777217.0);
}

// The level depends only on the encoded key bytes and m. An empty key gets level 0, and for these
// keys a larger m never gives a higher level: key 1 gets 1 at m=2 but 0 at m=16.
TEST(HnswLevelTest, LevelsFromKeyBytes) {
  const std::string int1 = *value::encode_sortable_value(I(1));
  const std::string int3 = *value::encode_sortable_value(I(3));
  const std::string a = *value::encode_sortable_value(S("a"));
  EXPECT_EQ(hnsw_level_for_key("", 16), 0);
  EXPECT_EQ(hnsw_level_for_key(int1, 2), 1);
  EXPECT_EQ(hnsw_level_for_key(int1, 16), 0);
  EXPECT_EQ(hnsw_level_for_key(int3, 2), 2);
  EXPECT_EQ(hnsw_level_for_key(a, 2), 5);
  EXPECT_EQ(hnsw_level_for_key(a, 16), 1);
}

TEST(HnswLevelTest, DegenerateMSaturates) {
  // ln(1) = 0 makes the ratio infinite (or NaN); ln(0) = -inf makes it -0 (or NaN).
  for (int i = 0; i < 50; ++i) {
    const std::string key = *value::encode_sortable_value(I(i));
    // Every one of the 50 keys must saturate, not just one: m=1 always gives kHnswMaxLevel, m=0
    // always gives 0, and m=2 never exceeds the cap.
    EXPECT_EQ(hnsw_level_for_key(key, 1), kHnswMaxLevel) << i;
    EXPECT_EQ(hnsw_level_for_key(key, 0), 0) << i;
    EXPECT_LE(hnsw_level_for_key(key, 2), kHnswMaxLevel) << i;
  }
}

}  // namespace
}  // namespace vekdb::relational
