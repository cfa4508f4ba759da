// Open-addressing hash tables keyed by 64-bit node ids: the node cache of an index handle and the
// visited set of a graph search. Slots lie in one array (linear probing, at most half full), so a
// lookup touches one or two cache lines and an insertion allocates only when the table doubles.
// A table starts empty and grows with its entries; nothing is reserved ahead.
//
// Any id is a valid key, 0 included (stored links are not trusted to hold only ids that were
// handed out): 0 marks a free slot, and the entry of id 0 is kept beside the array.
// Pointers returned by find and try_emplace are valid until the next insertion or erase.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vekdb::relational {

template <class V>
class FlatIdMap {
 public:
  V* find(std::uint64_t id) { return const_cast<V*>(std::as_const(*this).find(id)); }
  // Reads only, so several threads may look up at once while none changes the table.
  const V* find(std::uint64_t id) const {
    if (id == 0) return has_zero_ ? &zero_value_ : nullptr;
    if (slots_.empty()) return nullptr;
    for (std::size_t i = home(id);; i = (i + 1) & mask()) {
      if (slots_[i].id == id) return &slots_[i].value;
      if (slots_[i].id == 0) return nullptr;
    }
  }

  // Asks for the slot where a lookup of `id` starts, ahead of the lookup.
  void prefetch(std::uint64_t id) const {
#if defined(__GNUC__)
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(id)]);
#else
    (void)id;
#endif
  }

  // The entry of `id`, made with a default value when there was none; and whether it was made.
  std::pair<V*, bool> try_emplace(std::uint64_t id) {
    if (id == 0) {
      const bool made = !has_zero_;
      has_zero_ = true;
      return {&zero_value_, made};
    }
    if ((used_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = home(id);
    for (; slots_[i].id != 0; i = (i + 1) & mask()) {
      if (slots_[i].id == id) return {&slots_[i].value, false};
    }
    slots_[i].id = id;
    ++used_;
    return {&slots_[i].value, true};
  }

  void insert_or_assign(std::uint64_t id, V value) {
    *try_emplace(id).first = std::move(value);
  }

  // Removes the entry of `id`, if any. The entries after it in its probe run move back to close the
  // gap (no tombstones), so pointers into the table are invalid afterwards.
  void erase(std::uint64_t id) {
    if (id == 0) {
      has_zero_ = false;
      zero_value_ = V{};
      return;
    }
    if (slots_.empty()) return;
    std::size_t hole = home(id);
    for (; slots_[hole].id != id; hole = (hole + 1) & mask()) {
      if (slots_[hole].id == 0) return;
    }
    for (std::size_t i = (hole + 1) & mask(); slots_[i].id != 0; i = (i + 1) & mask()) {
      // An entry may fill the hole when its home does not lie in the run after the hole, up to it.
      const std::size_t h = home(slots_[i].id);
      const bool home_after_hole = hole <= i ? (hole < h && h <= i) : (hole < h || h <= i);
      if (home_after_hole) continue;
      slots_[hole] = std::move(slots_[i]);
      hole = i;
    }
    slots_[hole] = Slot{};
    --used_;
  }

  // Calls fn(id, value) for every entry, in no particular order.
  template <class Fn>
  void for_each(Fn&& fn) {
    if (has_zero_) fn(std::uint64_t{0}, zero_value_);
    for (Slot& slot : slots_) {
      if (slot.id != 0) fn(slot.id, slot.value);
    }
  }

  std::size_t size() const {
    return used_ + (has_zero_ ? 1 : 0);
  }

 private:
  struct Slot {
    std::uint64_t id = 0;
    [[no_unique_address]] V value{};
  };

  std::size_t mask() const {
    return slots_.size() - 1;
  }
  // Fibonacci hashing: ids are mostly consecutive, the multiply spreads them over the top bits.
  std::size_t home(std::uint64_t id) const {
    return static_cast<std::size_t>((id * 0x9e3779b97f4a7c15ull) >> shift_);
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t capacity = old.empty() ? kInitialSlots : old.size() * 2;
    slots_ = std::vector<Slot>(capacity);
    shift_ = 64 - std::countr_zero(capacity);
    for (Slot& slot : old) {
      if (slot.id == 0) continue;
      std::size_t i = home(slot.id);
      while (slots_[i].id != 0) i = (i + 1) & mask();
      slots_[i] = std::move(slot);
    }
  }

  static constexpr std::size_t kInitialSlots = 32;

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  int shift_ = 64;
  bool has_zero_ = false;
  V zero_value_{};
};

// A set of ids: the map with nothing stored beside the id (a slot is the id alone).
class FlatIdSet {
 public:
  // Whether `id` was new.
  bool insert(std::uint64_t id) { return map_.try_emplace(id).second; }
  bool contains(std::uint64_t id) { return map_.find(id) != nullptr; }
  std::size_t size() const { return map_.size(); }

 private:
  struct Empty {};
  FlatIdMap<Empty> map_;
};

}  // namespace vekdb::relational
