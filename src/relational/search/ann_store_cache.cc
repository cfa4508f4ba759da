#include "relational/search/ann_store_cache.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "relational/search/ann_keys.h"

namespace vekdb::relational {

namespace {

// What one id costs in a part's id table: a slot of id and value, at most half of them in use.
constexpr std::size_t kIdTableBytesPerEntry = 2 * 2 * sizeof(std::uint64_t);

}  // namespace

AnnStoreCache::~AnnStoreCache() {
  // Parts may outlive the cache in a handle; they must not point at entries that are gone.
  for (auto& [name, part] : parts_) part->attached_ = false;
}

std::size_t AnnStoreCache::footprint(const AnnNode& node) {
  return node.footprint() + sizeof(Entry) + kIdTableBytesPerEntry;
}

std::shared_ptr<AnnStoreCache::Part> AnnStoreCache::part(std::string_view keyspace) {
  {
    std::shared_lock lock(mu_);
    if (auto it = parts_.find(keyspace); it != parts_.end()) return it->second;
  }
  std::unique_lock lock(mu_);
  auto [it, made] = parts_.try_emplace(keyspace);
  if (made) it->second = std::make_shared<Part>(keyspace, last_told_);
  return it->second;
}

AnnNodeRef AnnStoreCache::find(const Part& part, std::uint64_t id, std::uint64_t commit_number,
                               std::pmr::memory_resource* memory) const {
  std::shared_lock lock(mu_);
  if (!part.attached_) return {};
  const std::uint32_t* slot = part.slots_.find(id);
  if (slot == nullptr) return {};
  const Entry& entry = entries_[*slot];
  if (entry.born > commit_number) return {};
  std::atomic_ref<std::uint8_t> used(entry.used);
  if (used.load(std::memory_order_relaxed) == 0) used.store(1, std::memory_order_relaxed);
  const AnnNode& node = *entry.node;
  return AnnNode::make(node.level(), node.pk_bytes(), node.vector(), memory);
}

void AnnStoreCache::find_many(const Part& part, std::span<const std::uint64_t> ids,
                              std::uint64_t commit_number, std::pmr::memory_resource* memory,
                              std::span<AnnNodeRef> out) const {
  std::shared_lock lock(mu_);
  if (!part.attached_) return;
  constexpr std::size_t kBatch = 32;
  const Entry* found[kBatch];
  for (std::size_t first = 0; first < ids.size(); first += kBatch) {
    const std::size_t n = std::min(kBatch, ids.size() - first);
    for (std::size_t k = 0; k < n; ++k) part.slots_.prefetch(ids[first + k]);
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t* slot = part.slots_.find(ids[first + k]);
      found[k] = slot == nullptr ? nullptr : &entries_[*slot];
      if (found[k] != nullptr) __builtin_prefetch(found[k]);
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (found[k] == nullptr || found[k]->born > commit_number) {
        found[k] = nullptr;
        continue;
      }
      const char* node = reinterpret_cast<const char*>(found[k]->node.get());
      const std::size_t bytes = found[k]->node->footprint();
      for (std::size_t line = 0; line < bytes; line += 64) __builtin_prefetch(node + line);
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (found[k] == nullptr) continue;
      std::atomic_ref<std::uint8_t> used(found[k]->used);
      if (used.load(std::memory_order_relaxed) == 0) used.store(1, std::memory_order_relaxed);
      const AnnNode& node = *found[k]->node;
      out[first + k] = AnnNode::make(node.level(), node.pk_bytes(), node.vector(), memory);
    }
  }
}

void AnnStoreCache::offer(Part& part, std::uint64_t id, std::uint64_t commit_number,
                          const AnnNode& node) {
  std::unique_lock lock(mu_);
  if (!part.attached_ || commit_number < part.touched_ || budget_ == 0) return;
  auto [slot, made] = part.slots_.try_emplace(id);
  if (!made) {
    Entry& entry = entries_[*slot];
    entry.born = std::min(entry.born, commit_number);
    return;
  }
  std::uint32_t at = 0;
  if (!free_.empty()) {
    at = free_.back();
    free_.pop_back();
  } else {
    at = static_cast<std::uint32_t>(entries_.size());
    entries_.emplace_back();
  }
  *slot = at;
  Entry& entry = entries_[at];
  entry.part = &part;
  entry.id = id;
  entry.born = commit_number;
  entry.node = AnnNode::make(node.level(), node.pk_bytes(), node.vector());
  entry.used = 0;
  bytes_ += footprint(*entry.node);
  evict_to(budget_);
}

void AnnStoreCache::remove(std::uint32_t slot) {
  Entry& entry = entries_[slot];
  entry.part->slots_.erase(entry.id);
  bytes_ -= footprint(*entry.node);
  entry = Entry{};
  free_.push_back(slot);
}

void AnnStoreCache::remove_all(Part& part) {
  std::vector<std::uint32_t> slots;
  slots.reserve(part.slots_.size());
  part.slots_.for_each([&](std::uint64_t, std::uint32_t slot) { slots.push_back(slot); });
  for (std::uint32_t slot : slots) remove(slot);
}

void AnnStoreCache::evict_to(std::size_t budget) {
  // Every entry is passed at most twice (once to clear its mark, once to go), so this ends.
  while (bytes_ > budget) {
    if (hand_ >= entries_.size()) hand_ = 0;
    Entry& entry = entries_[hand_];
    if (entry.part != nullptr) {
      if (entry.used != 0) {
        entry.used = 0;
      } else {
        remove(static_cast<std::uint32_t>(hand_));
      }
    }
    ++hand_;
  }
  // Free slots at the end are given back, so a shrunken cache does not keep its largest size.
  const std::size_t size = entries_.size();
  while (!entries_.empty() && entries_.back().part == nullptr) entries_.pop_back();
  if (entries_.size() != size) {
    std::erase_if(free_, [this](std::uint32_t slot) { return slot >= entries_.size(); });
  }
}

AnnStoreCache::Usage AnnStoreCache::usage() const {
  std::shared_lock lock(mu_);
  return Usage{entries_.size() - free_.size(), bytes_};
}

std::size_t AnnStoreCache::budget() const {
  std::shared_lock lock(mu_);
  return budget_;
}

void AnnStoreCache::set_budget(std::size_t bytes) {
  std::unique_lock lock(mu_);
  budget_ = bytes;
  evict_to(budget_);
}

void AnnStoreCache::before_commit_visible(std::uint64_t commit_number,
                                          const kv::CommitWrites& writes) {
  std::unique_lock lock(mu_);
  last_told_ = commit_number;
  for (auto it = parts_.begin(); it != parts_.end();) {
    Part& part = *it->second;
    const auto touch = writes.keys_written(part.keyspace_, [&](std::string_view key) {
      // Only an 8-byte key names a node; any other was never cached.
      if (key.size() != kAnnIdBytes) return;
      if (const std::uint32_t* slot = part.slots_.find(load_ann_id(key.data()))) remove(*slot);
    });
    if (touch == kv::CommitWrites::Touch::kNone) {
      ++it;
      continue;
    }
    if (touch == kv::CommitWrites::Touch::kWhole) remove_all(part);
    part.touched_ = commit_number;
    if (part.slots_.size() != 0) {
      ++it;
      continue;
    }
    part.attached_ = false;
    it = parts_.erase(it);
  }
}

}  // namespace vekdb::relational
