// AnnStoreCache: decoded graph nodes and neighbour lists of a store's vector indexes, kept from one
// operation to the next, so that a search or an insertion finds most of what it visits without
// reading and decoding records again, and reads it where it lies, without copying.
//
// It is one of the store's caches (kv/store_cache.h): one per store, told of every commit before
// the commit can be seen. Each index has its part, named by the index's node key space. An entry
// is one node, or one neighbour list of a level below kLinkLevels, as it was read from committed
// state, with the commit number of that state; the rules that keep every read exact:
// - A commit that writes the key of a cached node or list (removing a node deletes it, linking
//   rewrites lists, dropping the index deletes them all) drops that entry. A commit that may have
//   written any key of a key space (the store cannot list a large transaction's keys) drops every
//   entry of that kind in the part.
// - Each part remembers, for nodes and for lists, the last commit told that touched their key
//   space (or, for a part made since, the last commit told at all: what came before is unknown).
//   What was read at an older number than that is not kept: the store may have changed it since.
// - An entry serves a view whose commit number is at least the entry's own, never an older one.
// - The caller never offers or asks for a key its view holds a pending write of
//   (kv_has_pending_write): a write transaction reads its own writes from itself.
//
// Entries are found by id in a flat table of each part (no hashing, no lock) and handed out by
// address. A reader holds a Pin while it uses what it found: an entry that is dropped or evicted
// meanwhile is only retired, and its memory is given back once every pin that may have seen it is
// gone (two epochs later). Ids at or above kIdLimit, and lists of higher levels, are never kept.
//
// Memory is bounded by a budget in bytes, counted per entry as its allocation plus its share of the
// part's table. Past the budget, entries are evicted in clock order (one that was used since the
// hand last passed gets a second chance).
//
// Thread-safe: lookups take no lock; offers, evictions and commits take the cache's mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kv/store_cache.h"
#include "relational/search/ann_node.h"

namespace vekdb::relational {

class AnnStoreCache final : public kv::StoreCache {
 public:
  static constexpr std::size_t kDefaultBudgetBytes = std::size_t{64} << 20;
  // Lists of levels 0 .. kLinkLevels - 1 are kept; the few higher ones are read from the store.
  static constexpr std::uint8_t kLinkLevels = 4;
  // Stored links are not trusted to name only ids that were handed out: the table stays small.
  static constexpr std::uint64_t kIdLimit = std::uint64_t{1} << 28;

  class Part;
  struct Entry;

  // Keeps what a reader finds alive while it is held. Movable; an empty pin guards nothing.
  class Pin {
   public:
    Pin() = default;
    Pin(Pin&& other) noexcept : cache_(std::exchange(other.cache_, nullptr)), at_(other.at_) {}
    Pin& operator=(Pin&& other) noexcept {
      if (this != &other) {
        release();
        cache_ = std::exchange(other.cache_, nullptr);
        at_ = other.at_;
      }
      return *this;
    }
    ~Pin() { release(); }

   private:
    friend class AnnStoreCache;
    void release();
    const AnnStoreCache* cache_ = nullptr;
    unsigned at_ = 0;  // the reader count it holds
  };

  explicit AnnStoreCache(std::uint64_t last_commit_told) : last_told_(last_commit_told) {}
  AnnStoreCache(const AnnStoreCache&) = delete;
  AnnStoreCache& operator=(const AnnStoreCache&) = delete;
  ~AnnStoreCache() override;

  // The part of the index whose node and list key spaces are named (interned names), made when
  // there is none. A part that a commit leaves empty is let go of: the one handed out then keeps
  // answering nothing and keeping nothing, and the next call makes a new one.
  std::shared_ptr<Part> part(std::string_view vectors_keyspace, std::string_view links_keyspace);

  Pin pin() const;

  // With a pin held, valid while it is: node `id` when the part holds it as read at a commit
  // number no later than `commit_number`; else null.
  const AnnNode* find_node(const Part& part, std::uint64_t id, std::uint64_t commit_number) const;
  // find_node for each of `ids` (out[i] for ids[i], `out` as long as `ids`): the slots and entries
  // of all are asked for before any is read, so that their reads from memory overlap.
  void find_nodes(const Part& part, std::span<const std::uint64_t> ids, std::uint64_t commit_number,
                  std::span<const AnnNode*> out) const;
  // Likewise the list of (`id`, `level`); none when not held.
  std::optional<std::span<const std::uint64_t>> find_links(const Part& part, std::uint64_t id,
                                                           std::uint8_t level,
                                                           std::uint64_t commit_number) const;

  // Keeps a copy of `node`, read as node `id` from the committed state of `commit_number`,
  // unless a commit told since then touched the part's node key space. Evicts down to the budget.
  void offer_node(Part& part, std::uint64_t id, std::uint64_t commit_number, const AnnNode& node);
  // The same for the list of (`id`, `level`) and the list key space.
  void offer_links(Part& part, std::uint64_t id, std::uint8_t level, std::uint64_t commit_number,
                   std::span<const std::uint64_t> ids);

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
  // With mu_ held.
  void publish(Part& part, std::uint64_t id, unsigned which, std::uint64_t commit_number,
               Entry* entry);
  void remove(Entry* entry);
  void remove_all(Part& part, bool nodes, bool lists);
  void evict_to(std::size_t budget);
  struct Retired {
    void* memory;
    void (*release)(void*);
  };
  void retire(Retired item);
  // Moves the epoch on when the readers allow it, giving back what became safe to give back.
  void reclaim();

  mutable std::mutex mu_;
  std::uint64_t last_told_;
  std::unordered_map<std::string_view, std::shared_ptr<Part>> parts_;
  std::vector<Entry*> clock_;  // every entry, in no order but the clock's
  std::size_t hand_ = 0;
  std::size_t entries_ = 0;
  std::size_t bytes_ = 0;
  std::size_t budget_ = kDefaultBudgetBytes;

  // Readers count themselves under the epoch's parity; memory retired in epoch e is given back
  // when the epoch reaches e + 2, which needs every reader that came in before e + 1 gone.
  mutable std::atomic<std::uint64_t> epoch_{0};
  mutable std::atomic<std::uint64_t> readers_[2] = {};
  std::vector<Retired> retired_[3];
};

class AnnStoreCache::Part {
 public:
  Part(std::string_view vectors_keyspace, std::string_view links_keyspace, std::uint64_t touched)
      : vectors_keyspace_(vectors_keyspace),
        links_keyspace_(links_keyspace),
        nodes_touched_(touched),
        links_touched_(touched) {}
  ~Part();
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

 private:
  friend class AnnStoreCache;
  static constexpr std::size_t kChunkIds = 256;
  static constexpr unsigned kKinds = 1 + kLinkLevels;  // the node, then each level's list

  struct Slot {
    std::atomic<const Entry*> at[kKinds] = {};
  };
  struct Chunk {
    Slot slots[kChunkIds];
    std::size_t entries = 0;  // with the cache's mutex
  };
  struct Directory {
    explicit Directory(std::size_t n) : size(n), chunks(new std::atomic<Chunk*>[n]()) {}
    std::size_t size;
    std::unique_ptr<std::atomic<Chunk*>[]> chunks;
  };

  const Entry* find(std::uint64_t id, unsigned which) const {
    const Slot* at = slot(id);
    return at == nullptr ? nullptr : at->at[which].load(std::memory_order_acquire);
  }

  // Where find(id, ...) will read, or null.
  const Slot* slot(std::uint64_t id) const {
    const Directory* directory = directory_.load(std::memory_order_acquire);
    const std::uint64_t c = id / kChunkIds;
    if (directory == nullptr || c >= directory->size) return nullptr;
    const Chunk* chunk = directory->chunks[c].load(std::memory_order_acquire);
    return chunk == nullptr ? nullptr : &chunk->slots[id % kChunkIds];
  }

  std::string_view vectors_keyspace_;
  std::string_view links_keyspace_;
  std::uint64_t nodes_touched_;  // nodes read at an older commit number are not kept
  std::uint64_t links_touched_;  // lists likewise
  bool attached_ = true;         // still the cache's part of the key space
  std::size_t entries_ = 0;
  std::atomic<const Directory*> directory_{nullptr};
};

// An index handle's way into the cache: empty when the view it was opened on offers no caches.
// Used only with views that offer the same store's caches (`owner`): a view that wraps another
// offers none, and is read without the cache.
struct AnnSharedNodes {
  const kv::StoreCaches* owner = nullptr;
  AnnStoreCache* cache = nullptr;
  std::shared_ptr<AnnStoreCache::Part> part;
  AnnStoreCache::Pin pin;  // what the handle finds in the cache lives as long as the handle

  explicit operator bool() const { return cache != nullptr; }
};

}  // namespace vekdb::relational
