// TableDefCache: the table definitions of a store's catalog, decoded, kept from one operation to
// the next, so that opening a table by name (which every relational operation does) neither reads
// nor decodes its catalog entry while the entry stays unchanged.
//
// It is one of the store's caches (kv/store_cache.h), told of every commit before the commit can
// be seen. An entry is the definition of one table as read from committed state, with the commit
// number of that state. The rules that keep every read exact:
// - A commit that writes a table's catalog entry (creating, changing or dropping the table) drops
//   that table's entry; one that may have written any key of "meta" drops them all.
// - The cache remembers the last commit told that wrote a catalog entry (or, when it was made, the
//   last commit told at all: what came before is unknown). A definition read at an older number
//   than that is not kept.
// - An entry serves a view whose commit number is at least the entry's own, never an older one.
// - A view with a pending write of the entry (a write transaction that creates, changes or drops
//   the table) reads its own definition and never fills the cache.
// Only definitions that were found are kept; a table not found is looked up in the view each time.
//
// Bounded: at most kMostTables entries; when full, the entries are let go of all at once (the
// catalog of an application is small, and its tables come back on their next use).
//
// Thread-safe: lookups share a reader-writer lock; offers, and commits that write the catalog,
// take it alone (a commit of rows only takes no lock here).
//
// Each thread also remembers the entry it found last, with the count of changes to the entries it
// was found at: while no entry has changed since, the same lookup gives that entry again without
// the lock or the table. The cache owns what a thread remembers (one record per thread, looked up
// by thread id, at most kMostThreads of them), so a thread holds only a plain pointer to it, tagged
// with the cache's id, and nothing of it is left to be let go of when the thread ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kv/kv_store.h"
#include "kv/store_cache.h"
#include "lsm/os/shared_mutex.h"
#include "relational/table_handle.h"
#include "value/string_hash.h"

namespace vekdb::relational {

class TableDefCache final : public kv::StoreCache {
 public:
  static constexpr std::size_t kMostTables = 256;
  // Threads beyond this many find their tables under the lock every time.
  static constexpr std::size_t kMostThreads = 64;

  explicit TableDefCache(std::uint64_t last_commit_told);

  // The definition of `table`, into `out`, when one is kept that a view of `commit_number` may
  // use: true then; else false, and `out` is left alone.
  bool find_into(std::string_view table, std::uint64_t commit_number, TableHandle& out) const;
  // Keeps `handle`, read as the definition of `table` from the committed state of
  // `commit_number`, unless a commit told since then wrote a catalog entry.
  void offer(std::string_view table, std::uint64_t commit_number, const TableHandle& handle);

  std::size_t size() const;

  void before_commit_visible(std::uint64_t commit_number, const kv::CommitWrites& writes) override;

 private:
  struct Entry {
    TableHandle handle;
    std::uint64_t born = 0;
  };

  // The entry one thread found last, as it was when changes_ read `changes`; only that thread
  // reads or writes it.
  struct LastFound {
    std::uint64_t changes = 0;
    std::string name;
    TableHandle handle;  // no definition: nothing found yet
    std::uint64_t born = 0;
  };

  // The calling thread's record, made on its first lookup; null beyond kMostThreads threads.
  LastFound* last_found() const;
  // Counts a change to the entries in place: a drop, or an entry's number lowered. Made under mu_
  // held alone, before the commit that causes it can be seen.
  void changed() {
    changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  const std::uint64_t id_;  // tells this cache from any other, made at another time or place
  mutable lsm::os::SharedMutex mu_;
  std::atomic<std::uint64_t> changes_{0};
  mutable std::mutex threads_mu_;
  // Kept as long as the cache: a thread that ended leaves its record to the next with its id.
  mutable std::vector<std::pair<std::thread::id, std::unique_ptr<LastFound>>> threads_;
  std::uint64_t touched_;            // the last commit told that wrote a catalog entry
  value::StringMap<Entry> entries_;  // looked up by view, without making a string
};

}  // namespace vekdb::relational
