// A (node id, distance) pair of the graph algorithms and the one order they all share.
//
// Candidate order: distance ascending in the IEEE total order of f32 (negative values before
// positive ones, -0.0 before +0.0, a NaN by its sign bit beyond the infinity of that sign), and on
// equal distance bits the smaller id first. It is total, so sorting and both heaps of the layer
// search agree on it exactly; plain comparisons of distances (the stop and admission tests) are a
// different thing and say so where they are made. The graph's distances are never NaN
// (vector_distance gives +infinity instead), so the two agree there but on -0.0 and +0.0, which a
// plain comparison takes for equal.
#pragma once

#include <bit>
#include <cstdint>

namespace vekdb::relational {

struct HnswCandidate {
  std::uint64_t id = 0;
  float distance = 0.0f;  // vector_distance to the operation's base vector; smaller is nearer
  friend bool operator==(const HnswCandidate&, const HnswCandidate&) = default;
};

// An unsigned key whose order is the IEEE total order of the f32 it was made from.
inline std::uint32_t distance_order_key(float distance) {
  const auto bits = std::bit_cast<std::uint32_t>(distance);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Whether `a` comes strictly before `b` in candidate order.
inline bool candidate_before(const HnswCandidate& a, const HnswCandidate& b) {
  const std::uint32_t ka = distance_order_key(a.distance);
  const std::uint32_t kb = distance_order_key(b.distance);
  return ka != kb ? ka < kb : a.id < b.id;
}

}  // namespace vekdb::relational
