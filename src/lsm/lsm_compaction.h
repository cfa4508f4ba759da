// Compaction and backup of the on-disk store: both write a complete fresh database file from a
// merge of the store's contents, keeping the newest version of every key and dropping tombstones.
//
// Fresh file layout: the 128-byte header zone (slot 0 with seq 1, slot 1 zero), one segment at
// offset 128, its manifest right after it {generation + 1, [the segment], wal_region_start = the
// end of the manifest}, and an empty log region.
//
// Both merge the key range in parts on threads of their own (partitioned_merge.h) and write the
// segment through the pipelined writer (sstable_writer.h); the file is the same as one merge on one
// thread would write.
//
// Compaction writes "<path>.compact.tmp", locks it, renames it over the database and syncs the
// directory, then makes it the store's file; snapshots that hold old segments keep reading the old
// file until they are released. Before the rename the old database is untouched (an interrupted
// compaction leaves only the temporary file, which the next open removes).
//
// Backup writes "<dest>.backup.tmp" from a snapshot, memory tables included, and moves it to the
// destination with a rename that never replaces an existing file. The temporary file is locked
// while it is written, so two backups to one destination cannot write it at once: one that finds
// it locked fails with "backup target '{}' is being written by another backup", and whichever
// finishes second fails with "backup target '{}' already exists".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lsm/lsm_store.h"
#include "lsm/merge_iter.h"
#include "lsm/sstable.h"
#include "lsm/sstable_writer.h"
#include "os/file_system.h"

namespace vekdb::lsm {

struct FreshFile {
  std::shared_ptr<os::File> file;
  std::shared_ptr<const Sstable> segment;
  std::uint64_t next_sstable_id = 0;
  std::uint64_t wal_region_start = 0;
  std::uint64_t manifest_len = 0;
};

// Replaces the contents of `file` (open for writing; the caller removes it on failure) by a fresh
// database whose one segment, of `generation`, holds what `entries` yields (a merge: ascending,
// no tombstones). Synced before it returns.
Result<FreshFile> write_fresh_database_file(std::shared_ptr<os::File> file,
                                            std::uint64_t generation, SstableEntrySource& entries,
                                            std::uint64_t expected_entries,
                                            SstableWriteOptions options);

// The engine's compact: waits for the open write transaction, flushes the memory table, then
// merges every segment into a fresh file (even a single segment, to drop tombstones and dead
// space); with no segment it does nothing. Fails with the flush's error, which the store also
// keeps reporting (lsm_verify_integrity) until a flush succeeds.
Result<void> lsm_compact(LsmStore& store);

// The engine's backup: writes the store's current contents as a fresh database at `dest`,
// creating its directory. Fails with Backend "backup target '{}' already exists" (dest) when dest
// exists, before any file work, or when it appears meanwhile. Takes no writer lock: commits go on
// meanwhile, and the store is never changed.
Result<void> lsm_backup(LsmStore& store, const std::string& dest);

}  // namespace vekdb::lsm
