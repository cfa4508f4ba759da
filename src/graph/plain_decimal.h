// The form in which the graph's messages show a floating-point number: the shortest decimal that
// reads back to the same double, never with an exponent and without a trailing ".0" (1.0 shows as
// 1, -2.5 as -2.5, 1e20 as a 1 followed by twenty zeros, -0.0 as -0), NaN as NaN and the
// infinities as inf and -inf. This is not the debug form of a Float value (Float(1.0)).
#pragma once

#include <string>

namespace vekdb::graph {

std::string plain_decimal(double d);

}  // namespace vekdb::graph
