#include "graph/plain_decimal.h"

#include <charconv>
#include <cmath>

namespace vekdb::graph {

std::string plain_decimal(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Fixed notation without a precision is the shortest form that round-trips. The longest one is
  // the smallest subnormal: "0." and 323 zeros before its digit; the largest double has 309
  // digits.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace vekdb::graph
