// The debug text of values, the form in which values appear inside messages:
// Null, Bool(true), Int(-3), Float(1.5e-7), Str("a\"b"), Bytes([1, 2]), Timestamp(0),
// Uuid([0, 17, ...]), List([Int(1), Null]), Map({"k": Int(1)}).
#pragma once

#include <string>
#include <string_view>

#include "value/prop_value.h"

namespace vekdb::value {

std::string debug_prop_value(const PropValue& v);

// A double as Float's payload prints: the shortest digits that read back to the same double, in
// exponent form from 1e16 up and below 1e-4 ("1e16", "1.5e-7"), otherwise plain with at least one
// fractional digit ("1.0", "0.0001"); "-0.0", "NaN", "inf", "-inf".
std::string debug_double(double d);

// A text quoted and escaped as Str's payload prints (also used for map keys).
std::string debug_quoted_str(std::string_view text);

}  // namespace vekdb::value
