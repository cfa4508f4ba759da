// PropValue: the one value type of the system (a column value, a node or edge property, a literal
// or parameter of the query languages, a list element, a map value), its kind enumeration and the
// ordered map PropMap.
//
// Invariants a caller relies on:
// - Values have plain value semantics: copying is a deep copy, no two values share storage.
// - The ten kinds keep their order: the stored encoding writes the kind as its index, and
//   ValueKind follows it.
// - PropMap iterates in ascending key order (unsigned bytes, a prefix before its extensions) and
//   holds each key at most once.
// - Destroying a value never recurses: nested lists and maps are torn down with a heap worklist, so
//   a value nested arbitrarily deep cannot overflow the stack while it dies. Copying, comparing and
//   printing do recurse; every entry point that builds values from outside bytes caps the nesting
//   at kMaxValueDepth so those walks stay shallow.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vekdb::value {

// The nesting limit that every decoder of outside input enforces (stored records, interface
// buffers, query texts). A scalar has depth 1; each enclosing List or Map adds one.
inline constexpr std::size_t kMaxValueDepth = 1000;

enum class ValueKind : std::uint8_t {
  Null,
  Bool,
  Int,
  Float,
  Str,
  Bytes,
  Timestamp,
  Uuid,
  List,
  Map
};

inline constexpr std::size_t kValueKindCount = 10;

// The kind's name as messages print it: "Null", "Bool", ... "Map".
std::string_view fmt_value_kind(ValueKind kind);

// Microseconds since the Unix epoch, UTC. A distinct type so that Int and Timestamp never mix.
struct Timestamp {
  std::int64_t micros = 0;
  friend bool operator==(Timestamp, Timestamp) = default;
};

using Bytes = std::vector<std::uint8_t>;
using Uuid = std::array<std::uint8_t, 16>;

class PropValue;
using PropList = std::vector<PropValue>;

// An ordered map from text keys to values, kept as a vector sorted by key bytes. Maps in this
// system are small (a row, a node's properties), so a sorted vector beats a tree on every path
// that matters: iteration, encoding, and building from already-sorted input (appends are O(1)).
class PropMap {
 public:
  struct Entry;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  PropMap();
  PropMap(const PropMap&);
  PropMap(PropMap&&) noexcept;
  // Like PropValue's, safe when the source lives inside this map.
  PropMap& operator=(const PropMap&);
  PropMap& operator=(PropMap&&) noexcept;
  ~PropMap();

  // Inserts or replaces the value of `key`.
  void insert(std::string key, PropValue value);
  // When `key` sorts after every key present: appends it with `value` and returns true. Otherwise
  // returns false, leaving the map and `value` unchanged.
  bool append_if_last(std::string_view key, PropValue&& value);
  // Appends `key` with the value make() returns, built where the entry lives; the caller has made
  // sure that `key` sorts after every key present.
  template <class Make>
  void emplace_last(std::string_view key, Make&& make);
  // The value of `key`, or nullptr.
  const PropValue* find(std::string_view key) const;
  PropValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Removes `key`; returns whether it was present.
  bool erase(std::string_view key);
  void clear();
  // Room for `n` entries, so that filling a map of known size moves no entry twice.
  void reserve(std::size_t n);

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

 private:
  // Index of the first entry whose key is not below `key`.
  std::size_t lower_bound(std::string_view key) const;
  // Index of the entry of `key`; size() when there is none.
  std::size_t index_of(std::string_view key) const;

  std::vector<Entry> entries_;
};

class PropValue {
 public:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes,
                               Timestamp, Uuid, PropList, PropMap>;

  PropValue() = default;  // Null
  PropValue(const PropValue&) = default;
  PropValue(PropValue&&) noexcept = default;
  // The source may live inside this value (`v = v.as_list()[0]`): it is copied or moved out before
  // the old contents are destroyed.
  PropValue& operator=(const PropValue& other) {
    if (this != &other) storage_ = Storage(other.storage_);
    return *this;
  }
  PropValue& operator=(PropValue&& other) noexcept {
    if (this != &other) {
      Storage taken(std::move(other.storage_));
      storage_ = std::move(taken);
    }
    return *this;
  }
  ~PropValue() {
    if (holds_container()) [[unlikely]]
      release_nested();
  }

  static PropValue null() { return PropValue(); }
  static PropValue boolean(bool b) { return PropValue(Storage(std::in_place_index<1>, b)); }
  static PropValue integer(std::int64_t i) { return PropValue(Storage(std::in_place_index<2>, i)); }
  static PropValue floating(double d) { return PropValue(Storage(std::in_place_index<3>, d)); }
  static PropValue str(std::string s) {
    return PropValue(Storage(std::in_place_index<4>, std::move(s)));
  }
  static PropValue bytes(Bytes b) {
    return PropValue(Storage(std::in_place_index<5>, std::move(b)));
  }
  static PropValue timestamp(std::int64_t micros) {
    return PropValue(Storage(std::in_place_index<6>, Timestamp{micros}));
  }
  static PropValue uuid(const Uuid& u) { return PropValue(Storage(std::in_place_index<7>, u)); }
  static PropValue list(PropList l) {
    return PropValue(Storage(std::in_place_index<8>, std::move(l)));
  }
  static PropValue map(PropMap m) {
    return PropValue(Storage(std::in_place_index<9>, std::move(m)));
  }

  ValueKind kind() const { return static_cast<ValueKind>(storage_.index()); }
  bool is_null() const { return kind() == ValueKind::Null; }

  // Typed access; the caller has checked kind() first (a wrong kind throws
  // std::bad_variant_access).
  bool as_bool() const { return std::get<1>(storage_); }
  std::int64_t as_int() const { return std::get<2>(storage_); }
  double as_float() const { return std::get<3>(storage_); }
  const std::string& as_str() const { return std::get<4>(storage_); }
  const Bytes& as_bytes() const { return std::get<5>(storage_); }
  std::int64_t as_timestamp() const { return std::get<6>(storage_).micros; }
  const Uuid& as_uuid() const { return std::get<7>(storage_); }
  const PropList& as_list() const { return std::get<8>(storage_); }
  PropList& as_list() { return std::get<8>(storage_); }
  const PropMap& as_map() const { return std::get<9>(storage_); }
  PropMap& as_map() { return std::get<9>(storage_); }

  const Storage& storage() const { return storage_; }

 private:
  explicit PropValue(Storage s) : storage_(std::move(s)) {}

  bool holds_container() const {
    const std::size_t at = storage_.index();
    return at == static_cast<std::size_t>(ValueKind::List) ||
           at == static_cast<std::size_t>(ValueKind::Map);
  }
  // Takes apart the lists and maps nested inside this one (a List or Map) with a heap worklist,
  // so that what is left to destroy recurses at most one level.
  void release_nested();

  Storage storage_;
};

struct PropMap::Entry {
  std::string key;
  PropValue value;
};

inline PropMap::~PropMap() = default;

template <class Make>
void PropMap::emplace_last(std::string_view key, Make&& make) {
  // Both members are initialized from what the conversions return, so neither is moved.
  struct Key {
    std::string_view text;
    operator std::string() const { return std::string(text); }
  };
  struct Value {
    Make& make;
    operator PropValue() const { return make(); }
  };
  entries_.emplace_back(Key{key}, Value{make});
}

}  // namespace vekdb::value
