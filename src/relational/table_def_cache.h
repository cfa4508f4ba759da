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
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kv/kv_store.h"
#include "kv/store_cache.h"
#include "lsm/os/shared_mutex.h"
#include "relational/table_handle.h"

namespace vekdb::relational {

class TableDefCache final : public kv::StoreCache {
 public:
  static constexpr std::size_t kMostTables = 256;

  explicit TableDefCache(std::uint64_t last_commit_told) : touched_(last_commit_told) {}

  // The definition of `table` when one is kept that a view of `commit_number` may use.
  std::optional<TableHandle> find(std::string_view table, std::uint64_t commit_number) const;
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
  // Looks names up by view, without making a string.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };

  mutable lsm::os::SharedMutex mu_;
  std::uint64_t touched_;  // the last commit told that wrote a catalog entry
  std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> entries_;
};

}  // namespace vekdb::relational
