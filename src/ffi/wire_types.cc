#include "ffi/wire_types.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <span>
#include <thread>

namespace vekdb::ffi {

namespace {

std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

std::uint64_t entropy_seed() {
  std::random_device device;
  std::uint64_t s = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  s ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  s ^= std::hash<std::thread::id>{}(std::this_thread::get_id());
  return s;
}

// A fresh seed for each map written: a per-thread sequence started from system entropy. The
// per-thread variables are constant-initialized and seeded on first use, so that the access on
// every map written needs no initialization guard.
std::uint64_t next_map_seed() {
  thread_local std::uint64_t state = 0;
  thread_local bool seeded = false;
  if (!seeded) [[unlikely]] {
    state = entropy_seed();
    seeded = true;
  }
  state += 0x9e3779b97f4a7c15ULL;
  return mix64(state);
}

std::uint64_t seeded_key_hash(std::uint64_t seed, std::string_view key) {
  std::uint64_t h = seed ^ 0xcbf29ce484222325ULL;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return mix64(h);
}

}  // namespace

FfiPropValue Wire<FfiPropValue>::read(WireReader& r) {
  if (!r.enter_value()) {
    r.leave_value();
    return FfiPropValue();
  }
  FfiPropValue out;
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
  constexpr std::size_t kReserveCap = 64;  // the count is caller data: a bigger map grows
  entries.reserve(std::min(n, kReserveCap));
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    std::string key = r.string();
    FfiPropValue value = Wire<FfiPropValue>::read(r);
    entries.push_back(FfiPropMap::Entry{std::move(key), std::move(value)});
  }
  if (!r.ok()) return FfiPropMap();
  return FfiPropMap::from_entries(std::move(entries));
}

void Wire<FfiPropMap>::write(WireWriter& w, const FfiPropMap& v) {
  w.count(v.size());
  using Slot = std::pair<std::uint64_t, const FfiPropMap::Entry*>;
  auto before = [](const Slot& a, const Slot& b) {
    return a.first != b.first ? a.first < b.first : a.second->key < b.second->key;
  };
  // The order is total (keys are unique), so any sort gives the same one. A map of a few entries
  // (a row, mostly) is ordered on the stack by insertion, without allocating.
  constexpr std::size_t kSmall = 16;
  std::array<Slot, kSmall> small;
  std::vector<Slot> large;
  std::span<Slot> order;
  const std::uint64_t seed = next_map_seed();
  if (v.size() <= kSmall) {
    std::size_t n = 0;
    for (const FfiPropMap::Entry& e : v) {
      Slot slot{seeded_key_hash(seed, e.key), &e};
      std::size_t j = n++;
      for (; j > 0 && before(slot, small[j - 1]); --j) small[j] = small[j - 1];
      small[j] = slot;
    }
    order = std::span<Slot>(small.data(), n);
  } else {
    large.reserve(v.size());
    for (const FfiPropMap::Entry& e : v) large.emplace_back(seeded_key_hash(seed, e.key), &e);
    std::sort(large.begin(), large.end(), before);
    order = large;
  }
  for (const auto& [hash, entry] : order) {
    w.string(entry->key);
    Wire<FfiPropValue>::write(w, entry->value);
  }
}

}  // namespace vekdb::ffi
