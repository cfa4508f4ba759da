// BloomFilter: the per-segment filter over the keys a segment holds, sized for about 1 % false
// positives. Its bits depend only on the keys and the constants here, so any reader reproduces a
// written filter bit for bit.
//
// Stored record encoding: m (u32 bits), k (u32 positions per key), bits as a byte string of
// ceil(m / 8) bytes; bit j is bit (j mod 8) of byte j / 8, least significant first, and bits at m
// and above stay zero. 16 + ceil(m / 8) bytes in all.
//
// Hashes: SipHash-1-3 with a zero key over the key's length (u64 little-endian) and bytes (h1),
// and over the same bytes followed by 0x9e3779b97f4a7c15 little-endian (h2). Position i of a key
// is (h1 + i * h2) mod m, wrapping in 64 bits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "value/core_error.h"
#include "value/record_codec.h"

namespace vekdb::lsm {

struct BloomFilter {
  std::uint32_t m = 0;
  std::uint32_t k = 0;
  std::string bits;
  friend bool operator==(const BloomFilter&, const BloomFilter&) = default;
};

// An empty filter sized for `expected_keys` keys.
BloomFilter bloom_new(std::uint64_t expected_keys);

std::uint64_t bloom_hash(std::string_view key, bool second);
std::vector<std::uint32_t> bloom_bit_positions(std::uint64_t h1, std::uint64_t h2, std::uint32_t m,
                                               std::uint32_t k);

void bloom_insert(BloomFilter& filter, std::string_view key);
// Both hashes of a key, which decide its bits: computed apart from the insertion, so that the
// hashing of many keys can run elsewhere (on several threads) and only the bits be set in order.
struct BloomHashes {
  std::uint64_t h1 = 0;
  std::uint64_t h2 = 0;
};
BloomHashes bloom_hashes(std::string_view key);
// Sets the bits of every key whose hashes are given, as bloom_insert would.
void bloom_insert_all(BloomFilter& filter, std::span<const BloomHashes> keys);
// The same in two steps, so that the costlier first can run on several threads at once and only the
// second in order: the bit positions of every key (k per key, appended to `out`; none when the
// filter is unsound or k is 0), then the setting of those bits. A filter far larger than the cache
// would make each bit wait for memory in turn; here the lines of the positions a few ahead are
// fetched while the current bit is set.
void bloom_positions(const BloomFilter& filter, std::span<const BloomHashes> keys,
                     std::vector<std::uint32_t>& out);
void bloom_set_positions(BloomFilter& filter, std::span<const std::uint32_t> positions);
// False only for a key never inserted. True for every key when k is 0 and, defensively, when the
// filter cannot be read safely (see bloom_is_sound).
bool bloom_might_contain(const BloomFilter& filter, std::string_view key);
// The same for the key whose hashes are given: a key looked up in several segments is hashed once.
bool bloom_might_contain(const BloomFilter& filter, const BloomHashes& hashes);

// The most bit positions per key that sizing ever gives.
inline constexpr std::uint32_t kMaxBloomK = 32;

// Whether the filter can be consulted: m > 0 unless k is 0, every bit below m is stored, and k is
// no more than sizing ever gives (a damaged k of billions would make every test loop billions of
// times). Only damaged filters fail this; readers refuse them when a segment is opened.
bool bloom_is_sound(const BloomFilter& filter);

void encode_bloom(value::RecordWriter& out, const BloomFilter& filter);
std::string encode_bloom(const BloomFilter& filter);
// Accepts any length of bits; fails with Encoding carrying the decoder's text.
value::Result<BloomFilter> decode_bloom(value::RecordReader& in);

}  // namespace vekdb::lsm
