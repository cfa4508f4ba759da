#include "relational/search/ann_store_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "relational/search/ann_keys.h"

namespace vekdb::relational {

// One kept node or list: this header, then (in the same allocation) the node, or the list's ids.
struct AnnStoreCache::Entry {
  std::atomic<std::uint64_t> born;  // the commit number it was read at (lowered by later offers)
  Part* part;
  std::uint64_t id;
  std::size_t bytes;           // as counted against the budget
  std::uint32_t clock_at = 0;  // its place in clock_
  std::uint32_t link_count = 0;
  std::uint8_t which;  // the slot it fills: 0 the node, 1 + L the list of level L
  mutable std::atomic<std::uint8_t> used{0};

  void* payload() { return this + 1; }
  const void* payload() const { return this + 1; }
  const AnnNode* node() const { return static_cast<const AnnNode*>(payload()); }
  std::span<const std::uint64_t> links() const {
    return {static_cast<const std::uint64_t*>(payload()), link_count};
  }
};

namespace {

// The node or the ids follow the header directly.
static_assert(sizeof(AnnStoreCache::Entry) % alignof(AnnNode) == 0);
static_assert(sizeof(AnnStoreCache::Entry) % alignof(std::uint64_t) == 0);

void free_entry(void* memory) {
  auto* entry = static_cast<AnnStoreCache::Entry*>(memory);
  entry->~Entry();
  ::operator delete(memory);
}

template <class T>
void free_object(void* memory) {
  delete static_cast<T*>(memory);
}

// Marks an entry as used since the clock's hand last passed, writing only when it was not.
void touch(const AnnStoreCache::Entry& entry) {
  if (entry.used.load(std::memory_order_relaxed) == 0) {
    entry.used.store(1, std::memory_order_relaxed);
  }
}

}  // namespace

// ---- Pins and epochs ----

AnnStoreCache::Pin AnnStoreCache::pin() const {
  Pin pin;
  for (;;) {
    const std::uint64_t epoch = epoch_.load(std::memory_order_seq_cst);
    const unsigned at = static_cast<unsigned>(epoch & 1);
    readers_[at].fetch_add(1, std::memory_order_seq_cst);
    // Counted under the epoch that is still current: a reclaim that moves past it sees the count.
    if (epoch_.load(std::memory_order_seq_cst) == epoch) {
      pin.cache_ = this;
      pin.at_ = at;
      return pin;
    }
    readers_[at].fetch_sub(1, std::memory_order_seq_cst);
  }
}

void AnnStoreCache::Pin::release() {
  if (cache_ == nullptr) return;
  cache_->readers_[at_].fetch_sub(1, std::memory_order_release);
  cache_ = nullptr;
}

void AnnStoreCache::retire(Retired item) {
  retired_[epoch_.load(std::memory_order_relaxed) % 3].push_back(item);
}

void AnnStoreCache::reclaim() {
  // Two steps at most: what was retired two epochs back goes at each.
  for (int step = 0; step < 2; ++step) {
    const std::uint64_t epoch = epoch_.load(std::memory_order_seq_cst);
    if (retired_[(epoch + 2) % 3].empty() && retired_[epoch % 3].empty() &&
        retired_[(epoch + 1) % 3].empty()) {
      return;
    }
    // Readers counted under the other parity came in during the epoch before this one.
    if (readers_[(epoch + 1) & 1].load(std::memory_order_seq_cst) != 0) return;
    epoch_.store(epoch + 1, std::memory_order_seq_cst);
    // Retired in epoch - 1: every reader that may have seen it came in before epoch + 1 and is
    // gone (the last two checks of the count).
    std::vector<Retired>& safe = retired_[(epoch + 2) % 3];
    for (const Retired& item : safe) item.release(item.memory);
    safe.clear();
  }
}

// ---- Parts ----

AnnStoreCache::Part::~Part() {
  const Directory* directory = directory_.load(std::memory_order_relaxed);
  if (directory == nullptr) return;
  for (std::size_t c = 0; c < directory->size; ++c) delete directory->chunks[c].load();
  delete directory;
}

AnnStoreCache::~AnnStoreCache() {
  // Parts may outlive the cache in a handle; they must not point at entries that are gone.
  for (auto& [name, part] : parts_) part->attached_ = false;
  for (Entry* entry : clock_) {
    const Part::Directory* directory = entry->part->directory_.load();
    Part::Chunk* chunk = directory->chunks[entry->id / Part::kChunkIds].load();
    chunk->slots[entry->id % Part::kChunkIds].at[entry->which].store(nullptr);
    free_entry(entry);
  }
  for (auto& list : retired_) {
    for (const Retired& item : list) item.release(item.memory);
  }
}

std::shared_ptr<AnnStoreCache::Part> AnnStoreCache::part(std::string_view vectors_keyspace,
                                                         std::string_view links_keyspace) {
  std::lock_guard lock(mu_);
  auto [it, made] = parts_.try_emplace(vectors_keyspace);
  if (made) it->second = std::make_shared<Part>(vectors_keyspace, links_keyspace, last_told_);
  return it->second;
}

// ---- Lookups ----

const AnnNode* AnnStoreCache::find_node(const Part& part, std::uint64_t id,
                                        std::uint64_t commit_number) const {
  const Entry* entry = part.find(id, 0);
  if (entry == nullptr || entry->born.load(std::memory_order_relaxed) > commit_number) {
    return nullptr;
  }
  touch(*entry);
  return entry->node();
}

void AnnStoreCache::find_nodes(const Part& part, std::span<const std::uint64_t> ids,
                               std::uint64_t commit_number, std::span<const AnnNode*> out) const {
  constexpr std::size_t kBatch = 32;
  const Entry* found[kBatch];
  for (std::size_t first = 0; first < ids.size(); first += kBatch) {
    const std::size_t n = std::min(kBatch, ids.size() - first);
    const Part::Slot* slots[kBatch];
    for (std::size_t k = 0; k < n; ++k) {
      slots[k] = part.slot(ids[first + k]);
      if (slots[k] != nullptr) __builtin_prefetch(slots[k]);
    }
    for (std::size_t k = 0; k < n; ++k) {
      found[k] = slots[k] == nullptr ? nullptr : slots[k]->at[0].load(std::memory_order_acquire);
      if (found[k] != nullptr) __builtin_prefetch(found[k]);
    }
    for (std::size_t k = 0; k < n; ++k) {
      const Entry* entry = found[k];
      if (entry == nullptr || entry->born.load(std::memory_order_relaxed) > commit_number) {
        out[first + k] = nullptr;
        continue;
      }
      touch(*entry);
      out[first + k] = entry->node();
    }
  }
}

std::optional<std::span<const std::uint64_t>> AnnStoreCache::find_links(
    const Part& part, std::uint64_t id, std::uint8_t level, std::uint64_t commit_number) const {
  if (level >= kLinkLevels) return std::nullopt;
  const Entry* entry = part.find(id, 1u + level);
  if (entry == nullptr || entry->born.load(std::memory_order_relaxed) > commit_number) {
    return std::nullopt;
  }
  touch(*entry);
  return entry->links();
}

// ---- Offers ----

void AnnStoreCache::offer_node(Part& part, std::uint64_t id, std::uint64_t commit_number,
                               const AnnNode& node) {
  std::lock_guard lock(mu_);
  if (!part.attached_ || commit_number < part.nodes_touched_ || budget_ == 0 || id >= kIdLimit) {
    return;
  }
  const std::size_t size = AnnNode::size_for(node.pk_bytes().size(), node.vector().size());
  void* memory = ::operator new(sizeof(Entry) + size);
  auto* entry = new (memory) Entry{};
  AnnNode::build_at(entry->payload(), node.level(), node.pk_bytes(), node.vector());
  entry->bytes = sizeof(Entry) + size;
  publish(part, id, 0, commit_number, entry);
}

void AnnStoreCache::offer_links(Part& part, std::uint64_t id, std::uint8_t level,
                                std::uint64_t commit_number, std::span<const std::uint64_t> ids) {
  std::lock_guard lock(mu_);
  if (!part.attached_ || commit_number < part.links_touched_ || budget_ == 0 || id >= kIdLimit ||
      level >= kLinkLevels) {
    return;
  }
  const std::size_t size = ids.size_bytes();
  void* memory = ::operator new(sizeof(Entry) + size);
  auto* entry = new (memory) Entry{};
  if (!ids.empty()) std::memcpy(entry->payload(), ids.data(), size);
  entry->link_count = static_cast<std::uint32_t>(ids.size());
  entry->bytes = sizeof(Entry) + size;
  publish(part, id, 1u + level, commit_number, entry);
}

void AnnStoreCache::publish(Part& part, std::uint64_t id, unsigned which,
                            std::uint64_t commit_number, Entry* entry) {
  // The chunk of `id`, made (and the directory grown) when there is none.
  const std::uint64_t c = id / Part::kChunkIds;
  const Part::Directory* directory = part.directory_.load(std::memory_order_relaxed);
  if (directory == nullptr || c >= directory->size) {
    std::size_t size = directory == nullptr ? 4 : directory->size;
    while (size <= c) size *= 2;
    auto* grown = new Part::Directory(size);
    if (directory != nullptr) {
      for (std::size_t i = 0; i < directory->size; ++i) {
        grown->chunks[i].store(directory->chunks[i].load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
      }
      retire({const_cast<Part::Directory*>(directory), free_object<Part::Directory>});
    }
    part.directory_.store(grown, std::memory_order_release);
    directory = grown;
  }
  Part::Chunk* chunk = directory->chunks[c].load(std::memory_order_relaxed);
  if (chunk == nullptr) {
    chunk = new Part::Chunk;
    bytes_ += sizeof(Part::Chunk);
    directory->chunks[c].store(chunk, std::memory_order_release);
  }
  std::atomic<const Entry*>& slot = chunk->slots[id % Part::kChunkIds].at[which];
  if (const Entry* held = slot.load(std::memory_order_relaxed)) {
    // The same record read again (nothing that touched it was told since it was kept): only the
    // state it may serve widens.
    if (commit_number < held->born.load(std::memory_order_relaxed)) {
      const_cast<Entry*>(held)->born.store(commit_number, std::memory_order_relaxed);
    }
    free_entry(entry);
    return;
  }
  entry->born.store(commit_number, std::memory_order_relaxed);
  entry->part = &part;
  entry->id = id;
  entry->which = static_cast<std::uint8_t>(which);
  entry->clock_at = static_cast<std::uint32_t>(clock_.size());
  clock_.push_back(entry);
  ++chunk->entries;
  ++part.entries_;
  ++entries_;
  bytes_ += entry->bytes;
  slot.store(entry, std::memory_order_release);
  evict_to(budget_);
  reclaim();
}

// ---- Removal and eviction ----

void AnnStoreCache::remove(Entry* entry) {
  Part& part = *entry->part;
  const Part::Directory* directory = part.directory_.load(std::memory_order_relaxed);
  const std::uint64_t c = entry->id / Part::kChunkIds;
  Part::Chunk* chunk = directory->chunks[c].load(std::memory_order_relaxed);
  chunk->slots[entry->id % Part::kChunkIds].at[entry->which].store(nullptr,
                                                                   std::memory_order_release);
  // The last entry takes the removed one's place in the clock.
  Entry* last = clock_.back();
  clock_[entry->clock_at] = last;
  last->clock_at = entry->clock_at;
  clock_.pop_back();
  --part.entries_;
  --entries_;
  bytes_ -= entry->bytes;
  retire({entry, free_entry});
  if (--chunk->entries == 0) {
    directory->chunks[c].store(nullptr, std::memory_order_release);
    bytes_ -= sizeof(Part::Chunk);
    retire({chunk, free_object<Part::Chunk>});
  }
}

void AnnStoreCache::remove_all(Part& part, bool nodes, bool lists) {
  const Part::Directory* directory = part.directory_.load(std::memory_order_relaxed);
  if (directory == nullptr) return;
  for (std::size_t c = 0; c < directory->size; ++c) {
    // A chunk whose last entry goes is only retired: it stays readable until reclaim().
    const Part::Chunk* chunk = directory->chunks[c].load(std::memory_order_relaxed);
    if (chunk == nullptr) continue;
    for (const Part::Slot& slot : chunk->slots) {
      for (unsigned which = 0; which < Part::kKinds; ++which) {
        if (!(which == 0 ? nodes : lists)) continue;
        if (const Entry* entry = slot.at[which].load(std::memory_order_relaxed)) {
          remove(const_cast<Entry*>(entry));
        }
      }
    }
  }
}

void AnnStoreCache::evict_to(std::size_t budget) {
  // Every entry is passed at most twice (once to clear its mark, once to go), so this ends.
  while (bytes_ > budget && !clock_.empty()) {
    if (hand_ >= clock_.size()) hand_ = 0;
    Entry* entry = clock_[hand_];
    if (entry->used.load(std::memory_order_relaxed) != 0) {
      entry->used.store(0, std::memory_order_relaxed);
      ++hand_;
    } else {
      remove(entry);  // the last entry moves to the hand
    }
  }
}

AnnStoreCache::Usage AnnStoreCache::usage() const {
  std::lock_guard lock(mu_);
  return Usage{entries_, bytes_};
}

std::size_t AnnStoreCache::budget() const {
  std::lock_guard lock(mu_);
  return budget_;
}

void AnnStoreCache::set_budget(std::size_t bytes) {
  std::lock_guard lock(mu_);
  budget_ = bytes;
  evict_to(budget_);
  reclaim();
}

void AnnStoreCache::before_commit_visible(std::uint64_t commit_number,
                                          const kv::CommitWrites& writes) {
  std::lock_guard lock(mu_);
  last_told_ = commit_number;
  for (auto it = parts_.begin(); it != parts_.end();) {
    Part& part = *it->second;
    const auto drop = [&](std::uint64_t id, unsigned which) {
      if (const Entry* entry = part.find(id, which)) remove(const_cast<Entry*>(entry));
    };
    const auto nodes = writes.keys_written(part.vectors_keyspace_, [&](std::string_view key) {
      // Only an 8-byte key names a node; any other was never kept.
      if (key.size() == kAnnIdBytes) drop(load_ann_id(key.data()), 0);
    });
    const auto lists = writes.keys_written(part.links_keyspace_, [&](std::string_view key) {
      const auto level = key.size() == kAnnLinkKeyBytes ? static_cast<std::uint8_t>(key.back()) : 0;
      if (key.size() == kAnnLinkKeyBytes && level < kLinkLevels) {
        drop(load_ann_id(key.data()), 1u + level);
      }
    });
    using Touch = kv::CommitWrites::Touch;
    remove_all(part, nodes == Touch::kWhole, lists == Touch::kWhole);
    if (nodes != Touch::kNone) part.nodes_touched_ = commit_number;
    if (lists != Touch::kNone) part.links_touched_ = commit_number;
    if (nodes == Touch::kNone && lists == Touch::kNone) {
      ++it;
      continue;
    }
    if (part.entries_ != 0) {
      ++it;
      continue;
    }
    part.attached_ = false;
    it = parts_.erase(it);
  }
  reclaim();
}

}  // namespace vekdb::relational
