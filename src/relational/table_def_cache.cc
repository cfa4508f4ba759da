#include "relational/table_def_cache.h"

#include <mutex>
#include <shared_mutex>
#include <type_traits>

#include "relational/catalog.h"

namespace vekdb::relational {

namespace {

std::atomic<std::uint64_t> caches_made{0};

}  // namespace

TableDefCache::TableDefCache(std::uint64_t last_commit_told)
    : id_(caches_made.fetch_add(1, std::memory_order_relaxed) + 1), touched_(last_commit_told) {}

TableDefCache::LastFound* TableDefCache::last_found() const {
  // Plain data: nothing runs for it when the thread ends. The record it points at belongs to the
  // cache of id `cache` (ids are never used again), so it is followed only for that cache.
  struct Slot {
    std::uint64_t cache;
    LastFound* found;
  };
  static_assert(std::is_trivially_destructible_v<Slot>);
  thread_local Slot slot{0, nullptr};
  if (slot.cache == id_) return slot.found;

  const std::thread::id me = std::this_thread::get_id();
  LastFound* found = nullptr;
  {
    std::lock_guard lock(threads_mu_);
    for (const auto& [id, record] : threads_) {
      if (id == me) found = record.get();
    }
    if (found == nullptr && threads_.size() < kMostThreads) {
      found = threads_.emplace_back(me, std::make_unique<LastFound>()).second.get();
    }
  }
  slot = Slot{id_, found};
  return found;
}

bool TableDefCache::find_into(std::string_view table, std::uint64_t commit_number,
                              TableHandle& out) const {
  // An entry is changed in place or dropped only together with changes_, and before the commit
  // that does it can be seen: a view of that commit or a later one finds the count moved on.
  // Entries added since are of other names.
  LastFound* last = last_found();
  if (last != nullptr && last->handle.def != nullptr &&
      last->changes == changes_.load(std::memory_order_acquire) && last->name == table) {
    if (last->born > commit_number) return false;
    out = last->handle;
    return true;
  }
  std::shared_lock lock(mu_);
  auto it = entries_.find(table);
  if (it == entries_.end() || it->second.born > commit_number) return false;
  if (last != nullptr) {
    last->changes = changes_.load(std::memory_order_relaxed);
    last->name.assign(table);
    last->handle = it->second.handle;
    last->born = it->second.born;
  }
  out = it->second.handle;
  return true;
}

void TableDefCache::offer(std::string_view table, std::uint64_t commit_number,
                          const TableHandle& handle) {
  std::unique_lock lock(mu_);
  if (commit_number < touched_) return;
  auto it = entries_.find(table);
  if (it != entries_.end()) {
    // Both read from committed states no catalog write came between: the same definition. The
    // older number serves more views.
    if (commit_number < it->second.born) {
      it->second.born = commit_number;
      changed();
    }
    return;
  }
  if (entries_.size() >= kMostTables) {
    entries_.clear();
    changed();
  }
  entries_.emplace(std::string(table), Entry{handle, commit_number});
}

std::size_t TableDefCache::size() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

void TableDefCache::before_commit_visible(std::uint64_t commit_number,
                                          const kv::CommitWrites& writes) {
  // Most commits write rows only: they change nothing here, and take no lock that the lookups of
  // every read share (a committing thread preempted while holding it would hold those up).
  bool wrote_catalog = false;
  auto touch = writes.keys_written(kMetaKeyspace, [&](std::string_view key) {
    wrote_catalog = wrote_catalog || key.starts_with(kCatalogPrefix);
  });
  if (touch != kv::CommitWrites::Touch::kWhole && !wrote_catalog) return;

  std::unique_lock lock(mu_);
  touch = writes.keys_written(kMetaKeyspace, [&](std::string_view key) {
    if (!key.starts_with(kCatalogPrefix)) return;
    key.remove_prefix(kCatalogPrefix.size());
    if (auto it = entries_.find(key); it != entries_.end()) entries_.erase(it);
  });
  if (touch == kv::CommitWrites::Touch::kWhole) entries_.clear();
  touched_ = commit_number;
  changed();
}

}  // namespace vekdb::relational
