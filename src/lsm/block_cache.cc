#include "lsm/block_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace vekdb::lsm {

namespace {

// What a block takes in memory: its bytes and what is known of its entries.
std::size_t charge_of(const BlockBytes& b) {
  return b.bytes.size() + b.entry_starts.size_bytes() + b.entry_heads.size_bytes() +
         b.entry_prefix.size();
}

}  // namespace

BlockCache& BlockCache::shared() {
  // Never destroyed: segments and their readers may outlive static destruction order.
  static BlockCache* const cache = new BlockCache(kSharedCapacity);
  return *cache;
}

namespace {

// Made as the library loads (or at a static initializer's first read before that), before any
// thread can fork: made at the first read instead, a fork while a thread was making it would leave
// the child its making half done, to wait for at its own first read or commit. (Its map has no
// constant initializer, nor its mutex on every system this builds for, or it would need no making.)
[[maybe_unused]] BlockCache& shared_cache_made_at_load = BlockCache::shared();

}  // namespace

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

std::size_t BlockCache::home_of(const Key& key) const {
  std::uint64_t h = (key.segment * 0x9E3779B97F4A7C15ull ^ key.block) * 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<std::size_t>(h) & (slots_.size() - 1);
}

std::uint32_t BlockCache::slot_of(const Key& key) const {
  if (slots_.empty()) return kNone;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home_of(key);; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.at == kNone) return kNone;
    if (s.key == key) return static_cast<std::uint32_t>(i);
  }
}

std::uint32_t BlockCache::claim_slot(const Key& key, std::uint32_t at) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home_of(key);
  while (slots_[i].at != kNone) i = (i + 1) & mask;
  slots_[i] = Slot{key, at};
  return static_cast<std::uint32_t>(i);
}

void BlockCache::free_slot(std::size_t i) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t j = (i + 1) & mask; slots_[j].at != kNone; j = (j + 1) & mask) {
    // The key at j stays unless the hole at i lies between its home and j.
    const std::size_t home = home_of(slots_[j].key);
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    ring_[slots_[i].at].slot = static_cast<std::uint32_t>(i);
    i = j;
  }
  slots_[i].at = kNone;
}

void BlockCache::grow_ring() {
  std::vector<Entry> grown(ring_.empty() ? 16 : 2 * ring_.size());
  for (std::size_t k = 0; k < count_; ++k) {
    Entry& e = ring_[ring_at(k)];
    slots_[e.slot].at = static_cast<std::uint32_t>(k);
    grown[k] = std::move(e);
  }
  ring_ = std::move(grown);
  tail_ = 0;
}

void BlockCache::grow_slots() {
  slots_.assign(slots_.empty() ? 32 : 2 * slots_.size(), Slot{});
  for (std::size_t k = 0; k < count_; ++k) {
    const std::size_t at = ring_at(k);
    Entry& e = ring_[at];
    e.slot = claim_slot(e.key, static_cast<std::uint32_t>(at));
  }
}

BlockCache::Entry* BlockCache::entry_of(const Key& key) {
  const std::uint32_t slot = slot_of(key);
  return slot == kNone ? nullptr : &ring_[slots_[slot].at];
}

std::optional<BlockBytes> BlockCache::hand_out(Entry* e, bool* again) {
  if (e == nullptr) return std::nullopt;
  // Marked, not moved: moving would write to the ring, lines no other step touches.
  if (again) *again = e->found;
  if (!e->found) e->found = true;
  return e->bytes;
}

std::optional<BlockBytes> BlockCache::find(std::uint64_t segment, std::size_t block,
                                           bool* again) {
  const auto lock = lock_unless_held_long();
  if (!lock.owns_lock()) return std::nullopt;
  return hand_out(entry_of(Key{segment, block}), again);
}

std::optional<BlockBytes> BlockCache::find_in_order(std::uint64_t segment, std::size_t block,
                                                    bool* again) {
  const auto lock = lock_unless_held_long();
  if (!lock.owns_lock()) return std::nullopt;
  if (slots_.empty()) return std::nullopt;
  // Written out here, with no function or lambda of its own: one that only asks for memory the
  // compiler takes for one without effect, and drops its calls. For the first block a reader
  // asks for, the slots and the entry read here were not asked for before; their misses overlap
  // those of the block's own lookup, which does not depend on them.
  __builtin_prefetch(&slots_[home_of(Key{segment, block + 3})]);
  if (const std::uint32_t slot = slot_of(Key{segment, block + 2}); slot != kNone) {
    const auto* e = reinterpret_cast<const char*>(&ring_[slots_[slot].at]);
    __builtin_prefetch(e);
    __builtin_prefetch(e + sizeof(Entry) - 1);
  }
  if (const std::uint32_t slot = slot_of(Key{segment, block + 1}); slot != kNone) {
    const BlockBytes& next = ring_[slots_[slot].at].bytes;
    // A block's holder lies in one allocation with its count, just past it: asking for the
    // holder's line (a hint, where that layout does not hold) brings the count a copy adds to.
    const auto holder = reinterpret_cast<std::uintptr_t>(next.owner.get());
    __builtin_prefetch(reinterpret_cast<const void*>(holder - sizeof(long)));
    __builtin_prefetch(next.bytes.data());
  }
  return hand_out(entry_of(Key{segment, block}), again);
}

bool BlockCache::holds(std::uint64_t segment, std::size_t block) const {
  const auto lock = lock_unless_held_long();
  return lock.owns_lock() && slot_of(Key{segment, block}) != kNone;
}

void BlockCache::find_each(std::uint64_t segment, std::span<const std::size_t> blocks,
                           std::span<std::optional<BlockBytes>> out, std::span<bool> again) {
  for (auto& o : out) o.reset();
  const auto lock = lock_unless_held_long();
  if (!lock.owns_lock() || slots_.empty()) return;
  // In rounds, so that the lines one round reads were asked for by the one before.
  constexpr std::size_t kRound = 16;
  std::uint32_t at[kRound];
  for (std::size_t first = 0; first < blocks.size(); first += kRound) {
    const std::size_t n = std::min(kRound, blocks.size() - first);
    for (std::size_t j = 0; j < n; ++j) {
      __builtin_prefetch(&slots_[home_of(Key{segment, blocks[first + j]})]);
    }
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint32_t slot = slot_of(Key{segment, blocks[first + j]});
      at[j] = slot == kNone ? kNone : slots_[slot].at;
      if (at[j] != kNone) __builtin_prefetch(&ring_[at[j]]);
    }
    for (std::size_t j = 0; j < n; ++j) {
      if (at[j] == kNone) continue;
      const BlockBytes& b = ring_[at[j]].bytes;
      __builtin_prefetch(b.owner.get());
      if (!b.entry_heads.empty()) {
        // A lookup searches the heads, not the bytes: every line of them (a few) is asked for.
        const char* heads = reinterpret_cast<const char*>(b.entry_heads.data());
        for (std::size_t line = 0; line < b.entry_heads.size_bytes(); line += 64) {
          __builtin_prefetch(heads + line);
        }
        __builtin_prefetch(b.entry_prefix.data());
        __builtin_prefetch(b.entry_starts.data());
        continue;
      }
      if (!b.entry_starts.empty()) __builtin_prefetch(b.entry_starts.data());
      __builtin_prefetch(b.bytes.data() + b.bytes.size() / 2);
    }
    for (std::size_t j = 0; j < n; ++j) {
      if (at[j] == kNone) continue;
      Entry& e = ring_[at[j]];
      again[first + j] = e.found;
      if (!e.found) e.found = true;
      out[first + j] = e.bytes;
    }
  }
}

void BlockCache::take_own_strays(std::vector<BlockBytes>& to_free) {
  if (strays_.empty()) return;
  if (auto own = strays_.find(std::this_thread::get_id()); own != strays_.end()) {
    stray_bytes_ -= own->second.bytes;
    for (BlockBytes& b : own->second.blocks) to_free.push_back(std::move(b));
    strays_.erase(own);
    any_strays_.store(!strays_.empty(), std::memory_order_relaxed);
  }
}

void BlockCache::release_strays() {
  // Read without the lock: strays put meanwhile go at the next call, as when the lock is busy.
  if (!any_strays_.load(std::memory_order_relaxed)) return;
  std::vector<BlockBytes> to_free;  // let go of after the lock
  // Not worth a wait for a holder that was preempted: the strays go at this thread's next call
  // or once they pass the bound.
  const auto lock = lock_unless_held_long();
  if (lock.owns_lock()) take_own_strays(to_free);
}

void BlockCache::make_room(std::size_t charge, std::vector<BlockBytes>& to_free) {
  const std::thread::id self = std::this_thread::get_id();
  // A block found since it last came up goes to the newest place once more, up to a bound on the
  // work under the lock.
  std::size_t passes = 0;
  while (held_ + charge > capacity_) {
    const std::size_t mask = ring_.size() - 1;
    Entry& victim = ring_[tail_];
    if (victim.found && passes < kMaxPasses) {
      victim.found = false;
      ++passes;
      // To the newest place; in a full ring that is where it stands.
      const std::size_t head = ring_at(count_);
      if (head != tail_) ring_[head] = std::move(victim);
      slots_[ring_[head].slot].at = static_cast<std::uint32_t>(head);
      tail_ = (tail_ + 1) & mask;
      continue;
    }
    const std::size_t victim_charge = charge_of(victim.bytes);
    held_ -= victim_charge;
    free_slot(victim.slot);
    if (victim.put_by == self) {
      to_free.push_back(std::move(victim.bytes));
    } else {
      Strays& strays = strays_[victim.put_by];
      strays.bytes += victim_charge;
      stray_bytes_ += victim_charge;
      strays.blocks.push_back(std::move(victim.bytes));
      any_strays_.store(true, std::memory_order_relaxed);
    }
    victim.bytes = {};
    tail_ = (tail_ + 1) & mask;
    --count_;
  }
  // What the next evictions read, asked for now, a put or two before they come: the ring entries
  // first in line after the next two, and for those two (asked for by the puts before) their
  // slots and the counts of their holders, which an eviction lets go of.
  for (std::size_t k = 2; k < 4 && k < count_; ++k) {
    const auto* e = reinterpret_cast<const char*>(&ring_[ring_at(k)]);
    __builtin_prefetch(e);
    __builtin_prefetch(e + sizeof(Entry) - 1);
  }
  for (std::size_t k = 0; k < 2 && k < count_; ++k) {
    const Entry& e = ring_[ring_at(k)];
    __builtin_prefetch(&slots_[e.slot]);
    const auto holder = reinterpret_cast<std::uintptr_t>(e.bytes.owner.get());
    __builtin_prefetch(reinterpret_cast<const void*>(holder - sizeof(long)));
  }
}

void BlockCache::trim_strays(std::vector<BlockBytes>& to_free) {
  // Over the bound, the strays of one thread go at once: it has likely stopped reading.
  while (stray_bytes_ > max_stray_bytes_) {
    auto oldest = strays_.begin();
    stray_bytes_ -= oldest->second.bytes;
    for (BlockBytes& b : oldest->second.blocks) to_free.push_back(std::move(b));
    strays_.erase(oldest);
    any_strays_.store(!strays_.empty(), std::memory_order_relaxed);
  }
}

void BlockCache::put(std::uint64_t segment, std::size_t block, const BlockBytes& bytes) {
  const std::size_t charge = charge_of(bytes);
  if (charge > capacity_) return;
  // Let go of after the lock: every reader takes it, and a free may wait for an allocator arena.
  std::vector<BlockBytes> to_free;
  {
    const auto lock = lock_unless_held_long();
    if (!lock.owns_lock()) return;
    take_own_strays(to_free);
    const Key key{segment, block};
    if (slot_of(key) != kNone) return;  // another reader decoded it meanwhile
    // Room first, so that the new block is the last to come up for eviction.
    make_room(charge, to_free);
    if (count_ == ring_.size()) grow_ring();
    if (2 * (count_ + 1) > slots_.size()) grow_slots();
    const std::size_t at = ring_at(count_);
    Entry& e = ring_[at];
    e.key = key;
    e.bytes = bytes;
    e.put_by = std::this_thread::get_id();
    e.found = false;
    e.slot = claim_slot(key, static_cast<std::uint32_t>(at));
    ++count_;
    held_ += charge;
    trim_strays(to_free);
  }
}

void BlockCache::replace(std::uint64_t segment, std::size_t block, const BlockBytes& was,
                         const BlockBytes& bytes) {
  const std::size_t charge = charge_of(bytes);
  if (charge > capacity_) return;
  std::vector<BlockBytes> to_free;  // let go of after the lock, as in put
  {
    const auto lock = lock_unless_held_long();
    if (!lock.owns_lock()) return;
    take_own_strays(to_free);
    const std::uint32_t slot = slot_of(Key{segment, block});
    if (slot == kNone) return;
    Entry& e = ring_[slots_[slot].at];
    // Evicted and put again, or replaced by another reader, meanwhile.
    if (e.bytes.owner != was.owner || e.bytes.bytes.data() != was.bytes.data()) return;
    held_ = held_ - charge_of(e.bytes) + charge;
    // The bytes let go of here stay alive: the caller holds them in `was`.
    e.bytes = bytes;
    // Whatever the new bytes hold beyond `was` was allocated by this thread.
    e.put_by = std::this_thread::get_id();
    // What it outgrew the capacity by: the blocks first in line go, which may be this one.
    make_room(0, to_free);
    trim_strays(to_free);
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
  static constinit std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vekdb::lsm
