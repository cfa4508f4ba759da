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

// A NaN distance (a NaN component, or infinities that cancel: inf - inf, inf x 0, or infinite
// products of both signs) becomes +infinity: the farthest there is, whatever its sign bit, in every
// comparison the graph makes. Every other distance keeps its bits.
constexpr float kFarthest = std::numeric_limits<float>::infinity();
float nan_as_farthest(float distance) { return distance < kFarthest ? distance : kFarthest; }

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

// Four distances from `a` over the same n components, each exactly as vector_distance makes it.
void four_distances(VectorMetric metric, const float* a, const float* const* b, std::size_t n,
                    float* out) {
#if defined(__SSE2__)
  // The four chains side by side in the lanes of one register, four components at a time, then
  // one by one: each lane still adds its own terms one by one in component order, so every sum
  // keeps its bits.
  __m128 sums = _mm_set1_ps(-0.0f);
  const auto add_terms = [&sums, metric](__m128 q, __m128 components) {
    if (metric == VectorMetric::Euclidean) {
      const __m128 d = _mm_sub_ps(q, components);
      sums = _mm_add_ps(sums, _mm_mul_ps(d, d));
    } else {
      sums = _mm_add_ps(sums, _mm_mul_ps(q, components));
    }
  };
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 c0 = _mm_loadu_ps(b[0] + i), c1 = _mm_loadu_ps(b[1] + i);
    __m128 c2 = _mm_loadu_ps(b[2] + i), c3 = _mm_loadu_ps(b[3] + i);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);  // c0: component i of the four, and so on
    add_terms(_mm_set1_ps(a[i]), c0);
    add_terms(_mm_set1_ps(a[i + 1]), c1);
    add_terms(_mm_set1_ps(a[i + 2]), c2);
    add_terms(_mm_set1_ps(a[i + 3]), c3);
  }
  for (; i < n; ++i) add_terms(_mm_set1_ps(a[i]), _mm_set_ps(b[3][i], b[2][i], b[1][i], b[0][i]));
  // 1 - sum, -sum or the sum, then a NaN as +infinity: minps keeps its second operand when
  // either is NaN, as nan_as_farthest does.
  __m128 distances = sums;
  if (metric == VectorMetric::Cosine) {
    distances = _mm_sub_ps(_mm_set1_ps(1.0f), sums);
  } else if (metric == VectorMetric::Dot) {
    distances = _mm_xor_ps(sums, _mm_set1_ps(-0.0f));
  }
  _mm_storeu_ps(out, _mm_min_ps(distances, _mm_set1_ps(kFarthest)));
#else
  const std::span<const float> base(a, n);
  for (int k = 0; k < 4; ++k) out[k] = vector_distance(metric, base, std::span(b[k], n));
#endif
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
