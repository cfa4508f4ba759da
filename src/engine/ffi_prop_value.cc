/*
 * Implements the interface map as a flat vector of key/value entries with linear lookup, and
 * equality for maps and values. from_entries builds a map with one entry per key from arbitrary
 * input, keeping the last value given for a repeated key, and skips the sort entirely when the
 * input is already strictly ascending. insert and find scan the vector. Value equality compares
 * floats by their bits, and map equality looks keys up, so entry order does not matter.
 */
#include "engine/ffi_prop_value.h"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <span>

namespace vekdb::engine {

FfiPropMap::FfiPropMap() = default;
FfiPropMap::FfiPropMap(const FfiPropMap&) = default;
FfiPropMap::FfiPropMap(FfiPropMap&&) noexcept = default;
FfiPropMap& FfiPropMap::operator=(const FfiPropMap&) = default;
FfiPropMap& FfiPropMap::operator=(FfiPropMap&&) noexcept = default;
FfiPropMap::~FfiPropMap() = default;

// Nothing is checked here: equal keys passed in would stay as two separate entries, and find would
// return the first of them.
FfiPropMap FfiPropMap::from_ascending_entries(std::vector<Entry> entries) {
  FfiPropMap out;
  out.entries_ = std::move(entries);
  return out;
}

FfiPropMap FfiPropMap::from_entries(std::vector<Entry> entries) {
  FfiPropMap out;
  // Entries in strictly ascending key order (a stored row's, converted) need neither sorting nor
  // deduplicating.
  const bool ascending =
      std::adjacent_find(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return !(a.key < b.key);
      }) == entries.end();
  if (ascending) {
    out.entries_ = std::move(entries);
    return out;
  }
  // Sort positions by key, keeping arrival order among equal keys; the last of each run wins.
  // Maps of a few keys (rows, mostly) keep their positions on the stack and are sorted by
  // insertion, which is stable as well and, unlike std::stable_sort, takes no temporary buffer.
  constexpr std::size_t kInsertionSortMax = 16;
  std::array<std::size_t, kInsertionSortMax> small;
  std::vector<std::size_t> large;
  // The positions live in the stack array by default; above 16 entries the span is pointed at the
  // heap vector instead.
  std::span<std::size_t> order(small.data(), entries.size());
  if (entries.size() > kInsertionSortMax) {
    large.resize(entries.size());
    order = large;
  }
  std::iota(order.begin(), order.end(), std::size_t{0});
  auto before = [&entries](std::size_t a, std::size_t b) {
    return entries[a].key < entries[b].key;
  };
  // Either branch is stable, and the run scan below depends on that: equal keys must keep arrival
  // order so the last of each run is the one given last.
  if (order.size() <= kInsertionSortMax) {
    for (std::size_t i = 1; i < order.size(); ++i) {
      const std::size_t moving = order[i];
      std::size_t j = i;
      for (; j > 0 && before(moving, order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = moving;
    }
  } else {
    std::stable_sort(order.begin(), order.end(), before);
  }
  out.entries_.reserve(entries.size());
  // Example: keys b=1, a=2, b=3 sort to positions 1, 0, 2. Position 1 (a) is followed by a
  // different key, so it is kept; position 0 (b) is followed by another b and is skipped; position
  // 2 is last and is kept. The result is a=2, b=3.
  for (std::size_t i = 0; i < order.size(); ++i) {
    const bool last_of_run =
        i + 1 == order.size() || entries[order[i + 1]].key != entries[order[i]].key;
    if (last_of_run) out.entries_.push_back(std::move(entries[order[i]]));
  }
  return out;
}

// A new key is appended at the end, so a map built in ascending order may stop being ascending.
// That does no harm because entry order carries no meaning.
void FfiPropMap::insert(std::string key, FfiPropValue value) {
  for (Entry& e : entries_) {
    if (e.key == key) {
      e.value = std::move(value);
      return;
    }
  }
  entries_.push_back(Entry{std::move(key), std::move(value)});
}

const FfiPropValue* FfiPropMap::find(std::string_view key) const {
  for (const Entry& e : entries_) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

std::size_t FfiPropMap::size() const {
  return entries_.size();
}
bool FfiPropMap::empty() const {
  return entries_.empty();
}
FfiPropMap::const_iterator FfiPropMap::begin() const {
  return entries_.begin();
}
FfiPropMap::const_iterator FfiPropMap::end() const {
  return entries_.end();
}
FfiPropMap::iterator FfiPropMap::begin() {
  return entries_.begin();
}
FfiPropMap::iterator FfiPropMap::end() {
  return entries_.end();
}

// Keys are unique within each map, so equal sizes plus every key of a being found in b with an
// equal value proves both hold the same key set. Each lookup scans, making the comparison
// quadratic in size.
bool operator==(const FfiPropMap& a, const FfiPropMap& b) {
  if (a.size() != b.size()) return false;
  for (const FfiPropMap::Entry& e : a) {
    const FfiPropValue* other = b.find(e.key);
    if (other == nullptr || !(*other == e.value)) return false;
  }
  return true;
}

bool operator==(const FfiPropValue& a, const FfiPropValue& b) {
  if (a.kind() != b.kind()) return false;
  if (a.kind() == FfiPropValue::Kind::Float) {
    // Comparing bit patterns makes +0.0 and -0.0 unequal, and makes a NaN equal to a NaN with
    // identical bits.
    return std::bit_cast<std::uint64_t>(a.as_float()) == std::bit_cast<std::uint64_t>(b.as_float());
  }
  // The variant compares index and payload; lists recurse through this operator for their
  // elements, and maps go through the map operator above.
  return a.storage() == b.storage();
}

}  // namespace vekdb::engine
