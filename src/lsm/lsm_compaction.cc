#include "lsm/lsm_compaction.h"

#include <utility>
#include <vector>

#include "lsm/file_header.h"
#include "lsm/manifest.h"
#include "lsm/partitioned_merge.h"
#include "value/text_format.h"

namespace vekdb::lsm {

using value::fail;
using value::fmt;

namespace {

constexpr const char* kBackupTargetExists = "backup target '{}' already exists";
constexpr const char* kBackupInProgress = "backup target '{}' is being written by another backup";

class GateGuard {
 public:
  explicit GateGuard(kv::mem_detail::WriterGate& gate) : gate_(gate) { gate_.acquire(); }
  ~GateGuard() { gate_.release(); }
  GateGuard(const GateGuard&) = delete;
  GateGuard& operator=(const GateGuard&) = delete;

 private:
  kv::mem_detail::WriterGate& gate_;
};

}  // namespace

Result<FreshFile> write_fresh_database_file(std::shared_ptr<os::File> file,
                                            std::uint64_t generation, SstableEntrySource& entries,
                                            std::uint64_t expected_entries,
                                            SstableWriteOptions options) {
  // Zero length first, so whatever the file held is gone and both header slots start blank.
  if (auto r = file->set_length(0); !r) return fail(std::move(r.error()));
  if (auto r = file->set_length(kHeaderSize); !r) return fail(std::move(r.error()));
  auto sst = sstable_write(file, generation, entries, expected_entries, options);
  if (!sst) return fail(std::move(sst.error()));

  Manifest manifest;
  manifest.next_sstable_id = generation + 1;
  manifest.sstables.push_back(SstableRef{generation, (*sst)->offset, (*sst)->length});
  const std::uint64_t manifest_offset = (*sst)->offset + (*sst)->length;
  const std::string bytes = encode_manifest_at(manifest, manifest_offset);
  if (auto r = write_at_offset(*file, manifest_offset, bytes); !r) {
    return fail(std::move(r.error()));
  }
  if (auto r = file->sync(); !r) return fail(std::move(r.error()));
  // Slot 0 with seq 1, synced by write_header_slot.
  if (auto r = write_header_slot(*file, 0, 1, manifest_offset, bytes); !r) {
    return fail(std::move(r.error()));
  }
  return FreshFile{std::move(file), std::move(*sst), generation + 1, manifest_offset + bytes.size(),
                   bytes.size()};
}

Result<void> LsmStore::compact_all_into_new_file(bool forced) {
  LsmReadView view = read_view();
  const std::size_t count = view.segments.size();
  if (!(count > 1 || (forced && count >= 1))) return {};
  std::shared_ptr<os::File> current;
  {
    std::lock_guard lock(file_mu_);
    if (auto e = check_file_state()) return fail(std::move(*e));
    current = file_;
  }
  // A path that no longer leads to the store's file leads to someone else's file, or to nothing:
  // a compaction would replace that file. Checked before the work and again just before the
  // rename.
  if (auto r = check_path_names(*current); !r) return r;
  auto access = current->access();
  if (!access) return fail(std::move(access.error()));
  std::uint64_t generation;
  {
    std::unique_lock lock(state_mu_);
    generation = next_sstable_id_++;
  }

  // The fresh file's log region is empty, so everything the old log region holds goes into its
  // segment: the memory tables too, should any hold data (after the flush that precedes every
  // compaction they do not).
  PartitionedMerge merge(view);

  // Beside the file itself (not beside a link to it), so the rename replaces the file and a link
  // stays a link.
  const std::string tmp = file_path_ + ".compact.tmp";
  auto opened = fs_.open(tmp, os::OpenMode::kCreatePrivate);
  if (!opened) return fail(std::move(opened.error()));
  std::shared_ptr<os::File> file = std::move(*opened);
  auto discard = [&](CoreError error) {
    file.reset();
    (void)fs_.remove(tmp);
    return fail(std::move(error));
  };
  if (auto r = lock_database_file(*file, path_); !r) return discard(std::move(r.error()));
  // The fresh file takes the database's place, so it takes its rights too: its mode, and its
  // owner where this process may give it.
  if (auto r = file->set_mode(access->mode); !r) return discard(std::move(r.error()));
  if (auto r = file->set_owner(access->owner, access->group); !r) {
    return discard(std::move(r.error()));
  }
  auto fresh = write_fresh_database_file(file, generation, merge, merge.expected_entries(),
                                         {options_.block_size_bytes, options_.compression});
  if (!fresh) return discard(std::move(fresh.error()));

  if (auto r = check_path_names(*current); !r) return discard(std::move(r.error()));
  if (auto r = fs_.rename(tmp, file_path_); !r) return fail(std::move(r.error()));

  std::lock_guard lock(file_mu_);
  // The database path names the fresh file from here on, so it is installed even if the directory
  // sync below fails.
  file_ = fresh->file;
  header_seq_ = 1;
  header_slot_ = 0;
  log_end_ = fresh->wal_region_start;
  log_reserved_end_ = 0;  // nothing is set aside in the fresh file yet
  {
    std::unique_lock state(state_mu_);
    segments_.assign(1, fresh->segment);
    // Only writers change the memory tables, and this one holds the gate: what was merged is
    // exactly what is there.
    frozen_.erase(frozen_.begin(),
                  frozen_.begin() + static_cast<std::ptrdiff_t>(view.frozen.size()));
    active_ = MemTable();
    if (fresh->next_sstable_id > next_sstable_id_) next_sstable_id_ = fresh->next_sstable_id;
    wal_region_start_ = fresh->wal_region_start;
    manifest_len_ = fresh->manifest_len;
  }
  // What readers may still hold of the old file is freed on this thread once they let go.
  for (const auto& table : view.frozen) retire(table->table.map);
  retire(std::move(view.active.map));
  retire(std::move(view.segments), std::move(current));
  // Until the rename is durable a crash may bring the old file back, which lacks every commit
  // appended to the fresh one: refuse those commits rather than lose them.
  if (auto r = fs_.sync_parent_directory(file_path_); !r) {
    mark_file_state_unknown(r.error());
    return fail(std::move(r.error()));
  }
  return {};
}

Result<void> lsm_compact(LsmStore& store) {
  GateGuard gate(store.gate_);
  bool compacted = false;
  auto result = store.flush_memtable(&compacted);
  if (result && !compacted) result = store.compact_all_into_new_file(true);
  {
    std::unique_lock lock(store.state_mu_);
    if (result) {
      store.pending_error_.reset();
    } else {
      store.pending_error_ = result.error();
    }
  }
  store.free_retired();
  return result;
}

Result<void> lsm_backup(LsmStore& store, const std::string& dest) {
  os::FileSystem& fs = store.fs_;
  auto exists = fs.exists(dest);
  if (!exists) return fail(std::move(exists.error()));
  if (*exists) return fail(CoreError::backend(fmt(kBackupTargetExists, dest)));
  const std::string dir = os::parent_directory(dest);
  if (!dir.empty()) {
    if (auto r = fs.create_directories(dir); !r) return fail(std::move(r.error()));
  }

  std::shared_ptr<os::File> source;
  {
    std::lock_guard lock(store.file_mu_);
    source = store.file_;
  }
  auto access = source->access();
  if (!access) return fail(std::move(access.error()));

  PartitionedMerge merge(store.read_view());

  // Opened without truncating: a backup that is still writing it holds its lock, and its bytes
  // must not be cut under it. Created for its owner alone, so nobody opens it before it has the
  // database's mode.
  const std::string tmp = dest + ".backup.tmp";
  auto opened = fs.open(tmp, os::OpenMode::kCreatePrivate);
  if (!opened) return fail(std::move(opened.error()));
  std::shared_ptr<os::File> file = std::move(*opened);
  auto locked = file->try_lock_exclusive();
  if (!locked) return fail(std::move(locked.error()));
  if (!*locked) return fail(CoreError::backend(fmt(kBackupInProgress, dest)));
  // A backup that held the lock until now may have finished, and what this handle opened may be
  // its renamed result: then it is the destination and must not be touched.
  exists = fs.exists(dest);
  if (!exists) return fail(std::move(exists.error()));
  if (*exists) return fail(CoreError::backend(fmt(kBackupTargetExists, dest)));
  // A copy of the database is as private as the database.
  if (auto r = file->set_mode(access->mode); !r) return fail(std::move(r.error()));

  auto fresh =
      write_fresh_database_file(file, 1, merge, merge.expected_entries(),
                                {store.options_.block_size_bytes, store.options_.compression});
  if (!fresh) {
    (void)fs.remove(tmp);
    return fail(std::move(fresh.error()));
  }
  // Renamed while the lock is still held, and never over an existing file.
  if (auto r = fs.rename_no_replace(tmp, dest); !r) {
    auto now = fs.exists(dest);
    if (now && *now) {
      (void)fs.remove(tmp);
      return fail(CoreError::backend(fmt(kBackupTargetExists, dest)));
    }
    return fail(std::move(r.error()));
  }
  if (auto r = fs.sync_parent_directory(dest); !r) return fail(std::move(r.error()));
  return {};
}

}  // namespace vekdb::lsm
