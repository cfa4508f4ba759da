#include "relational/search/vector_metric.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "value/text_format.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;

namespace {

std::size_t common_length(std::span<const float> a, std::span<const float> b) {
  return a.size() < b.size() ? a.size() : b.size();
}

// A NaN distance (a NaN or, under Dot and Euclidean, an infinite component) as +infinity: the
// farthest there is, whatever its sign bit, in every comparison the graph makes.
float nan_as_farthest(float distance) {
  return distance != distance ? std::numeric_limits<float>::infinity() : distance;
}

}  // namespace

Result<VectorMetric> vector_metric_from_u8(std::uint8_t byte) {
  switch (byte) {
    case 0:
      return VectorMetric::Cosine;
    case 1:
      return VectorMetric::Dot;
    case 2:
      return VectorMetric::Euclidean;
    default:
      return fail(CoreError::corruption(value::fmt("unknown vector index metric {}", byte)));
  }
}

std::optional<std::vector<float>> normalize_vector(VectorMetric metric, std::vector<float> vector) {
  if (metric != VectorMetric::Cosine) return vector;
  float sum = -0.0f;
  for (float c : vector) sum += c * c;
  const float norm = std::sqrt(sum);
  if (sum == 0.0f || !std::isfinite(norm)) return std::nullopt;
  for (float& c : vector) c /= norm;
  return vector;
}

// Each sum is one chain of additions in component order: reassociating it (as a vectorised
// reduction would) changes the low bits, and graph order depends on them.
float vector_distance(VectorMetric metric, std::span<const float> a, std::span<const float> b) {
  const std::size_t n = common_length(a, b);
  float sum = -0.0f;
  switch (metric) {
    case VectorMetric::Cosine:
      for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
      return nan_as_farthest(1.0f - sum);
    case VectorMetric::Dot:
      for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
      return nan_as_farthest(-sum);
    case VectorMetric::Euclidean:
      for (std::size_t i = 0; i < n; ++i) {
        const float d = a[i] - b[i];
        sum += d * d;
      }
      return nan_as_farthest(sum);
  }
  return nan_as_farthest(sum);
}

namespace {

// Four distances from `a` over the same n components, each accumulated exactly as
// vector_distance does, in four independent chains.
void four_distances(VectorMetric metric, const float* a, const float* const* b, std::size_t n,
                    float* out) {
  float s0 = -0.0f, s1 = -0.0f, s2 = -0.0f, s3 = -0.0f;
  std::size_t start = 0;
#if defined(__SSE2__)
  // The four chains side by side in the lanes of one register, four components at a time: each
  // lane still adds its own terms one by one in component order, so every sum keeps its bits.
  __m128 sums = _mm_set1_ps(-0.0f);
  for (; start + 4 <= n; start += 4) {
    __m128 c0 = _mm_loadu_ps(b[0] + start), c1 = _mm_loadu_ps(b[1] + start);
    __m128 c2 = _mm_loadu_ps(b[2] + start), c3 = _mm_loadu_ps(b[3] + start);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);  // c0: component `start` of the four, and so on
    const __m128 components[4] = {c0, c1, c2, c3};
    for (int k = 0; k < 4; ++k) {
      const __m128 q = _mm_set1_ps(a[start + k]);
      if (metric == VectorMetric::Euclidean) {
        const __m128 d = _mm_sub_ps(q, components[k]);
        sums = _mm_add_ps(sums, _mm_mul_ps(d, d));
      } else {
        sums = _mm_add_ps(sums, _mm_mul_ps(q, components[k]));
      }
    }
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, sums);
  s0 = lanes[0], s1 = lanes[1], s2 = lanes[2], s3 = lanes[3];
#endif
  if (metric == VectorMetric::Euclidean) {
    for (std::size_t i = start; i < n; ++i) {
      const float d0 = a[i] - b[0][i], d1 = a[i] - b[1][i];
      const float d2 = a[i] - b[2][i], d3 = a[i] - b[3][i];
      s0 += d0 * d0;
      s1 += d1 * d1;
      s2 += d2 * d2;
      s3 += d3 * d3;
    }
    out[0] = nan_as_farthest(s0), out[1] = nan_as_farthest(s1);
    out[2] = nan_as_farthest(s2), out[3] = nan_as_farthest(s3);
    return;
  }
  for (std::size_t i = start; i < n; ++i) {
    s0 += a[i] * b[0][i];
    s1 += a[i] * b[1][i];
    s2 += a[i] * b[2][i];
    s3 += a[i] * b[3][i];
  }
  if (metric == VectorMetric::Cosine) {
    out[0] = 1.0f - s0, out[1] = 1.0f - s1, out[2] = 1.0f - s2, out[3] = 1.0f - s3;
  } else {
    out[0] = -s0, out[1] = -s1, out[2] = -s2, out[3] = -s3;
  }
  for (int k = 0; k < 4; ++k) out[k] = nan_as_farthest(out[k]);
}

}  // namespace

void vector_distances(VectorMetric metric, std::span<const float> a,
                      std::span<const std::span<const float>> others, float* out) {
  std::size_t i = 0;
  for (; i + 4 <= others.size(); i += 4) {
    const std::size_t n = common_length(a, others[i]);
    if (common_length(a, others[i + 1]) == n && common_length(a, others[i + 2]) == n &&
        common_length(a, others[i + 3]) == n) {
      const float* b[4] = {others[i].data(), others[i + 1].data(), others[i + 2].data(),
                           others[i + 3].data()};
      four_distances(metric, a.data(), b, n, out + i);
    } else {
      for (std::size_t j = i; j < i + 4; ++j) out[j] = vector_distance(metric, a, others[j]);
    }
  }
  for (; i < others.size(); ++i) out[i] = vector_distance(metric, a, others[i]);
}

std::optional<VectorScore> exact_vector_score(VectorMetric metric, std::span<const float> candidate,
                                              std::span<const float> query, double query_norm) {
  return exact_vector_score_of(
      metric, candidate.size(), [candidate](std::size_t i) { return candidate[i]; }, query,
      query_norm);
}

}  // namespace vekdb::relational
