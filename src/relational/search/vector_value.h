// Which column values are vectors, and the f32 components they give.
//
//   Bytes  every 4-byte group, in order, is the little-endian bit pattern of one f32 (any pattern,
//          NaN included); a length that is not a multiple of 4 is no vector
//   List   every element Int or Float, each rounded to the nearest f32 (ties to even; a Float
//          beyond the f32 range becomes an infinity of its sign, NaN stays NaN); any other
//          element, Null included, makes the list no vector
//   other  no vector
//
// An empty Bytes or List value is the empty vector; callers decide what an empty vector means.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "relational/search/vector_metric.h"
#include "value/prop_codec.h"
#include "value/prop_value.h"

namespace vekdb::relational {

std::optional<std::vector<float>> vector_from_value(const value::PropValue& value);

// exact_vector_score of vector_from_value of the value a stored entry holds (an entry that
// value::is_flat_prop_map_with_vectors found), each component read from the stored bytes: false
// where vector_from_value gives none, else `score` holds what exact_vector_score gives.
bool stored_vector_score(const value::FlatPropMapReader::Entry& entry, VectorMetric metric,
                         std::span<const float> query, double query_norm,
                         std::optional<VectorScore>& score);

// narrow_to_f32 of a NaN or of a value beyond the largest f32.
float narrow_outside_f32(double v);

// The f32 nearest to `v`, ties to even, with infinity (of v's sign) past the largest f32. Spelled
// out because the language leaves a conversion of an out-of-range double undefined; inline, since
// every component of a vector stored as a List takes one.
inline float narrow_to_f32(double v) {
  // In range (which no NaN is) the conversion is defined and rounds to nearest, ties to even.
  if (std::fabs(v) <= std::numeric_limits<float>::max()) [[likely]]
    return static_cast<float>(v);
  return narrow_outside_f32(v);
}

}  // namespace vekdb::relational
