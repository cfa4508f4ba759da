/*
 * Verifies a store by re-reading a snapshot's segments, then, under the file mutex, the header,
 * manifest and log region; it also reports statistics of the file and tables. Both functions take
 * the file mutex before the state lock, the order the flush uses, so neither sees a new file state
 * with an old segment list.
 */
#include "lsm/lsm_integrity.h"

#include <mutex>
#include <shared_mutex>

#include "lsm/file_header.h"
#include "lsm/manifest.h"
#include "lsm/wal.h"
#include "value/text_format.h"

namespace vekdb::lsm {

using value::fail;
using value::fmt;

Result<IntegrityReport> lsm_verify_integrity(LsmStore& store) {
  IntegrityReport report;
  const LsmReadView view = store.read_view();
  // Segments are checked outside the file mutex: the view's shared pointers keep them readable
  // while commits and flushes go on.
  for (const auto& sst : view.segments) {
    auto checked = sstable_verify(*sst);
    if (!checked) return fail(std::move(checked.error()));
    ++report.sstables_checked;
    report.blocks_verified += checked->blocks_verified;
    report.legacy_blocks_unchecked += checked->legacy_blocks_unchecked;
    report.entries += checked->entries;
  }

  // Copied under the state lock but reported only after the file checks pass, so damage on disk is
  // reported first.
  std::optional<CoreError> pending;
  {
    // No commit appends and no flush writes while the log region is read.
    std::lock_guard lock(store.file_mu_);
    os::File& file = *store.file_;
    auto header = read_database_header(file);
    if (!header) return fail(std::move(header.error()));
    if (!*header) {
      // The open sets up a file of no more than a header and a first manifest afresh when no slot
      // is valid in it; the check reports that as the damage it is.
      auto length = file.length();
      if (!length) return fail(std::move(length.error()));
      return fail(*length < kHeaderSize ? CoreError::corruption("database header is missing")
                                        : CoreError::backend(kNoValidSlot));
    }
    auto bytes = read_manifest_bytes(file, **header);
    if (!bytes) return fail(std::move(bytes.error()));
    if (auto m = decode_manifest(*bytes); !m) {
      return fail(
          CoreError::corruption(fmt("manifest undecodable: {}", value::fmt_core_error(m.error()))));
    }
    // Read while the file mutex is held, so a flush cannot move the log region between this read
    // and the replay.
    std::uint64_t wal_start;
    {
      std::shared_lock state(store.state_mu_);
      wal_start = store.wal_region_start_;
      pending = store.pending_error_;
    }
    auto replay = wal_replay(file, wal_start);
    if (!replay) return fail(std::move(replay.error()));
    auto length = file.length();
    if (!length) return fail(std::move(length.error()));
    // A 5000-byte file whose replay stops at 4960 reports 40 trailing bytes.
    if (replay->end != *length) {
      return fail(CoreError::corruption(
          fmt("write-ahead log has {} trailing bytes that are not a valid frame",
              *length - replay->end)));
    }
    report.wal_records = replay->batches.size();
    if (auto e = store.check_file_state()) return fail(std::move(*e));
  }
  if (pending) {
    return fail(CoreError::backend(
        fmt("the last flush or compaction failed and has not succeeded since: {}",
            value::fmt_core_error(*pending))));
  }
  return report;
}

Result<LsmStats> lsm_storage_stats(LsmStore& store) {
  LsmStats s;
  std::lock_guard lock(store.file_mu_);
  auto length = store.file_->length();
  if (!length) return fail(std::move(length.error()));
  s.file_bytes = *length;

  std::shared_lock state(store.state_mu_);
  s.memtable_entries = store.active_.entries();
  s.memtable_bytes = store.active_.bytes;
  for (const auto& t : store.frozen_) {
    s.memtable_entries += t->table.entries();
    s.memtable_bytes += t->table.bytes;
  }
  for (const auto& sst : store.segments_) {
    ++s.sstable_count;
    if (sst->is_legacy()) ++s.legacy_sstable_count;
    s.sstable_bytes += sst->length;
    s.sstable_entries += segment_entry_figure(*sst);
  }
  // A file of 10000 bytes with its log region starting at 9000 gives 1000 log bytes.
  s.wal_bytes = s.file_bytes > store.wal_region_start_ ? s.file_bytes - store.wal_region_start_ : 0;
  const std::uint64_t used = kHeaderSize + s.sstable_bytes + store.manifest_len_ + s.wal_bytes;
  // With 6000 segment bytes and a 200-byte manifest, used is 128+6000+200+1000 = 7328, leaving
  // 2672 reclaimable.
  s.reclaimable_bytes = s.file_bytes > used ? s.file_bytes - used : 0;
  return s;
}

}  // namespace vekdb::lsm
