// SearchListCache: a table's two search index lists (full-text and vector, search_upkeep.h), as
// read from a store's committed state, kept from one row write to the next. Every row write of a
// table reads both lists, and almost every table has neither: without this, each insert pays two
// catalog lookups to learn that there is nothing to keep up.
//
// It is one of the store's caches (kv/store_cache.h), told of every commit before the commit can
// be seen, and keeps these rules:
// - A commit that writes either list key of a table drops that table's entry; one that may have
//   written any key of "meta" drops them all.
// - A pair of lists read at a commit number older than the last commit told that wrote a list key
//   (or, when the cache was made, than the last commit told at all) is not kept.
// - An entry serves a view whose commit number is at least the entry's own, never an older one.
// - A view with a pending write of either list key reads its own lists and never fills the cache.
//
// Bounded: at most kMostTables entries; when full, the entries are let go of all at once.
// Thread-safe: lookups share a reader-writer lock; offers, and commits that write a list key, take
// it alone (a commit that writes no list key takes no lock here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/store_cache.h"
#include "lsm/os/shared_mutex.h"
#include "value/string_hash.h"

namespace vekdb::relational {

class SearchListCache final : public kv::StoreCache {
 public:
  static constexpr std::size_t kMostTables = 256;

  struct Lists {
    std::vector<std::string> fulltext;
    std::vector<std::string> vector;
  };

  explicit SearchListCache(std::uint64_t last_commit_told) : touched_(last_commit_told) {}

  // The lists of `table`, into `out`, when they are kept for a view of `commit_number`: true
  // then; else false, and `out` is left alone.
  bool find_into(std::string_view table, std::uint64_t commit_number, Lists& out) const;
  // Keeps `lists`, read as those of `table` from the committed state of `commit_number`, unless a
  // commit told since then wrote a list key.
  void offer(std::string_view table, std::uint64_t commit_number, const Lists& lists);

  std::size_t size() const;

  void before_commit_visible(std::uint64_t commit_number, const kv::CommitWrites& writes) override;

 private:
  struct Entry {
    Lists lists;
    std::uint64_t born = 0;
  };

  mutable lsm::os::SharedMutex mu_;
  std::uint64_t touched_;  // the last commit told that wrote a list key
  value::StringMap<Entry> entries_;
};

}  // namespace vekdb::relational
