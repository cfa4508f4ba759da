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

#include <cstdint>
#include <optional>
#include <vector>

#include "value/prop_codec.h"
#include "value/prop_value.h"

namespace vekdb::relational {

std::optional<std::vector<float>> vector_from_value(const value::PropValue& value);

// vector_from_value of the value a stored entry holds, read from its stored bytes (an entry that
// value::is_flat_prop_map_with_vectors found), into `out`: false, with `out` unspecified, where
// vector_from_value gives none. `out` keeps its room from call to call.
bool vector_from_stored(const value::FlatPropMapReader::Entry& entry, std::vector<float>& out);

// The f32 nearest to `v`, ties to even, with infinity (of v's sign) past the largest f32. Spelled
// out because the language leaves a conversion of an out-of-range double undefined.
float narrow_to_f32(double v);

}  // namespace vekdb::relational
