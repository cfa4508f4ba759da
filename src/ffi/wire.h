// The interface byte encoding: the big-endian form in which every non-scalar argument and result
// crosses the exported functions.
//
//   u8/i8 1 byte, u16/i16 2, u32/i32 4, u64/i64 8, all big-endian; f32/f64 their IEEE bit
//   patterns; bool 1 byte 0 or 1; string i32 byte length then UTF-8 bytes; bytes i32 count then
//   the bytes; optional 1 tag byte (0 absent, 1 present) then the value; sequence i32 count then
//   the elements; map i32 count then key, value pairs; enum i32 variant index counted from 1 then
//   the variant's fields; record its fields in order. Lengths and counts are never negative.
//
// WireReader keeps the first failure (a lift failure, reported to the caller with the argument's
// name): once it has failed, every further read returns a zero value at once, so readers of
// compound values need not check after every field, and loops over counts stop at the first
// failure. Nothing is ever allocated by a count read from the bytes before the bytes for it have
// been found to be there.
//
// WireWriter grows a buffer of the library's allocator and hands it over as a DalmBuffer. A text
// or sequence longer than 2,147,483,647 cannot be written: that is an internal failure.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "ffi/dalm_buffer.h"

namespace vekdb::ffi {

// The failure texts of lifting, shared by the reader and the top-level argument lifting.
namespace lift_text {
inline constexpr std::string_view kNotEnoughBytes =
    "not enough bytes remaining in buffer ({} < {})";
inline constexpr std::string_view kNegativeCount =
    "out of range integral type conversion attempted";
inline constexpr std::string_view kBadBool = "unexpected byte for Boolean";
inline constexpr std::string_view kBadOptionTag = "unexpected tag byte for Option";
inline constexpr std::string_view kBadEnumIndex = "Invalid {} enum value: {}";
inline constexpr std::string_view kJunkLeft = "junk data left in buffer after lifting (count: {})";
inline constexpr std::string_view kValueTooDeep = "FfiPropValue nested deeper than {} levels";
}  // namespace lift_text

class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return !error_.has_value(); }
  const std::string& error() const { return *error_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }

  // Records a failure; only the first one counts.
  void fail(std::string message);

  std::uint8_t u8() { return read_be<std::uint8_t>(); }
  std::uint16_t u16() { return read_be<std::uint16_t>(); }
  std::uint32_t u32() { return read_be<std::uint32_t>(); }
  std::uint64_t u64() { return read_be<std::uint64_t>(); }
  std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
  std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  float f32() { return std::bit_cast<float>(u32()); }
  double f64() { return std::bit_cast<double>(u64()); }
  bool boolean();
  // The tag of an optional: whether a value follows.
  bool option_tag();
  // A length or count (i32, negative refused).
  std::size_t count() {
    const std::int32_t n = i32();  // 0 after a failure
    if (n < 0) [[unlikely]]
      return refuse_negative_count();
    return static_cast<std::size_t>(n);
  }
  std::string string();
  std::vector<std::uint8_t> byte_sequence();
  // string() and byte_sequence() without the copy: the same checks and failures, the bytes left
  // where they are (empty after a failure).
  std::string_view string_in_place();
  std::span<const std::uint8_t> byte_sequence_in_place();
  // string_in_place() of bytes that a reader checked before (the same string read there): the same
  // text, without checking it again.
  std::string_view checked_string_in_place() {
    const std::size_t n = count();
    const std::uint8_t* p = take(n);
    if (p == nullptr) return {};
    return {reinterpret_cast<const char*>(p), n};
  }
  // The variant of an enum, counted from 0; an index outside 1..variant_count fails with the
  // enum's own text.
  std::size_t variant(std::string_view enum_name, std::size_t variant_count) {
    const std::int32_t index = i32();  // 0 after a failure
    if (index < 1 || static_cast<std::size_t>(index) > variant_count) [[unlikely]]
      return refuse_variant(enum_name, index);
    return static_cast<std::size_t>(index - 1);
  }

  // Where the next read starts, counted from the first byte.
  std::size_t position() const { return pos_; }
  // A reader of the same bytes from `position`, a place this reader has passed (without its
  // nesting depth).
  WireReader from(std::size_t position) const {
    WireReader r(bytes_);
    r.pos_ = position;
    return r;
  }

  // Nesting of property values: enter before reading a value, leave after. Entering deeper than
  // value::kMaxValueDepth fails the read.
  bool enter_value();
  void leave_value() { --value_depth_; }

 private:
  // One load and a byte swap: every number of an argument passes here.
  template <class T>
  T read_be() {
    const std::uint8_t* p = take(sizeof(T));
    if (p == nullptr) return T{};
    T v;
    std::memcpy(&v, p, sizeof(T));
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    return v;
  }
  // The next n bytes, or null (and a failure) when fewer remain. Inline: every read of an argument
  // passes here, several times per value.
  const std::uint8_t* take(std::size_t n) {
    if (error_.has_value() || n > bytes_.size() - pos_) [[unlikely]]
      return take_failed(n);
    const std::uint8_t* p = bytes_.data() + pos_;
    pos_ += n;
    return p;
  }
  // take() when it fails: null, and the failure of a short read unless one came before.
  const std::uint8_t* take_failed(std::size_t n);
  // The failures of count() and variant(), unless one came before; both answer 0.
  std::size_t refuse_negative_count();
  std::size_t refuse_variant(std::string_view enum_name, std::int32_t index);

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::size_t value_depth_ = 0;
  std::optional<std::string> error_;
};

// Copies n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as a head and a tail word that may
// overlap.
template <class Word>
inline void copy_two_words(std::uint8_t* to, const char* from, std::size_t n) {
  Word head, tail;
  std::memcpy(&head, from, sizeof(Word));
  std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
  std::memcpy(to, &head, sizeof(Word));
  std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}

// Copies a text's bytes to `to`: a short one (a key, mostly) in a few moves rather than through a
// library call.
inline void copy_text_bytes(std::uint8_t* to, std::string_view s) {
  const std::size_t n = s.size();
  if (n > 16) {
    std::memcpy(to, s.data(), n);
  } else if (n >= 8) {
    copy_two_words<std::uint64_t>(to, s.data(), n);
  } else if (n >= 4) {
    copy_two_words<std::uint32_t>(to, s.data(), n);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<std::uint8_t>(s[i]);
  }
}

class WireWriter {
 public:
  WireWriter() = default;
  WireWriter(WireWriter&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        len_(std::exchange(other.len_, 0)),
        cap_(std::exchange(other.cap_, 0)) {}
  WireWriter(const WireWriter&) = delete;
  WireWriter& operator=(const WireWriter&) = delete;
  ~WireWriter();

  void u8(std::uint8_t v) { write_be(v); }
  void u16(std::uint16_t v) { write_be(v); }
  void u32(std::uint32_t v) { write_be(v); }
  void u64(std::uint64_t v) { write_be(v); }
  void i8(std::int8_t v) { write_be(static_cast<std::uint8_t>(v)); }
  void i16(std::int16_t v) { write_be(static_cast<std::uint16_t>(v)); }
  void i32(std::int32_t v) { write_be(static_cast<std::uint32_t>(v)); }
  void i64(std::int64_t v) { write_be(static_cast<std::uint64_t>(v)); }
  void f32(float v) { write_be(std::bit_cast<std::uint32_t>(v)); }
  void f64(double v) { write_be(std::bit_cast<std::uint64_t>(v)); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  // A length or count; above 2,147,483,647 it throws InternalFailure.
  void count(std::size_t n) {
    if (n > kMaxCount) [[unlikely]]
      refuse_count(n);
    i32(static_cast<std::int32_t>(n));
  }
  void string(std::string_view s) {
    if (s.size() > kMaxCount) [[unlikely]]
      refuse_count(s.size());
    std::uint8_t* p = grow(4 + s.size());
    for (std::size_t i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(s.size() >> (24 - 8 * i));
    p += 4;
    copy_text_bytes(p, s);
  }
  void raw(std::span<const std::uint8_t> bytes);
  // Room for exactly n more bytes, counted as written: the caller fills every one of them, for a
  // run of fields whose size it knew first (no check of the room per field).
  std::uint8_t* extend(std::size_t n) { return grow(n); }
  // Room for n more bytes without growing again (a guess of the size to come saves the copies).
  void reserve(std::size_t n);
  // The enum variant counted from 0, written counted from 1.
  void variant(std::size_t index) { i32(static_cast<std::int32_t>(index + 1)); }

  std::span<const std::uint8_t> view() const { return {data_, len_}; }
  // Forgets the bytes written; the room stays for the next ones.
  void clear() { len_ = 0; }
  // Hands the bytes over as a buffer owned by the receiver.
  DalmBuffer finish();

 private:
  template <class T>
  void write_be(T v) {
    std::uint8_t* p = grow(sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      p[sizeof(T) - 1 - i] = static_cast<std::uint8_t>(v & 0xFF);
      if constexpr (sizeof(T) > 1) v = static_cast<T>(v >> 8);
    }
  }
  // Room for n more bytes; the common case, when they fit, stays inline.
  std::uint8_t* grow(std::size_t n) {
    if (cap_ - len_ < n) return grow_slow(n);
    std::uint8_t* p = data_ + len_;
    len_ += n;
    return p;
  }
  std::uint8_t* grow_slow(std::size_t n);
  [[noreturn]] static void refuse_count(std::size_t n);

  static constexpr std::size_t kMaxCount =
      static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

  std::uint8_t* data_ = nullptr;
  std::size_t len_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace vekdb::ffi
