// The graph level of a node, drawn from its row's primary key instead of a random generator, so
// that a row removed from an index and inserted again lands on the same level, and building the
// same rows gives the same graph.
#pragma once

#include <cstdint>
#include <string_view>

namespace vekdb::relational {

// The highest level a node can have. The cap is 32 itself: level 32 does occur.
inline constexpr std::uint8_t kHnswMaxLevel = 32;

// floor(-ln(u) / ln(m)), saturated into 0..32, where u in (0, 1] comes from the 64-bit FNV-1a hash
// of `pk_bytes` passed through the SplitMix64 output function. Levels follow the geometric
// distribution with ratio 1/m. `m` is taken as stored: m of 0 or 1 still gives a level in range.
std::uint8_t hnsw_level_for_key(std::string_view pk_bytes, std::uint32_t m);

}  // namespace vekdb::relational
