#include "lsm/block_cache.h"

#include <atomic>
#include <iterator>

namespace vekdb::lsm {

namespace {

// What a block takes in memory: its bytes and the starts of its entries.
std::size_t charge_of(const BlockBytes& b) {
  return b.bytes.size() + b.entry_starts.size_bytes();
}

}  // namespace

BlockCache& BlockCache::shared() {
  // Never destroyed: segments and their readers may outlive static destruction order.
  static BlockCache* cache = new BlockCache(kSharedCapacity);
  return *cache;
}

std::unique_lock<std::mutex> BlockCache::lock_unless_held_long() const {
  // Far longer than any section under the lock takes while its holder runs.
  constexpr int kSpins = 200;
  std::unique_lock lock(mu_, std::try_to_lock);
  for (int i = 0; i < kSpins && !lock.owns_lock(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    lock.try_lock();
  }
  return lock;
}

std::optional<BlockBytes> BlockCache::find(std::uint64_t segment, std::size_t block) {
  const auto lock = lock_unless_held_long();
  if (!lock.owns_lock()) return std::nullopt;
  auto it = index_.find(Key{segment, block});
  if (it == index_.end()) return std::nullopt;
  // Marked, not moved: moving would write to the list neighbours, lines no other step touches.
  Entry& e = *it->second;
  if (!e.found) e.found = true;
  return e.bytes;
}

void BlockCache::take_own_strays(std::list<Entry>& to_free) {
  if (strays_.empty()) return;
  if (auto own = strays_.find(std::this_thread::get_id()); own != strays_.end()) {
    stray_bytes_ -= own->second.bytes;
    to_free.splice(to_free.end(), own->second.entries);
    strays_.erase(own);
  }
}

void BlockCache::release_strays() {
  std::list<Entry> to_free;  // let go of after the lock
  // Not worth a wait for a holder that was preempted: the strays go at this thread's next call
  // or once they pass the bound.
  const auto lock = lock_unless_held_long();
  if (lock.owns_lock()) take_own_strays(to_free);
}

void BlockCache::put(std::uint64_t segment, std::size_t block, const BlockBytes& bytes) {
  const std::size_t charge = charge_of(bytes);
  if (charge > capacity_) return;
  const std::thread::id self = std::this_thread::get_id();
  // Let go of after the lock: every reader takes it, and a free may wait for an allocator arena.
  std::list<Entry> to_free;
  {
    const auto lock = lock_unless_held_long();
    if (!lock.owns_lock()) return;
    take_own_strays(to_free);
    const Key key{segment, block};
    if (index_.contains(key)) return;  // another reader decoded it meanwhile
    // Room first, so that the new block is the last to come up for eviction. A block found since
    // it last came up goes to the front once more, up to a bound on the work under the lock.
    std::size_t passes = 0;
    while (held_ + charge > capacity_) {
      const auto victim = std::prev(queue_.end());
      if (victim->found && passes < kMaxPasses) {
        victim->found = false;
        ++passes;
        queue_.splice(queue_.begin(), queue_, victim);
        continue;
      }
      held_ -= charge_of(victim->bytes);
      index_.erase(victim->key);
      if (victim->put_by == self) {
        to_free.splice(to_free.end(), queue_, victim);
      } else {
        Strays& strays = strays_[victim->put_by];
        strays.bytes += charge_of(victim->bytes);
        stray_bytes_ += charge_of(victim->bytes);
        strays.entries.splice(strays.entries.end(), queue_, victim);
      }
    }
    queue_.push_front(Entry{key, bytes, self});
    index_.emplace(key, queue_.begin());
    held_ += charge;
    // Over the bound, the strays of one thread go at once: it has likely stopped reading.
    while (stray_bytes_ > max_stray_bytes_) {
      auto oldest = strays_.begin();
      stray_bytes_ -= oldest->second.bytes;
      to_free.splice(to_free.end(), oldest->second.entries);
      strays_.erase(oldest);
    }
  }
}

std::size_t BlockCache::bytes_held() const {
  std::lock_guard lock(mu_);
  return held_;
}

std::size_t BlockCache::stray_bytes() const {
  std::lock_guard lock(mu_);
  return stray_bytes_;
}

std::uint64_t next_segment_identity() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vekdb::lsm
