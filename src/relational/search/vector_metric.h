// Vectors and the three metrics of vector indexes and vector search.
//
// A vector is a sequence of f32 components in order; it may be empty, and NaN or infinite
// components are kept as they are. The functions here are pure: no store access, no allocation
// beyond a returned vector, no failure except the decoding of a stored metric byte.
//
// Two kinds of number come out of them, on purpose:
// - vector_distance: f32, "smaller is nearer" under every metric. It orders candidates inside the
//   graph, so it must repeat bit for bit on every build: sums run in component order from -0.0
//   and this code is compiled without floating-point contraction (no fused multiply-add). It is
//   never NaN: a NaN distance is +infinity, the farthest, whatever its sign bit, so that a row
//   with a NaN component lies beyond every other row from every vector and no comparison of the
//   graph (which a NaN would fail both ways) can close off the rows behind it.
// - exact_vector_score: f64, the score reported to callers and the key exact results rank by.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "value/core_error.h"

namespace vekdb::relational {

using value::Result;

// The stored byte of each metric is fixed: it is the first byte of every index's metadata.
enum class VectorMetric : std::uint8_t { Cosine = 0, Dot = 1, Euclidean = 2 };

struct VectorScore {
  double score;     // cosine similarity, dot product or Euclidean distance
  double rank_key;  // higher ranks first: the similarity, the product, or the negated distance
};

// The metric of a stored byte; Corruption "unknown vector index metric {}" for any byte but 0..2.
Result<VectorMetric> vector_metric_from_u8(std::uint8_t byte);

// Under Cosine: the vector divided by its f32 Euclidean norm, or none when the sum of squares is
// zero (the empty vector included) or the norm is not finite. Under Dot and Euclidean: the vector
// unchanged.
std::optional<std::vector<float>> normalize_vector(VectorMetric metric, std::vector<float> vector);

// Over the first min(|a|, |b|) components, in f32: Cosine 1 - a.b (the graph keeps cosine vectors
// at unit length), Dot -a.b, Euclidean the squared distance (no square root); +infinity where
// that is NaN.
float vector_distance(VectorMetric metric, std::span<const float> a, std::span<const float> b);

// out[i] = vector_distance(metric, a, others[i]) for every i, bit for bit. Several distances are
// summed side by side, each its own chain in component order, so the processor overlaps them.
void vector_distances(VectorMetric metric, std::span<const float> a,
                      std::span<const std::span<const float>> others, float* out);

// The exact score of `candidate` against `query`, in f64 over the first min(|candidate|, |query|)
// components. `query_norm` is the caller's f64 Euclidean norm of the query, used by Cosine only.
// None under Cosine for an empty candidate, or when either norm is zero (or NaN).
std::optional<VectorScore> exact_vector_score(VectorMetric metric, std::span<const float> candidate,
                                              std::span<const float> query, double query_norm);

// exact_vector_score of the candidate of `size` components whose i-th is component(i), each asked
// for once: for a caller whose components are read from where they lie rather than from f32s in
// memory. The same sums in the same order, so the same bits.
template <class Component>
std::optional<VectorScore> exact_vector_score_of(VectorMetric metric, std::size_t size,
                                                 const Component& component,
                                                 std::span<const float> query, double query_norm) {
  const std::size_t n = size < query.size() ? size : query.size();
  if (metric == VectorMetric::Euclidean) {
    double sum = -0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = static_cast<double>(component(i)) - static_cast<double>(query[i]);
      sum += d * d;
    }
    const double distance = std::sqrt(sum);
    return VectorScore{distance, -distance};
  }
  double dot = -0.0;
  if (metric == VectorMetric::Dot) {
    for (std::size_t i = 0; i < n; ++i) {
      dot += static_cast<double>(component(i)) * static_cast<double>(query[i]);
    }
    return VectorScore{dot, dot};
  }
  if (size == 0) return std::nullopt;
  // The product and the squares are two sums, each still taken in component order.
  double squares = -0.0;
  for (std::size_t i = 0; i < size; ++i) {
    const double c = static_cast<double>(component(i));
    if (i < n) dot += c * static_cast<double>(query[i]);
    squares += c * c;
  }
  // A NaN norm passes both tests on purpose: its score is NaN and ranks by its sign bit.
  if (query_norm == 0.0 || squares == 0.0) return std::nullopt;
  const double similarity = dot / (query_norm * std::sqrt(squares));
  return VectorScore{similarity, similarity};
}

}  // namespace vekdb::relational
