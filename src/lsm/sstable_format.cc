/*
 * Writes and reads the byte pieces of a segment: entries framed as key length, key, tag and
 * optional value, the version 2 index as a head followed by one BlockMeta per block, the legacy
 * index, and the 40-byte footer. The entry decoder checks every length against the bytes left
 * before taking a view, so a damaged block fails with Corruption instead of reading past its end.
 * encode_index_v2 is the head encoder followed by encode_block_meta for each block, the same two
 * steps a writer may take one block at a time.
 */
#include "lsm/sstable_format.h"

#include <cstring>

#include "lsm/big_endian.h"
#include "value/text_format.h"

namespace vekdb::lsm {

namespace {
// Smallest encoded BlockMeta (empty first key) and legacy block pair.
constexpr std::size_t kMinBlockMetaBytes = 29;
// Both minimums go to reserve_hint as the fewest bytes one item can take, so the reservation for a
// count read from the file is weighed against the bytes that remain.
constexpr std::size_t kMinLegacyBlockBytes = 16;
}  // namespace

void append_entry(std::string& block, std::string_view key, std::optional<std::string_view> value) {
  // The room is taken once and filled through a pointer: a flush writes every entry of its table
  // through here.
  const std::size_t start = block.size();
  // For key "ab" with value "xyz": 4 + 2 + 1 + 4 + 3 = 14 bytes; as a tombstone: 4 + 2 + 1 = 7.
  const std::size_t end = start + 4 + key.size() + 1 + (value ? 4 + value->size() : 0);
  block.resize_and_overwrite(end, [&](char* data, std::size_t) {
    char* at = store_be(data + start, static_cast<std::uint32_t>(key.size()));
    if (!key.empty()) std::memcpy(at, key.data(), key.size());
    at += key.size();
    *at++ = value ? '\1' : '\0';
    if (value) {
      at = store_be(at, static_cast<std::uint32_t>(value->size()));
      if (!value->empty()) std::memcpy(at, value->data(), value->size());
    }
    return end;
  });
}

std::uint64_t entry_size(std::size_t key_len, std::optional<std::size_t> value_len) {
  return 5 + static_cast<std::uint64_t>(key_len) +
         (value_len ? 4 + static_cast<std::uint64_t>(*value_len) : 0);
}

Result<EntryView> decode_entry(std::string_view rest) {
  auto truncated = [] { return value::fail(CoreError::corruption("sstable entry truncated")); };
  const std::uint64_t left = rest.size();
  // Lengths are held as u64 so that k + 9 + v cannot wrap, since k and v are at most 2^32 - 1.
  if (left < 4) return truncated();
  const std::uint64_t k = load_be32(rest, 0);
  // At least one byte must follow the key for the tag: with left 6 and k 2, the tag would sit at
  // offset 6, past the end, so this fails.
  if (k + 4 >= left) return truncated();
  EntryView e;
  e.key = rest.substr(4, static_cast<std::size_t>(k));
  const auto tag = static_cast<std::uint8_t>(rest[static_cast<std::size_t>(4 + k)]);
  if (tag == 0) {
    e.size = k + 5;
    return e;
  }
  if (tag != 1) {
    return value::fail(CoreError::corruption(value::fmt("unknown sstable entry tag {}", tag)));
  }
  // Cannot underflow: the check above left k + 5 <= left.
  if (left - (k + 5) < 4) return truncated();
  const std::uint64_t v = load_be32(rest, static_cast<std::size_t>(k + 5));
  // Compared as a subtraction from what is left; k + 9 <= left is known from the line before.
  if (left - (k + 9) < v) return truncated();
  e.value = rest.substr(static_cast<std::size_t>(k + 9), static_cast<std::size_t>(v));
  e.size = k + 9 + v;
  return e;
}

void encode_index_v2_head(value::RecordWriter& out, std::string_view min_key,
                          std::string_view max_key, std::uint64_t entry_count,
                          std::uint64_t block_count) {
  out.put_bytes(min_key);
  out.put_bytes(max_key);
  out.put_u64(entry_count);
  out.put_size(block_count);
}

void encode_block_meta(value::RecordWriter& out, const BlockMeta& b) {
  out.put_bytes(b.first_key);
  out.put_u64(b.offset);
  out.put_u32(b.stored_len);
  out.put_u32(b.raw_len);
  out.put_bool(b.compressed);
  out.put_u32(b.crc);
}

void encode_index_v2(value::RecordWriter& out, const IndexV2& index) {
  encode_index_v2_head(out, index.min_key, index.max_key, index.entry_count, index.blocks.size());
  for (const BlockMeta& b : index.blocks) encode_block_meta(out, b);
}

std::string encode_index_v2(const IndexV2& index) {
  std::size_t size = 32 + index.min_key.size() + index.max_key.size();
  // Each block's meta takes at least kMinBlockMetaBytes beyond its first key, so the size passed
  // to the writer grows with the blocks.
  for (const BlockMeta& b : index.blocks) size += kMinBlockMetaBytes + b.first_key.size();
  value::RecordWriter w(size);
  encode_index_v2(w, index);
  return w.take();
}

Result<IndexV2> decode_index_v2(value::RecordReader& in) {
  IndexV2 index;
  std::uint64_t n = 0;
  if (auto r = in.read_fields(index.min_key, index.max_key, index.entry_count, n); !r) {
    return value::fail(r.error());
  }
  index.blocks.reserve(in.reserve_hint(n, kMinBlockMetaBytes));
  for (std::uint64_t i = 0; i < n; ++i) {
    BlockMeta b;
    if (auto r =
            in.read_fields(b.first_key, b.offset, b.stored_len, b.raw_len, b.compressed, b.crc);
        !r) {
      return value::fail(r.error());
    }
    index.blocks.push_back(std::move(b));
  }
  return index;
}

Result<LegacyIndex> decode_legacy_index(value::RecordReader& in) {
  LegacyIndex index;
  std::uint64_t n = 0;
  if (auto r = in.read_fields(index.min_key, index.max_key, n); !r) return value::fail(r.error());
  index.blocks.reserve(in.reserve_hint(n, kMinLegacyBlockBytes));
  for (std::uint64_t i = 0; i < n; ++i) {
    std::pair<std::string, std::uint64_t> block;
    if (auto r = in.read_fields(block.first, block.second); !r) return value::fail(r.error());
    index.blocks.push_back(std::move(block));
  }
  return index;
}

std::string encode_footer(std::uint64_t bloom_offset, std::uint64_t index_offset,
                          std::uint64_t index_len, std::uint32_t crc) {
  std::string f;
  f.reserve(kFooterSize);
  append_be<std::uint64_t>(f, bloom_offset);
  append_be<std::uint64_t>(f, index_offset);
  append_be<std::uint64_t>(f, index_len);
  append_be<std::uint32_t>(f, crc);
  // The footer is 8 + 8 + 8 + 4 + 4 = 32 bytes before the 8-byte magic, giving kFooterSize of 40.
  append_be<std::uint32_t>(f, 0);
  f.append(kSstableMagic);
  return f;
}

}  // namespace vekdb::lsm
