// FfiPropValue: a property value in its interface form, and FfiPropMap, the interface's map from
// text to FfiPropValue.
//
// The interface orders the ten kinds differently from value::PropValue (the wire index is the
// kind's position here, counted from 1), carries a Uuid as two big-endian halves and a map as an
// unordered collection. Conversions go by kind name (conversions.h).
//
// Invariants a caller relies on:
// - An FfiPropMap holds each key at most once. The order of its entries carries no meaning: the
//   writer lists them in a per-map random order, and a reader keeps the last of repeated keys.
// - Values read from a buffer nest at most value::kMaxValueDepth deep, so the recursive walks over
//   them (copy, destruction, conversion) stay shallow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vekdb::engine {

class FfiPropValue;

class FfiPropMap {
 public:
  struct Entry;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  FfiPropMap();
  FfiPropMap(const FfiPropMap&);
  FfiPropMap(FfiPropMap&&) noexcept;
  FfiPropMap& operator=(const FfiPropMap&);
  FfiPropMap& operator=(FfiPropMap&&) noexcept;
  ~FfiPropMap();

  // Entries in arrival order, where of equal keys the last one wins. O(n log n).
  static FfiPropMap from_entries(std::vector<Entry> entries);
  // Entries the caller guarantees to be in strictly ascending key order (a value::PropMap's),
  // taken as they are without the check.
  static FfiPropMap from_ascending_entries(std::vector<Entry> entries);

  // Inserts or replaces. Linear in the map's size; use from_entries for many entries.
  void insert(std::string key, FfiPropValue value);
  const FfiPropValue* find(std::string_view key) const;

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

 private:
  std::vector<Entry> entries_;
};

struct FfiUuid {
  std::uint64_t hi = 0;  // the first 8 bytes, big-endian
  std::uint64_t lo = 0;  // the last 8 bytes, big-endian
  friend bool operator==(const FfiUuid&, const FfiUuid&) = default;
};

struct FfiTimestamp {
  std::int64_t micros = 0;  // since the Unix epoch, UTC
  friend bool operator==(const FfiTimestamp&, const FfiTimestamp&) = default;
};

class FfiPropValue {
 public:
  // The wire index of a kind is its position here plus one.
  enum class Kind : std::uint8_t { Null, Str, Int, Float, Bool, Bytes, Timestamp, Uuid, List, Map };
  static constexpr std::size_t kKindCount = 10;

  using Storage = std::variant<std::monostate, std::string, std::int64_t, double, bool,
                               std::vector<std::uint8_t>, FfiTimestamp, FfiUuid,
                               std::vector<FfiPropValue>, FfiPropMap>;

  FfiPropValue() = default;  // Null

  static FfiPropValue null() { return FfiPropValue(); }
  static FfiPropValue str(std::string s) { return make<1>(std::move(s)); }
  static FfiPropValue integer(std::int64_t i) { return make<2>(i); }
  static FfiPropValue floating(double d) { return make<3>(d); }
  static FfiPropValue boolean(bool b) { return make<4>(b); }
  static FfiPropValue bytes(std::vector<std::uint8_t> b) { return make<5>(std::move(b)); }
  static FfiPropValue timestamp(std::int64_t micros) { return make<6>(FfiTimestamp{micros}); }
  static FfiPropValue uuid(std::uint64_t hi, std::uint64_t lo) { return make<7>(FfiUuid{hi, lo}); }
  static FfiPropValue list(std::vector<FfiPropValue> l) { return make<8>(std::move(l)); }
  static FfiPropValue map(FfiPropMap m) { return make<9>(std::move(m)); }

  Kind kind() const { return static_cast<Kind>(storage_.index()); }

  // Typed access; the caller has checked kind() first.
  const std::string& as_str() const { return std::get<1>(storage_); }
  std::int64_t as_int() const { return std::get<2>(storage_); }
  double as_float() const { return std::get<3>(storage_); }
  bool as_bool() const { return std::get<4>(storage_); }
  const std::vector<std::uint8_t>& as_bytes() const { return std::get<5>(storage_); }
  std::int64_t as_timestamp() const { return std::get<6>(storage_).micros; }
  const FfiUuid& as_uuid() const { return std::get<7>(storage_); }
  const std::vector<FfiPropValue>& as_list() const { return std::get<8>(storage_); }
  const FfiPropMap& as_map() const { return std::get<9>(storage_); }

  const Storage& storage() const { return storage_; }
  Storage& storage() { return storage_; }

  // Same kind and payload; a Float by its bit pattern, a Map regardless of entry order.
  friend bool operator==(const FfiPropValue& a, const FfiPropValue& b);

 private:
  template <std::size_t I, class T>
  static FfiPropValue make(T&& v) {
    FfiPropValue out;
    out.storage_.emplace<I>(std::forward<T>(v));
    return out;
  }

  Storage storage_;
};

struct FfiPropMap::Entry {
  std::string key;
  FfiPropValue value;
};

// Same keys with equal values, regardless of entry order.
bool operator==(const FfiPropMap& a, const FfiPropMap& b);

}  // namespace vekdb::engine
