// The two read-only services of the on-disk store behind the engine's verify_integrity and
// stats. Neither changes the store or the file.
#pragma once

#include <cstdint>

#include "lsm/lsm_store.h"

namespace vekdb::lsm {

struct IntegrityReport {
  std::uint64_t sstables_checked = 0;
  std::uint64_t blocks_verified = 0;          // checksum matched, entries decoded
  std::uint64_t legacy_blocks_unchecked = 0;  // decoded, no checksum to test
  std::uint64_t entries = 0;
  std::uint64_t wal_records = 0;  // good log frames (one per commit since the last flush)
  friend bool operator==(const IntegrityReport&, const IntegrityReport&) = default;
};

struct LsmStats {
  std::uint64_t file_bytes = 0;
  std::uint64_t sstable_count = 0;
  std::uint64_t legacy_sstable_count = 0;
  std::uint64_t sstable_bytes = 0;
  std::uint64_t sstable_entries = 0;   // 16 per block of a legacy segment
  std::uint64_t memtable_entries = 0;  // active and frozen tables, tombstones included
  std::uint64_t memtable_bytes = 0;    // storage key plus value per entry
  std::uint64_t wal_bytes = 0;         // file_bytes - wal_region_start, at least 0
  // file_bytes - 128 - sstable_bytes - manifest length - wal_bytes, at least 0: the old frames
  // and manifests a compaction would give back.
  std::uint64_t reclaimable_bytes = 0;
  friend bool operator==(const LsmStats&, const LsmStats&) = default;
};

// Re-reads every segment of a snapshot (each block's checksum, every entry, the index's entry
// count), then the current header slot, the manifest it names and the log region, and fails with
// the first damage found: the segment's Corruption, "database header is missing", "manifest
// unreadable: {}", "manifest checksum mismatch", "manifest undecodable: {}", or "write-ahead log
// has {} trailing bytes that are not a valid frame". A file that checks out still fails when the
// last flush or compaction failed and has not been retried successfully, or when the file's state
// became unknown after a failed write.
Result<IntegrityReport> lsm_verify_integrity(LsmStore& store);

// The file-level figures of one moment. Fails only when the file's length cannot be read.
Result<LsmStats> lsm_storage_stats(LsmStore& store);

}  // namespace vekdb::lsm
