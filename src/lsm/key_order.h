// The order of storage keys (unsigned bytes, a prefix before its extensions), compared inline
// eight bytes at a time: the merge and the segment readers compare keys for every entry they pass,
// most of them short keys that share a long prefix (the key space's name).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lsm/big_endian.h"

namespace vekdb::lsm {

// Negative, zero or positive as `a` orders before, with or after `b`.
inline int compare_keys(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t x = load_be64(a, i);
    const std::uint64_t y = load_be64(b, i);
    if (x != y) return x < y ? -1 : 1;
  }
  for (; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

inline bool keys_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && compare_keys(a, b) == 0;
}

}  // namespace vekdb::lsm
