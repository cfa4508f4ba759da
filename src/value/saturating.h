// Sums of row counts that stop at the top of the range, so that OFFSET or SKIP plus a LIMIT near
// 2^64 means "every row" instead of wrapping to a small count.
#pragma once

#include <cstdint>
#include <limits>

namespace vekdb::value {

// a + b, or the largest std::uint64_t when the sum does not fit.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

}  // namespace vekdb::value
