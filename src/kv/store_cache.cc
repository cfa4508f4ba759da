/*
 * Tells every cache of a store about a commit, taking no lock while no cache exists.
 */
#include "kv/store_cache.h"

namespace vekdb::kv {

void StoreCaches::before_commit_visible(std::uint64_t commit_number, const CommitWrites& writes) {
  // Set before any_ is read: a cache being made then either sees this number or is told below.
  last_told_.store(commit_number, std::memory_order_seq_cst);
  if (!any_.load(std::memory_order_seq_cst)) return;
  std::lock_guard lock(mu_);
  for (const auto& slot : slots_) slot->cache->before_commit_visible(commit_number, writes);
}

}  // namespace vekdb::kv
