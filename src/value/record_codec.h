// The stored record encoding: the one binary form of every record the system keeps in the store or
// in the database file (row values, property maps, table definitions, graph records, manifests,
// segment indexes, Bloom filters, log payloads).
//
// Layout rules (no header, no field names, no padding; a record is its fields in order):
// - integers of 8, 16, 32 and 64 bits at full width, little-endian, two's complement when signed;
// - floats as their IEEE bit pattern of the same width, little-endian;
// - bool as one byte, 0 or 1;
// - a size or count as u64; text and byte strings as a size and the bytes (text is UTF-8);
// - a fixed array as its bytes alone; a sequence or map as a count and its elements;
// - an optional value as a tag byte 0 or 1 and the value when present;
// - an enumeration as a u32 variant index and the variant's fields.
//
// Reading never trusts a stored size: a string is read only when its bytes are present, and a
// container reserves at most kMaxPreallocItems items (and never more than the bytes left could
// hold), growing only as elements are actually read. Every failure is CoreError Encoding with the
// decoder's text; the reader keeps no partial result.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "value/core_error.h"
#include "value/prop_value.h"

namespace vekdb::value {

// The most items a reader reserves ahead of reading a sequence. Strings need no such bound: their
// bytes are checked to be present before anything is allocated.
inline constexpr std::size_t kMaxPreallocItems = 32768;

// Appends records to an owned byte buffer. Writing cannot fail.
class RecordWriter {
 public:
  RecordWriter() = default;
  // Reserves `size_hint` bytes up front: callers that computed the exact size allocate once.
  explicit RecordWriter(std::size_t size_hint) { out_.reserve(size_hint); }

  void put_u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void put_u16(std::uint16_t v) { put_le(v); }
  void put_u32(std::uint32_t v) { put_le(v); }
  void put_u64(std::uint64_t v) { put_le(v); }
  void put_i8(std::int8_t v) { put_u8(static_cast<std::uint8_t>(v)); }
  void put_i16(std::int16_t v) { put_le(static_cast<std::uint16_t>(v)); }
  void put_i32(std::int32_t v) { put_le(static_cast<std::uint32_t>(v)); }
  void put_i64(std::int64_t v) { put_le(static_cast<std::uint64_t>(v)); }
  void put_f32(float v) { put_le(std::bit_cast<std::uint32_t>(v)); }
  void put_f64(double v) { put_le(std::bit_cast<std::uint64_t>(v)); }
  void put_bool(bool v) { put_u8(v ? 1 : 0); }
  void put_size(std::uint64_t n) { put_le(n); }
  void put_text(std::string_view text) { put_bytes(text); }
  void put_bytes(std::string_view bytes) {
    put_size(bytes.size());
    out_.append(bytes);
  }
  void put_bytes(std::span<const std::uint8_t> bytes) {
    put_size(bytes.size());
    put_fixed(bytes);
  }
  void put_fixed(std::span<const std::uint8_t> bytes) {
    out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void put_option_tag(bool present) { put_u8(present ? 1 : 0); }
  void put_variant(std::uint32_t index) { put_le(index); }

  std::size_t size() const { return out_.size(); }
  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  template <class U>
  void put_le(U v) {
    static_assert(std::is_unsigned_v<U>);
    char buf[sizeof(U)];
    for (std::size_t i = 0; i < sizeof(U); ++i) buf[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    out_.append(buf, sizeof(U));
  }

  std::string out_;
};

// Reads records from a borrowed byte slice, advancing a cursor by each item's size.
class RecordReader {
 public:
  explicit RecordReader(std::string_view input) : in_(input) {}

  Result<std::uint8_t> get_u8();
  Result<std::uint16_t> get_u16() { return get_le<std::uint16_t>(); }
  Result<std::uint32_t> get_u32() { return get_le<std::uint32_t>(); }
  Result<std::uint64_t> get_u64() { return get_le<std::uint64_t>(); }
  Result<std::int8_t> get_i8();
  Result<std::int16_t> get_i16();
  Result<std::int32_t> get_i32();
  Result<std::int64_t> get_i64();
  Result<float> get_f32();
  Result<double> get_f64();
  // Fails unless the byte is 0 or 1.
  Result<bool> get_bool();
  Result<std::uint64_t> get_size() { return get_u64(); }
  // Size and UTF-8 bytes; fails when the stated size runs past the end or the bytes are not UTF-8.
  Result<std::string> get_text();
  // The same, as a view into the input (valid while the input is).
  Result<std::string_view> get_text_view();
  // Size and bytes.
  Result<std::string> get_bytes();
  Result<Bytes> get_byte_vector();
  // Exactly out.size() bytes, no size before them.
  Result<void> get_fixed(std::span<std::uint8_t> out);
  // The tag of an optional value: whether the value follows.
  Result<bool> get_option_tag();
  // The variant index of an enumeration of `variant_count` variants.
  Result<std::uint32_t> get_variant(std::uint32_t variant_count);

  // Reads a record's fields in order into the given variables: unsigned integers of 8 to 64 bits,
  // i64, bool, and std::string as a byte string (text fields use get_text, which checks UTF-8).
  // Stops at the first failure.
  template <class... T>
  Result<void> read_fields(T&... out) {
    Result<void> r;
    (void)((r = read_field(out), r.has_value()) && ...);
    return r;
  }

  // How many items a container of `count` items may reserve before reading them, when each item
  // takes at least `min_item_bytes` encoded bytes: never above kMaxPreallocItems nor above what
  // the bytes left could hold.
  std::size_t reserve_hint(std::uint64_t count, std::size_t min_item_bytes) const;

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return in_.size() - pos_; }
  std::string_view rest() const { return in_.substr(pos_); }

 private:
  template <class U>
  Result<U> get_le() {
    if (remaining() < sizeof(U)) return fail(eof());
    U v = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&v, in_.data() + pos_, sizeof(U));  // one load where the byte order agrees
    } else {
      for (std::size_t i = 0; i < sizeof(U); ++i) {
        v |= static_cast<U>(static_cast<U>(static_cast<std::uint8_t>(in_[pos_ + i])) << (8 * i));
      }
    }
    pos_ += sizeof(U);
    return v;
  }

  template <class T>
  static Result<void> store(Result<T> r, T& out) {
    if (!r) return fail(r.error());
    out = std::move(*r);
    return {};
  }
  Result<void> read_field(std::uint8_t& v) { return store(get_u8(), v); }
  Result<void> read_field(std::uint16_t& v) { return store(get_u16(), v); }
  Result<void> read_field(std::uint32_t& v) { return store(get_u32(), v); }
  Result<void> read_field(std::uint64_t& v) { return store(get_u64(), v); }
  Result<void> read_field(std::int64_t& v) { return store(get_i64(), v); }
  Result<void> read_field(bool& v) { return store(get_bool(), v); }
  Result<void> read_field(std::string& v) { return store(get_bytes(), v); }

  static CoreError eof();

  std::string_view in_;
  std::size_t pos_ = 0;
};

// The failure texts of the encoding, for callers that check a record's shape themselves.
// "io error: unexpected end of file"
std::string record_eof_text();
// "invalid value: integer `{}`, expected variant index 0 <= i < {}"
std::string record_variant_text(std::uint64_t index, std::uint32_t variant_count);

}  // namespace vekdb::value
