#include "relational/search_list_cache.h"

#include <mutex>
#include <shared_mutex>

#include "relational/catalog.h"
#include "relational/search_upkeep.h"

namespace vekdb::relational {

namespace {

// The table whose list `key` (of "meta") is, or none for a key of no list.
std::optional<std::string_view> list_table(std::string_view key) {
  for (std::string_view prefix : {kFulltextListPrefix, kVectorListPrefix}) {
    if (key.starts_with(prefix)) return key.substr(prefix.size());
  }
  return std::nullopt;
}

}  // namespace

bool SearchListCache::find_into(std::string_view table, std::uint64_t commit_number,
                                Lists& out) const {
  std::shared_lock lock(mu_);
  auto it = entries_.find(table);
  if (it == entries_.end() || it->second.born > commit_number) return false;
  out = it->second.lists;
  return true;
}

void SearchListCache::offer(std::string_view table, std::uint64_t commit_number,
                            const Lists& lists) {
  std::unique_lock lock(mu_);
  if (commit_number < touched_) return;
  auto it = entries_.find(table);
  if (it != entries_.end()) {
    // Both read from committed states no list write came between: the same lists. The older
    // number serves more views.
    if (commit_number < it->second.born) it->second.born = commit_number;
    return;
  }
  if (entries_.size() >= kMostTables) entries_.clear();
  entries_.emplace(std::string(table), Entry{lists, commit_number});
}

std::size_t SearchListCache::size() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

void SearchListCache::before_commit_visible(std::uint64_t commit_number,
                                            const kv::CommitWrites& writes) {
  // Row writes leave the lists alone: such a commit takes no lock that every row write shares.
  bool wrote_list = false;
  auto touch = writes.keys_written(kMetaKeyspace, [&](std::string_view key) {
    wrote_list = wrote_list || list_table(key).has_value();
  });
  if (touch != kv::CommitWrites::Touch::kWhole && !wrote_list) return;

  std::unique_lock lock(mu_);
  touch = writes.keys_written(kMetaKeyspace, [&](std::string_view key) {
    if (auto table = list_table(key)) {
      if (auto it = entries_.find(*table); it != entries_.end()) entries_.erase(it);
    }
  });
  if (touch == kv::CommitWrites::Touch::kWhole) entries_.clear();
  touched_ = commit_number;
}

}  // namespace vekdb::relational
