#include "kv/store_cache.h"

namespace vekdb::kv {

void StoreCaches::before_commit_visible(std::uint64_t commit_number, const CommitWrites& writes) {
  std::lock_guard lock(mu_);
  last_told_ = commit_number;
  for (const auto& slot : slots_) slot->cache->before_commit_visible(commit_number, writes);
}

}  // namespace vekdb::kv
