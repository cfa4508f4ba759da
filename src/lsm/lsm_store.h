// LsmStore: the store of an on-disk database, kept whole in one locked file (layout in
// file_header.h, wal.h, sstable_format.h), behind the same store views as the in-memory store
// (kv/kv_store.h), so every core operation runs unchanged on both.
//
// A commit appends its writes to the write-ahead log as one frame and syncs it (the durability
// point), then installs them in the active memory table (the visibility point). A memory table
// that reaches memtable_flush_bytes is frozen and written as a new segment at the end of the file,
// followed by a new manifest and the other header slot (the switch point); when the segment count
// reaches compaction_trigger_files, every segment is merged into a fresh file that replaces the
// database by rename (lsm_compaction.h).
//
// State and locks, taken in this order and never the other way round:
// - the writer gate: held by the one open write transaction (which may be committed or dropped on
//   another thread than the one that began it) and by an explicit compaction;
// - the file mutex: the file handle, the current header slot, the end of the log and whether the
//   file is in a known state; held while a frame is appended, a flush writes, a compaction
//   installs its file, and while the integrity check and the statistics read;
// - the state lock (reader-writer): the active memory table, the frozen tables, the segments and
//   the counters; held only to copy references or to install new ones.
// Readers take the state lock only to pick up a snapshot: they never wait for a write
// transaction, only for a commit, flush or compaction installing what it made, since a writer
// that waits for the state lock holds later readers back (os/shared_mutex.h). So nothing is taken
// or waited for while the state lock is held, and no thread takes it again while it holds it.
//
// Outcomes a caller relies on:
// - A commit that returned success is durable and visible. A commit that failed left nothing: its
//   frame was cut off the file again (and that made durable) before the failure was reported. If
//   the cut itself fails, the frame may yet come back at the next open: the commit fails with the
//   Backend error that says the file is in an unknown state (naming the write's failure and the
//   cut's), and so does every later commit, flush and compaction until the database is reopened.
// - A commit whose frame was synced has taken effect: a flush or compaction it triggers that then
//   fails does not fail the commit. The frozen table stays readable and every later commit (and
//   lsm_compact) retries the flush; the failure is reported by lsm_compact and
//   lsm_verify_integrity until a flush succeeds. A failed flush cuts the file back to where the
//   log ended, so later frames stay reachable, and the frames of frozen tables stay in the log
//   region until a manifest names segments holding all of them.
//
// The store is owned through std::shared_ptr: write transactions and snapshots hold it, and the
// file (with its lock) is closed when the last of them and the engine's reference are gone.
// Nothing is written at close; the log holds every commit. (The space set aside past the end of
// the file for the frames to come is given back then, which changes neither its length nor its
// bytes.)
//
// The file and its path: a database path that is a symbolic link is followed once, at open; the
// file it leads to is the one opened, locked and compacted beside (so the link stays a link), and
// messages keep naming the path the caller gave. The lock belongs to the file, not to the path, so
// open checks once locked that the path still names the file it locked, and compaction renames
// over the path only while it still names the store's file: a file moved or replaced from outside
// is never destroyed by the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "kv/mem_store.h"
#include "lsm/memtable.h"
#include "lsm/side_worker.h"
#include "lsm/sstable.h"
#include "lsm/wal.h"
#include "os/file_system.h"
#include "os/shared_mutex.h"

namespace vekdb::lsm {

using value::CoreError;
using value::Result;

struct LsmOptions {
  std::uint64_t memtable_flush_bytes = 16 * 1024 * 1024;  // flush when the table reaches this
  std::size_t compaction_trigger_files = 16;  // compact after a flush leaves this many segments
  std::size_t block_size_bytes = 4096;
  bool compression = true;
};

class LsmStore;

// A pending write's place in the order a transaction's writes are sorted into.
struct PendingWriteOrder {
  std::uint64_t word;  // eight bytes of its key, where the keys sorted with it differ first
  std::uint32_t at;    // its place among the pending writes
};

// What a read sees: the memory tables and segments of one moment.
struct LsmReadView {
  MemTable active;
  std::vector<std::shared_ptr<const FrozenTable>> frozen;  // oldest first
  std::vector<std::shared_ptr<const Sstable>> segments;    // ascending generation
  std::uint64_t commit_number = 0;                         // of the last commit seen
  std::shared_ptr<kv::StateMemo> memo;                     // of that state
};

// A segment's entry count, or 16 per block for a legacy segment, which records none: what sizes a
// merge's filter and what the statistics count.
inline std::uint64_t segment_entry_figure(const Sstable& sst) {
  return sst.entry_count ? *sst.entry_count : 16 * static_cast<std::uint64_t>(sst.blocks.size());
}

// The committed state of an LsmStore at one moment; never changes.
class LsmSnapshot final : public kv::KvRead {
 public:
  LsmSnapshot(std::shared_ptr<const LsmStore> store, LsmReadView view)
      : store_(std::move(store)), view_(std::move(view)) {}

  Result<std::optional<std::string>> kv_get(std::string_view keyspace,
                                            std::string_view key) const override;
  // Looks the keys up in key order, segment by segment (view_lookup.h).
  Result<void> kv_get_each(std::string_view keyspace, std::span<const std::string_view> keys,
                           std::vector<std::optional<std::string>>& out) const override;
  // The same lookups, each value handed over where it lies.
  Result<void> kv_visit_each(std::string_view keyspace, std::span<const std::string_view> keys,
                             kv::ValueVisitor& visit) const override;
  Result<std::vector<kv::KvPair>> kv_scan(std::string_view keyspace, const kv::Bound& lower,
                                          const kv::Bound& upper) const override;
  // Lazy: segment blocks are read as the iterator advances.
  Result<std::unique_ptr<kv::KvIter>> kv_iter(std::string_view keyspace, const kv::Bound& lower,
                                              const kv::Bound& upper) const override;
  std::uint64_t kv_commit_number() const override { return view_.commit_number; }
  kv::StoreCaches* kv_store_caches() const override;
  StateMemoRef kv_state_memo() const override {
    return {view_.memo.get(), view_.commit_number, false};
  }

 private:
  std::shared_ptr<const LsmStore> store_;  // keeps the file and its lock
  LsmReadView view_;
};

// The one open write transaction of an LsmStore: its write set over a snapshot.
class LsmWriteTxn final : public kv::KvWrite {
 public:
  // Waits for the store's writer gate, then takes a snapshot.
  explicit LsmWriteTxn(std::shared_ptr<LsmStore> store);
  LsmWriteTxn(const LsmWriteTxn&) = delete;
  LsmWriteTxn& operator=(const LsmWriteTxn&) = delete;
  // Rolls back when not committed: nothing reaches the file.
  ~LsmWriteTxn() override;

  Result<std::optional<std::string>> kv_get(std::string_view keyspace,
                                            std::string_view key) const override;
  // Looks the keys up in key order, segment by segment (view_lookup.h).
  Result<void> kv_get_each(std::string_view keyspace, std::span<const std::string_view> keys,
                           std::vector<std::optional<std::string>>& out) const override;
  // The same lookups, each value handed over where it lies.
  Result<void> kv_visit_each(std::string_view keyspace, std::span<const std::string_view> keys,
                             kv::ValueVisitor& visit) const override;
  Result<std::vector<kv::KvPair>> kv_scan(std::string_view keyspace, const kv::Bound& lower,
                                          const kv::Bound& upper) const override;
  // Lazy, over the write set as it is now: later writes of this transaction do not show through.
  Result<std::unique_ptr<kv::KvIter>> kv_iter(std::string_view keyspace, const kv::Bound& lower,
                                              const kv::Bound& upper) const override;
  Result<void> kv_put(std::string_view keyspace, std::string_view key,
                      std::string_view value) override;
  Result<void> kv_delete(std::string_view keyspace, std::string_view key) override;
  Result<void> kv_commit() override;
  std::uint64_t kv_commit_number() const override { return view_.commit_number; }
  kv::StoreCaches* kv_store_caches() const override;
  bool kv_has_pending_write(std::string_view keyspace, std::string_view key) const override;
  StateMemoRef kv_state_memo() const override {
    return {view_.memo.get(), view_.commit_number, has_writes()};
  }

 private:
  // Any use after kv_commit is a caller's bug: throws std::logic_error.
  void check_open() const;
  void finish();
  bool has_writes() const;
  // Moves the writes made since the write set was last read into it. Everything that reads the
  // write set settles it first.
  void settle() const;

  LsmReadView view_;
  std::shared_ptr<LsmStore> store_;
  // Storage key -> value, null for a delete. Writes wait in the store's pending_writes_ until the
  // write set is read or committed.
  mutable MemMap write_set_;
  // A scan or iterator walked the write set: its nodes may be held by that walk too.
  mutable bool write_set_walked_ = false;
  bool open_ = true;
};

struct IntegrityReport;
struct LsmStats;

class LsmStore final : public kv::KvStore, public std::enable_shared_from_this<LsmStore> {
  struct Token {
    explicit Token() = default;
  };

 public:
  // Use open_lsm_store. `file_path` is `path` with its symbolic links followed.
  LsmStore(Token, os::FileSystem& fs, std::string path, std::string file_path, LsmOptions options);
  ~LsmStore() override;

  Result<std::unique_ptr<kv::KvRead>> kv_begin_read() override;
  Result<std::unique_ptr<kv::KvWrite>> kv_begin_write() override;

  const std::string& path() const { return path_; }
  const LsmOptions& options() const { return options_; }

 private:
  friend class LsmSnapshot;
  friend class LsmWriteTxn;
  friend Result<std::shared_ptr<LsmStore>> open_lsm_store(os::FileSystem&, const std::string&,
                                                          const LsmOptions&);
  friend Result<void> lsm_compact(LsmStore&);
  friend Result<void> lsm_backup(LsmStore&, const std::string&);
  friend Result<IntegrityReport> lsm_verify_integrity(LsmStore&);
  friend Result<LsmStats> lsm_storage_stats(LsmStore&);

  LsmReadView read_view() const;

  // Steps of opening, with the file locked; nothing is shared yet.
  Result<void> load();
  // Opens the file the path names and locks it, checking once locked that the path still names
  // it: DatabaseLocked when another handle holds it, or when what the path names keeps changing.
  Result<std::shared_ptr<os::File>> open_and_lock();
  // Backend "the database file '{}' was moved, replaced or removed while open; ..." unless the
  // path still names `file`.
  Result<void> check_path_names(os::File& file);

  // Called with the writer gate held. `lend_values`: the write set's nodes are held by the caller
  // alone, so a large commit's table may take the references to its values over. On return,
  // `values_taken` tells whether it did (only when the commit took effect): then the caller lets
  // go of the write set without counting its values down.
  Result<void> commit_write_set(const MemMap& write_set, bool lend_values, bool& values_taken);
  // The commit's log frame, appended and synced (the durability point); a failure cuts it off.
  Result<void> append_commit_frame(const MemMap& write_set);
  // With the file mutex held: a large commit's frame, of `payload_size` payload bytes, written as
  // it is encoded; returns the offset just past it.
  Result<std::uint64_t> stream_commit_frame(const MemMap& write_set, std::uint64_t payload_size);
  // Freezes the active table (when it holds anything) and writes every frozen table, oldest
  // first, each as a segment, then one manifest and header slot naming them all; compacts when
  // the segment count reaches the trigger. `compacted` tells whether a compaction ran.
  Result<void> flush_memtable(bool* compacted = nullptr);
  // Merges every segment (and any memory table) into a fresh file that replaces the database.
  // Unforced it needs at least two segments, forced at least one.
  Result<void> compact_all_into_new_file(bool forced);

  // Frees the commit scratch buffers when a large commit left them large.
  void release_scratch();
  // Drops the pending writes of the transaction that ends, and their scratch when it grew large.
  void release_pending();
  // What the store let go of while readers may still hold it: a replaced version of the active
  // table, written frozen tables, the segments and file a compaction replaced. A reader that
  // dropped the last reference would free it on its own thread, in the middle of a read (a large
  // table takes many milliseconds to free, a large replaced file to close); kept here instead, it
  // is freed by free_retired once nobody else holds it. Writers only (the writer gate held); what
  // is kept lives until the next commit or compaction after its last reader, or until the store
  // is closed. What nobody else holds goes to the releaser.
  void retire(MemMap map);
  void retire(std::vector<std::shared_ptr<const Sstable>> segments, std::shared_ptr<os::File> file);
  void free_retired();
  // With the file mutex held: cuts off what a write that failed with `failure` left past `length`,
  // and makes the cut durable. Should that fail too, what the write left may come back at the next
  // open: the file's state is unknown from then on (mark_file_state_unknown), and the refusal every
  // later write gets is returned.
  std::optional<CoreError> restore_file_length(std::uint64_t length, const CoreError& failure);
  // With the file mutex held: every later write is refused (check_file_state), naming `failure`,
  // the failed write or sync whose effect on the file is not known, and `cut_failure`, if any,
  // the failure of the cut that should have undone it.
  void mark_file_state_unknown(const CoreError& failure, const CoreError* cut_failure = nullptr);
  // With the file mutex held: the refusal of a store whose file state is unknown, if it is.
  std::optional<CoreError> check_file_state() const;

  os::FileSystem& fs_;
  const std::string path_;       // as the caller gave it: what messages name
  const std::string file_path_;  // with its links followed: what is opened, replaced and removed
  const LsmOptions options_;

  kv::mem_detail::WriterGate gate_;
  // Retired, for free_retired; used with the gate held.
  struct Retired {
    std::vector<MemMap> maps;
    std::vector<std::shared_ptr<const Sstable>> segments;
    std::vector<std::shared_ptr<os::File>> files;
  } retired_;
  // Told of each commit once its frame is durable, before the state lock installs it.
  mutable kv::StoreCaches caches_;
  // Scratch of the commit path, used with the gate held.
  std::vector<WalRecordView> wal_records_;
  std::string wal_frame_;
  // The open write transaction's writes not yet in its write set, in the order made (the gate's
  // holder's alone). A transaction that only writes (a bulk load) so sorts them once and inserts
  // them in key order, where inserting each as it came would search and shift nodes at random.
  std::vector<std::pair<MemKey, MemValue>> pending_writes_;
  // Scratch of their sort.
  std::vector<PendingWriteOrder> pending_order_;
  std::vector<PendingWriteOrder> pending_spare_;

  mutable std::mutex file_mu_;
  std::shared_ptr<os::File> file_;
  std::uint64_t header_seq_ = 0;
  std::uint8_t header_slot_ = 0;
  std::uint64_t log_end_ = 0;  // end of the last good frame: where the next one goes
  // Space of the file set aside up to here for the frames to come (0: none); given back at close.
  std::uint64_t log_reserved_end_ = 0;
  std::optional<std::string> broken_;  // why the file's state is unknown

  mutable os::SharedMutex state_mu_;
  MemTable active_;
  std::vector<std::shared_ptr<const FrozenTable>> frozen_;
  std::vector<std::shared_ptr<const Sstable>> segments_;
  std::uint64_t commit_number_ = 0;  // raised by every commit that writes, under the state lock
  // The memo of the committed state; changed with commit_number_.
  std::shared_ptr<kv::StateMemo> memo_ = std::make_shared<kv::StateMemo>(0);
  std::uint64_t next_sstable_id_ = 1;
  std::uint64_t wal_region_start_ = 0;
  std::uint64_t manifest_len_ = 0;
  std::optional<CoreError> pending_error_;  // the last failed flush or compaction, until one works

  // Builds a commit's next memory table while the frame is synced; used with the writer gate held.
  SideWorker side_;
  // Frees what the store let go of once nobody else holds it: replaced table versions, write sets
  // and written frozen tables (a frozen table takes tens of milliseconds to free, which on side_
  // would hold up the builds of the commits after it), and the segments and files a compaction
  // replaced (the last close of a replaced file drops what the system caches of it, a second or
  // more for a file of gigabytes). Nobody waits for it but the store's closing, which runs what is
  // left before it returns: declared last, it goes first. Used with the writer gate held.
  SideWorker releaser_{"vekdb-release"};
};

// Opens (creating when missing) the database at `path` and locks it: DatabaseLocked with `path`
// while another handle, in this process or another, has it open. A file without a header becomes
// a new database only when it is empty, all zero bytes, or what an interrupted set-up of a new
// file leaves; any other fails with Backend kNoValidSlot and is left untouched. Replays the log and
// cuts a torn tail off the file. Never cuts more: a read that fails, or a manifest whose log region
// starts inside the data it names or past the end of the file, fails the open and leaves the file
// as it was.
Result<std::shared_ptr<LsmStore>> open_lsm_store(const std::string& path,
                                                 const LsmOptions& options);
// The same over another file system (tests); `fs` must outlive the store.
Result<std::shared_ptr<LsmStore>> open_lsm_store(os::FileSystem& fs, const std::string& path,
                                                 const LsmOptions& options);

}  // namespace vekdb::lsm
