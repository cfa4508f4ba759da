/*
 * Reads and writes property values and property maps in the interface byte encoding, and supplies
 * per-thread seeds for the maps that are written. Reading a value enters one nesting level of the
 * reader, chooses the kind from the enum index and recurses through the list and map readers.
 * Every path leaves that level again, so the depth stays balanced. A map is read into a list of
 * entries and then built with from_entries. It is written in the order that visit_in_drawn_order
 * gives.
 */
#include "ffi/wire_types.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <span>
#include <thread>

#include "ffi/map_order.h"

namespace vekdb::ffi {

using engine::FfiPropMap;
using engine::FfiPropValue;

namespace {

// Two random_device draws, the steady clock and the thread id are combined, so two threads seeded
// at the same moment still start from different states.
std::uint64_t entropy_seed() {
  std::random_device device;
  std::uint64_t s = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  s ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  s ^= std::hash<std::thread::id>{}(std::this_thread::get_id());
  return s;
}

}  // namespace

// A fresh seed for each map written: a per-thread sequence started from system entropy. The
// per-thread state is constant-initialized and seeded on first use, so that the access on every
// map written needs no initialization guard.
namespace {
struct MapSeeds {
  std::uint64_t state = 0;
  bool started = false;
};
thread_local MapSeeds map_seeds;

// This thread's seeds, looked up once: in a shared library each lookup is a call, and the
// compiler would otherwise look the address up again at every use rather than keep it.
MapSeeds& started_map_seeds() {
  MapSeeds* found = &map_seeds;
  // The empty asm takes the pointer as an input and output register, so the compiler must treat it
  // as possibly changed and cannot swap later uses for a new thread_local lookup.
  asm("" : "+r"(found));
  MapSeeds& seeds = *found;
  if (!seeds.started) [[unlikely]] {
    seeds.state = entropy_seed();
    seeds.started = true;
  }
  return seeds;
}
}  // namespace

std::uint64_t next_map_seed() {
  MapSeeds& seeds = started_map_seeds();
  // The state moves one fixed step before it is mixed, so the first seed is the mix of a stepped
  // state, never of the raw entropy value.
  seeds.state += 0x9e3779b97f4a7c15ULL;
  return mix64(seeds.state);
}

// Gives the same seeds as out.size() calls of next_map_seed, but keeps the state in a local and
// stores it once. An empty span returns before the thread's state is even seeded.
void next_map_seeds(std::span<std::uint64_t> out) {
  if (out.empty()) return;
  MapSeeds& seeds = started_map_seeds();
  std::uint64_t state = seeds.state;
  for (std::uint64_t& seed : out) {
    state += 0x9e3779b97f4a7c15ULL;
    seed = mix64(state);
  }
  seeds.state = state;
}

void restart_map_seeds_for_testing(std::uint64_t state) {
  // Setting started to true keeps the given state from being replaced by an entropy seed on the
  // next use. Only the calling thread is affected.
  map_seeds = MapSeeds{state, true};
}

FfiPropValue Wire<FfiPropValue>::read(WireReader& r) {
  // enter_value counts the level even when it fails, so leave_value still has to undo it here.
  if (!r.enter_value()) {
    r.leave_value();
    return FfiPropValue();
  }
  FfiPropValue out;
  // After a failure the index reads as 0, so the case for kind 0 runs, and any further reads
  // return zero values at once.
  switch (static_cast<FfiPropValue::Kind>(r.variant("FfiPropValue", FfiPropValue::kKindCount))) {
    case FfiPropValue::Kind::Null:
      break;
    case FfiPropValue::Kind::Str:
      out = FfiPropValue::str(r.string());
      break;
    case FfiPropValue::Kind::Int:
      out = FfiPropValue::integer(r.i64());
      break;
    case FfiPropValue::Kind::Float:
      out = FfiPropValue::floating(r.f64());
      break;
    case FfiPropValue::Kind::Bool:
      out = FfiPropValue::boolean(r.boolean());
      break;
    case FfiPropValue::Kind::Bytes:
      out = FfiPropValue::bytes(r.byte_sequence());
      break;
    case FfiPropValue::Kind::Timestamp:
      out = FfiPropValue::timestamp(r.i64());
      break;
    case FfiPropValue::Kind::Uuid: {
      // hi is read before lo, the same order write uses.
      std::uint64_t hi = r.u64();
      std::uint64_t lo = r.u64();
      out = FfiPropValue::uuid(hi, lo);
      break;
    }
    case FfiPropValue::Kind::List:
      out = FfiPropValue::list(Wire<std::vector<FfiPropValue>>::read(r));
      break;
    case FfiPropValue::Kind::Map:
      out = FfiPropValue::map(Wire<FfiPropMap>::read(r));
      break;
  }
  r.leave_value();
  return out;
}

void Wire<FfiPropValue>::write(WireWriter& w, const FfiPropValue& v) {
  // The kind's number goes out as a variant counted from 1, and read subtracts the 1. Both sides
  // depend on the same Kind order.
  w.variant(static_cast<std::size_t>(v.kind()));
  switch (v.kind()) {
    case FfiPropValue::Kind::Null:
      break;
    case FfiPropValue::Kind::Str:
      w.string(v.as_str());
      break;
    case FfiPropValue::Kind::Int:
      w.i64(v.as_int());
      break;
    case FfiPropValue::Kind::Float:
      w.f64(v.as_float());
      break;
    case FfiPropValue::Kind::Bool:
      w.boolean(v.as_bool());
      break;
    case FfiPropValue::Kind::Bytes:
      Wire<std::vector<std::uint8_t>>::write(w, v.as_bytes());
      break;
    case FfiPropValue::Kind::Timestamp:
      w.i64(v.as_timestamp());
      break;
    case FfiPropValue::Kind::Uuid:
      w.u64(v.as_uuid().hi);
      w.u64(v.as_uuid().lo);
      break;
    case FfiPropValue::Kind::List:
      Wire<std::vector<FfiPropValue>>::write(w, v.as_list());
      break;
    case FfiPropValue::Kind::Map:
      Wire<FfiPropMap>::write(w, v.as_map());
      break;
  }
}

FfiPropMap Wire<FfiPropMap>::read(WireReader& r) {
  const std::size_t n = r.count();
  std::vector<FfiPropMap::Entry> entries;
  // A count of 1,000,000 reserves only 64 entries, and more room is added only as the bytes
  // actually yield entries.
  constexpr std::size_t kReserveCap = 64;  // the count is caller data: a bigger map grows
  entries.reserve(std::min(n, kReserveCap));
  // The loop stops at the first failure, so a large count with few bytes behind it ends quickly.
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    std::string key = r.string();
    FfiPropValue value = Wire<FfiPropValue>::read(r);
    entries.push_back(FfiPropMap::Entry{std::move(key), std::move(value)});
  }
  // A map that was only partly read is thrown away whole.
  if (!r.ok()) return FfiPropMap();
  return FfiPropMap::from_entries(std::move(entries));
}

void Wire<FfiPropMap>::write(WireWriter& w, const FfiPropMap& v) {
  w.count(v.size());
  const auto entries = v.begin();
  visit_in_drawn_order(
      v.size(), [&](std::size_t i) { return std::string_view(entries[i].key); },
      [&](std::size_t i) {
        // Each key is written right before its value, and entries come in the order
        // visit_in_drawn_order picks from their keys.
        w.string(entries[i].key);
        Wire<FfiPropValue>::write(w, entries[i].value);
      });
}

}  // namespace vekdb::ffi
