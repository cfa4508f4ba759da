// The order in which the interface writes a map's entries: drawn afresh for every map written, so
// that no caller comes to rely on an order the interface does not promise.
//
// Each map takes the next seed of a per-thread sequence started from system entropy, and its
// entries go in the order of a hash of (seed, key), ties (never, for unique keys) by key. Every
// writer of an interface map, whatever form it writes from, orders it here, one seed per map in
// the order the maps are written (an enclosing map's seed before those of the maps inside it).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vekdb::ffi {

// The seed of the next map written on this thread.
std::uint64_t next_map_seed();
// The seeds of the next out.size() maps written on this thread, in order: what as many calls of
// next_map_seed would give, for a writer that knows which maps it writes next.
void next_map_seeds(std::span<std::uint64_t> out);
// A test seam: restarts this thread's sequence of seeds from a known state, so that a test can
// write the same maps twice in the same orders.
void restart_map_seeds_for_testing(std::uint64_t state);
// Spreads the bits of x over the whole word (a finalizer of a splitting generator).
inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// The place of `key` in the order of the map with `seed`. Inline: every entry of every map
// written takes one.
inline std::uint64_t seeded_key_hash(std::uint64_t seed, std::string_view key) {
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint64_t h = seed ^ 0xcbf29ce484222325ULL;
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  std::size_t n = key.size();
  // Four bytes a step, each folded in as the loop below would.
  for (; n >= 4; n -= 4, p += 4) {
    h = (h ^ p[0]) * kPrime;
    h = (h ^ p[1]) * kPrime;
    h = (h ^ p[2]) * kPrime;
    h = (h ^ p[3]) * kPrime;
  }
  for (; n > 0; --n, ++p) h = (h ^ *p) * kPrime;
  return mix64(h);
}

// Calls visit(i) for the positions 0 .. n - 1 of a map's entries in the order drawn by `seed`,
// the map's own; key_of(i) is the key of the entry at position i.
template <class KeyOf, class Visit>
void visit_in_seeded_order(std::uint64_t seed, std::size_t n, KeyOf key_of, Visit visit) {
  // Plain fields, so that the slots on the stack below start out unset rather than zeroed.
  struct Slot {
    std::uint64_t hash;
    std::size_t pos;
  };
  auto before = [&key_of](const Slot& a, const Slot& b) {
    return a.hash != b.hash ? a.hash < b.hash : key_of(a.pos) < key_of(b.pos);
  };
  // The order is total (keys are unique), so any sort gives the same one. A map of a few entries
  // (a row, mostly) is ordered on the stack without allocating: an entry's place is the number of
  // entries of a smaller hash, counted over all pairs without a branch (the hashes are random, so
  // a sort's comparisons would go either way by chance and most mispredict). Entries of one hash
  // (keys differ, so hardly ever) take one place, and are then sorted as a larger map is.
  constexpr std::size_t kSmall = 16;
  if (n <= kSmall) {
    std::array<std::uint64_t, kSmall> hash;
    for (std::size_t i = 0; i < n; ++i) hash[i] = seeded_key_hash(seed, key_of(i));
    std::array<std::size_t, kSmall> at;
    std::uint32_t placed = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t place = 0;
      for (std::size_t j = 0; j < n; ++j) place += static_cast<std::size_t>(hash[j] < hash[i]);
      placed |= std::uint32_t{1} << place;
      at[place] = i;
    }
    if (placed != (std::uint32_t{1} << n) - 1) {
      std::array<Slot, kSmall> slots;
      for (std::size_t i = 0; i < n; ++i) slots[i] = Slot{hash[i], i};
      std::sort(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(n), before);
      for (std::size_t i = 0; i < n; ++i) at[i] = slots[i].pos;
    }
    for (std::size_t i = 0; i < n; ++i) visit(at[i]);
    return;
  }
  std::vector<Slot> large;
  large.reserve(n);
  for (std::size_t i = 0; i < n; ++i) large.push_back(Slot{seeded_key_hash(seed, key_of(i)), i});
  std::sort(large.begin(), large.end(), before);
  for (const Slot& slot : large) visit(slot.pos);
}

// visit_in_seeded_order with the seed of a fresh map.
template <class KeyOf, class Visit>
void visit_in_drawn_order(std::size_t n, KeyOf key_of, Visit visit) {
  visit_in_seeded_order(next_map_seed(), n, key_of, visit);
}

}  // namespace vekdb::ffi
