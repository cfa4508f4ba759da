#include "lsm/block_cache.h"

#include <atomic>
#include <iterator>

namespace vekdb::lsm {

BlockCache& BlockCache::shared() {
  // Never destroyed: segments and their readers may outlive static destruction order.
  static BlockCache* cache = new BlockCache(kSharedCapacity);
  return *cache;
}

std::optional<BlockBytes> BlockCache::find(std::uint64_t segment, std::size_t block) {
  std::lock_guard lock(mu_);
  auto it = index_.find(Key{segment, block});
  if (it == index_.end()) return std::nullopt;
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->bytes;
}

void BlockCache::put(std::uint64_t segment, std::size_t block, const BlockBytes& bytes) {
  const std::size_t charge = bytes.bytes.size();
  if (charge > capacity_) return;
  // Evicted blocks are freed after the lock is let go: every reader takes it, and a free may
  // wait for the allocator of the thread that made the block.
  std::list<Entry> evicted;
  {
    std::lock_guard lock(mu_);
    const Key key{segment, block};
    if (index_.contains(key)) return;  // another reader decoded it meanwhile
    lru_.push_front(Entry{key, bytes});
    index_.emplace(key, lru_.begin());
    held_ += charge;
    while (held_ > capacity_) {
      const Entry& victim = lru_.back();
      held_ -= victim.bytes.bytes.size();
      index_.erase(victim.key);
      evicted.splice(evicted.end(), lru_, std::prev(lru_.end()));
    }
  }
}

std::size_t BlockCache::bytes_held() const {
  std::lock_guard lock(mu_);
  return held_;
}

std::uint64_t next_segment_identity() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vekdb::lsm
