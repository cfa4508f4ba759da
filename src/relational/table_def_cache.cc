#include "relational/table_def_cache.h"

#include <mutex>
#include <shared_mutex>

#include "relational/catalog.h"

namespace vekdb::relational {

std::optional<TableHandle> TableDefCache::find(std::string_view table,
                                               std::uint64_t commit_number) const {
  std::shared_lock lock(mu_);
  auto it = entries_.find(table);
  if (it == entries_.end() || it->second.born > commit_number) return std::nullopt;
  return it->second.handle;
}

void TableDefCache::offer(std::string_view table, std::uint64_t commit_number,
                          const TableHandle& handle) {
  std::unique_lock lock(mu_);
  if (commit_number < touched_) return;
  auto it = entries_.find(table);
  if (it != entries_.end()) {
    // Both read from committed states no catalog write came between: the same definition. The
    // older number serves more views.
    if (commit_number < it->second.born) it->second.born = commit_number;
    return;
  }
  if (entries_.size() >= kMostTables) entries_.clear();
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
}

}  // namespace vekdb::relational
