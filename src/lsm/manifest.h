// Manifest: the record that names the live segments of a database file and where its write-ahead
// log begins. A header slot (file_header.h) points at the current one.
//
// Stored record encoding (little-endian, every field a fixed 8 bytes):
//   next_sstable_id  u64   generation the next new segment receives
//   sstables         u64 count, then per segment: generation u64, offset u64, length u64
//   wal_region_start u64   absolute offset where the log region begins
// so a manifest of n segments is exactly 24 + 24n bytes. It is not self-delimiting: the header
// slot records its length, and decoding ignores bytes after wal_region_start.
//
// Every manifest is written so that wal_region_start is the offset just past the manifest itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "value/core_error.h"

namespace vekdb::lsm {

using value::CoreError;
using value::Result;

struct SstableRef {
  std::uint64_t generation = 0;
  std::uint64_t offset = 0;  // absolute file offset of the segment's first byte
  std::uint64_t length = 0;  // footer included
  friend bool operator==(const SstableRef&, const SstableRef&) = default;
};

struct Manifest {
  std::uint64_t next_sstable_id = 0;
  std::vector<SstableRef> sstables;
  std::uint64_t wal_region_start = 0;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// 24 + 24 * segment_count.
std::uint64_t manifest_encoded_size(std::size_t segment_count);

std::string encode_manifest(const Manifest& m);
// Fails with Encoding carrying the record decoder's text.
Result<Manifest> decode_manifest(std::string_view bytes);

// The bytes of `m` to be written at `manifest_offset`, with wal_region_start set to the offset
// just past them (the rule every manifest follows). `m.wal_region_start` is ignored.
std::string encode_manifest_at(Manifest m, std::uint64_t manifest_offset);

}  // namespace vekdb::lsm
