// The byte format of a segment ("sstable"): an immutable sorted run of entries inside the database
// file. Offsets inside a segment count from its first byte.
//
// Entry (big-endian framing): key length u32, key, tag u8 (0 tombstone, 1 value), and for tag 1
// value length u32 and value. Keys ascend strictly (bytewise) across the whole segment.
//
// Block: one or more whole entries (its raw bytes), stored raw or, when compression pays, as one
// raw LZ4 block. Stored blocks follow each other from offset 0.
//
// Version 2 (written):
//   0        stored blocks (D bytes)
//   D        BloomFilter, stored record encoding (B bytes)
//   D+B      IndexV2, stored record encoding (I bytes)
//   D+B+I    footer, 40 bytes big-endian:
//              0 bloom offset u64 (= D)   8 index offset u64 (= D+B)   16 index length u64 (= I)
//              24 CRC-32 of the B + I bytes u32   28 zero u32   32 magic "DERIRO02"
// IndexV2: min_key bytes, max_key bytes, entry_count u64, blocks (count and BlockMeta each).
// BlockMeta: first_key bytes, offset u64, stored_len u32, raw_len u32, compressed bool, crc u32
// (CRC-32 of the stored bytes).
//
// Legacy (read only): 24-byte footer (bloom offset, index offset, index length), LegacyIndex of
// min_key, max_key and (first_key, offset) pairs; blocks raw, unchecksummed, each reaching to the
// next block's offset and the last to the bloom offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lsm/big_endian.h"
#include "value/core_error.h"
#include "value/record_codec.h"

namespace vekdb::lsm {

using value::CoreError;
using value::Result;

inline constexpr std::string_view kSstableMagic = "DERIRO02";
inline constexpr std::uint64_t kFooterSize = 40;
inline constexpr std::uint64_t kLegacyFooterSize = 24;

// Appends one entry's bytes; an absent value is a tombstone.
void append_entry(std::string& block, std::string_view key, std::optional<std::string_view> value);
// The encoded size of one entry.
std::uint64_t entry_size(std::size_t key_len, std::optional<std::size_t> value_len);

// One decoded entry: views into the block it was decoded from.
struct EntryView {
  std::string_view key;
  std::optional<std::string_view> value;  // absent: tombstone
  std::uint64_t size = 0;                 // bytes consumed
};

// Decodes the entry at the start of `rest`. Corruption "sstable entry truncated" or "unknown
// sstable entry tag {}".
Result<EntryView> decode_entry(std::string_view rest);

// The same decoding for the loops that walk whole blocks: false exactly where decode_entry fails,
// which such a loop then calls for the error. Spares every good entry the construction of a
// Result. Inlined wherever it is used: an iterator calls it once per entry handed out.
[[gnu::always_inline]] inline bool try_decode_entry(std::string_view rest, EntryView& e) {
  const std::uint64_t left = rest.size();
  if (left < 4) return false;
  const std::uint64_t k = load_be32(rest, 0);
  if (k + 4 >= left) return false;
  const char* p = rest.data();
  e.key = std::string_view(p + 4, static_cast<std::size_t>(k));
  const auto tag = static_cast<std::uint8_t>(p[4 + k]);
  if (tag == 0) {
    e.value.reset();
    e.size = k + 5;
    return true;
  }
  if (tag != 1 || left - (k + 5) < 4) return false;
  const std::uint64_t v = load_be32(rest, static_cast<std::size_t>(k + 5));
  if (left - (k + 9) < v) return false;
  e.value = std::string_view(p + k + 9, static_cast<std::size_t>(v));
  e.size = k + 9 + v;
  return true;
}

// try_decode_entry for an entry it has accepted before (every entry of a block an iterator has
// loaded): the same view, without the checks, which a scan would repeat for every entry.
[[gnu::always_inline]] inline void decode_checked_entry(const char* p, EntryView& e) {
  const std::uint64_t k = load_be<std::uint32_t>(p);
  e.key = std::string_view(p + 4, static_cast<std::size_t>(k));
  if (p[4 + k] == 0) {
    e.value.reset();
    e.size = k + 5;
    return;
  }
  const std::uint64_t v = load_be<std::uint32_t>(p + k + 5);
  e.value = std::string_view(p + k + 9, static_cast<std::size_t>(v));
  e.size = k + 9 + v;
}

struct BlockMeta {
  std::string first_key;
  std::uint64_t offset = 0;
  std::uint32_t stored_len = 0;
  std::uint32_t raw_len = 0;
  bool compressed = false;
  std::uint32_t crc = 0;
  friend bool operator==(const BlockMeta&, const BlockMeta&) = default;
};

struct IndexV2 {
  std::string min_key;
  std::string max_key;
  std::uint64_t entry_count = 0;
  std::vector<BlockMeta> blocks;
  friend bool operator==(const IndexV2&, const IndexV2&) = default;
};

struct LegacyIndex {
  std::string min_key;
  std::string max_key;
  std::vector<std::pair<std::string, std::uint64_t>> blocks;  // first key, offset
};

void encode_index_v2(value::RecordWriter& out, const IndexV2& index);
// The two parts of that encoding, for a writer that encodes each block as it places it: what comes
// before the blocks, then each block.
void encode_index_v2_head(value::RecordWriter& out, std::string_view min_key,
                          std::string_view max_key, std::uint64_t entry_count,
                          std::uint64_t block_count);
void encode_block_meta(value::RecordWriter& out, const BlockMeta& block);
std::string encode_index_v2(const IndexV2& index);
Result<IndexV2> decode_index_v2(value::RecordReader& in);
Result<LegacyIndex> decode_legacy_index(value::RecordReader& in);

std::string encode_footer(std::uint64_t bloom_offset, std::uint64_t index_offset,
                          std::uint64_t index_len, std::uint32_t crc);

}  // namespace vekdb::lsm
