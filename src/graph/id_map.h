// IdMap and IdSet: hash tables keyed by node id for the graph's walks (visited sets, parent and
// cost maps). Open addressing with linear probing in flat arrays: a walk inserts one entry per
// node it reaches, and a node-per-entry table spends more on allocating than on the walk itself.
//
// Any u64 is a valid key, 0 and 2^64 - 1 included. Pointers returned by find and try_emplace stay
// valid only until the next insertion. Iteration order is not offered: the walks only ask about
// membership, so nothing can depend on it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vekdb::graph {

template <class V>
class IdMap {
 public:
  // Inserts (id, value) when id is absent; returns the entry's value and whether it was inserted.
  // Present: the held value is returned and `value` is dropped.
  std::pair<V*, bool> try_emplace(std::uint64_t id, V value) {
    if (id == kFree) {
      if (free_key_value_) return {free_key_value_.get(), false};
      free_key_value_ = std::make_unique<V>(std::move(value));
      ++size_;
      return {free_key_value_.get(), true};
    }
    if (2 * (used_ + 1) > keys_.size()) grow();
    std::size_t i = slot_of(id);
    for (; keys_[i] != kFree; i = (i + 1) & mask_) {
      if (keys_[i] == id) return {&values_[i], false};
    }
    keys_[i] = id;
    values_[i] = std::move(value);
    ++used_;
    ++size_;
    return {&values_[i], true};
  }

  V* find(std::uint64_t id) { return const_cast<V*>(static_cast<const IdMap*>(this)->find(id)); }
  const V* find(std::uint64_t id) const {
    if (id == kFree) return free_key_value_.get();
    if (keys_.empty()) return nullptr;
    for (std::size_t i = slot_of(id); keys_[i] != kFree; i = (i + 1) & mask_) {
      if (keys_[i] == id) return &values_[i];
    }
    return nullptr;
  }

  std::size_t size() const { return size_; }

 private:
  // The key that marks a free slot; an entry with this key is kept aside.
  static constexpr std::uint64_t kFree = 0;

  std::size_t slot_of(std::uint64_t id) const {
    // Fibonacci hashing: ids are often dense runs, which the multiplication spreads.
    return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  void grow() {
    const std::size_t capacity = keys_.empty() ? 16 : 2 * keys_.size();
    std::vector<std::uint64_t> old_keys(capacity, kFree);
    std::vector<V> old_values(capacity);
    old_keys.swap(keys_);
    old_values.swap(values_);
    mask_ = capacity - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    for (std::size_t j = 0; j < old_keys.size(); ++j) {
      if (old_keys[j] == kFree) continue;
      std::size_t i = slot_of(old_keys[j]);
      while (keys_[i] != kFree) i = (i + 1) & mask_;
      keys_[i] = old_keys[j];
      values_[i] = std::move(old_values[j]);
    }
  }

  std::vector<std::uint64_t> keys_;
  std::vector<V> values_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  std::size_t used_ = 0;  // occupied slots
  std::size_t size_ = 0;  // entries, the one kept aside included
  std::unique_ptr<V> free_key_value_;
};

class IdSet {
 public:
  // Whether the id was absent (and is now present).
  bool insert(std::uint64_t id) { return ids_.try_emplace(id, Present{}).second; }
  bool contains(std::uint64_t id) const { return ids_.find(id) != nullptr; }
  std::size_t size() const { return ids_.size(); }

 private:
  struct Present {};
  IdMap<Present> ids_;
};

}  // namespace vekdb::graph
