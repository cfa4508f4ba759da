// The interface description records: the read-only byte records, one per constructor, method,
// interface record, interface enum, interface error and object, and one for the namespace, that
// the library exports as data symbols so that the bindings on the caller's side can check what
// they were generated from. Every record is computed at compile time from the record and method
// tables (engine/records.h, method_table.h); nothing here is written by hand per method.
//
// Layout (everything is a single byte unless stated; the only little-endian field is a doc length):
//   name      u8 length, then that many bytes of UTF-8
//   doc text  u16 length (little-endian), then the bytes; length 0 means no doc text
//   type      a code byte: 0-3 u8 u16 u32 u64, 4-7 i8 i16 i32 i64, 8 f32, 9 f64, 10 bool,
//             11 string, 12 optional + inner type, 13 record + module path + record name,
//             14 enum (and the interface error) + module path + enum name, 16 object + module path
//             + object name, 17 sequence + element type, 18 map + key type + value type,
//             23 result of a call that can fail + success type + error type, 255 no value
//   default   0 none, or 1 followed by 0 (the type's own default) or 1 and a literal:
//             1 integer + its decimal digits as a name, 3 bool + 0/1, 4 absent, 6 empty sequence
//   records by their first byte:
//     7 constructor, 1 method: module path, object name, name, async 0, reserved 0, argument
//       count, each argument (name, type, reserved 0, default), result type, doc text
//     4 object: module path, object name, reserved 0, doc text
//     2 record: module path, name, reserved 0, field count, each field (name, reserved 0, type,
//       default, doc text), the record's doc text
//     3 enum: module path, name, reserved 0, shape (1 for the interface error, else 0),
//       reserved 0, variant count, each variant (name, reserved 0, reserved 0, field count, each
//       field as in a record, the variant's doc text), reserved 0, the enum's doc text
//     6 namespace: library name, namespace name
//
// Checksum of a record: FNV-1a-64 over all of its bytes, folded to 16 bits as
// h ^ h>>16 ^ h>>32 ^ h>>48.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vekdb::ffi {

// A string literal usable as a template argument.
template <std::size_t N>
struct FixedString {
  char chars[N] = {};
  constexpr FixedString(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) chars[i] = s[i];
  }
  constexpr std::string_view view() const { return std::string_view(chars, N - 1); }
};

// Writes a description record, or only counts its bytes when `out` is null. A name or doc text
// too long for its length field stops constant evaluation, so it cannot compile.
struct DescSink {
  std::uint8_t* out = nullptr;
  std::size_t size = 0;

  constexpr void byte(std::uint8_t b) {
    if (out != nullptr) out[size] = b;
    ++size;
  }
  constexpr void bytes(std::string_view s) {
    for (char c : s) byte(static_cast<std::uint8_t>(c));
  }
  constexpr void name(std::string_view s) {
    if (s.size() > 0xFF) throw "name too long for a description record";
    byte(static_cast<std::uint8_t>(s.size()));
    bytes(s);
  }
  constexpr void doc(std::string_view s) {
    if (s.size() > 0xFFFF) throw "doc text too long for a description record";
    byte(static_cast<std::uint8_t>(s.size() & 0xFF));
    byte(static_cast<std::uint8_t>(s.size() >> 8));
    bytes(s);
  }
};

namespace desc {

inline constexpr std::uint8_t kConstructor = 7;
inline constexpr std::uint8_t kMethod = 1;
inline constexpr std::uint8_t kRecord = 2;
inline constexpr std::uint8_t kEnum = 3;
inline constexpr std::uint8_t kObject = 4;
inline constexpr std::uint8_t kNamespace = 6;

inline constexpr std::uint8_t kTypeOptional = 12;
inline constexpr std::uint8_t kTypeRecord = 13;
inline constexpr std::uint8_t kTypeEnum = 14;
inline constexpr std::uint8_t kTypeObject = 16;
inline constexpr std::uint8_t kTypeSequence = 17;
inline constexpr std::uint8_t kTypeMap = 18;
inline constexpr std::uint8_t kTypeResult = 23;
inline constexpr std::uint8_t kTypeUnit = 255;

}  // namespace desc

// ---- Defaults of arguments and fields ----

struct NoDefault {
  static constexpr void describe(DescSink& s) { s.byte(0); }
};
// The type's own default: the empty sequence or map.
struct DefaultEmpty {
  static constexpr void describe(DescSink& s) {
    s.byte(1);
    s.byte(0);
  }
};
template <std::uint64_t V>
struct LitInt {
  static constexpr void describe(DescSink& s) {
    s.byte(1);
    s.byte(1);
    s.byte(1);
    char digits[20] = {};
    std::size_t n = 0;
    std::uint64_t v = V;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    s.byte(static_cast<std::uint8_t>(n));
    while (n > 0) s.byte(static_cast<std::uint8_t>(digits[--n]));
  }
};
template <bool B>
struct LitBool {
  static constexpr void describe(DescSink& s) {
    s.byte(1);
    s.byte(1);
    s.byte(3);
    s.byte(B ? 1 : 0);
  }
};
struct LitNone {
  static constexpr void describe(DescSink& s) {
    s.byte(1);
    s.byte(1);
    s.byte(4);
  }
};
struct LitEmptySeq {
  static constexpr void describe(DescSink& s) {
    s.byte(1);
    s.byte(1);
    s.byte(6);
  }
};

// ---- Materialising records ----

template <auto Describe>
constexpr std::size_t described_size() {
  DescSink s;
  Describe(s);
  return s.size;
}

// The bytes that `Describe` writes, as a constant array.
template <auto Describe>
constexpr std::array<std::uint8_t, described_size<Describe>()> described_bytes() {
  std::array<std::uint8_t, described_size<Describe>()> out{};
  DescSink s{out.data(), 0};
  Describe(s);
  return out;
}

constexpr std::uint16_t description_checksum(std::span<const std::uint8_t> record) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::uint8_t b : record) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return static_cast<std::uint16_t>(h ^ (h >> 16) ^ (h >> 32) ^ (h >> 48));
}

}  // namespace vekdb::ffi
