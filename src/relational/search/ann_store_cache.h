// AnnStoreCache: decoded graph nodes of a store's vector indexes, kept from one operation to the
// next, so that a search or an insertion finds most of the nodes it visits without reading and
// decoding their records again.
//
// It is one of the store's caches (kv/store_cache.h): one per store, told of every commit before
// the commit can be seen. Each index has its part, named by the index's node key space. An entry
// is a copy of one node as it was read from committed state, with the commit number of that
// state; the rules that keep every read exact:
// - A commit that writes the key of a cached node (removing the node deletes it; dropping the
//   index deletes them all) drops that entry. A commit that may have written any key of the key
//   space (the store cannot list a large transaction's keys) drops the whole part.
// - Each part remembers the last commit told that touched its key space (or, for a part made
//   since, the last commit told at all: what came before is unknown). A node read at an older
//   number than that is not kept: the store may have changed it since.
// - An entry serves a view whose commit number is at least the entry's own, never an older one.
// - The caller never offers or asks for a node its view holds a pending write of
//   (kv_has_pending_write): a write transaction reads its own writes from itself.
// Node records of one index never change under the same id (a changed vector gets a new node), so
// in practice entries are dropped only with their node or their index.
//
// An operation gets a copy of each node it finds here, placed in its own handle's memory
// (ann_index.h), so nothing here is referenced outside the cache's lock, and any entry may go at
// any moment.
//
// Memory is bounded by a budget in bytes, counted per entry as the node's allocation plus the
// bookkeeping of its slot and its place in the part's id table. Past the budget, entries are
// evicted in clock order (one that was used since the hand last passed gets a second chance).
//
// Thread-safe: lookups share a reader-writer lock, offers, evictions and commits take it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kv/store_cache.h"
#include "lsm/os/shared_mutex.h"
#include "relational/search/ann_node.h"
#include "relational/search/flat_id_table.h"

namespace vekdb::relational {

class AnnStoreCache final : public kv::StoreCache {
 public:
  static constexpr std::size_t kDefaultBudgetBytes = std::size_t{64} << 20;

  // The entries of one index.
  class Part;

  explicit AnnStoreCache(std::uint64_t last_commit_told) : last_told_(last_commit_told) {}
  AnnStoreCache(const AnnStoreCache&) = delete;
  AnnStoreCache& operator=(const AnnStoreCache&) = delete;
  ~AnnStoreCache() override;

  // The part of the index whose node key space is `keyspace` (an interned name), made when there
  // is none. A part that a commit leaves empty is let go of: the one handed out then keeps
  // answering nothing and keeping nothing, and the next call makes a new one.
  std::shared_ptr<Part> part(std::string_view keyspace);

  // A copy of node `id`, its memory from `memory`, when the part holds it as read at a commit
  // number no later than `commit_number`; else an empty reference.
  AnnNodeRef find(const Part& part, std::uint64_t id, std::uint64_t commit_number,
                  std::pmr::memory_resource* memory) const;

  // find for each of `ids` at once, under one hold of the lock: out[i] as find(ids[i]) gives it
  // (`out` as long as `ids`). The slots, entries and nodes of a batch are asked for before any is
  // read, so that their reads from memory overlap instead of waiting one after another.
  void find_many(const Part& part, std::span<const std::uint64_t> ids, std::uint64_t commit_number,
                 std::pmr::memory_resource* memory, std::span<AnnNodeRef> out) const;

  // Keeps a copy of `node`, read as node `id` from the committed state of `commit_number`, unless
  // a commit told since then touched the part's key space. Evicts down to the budget.
  void offer(Part& part, std::uint64_t id, std::uint64_t commit_number, const AnnNode& node);

  struct Usage {
    std::size_t entries = 0;
    std::size_t bytes = 0;  // as counted against the budget
  };
  Usage usage() const;
  std::size_t budget() const;
  // Sets the budget and evicts down to it at once; 0 keeps nothing.
  void set_budget(std::size_t bytes);

  void before_commit_visible(std::uint64_t commit_number, const kv::CommitWrites& writes) override;

 private:
  struct Entry {
    Part* part = nullptr;  // null: a free slot
    std::uint64_t id = 0;
    std::uint64_t born = 0;  // the commit number it was read at (lowered by later offers)
    AnnNodeRef node;         // the cache's own copy; its count changes only under the lock alone
    mutable std::uint8_t used = 0;  // set by lookups under the shared lock, through atomic_ref
  };

  static std::size_t footprint(const AnnNode& node);
  // With the lock held alone.
  void remove(std::uint32_t slot);
  void remove_all(Part& part);
  void evict_to(std::size_t budget);

  mutable lsm::os::SharedMutex mu_;
  std::uint64_t last_told_;
  std::unordered_map<std::string_view, std::shared_ptr<Part>> parts_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> free_;  // free slots of entries_
  std::size_t hand_ = 0;             // the clock's position in entries_
  std::size_t bytes_ = 0;
  std::size_t budget_ = kDefaultBudgetBytes;
};

class AnnStoreCache::Part {
 public:
  explicit Part(std::string_view keyspace, std::uint64_t touched)
      : keyspace_(keyspace), touched_(touched) {}

 private:
  friend class AnnStoreCache;

  std::string_view keyspace_;
  std::uint64_t touched_;           // nodes read at an older commit number are not kept
  bool attached_ = true;            // still the cache's part of the key space
  FlatIdMap<std::uint32_t> slots_;  // node id -> slot in entries_
};

// An index handle's way into the cache: empty when the view it was opened on offers no caches.
// Used only with views that offer the same store's caches (`owner`): a view that wraps another
// offers none, and is read without the cache.
struct AnnSharedNodes {
  const kv::StoreCaches* owner = nullptr;
  AnnStoreCache* cache = nullptr;
  std::shared_ptr<AnnStoreCache::Part> part;

  explicit operator bool() const { return cache != nullptr; }
};

}  // namespace vekdb::relational
