// The stored form of PropValue and PropMap in the stored record encoding (record_codec.h).
//
// A value is its u32 variant index (the kind's tag, 0 Null to 9 Map) and its payload: nothing for
// Null; one byte for Bool; the i64 for Int and Timestamp; the double's bits for Float; size and
// bytes for Str and Bytes; the 16 bytes for Uuid; a count and the elements for List; a count and
// (key text, value) pairs in key order for Map. A property map stored on its own (row values,
// node and edge properties) is the Map payload without the variant index.
//
// Decoding accepts map keys in any order (the map comes out sorted, a repeated key keeps its last
// value) and ignores bytes after the map. It refuses values nested deeper than kMaxValueDepth
// (a scalar has depth 1, each enclosing List or Map adds one), so no stored bytes can exhaust the
// stack, and it reserves memory only within RecordReader's bounds.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "value/core_error.h"
#include "value/prop_value.h"
#include "value/record_codec.h"

namespace vekdb::value {

// Exact encoded sizes, so that encoders allocate once.
std::size_t prop_value_encoded_size(const PropValue& v);
std::size_t prop_map_encoded_size(const PropMap& m);

// Appends one value (variant index and payload) / one map (count and entries).
void serialize_prop_value(RecordWriter& out, const PropValue& v);
void serialize_prop_map(RecordWriter& out, const PropMap& m);

// Reads one value / one map at the reader's cursor.
Result<PropValue> deserialize_prop_value(RecordReader& in);
Result<PropMap> deserialize_prop_map(RecordReader& in);

// A whole property map to and from its stored bytes. Encoding allocates exactly once and does not
// fail for any map; decoding fails with CoreError Encoding carrying the decoder's text.
Result<std::string> encode_prop_map(const PropMap& m);
// The same bytes written at the start of `room` when the map holds no List or Map and they fit
// there, so that a row written from a buffer of its caller's allocates nothing; none otherwise,
// with nothing written.
std::optional<std::size_t> encode_flat_prop_map_into(const PropMap& m, std::span<char> room);
Result<PropMap> decode_prop_map(std::string_view bytes);

// Whether `bytes` hold a flat map: scalars of Null, Bool, Int, Float, Str and Timestamp under
// keys in strictly ascending order, every field as decode_prop_map checks it. Such bytes decode
// without failure, to the map whose entries FlatPropMapReader lists in the same order.
bool is_flat_prop_map(std::string_view bytes);

// Lists the entries of bytes that is_flat_prop_map or is_flat_prop_map_with_vectors accepted, in
// stored (key) order, without checking them again. The bytes are borrowed.
class FlatPropMapReader {
 public:
  // Bytes of one element of a List of numbers: its u32 variant index (Int or Float) and the eight
  // little-endian bytes of its value.
  static constexpr std::size_t kNumberElementBytes = 12;

  struct Entry {
    std::string_view key;
    ValueKind kind = ValueKind::Null;
    // The value's stored bytes after its variant index: nothing for Null, the byte of a Bool, the
    // eight little-endian bytes of an Int, Float or Timestamp, the text of a Str, the bytes of a
    // Bytes value without their size, the elements of a List of numbers without their count.
    std::string_view payload;
  };

  explicit FlatPropMapReader(std::string_view flat) : at_(flat.data()) { size_ = take_word(); }
  std::size_t size() const { return static_cast<std::size_t>(size_); }
  // The next entry; at most size() of them.
  Entry next() {
    Entry e;
    const auto key_size = static_cast<std::size_t>(take_word());
    e.key = std::string_view(at_, key_size);
    at_ += key_size;
    std::uint32_t tag = 0;
    std::memcpy(&tag, at_, sizeof tag);
    at_ += sizeof tag;
    e.kind = static_cast<ValueKind>(tag);
    std::size_t payload_size = 8;  // Int, Float and Timestamp
    if (e.kind == ValueKind::Null) {
      payload_size = 0;
    } else if (e.kind == ValueKind::Bool) {
      payload_size = 1;
    } else if (e.kind == ValueKind::Str || e.kind == ValueKind::Bytes) {
      payload_size = static_cast<std::size_t>(take_word());
    } else if (e.kind == ValueKind::List) {
      payload_size = static_cast<std::size_t>(take_word()) * kNumberElementBytes;
    }
    e.payload = std::string_view(at_, payload_size);
    at_ += payload_size;
    return e;
  }
  // Element i of the elements of a List of numbers (a List entry's payload): whether it is an
  // Int, else a Float, and its eight little-endian bytes as one word.
  struct Number {
    bool is_int = false;
    std::uint64_t word = 0;
  };
  static Number number_at(std::string_view elements, std::size_t i) {
    const char* at = elements.data() + i * kNumberElementBytes;
    std::uint32_t tag = 0;
    std::uint64_t word = 0;
    std::memcpy(&tag, at, sizeof tag);
    std::memcpy(&word, at + sizeof tag, sizeof word);
    if constexpr (std::endian::native != std::endian::little) {
      tag = std::byteswap(tag);
      word = std::byteswap(word);
    }
    return {tag == static_cast<std::uint32_t>(ValueKind::Int), word};
  }
  // How many elements a List entry holds.
  static std::size_t number_count(const Entry& e) { return e.payload.size() / kNumberElementBytes; }
  // The eight little-endian bytes of an Int, Float or Timestamp entry as one word.
  static std::uint64_t word_of(const Entry& e) {
    std::uint64_t v = 0;
    std::memcpy(&v, e.payload.data(), sizeof v);
    if constexpr (std::endian::native != std::endian::little) v = std::byteswap(v);
    return v;
  }
  // Builds value_of(e) where it is converted to a PropValue, so that it is not moved there.
  struct ValueOf {
    const Entry& e;
    operator PropValue() const { return value_of(e); }
  };
  // The value an entry of a scalar kind decodes to.
  static PropValue value_of(const Entry& e) {
    switch (e.kind) {
      case ValueKind::Null:
        return PropValue::null();
      case ValueKind::Bool:
        return PropValue::boolean(e.payload[0] == 1);
      case ValueKind::Int:
        return PropValue::integer(static_cast<std::int64_t>(word_of(e)));
      case ValueKind::Timestamp:
        return PropValue::timestamp(static_cast<std::int64_t>(word_of(e)));
      case ValueKind::Float:
        return PropValue::floating(std::bit_cast<double>(word_of(e)));
      default:  // Str
        return PropValue::str(std::string(e.payload));
    }
  }

 private:
  std::uint64_t take_word() {
    std::uint64_t v = 0;
    std::memcpy(&v, at_, sizeof v);
    at_ += sizeof v;
    if constexpr (std::endian::native != std::endian::little) v = std::byteswap(v);
    return v;
  }

  const char* at_;
  std::uint64_t size_ = 0;
};

// is_flat_prop_map, finding the entry of `key` on its way: when the map is flat, `found` holds
// that entry, or none when the map has no such key.
bool is_flat_prop_map(std::string_view bytes, std::string_view key,
                      std::optional<FlatPropMapReader::Entry>& found);

// is_flat_prop_map(bytes, key, found) for maps that may also hold vectors: Bytes values, and Lists
// whose elements are all Int or Float. Such bytes decode without failure too. A Bytes entry's
// payload is its bytes without their size; a List entry's is its elements without their count,
// each a u32 variant index (Int or Float) and the eight little-endian bytes of its value.
bool is_flat_prop_map_with_vectors(std::string_view bytes, std::string_view key,
                                   std::optional<FlatPropMapReader::Entry>& found);

// "value nesting is deeper than the limit of 1000 levels"
std::string value_depth_text();

}  // namespace vekdb::value
