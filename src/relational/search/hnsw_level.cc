#include "relational/search/hnsw_level.h"

#include <cmath>

namespace vekdb::relational {

std::uint8_t hnsw_level_for_key(std::string_view pk_bytes, std::uint32_t m) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : pk_bytes) {
    h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
  }
  std::uint64_t z = h + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z = z ^ (z >> 31);
  const double u = static_cast<double>((z >> 11) + 1) * 0x1p-53;
  const double r = -std::log(u) / std::log(static_cast<double>(m));
  // Saturated by hand: converting a NaN, an infinity or a negative double to an unsigned integer
  // is undefined. m of 1 divides by zero (infinity, or NaN when u is 1); m of 0 gives -0 or NaN.
  if (!(r >= 1.0)) return 0;
  if (r >= kHnswMaxLevel) return kHnswMaxLevel;
  return static_cast<std::uint8_t>(std::floor(r));
}

}  // namespace vekdb::relational
