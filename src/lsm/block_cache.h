// BlockCache: the process-wide cache of decompressed segment blocks, so that a read landing on a
// block read recently (the same rows again, neighbouring rows, the blocks of an index that many
// queries walk) skips decompressing it again.
//
// Entries are keyed by (segment identity, block index). A segment identity is a number handed out
// once per opened segment (next_segment_identity) and never reused, so an entry can never answer
// for another segment, even one opened later at the same address or from another file; entries
// of segments that are gone simply age out. The cache holds decoded bytes only: checksums are
// checked before anything is put in, and verification never reads from it.
//
// Blocks go in the order they were put once the bytes held would pass the capacity, except that a
// block found since it was put (or last came up) is passed over once and goes to the back of the
// line, as a clock would give it a second chance: a lookup only marks the block it finds. The line
// is a ring of entries in that order and the lookup table an open-addressed array of keys beside
// each entry's place in the ring, so that a lookup reads one slot and one entry, and passing over
// found blocks reads the ring in order instead of chasing list nodes.
// Thread-safe: one short lock per lookup or insertion, never held while a block is decoded. The
// bytes a lookup returns stay alive (BlockBytes::owner) while the caller holds them, evicted or
// not. A lookup or insertion that finds the lock held for longer than a short spin (its holder was
// preempted) does without the cache: the block is read and decoded again, or not kept, which costs
// microseconds where waiting for the holder's next time slice would cost milliseconds.
//
// An evicted block is let go of by the thread that put it, which is the thread that allocated
// it: freeing memory of another thread's allocator arena takes that arena's lock, and a writer
// preempted while it allocates holds its lock for a whole time slice, so a reader that evicted the
// writer's blocks would wait for it. Blocks evicted by another thread wait as strays until their
// thread puts again or calls release_strays; past an eighth of the capacity (a thread that stopped
// reading, or ended) they are let go of by whichever thread evicts. So the cache holds at most 9/8
// of its capacity.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lsm/sstable.h"

namespace vekdb::lsm {

class BlockCache {
 public:
  explicit BlockCache(std::size_t capacity_bytes)
      : capacity_(capacity_bytes), max_stray_bytes_(capacity_bytes / 8) {}

  // The cache every segment of the process shares, made as the library loads.
  static BlockCache& shared();
  // The byte capacity of the shared cache: enough for the blocks that reads of a table of a few
  // million rows keep coming back to (its index blocks and its hot rows), so that a point read
  // mostly finds its block decoded instead of reading and decompressing it again.
  static constexpr std::size_t kSharedCapacity = std::size_t{64} << 20;

  // The block kept for (segment, block), if any; `again` (when given) tells whether it had been
  // found already since it was put or last came up for eviction.
  std::optional<BlockBytes> find(std::uint64_t segment, std::size_t block, bool* again = nullptr);
  // find for a reader that goes on through the blocks after this one (an iterator): it also asks
  // for what the finds of the next blocks will read, one step further for each block nearer --
  // the slot of the third block on, the entry of the second, the holders' count and first bytes
  // of the next -- so that each of those finds has its memory at hand instead of waiting for
  // three misses in a row.
  std::optional<BlockBytes> find_in_order(std::uint64_t segment, std::size_t block,
                                          bool* again);
  // Whether the cache holds (segment, block), without marking it found; false when the lock
  // stays held through a short spin.
  bool holds(std::uint64_t segment, std::size_t block) const;
  // find for several blocks of one segment under one lock, into `out` and `again` (as long as
  // `blocks`): the memory each lookup reads is asked for before any is read, so that the lookups
  // wait for it together, and what a reader of the blocks reads first (their entry heads, or
  // their entry starts and middle) too.
  void find_each(std::uint64_t segment, std::span<const std::size_t> blocks,
                 std::span<std::optional<BlockBytes>> out, std::span<bool> again);
  // Keeps `bytes` for (segment, block), charged at its length and what it knows of its entries.
  // A block larger than the whole capacity is not kept.
  void put(std::uint64_t segment, std::size_t block, const BlockBytes& bytes);
  // Keeps `bytes`, the same block as `was` with more known of it (its entry starts), in place of
  // `was`, if the cache still holds `was` for (segment, block): charged anew, evicting as put
  // does, with the block keeping its place in the line.
  void replace(std::uint64_t segment, std::size_t block, const BlockBytes& was,
               const BlockBytes& bytes);

  std::size_t bytes_held() const;
  // Lets go of the blocks this thread put that other threads have evicted since (put does so
  // too), unless the lock stays held through a short spin. For a thread that reads now and then
  // but commits often: a store's writer.
  void release_strays();
  // The bytes of evicted blocks still waiting for the thread that put them.
  std::size_t stray_bytes() const;

 private:
  struct Key {
    std::uint64_t segment;
    std::size_t block;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Entry {
    Key key{};
    BlockBytes bytes;
    std::thread::id put_by;
    std::uint32_t slot = 0;  // its slot in slots_
    bool found = false;      // since it was put or last came up for eviction
  };
  // A key and the place of its entry in the ring; kNone marks a free slot.
  struct Slot {
    Key key{};
    std::uint32_t at = kNone;
  };
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // Second chances given per insertion at most, which bounds the time the lock is held.
  static constexpr std::size_t kMaxPasses = 64;

  // The lock, unless it stays held through a short spin (then not owned).
  std::unique_lock<std::mutex> lock_unless_held_long() const;
  // Evicts until `charge` more bytes fit in the capacity, moving what this thread put to
  // `to_free` and what others put to their strays; mu_ is held.
  void make_room(std::size_t charge, std::vector<BlockBytes>& to_free);
  // Lets go of the strays of whole threads while they pass their bound; mu_ is held.
  void trim_strays(std::vector<BlockBytes>& to_free);
  // Moves this thread's strays to `to_free`; mu_ is held.
  void take_own_strays(std::vector<BlockBytes>& to_free);
  // The entry holding `key`, or null; mu_ is held.
  Entry* entry_of(const Key& key);
  // The bytes of `e` (none for null), marking it found; mu_ is held.
  static std::optional<BlockBytes> hand_out(Entry* e, bool* again);
  // The slot holding `key`, or kNone.
  std::uint32_t slot_of(const Key& key) const;
  std::size_t home_of(const Key& key) const;
  // Empties slot `i`, moving later slots of its probe run back so that every key stays reachable.
  void free_slot(std::size_t i);
  // Puts `key`, for the entry at `at` in the ring, in a free slot, and answers that slot.
  std::uint32_t claim_slot(const Key& key, std::uint32_t at);
  // Doubles the ring, or the slots, keeping every entry and its order.
  void grow_ring();
  void grow_slots();
  // The place in the ring of the entry `k` places after the oldest (`count_`: of the next put).
  std::size_t ring_at(std::size_t k) const { return (tail_ + k) & (ring_.size() - 1); }

  mutable std::mutex mu_;
  const std::size_t capacity_;
  const std::size_t max_stray_bytes_;
  std::size_t held_ = 0;
  // The count_ entries from the oldest (at tail_) to the newest, modulo the ring's size (a power
  // of two, or zero before the first put).
  std::vector<Entry> ring_;
  std::size_t tail_ = 0;
  std::size_t count_ = 0;
  std::vector<Slot> slots_;  // a power of two in size, at most half of them used
  struct Strays {
    std::vector<BlockBytes> blocks;
    std::size_t bytes = 0;
  };
  // Evicted by a thread other than the one that put them, by the thread that did.
  std::unordered_map<std::thread::id, Strays> strays_;
  std::size_t stray_bytes_ = 0;
  // Whether strays_ holds any, kept with it under mu_ and read without: a writer that commits
  // while nobody evicts then passes release_strays without the lock or the map.
  std::atomic<bool> any_strays_{false};
};

// A segment identity never handed out before in this process.
std::uint64_t next_segment_identity();

}  // namespace vekdb::lsm
