#include "lsm/lz4_block.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "value/text_format.h"

namespace vekdb::lsm {

namespace {

// The block format's end rules, which decoders that copy in strides rely on: the last 5 bytes are
// always literals, and no match starts within the last 12 bytes.
constexpr std::size_t kLastLiterals = 5;
constexpr std::size_t kMatchStartLimit = 12;
constexpr std::size_t kMinMatch = 4;
constexpr std::size_t kMaxOffset = 65535;
// The largest input the format's length fields are used for here (as the reference library).
constexpr std::size_t kMaxInput = 0x7E000000;
// A search that keeps missing speeds up: one more byte of stride every 64 misses.
constexpr unsigned kSkipTrigger = 6;

std::uint32_t load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The bytes a length field takes beyond the token's 4 bits.
std::size_t length_bytes(std::size_t len) {
  return len < 15 ? 0 : (len - 15) / 255 + 1;
}

unsigned char* put_length(unsigned char* op, std::size_t len) {
  for (len -= 15; len >= 255; len -= 255) *op++ = 255;
  *op++ = static_cast<unsigned char>(len);
  return op;
}

// How many bytes at a and b agree, at most `limit`.
std::size_t common_length(const unsigned char* a, const unsigned char* b, std::size_t limit) {
  std::size_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (n + 8 <= limit) {
      std::uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
      n += 8;
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Greedy single-pass compression with a hash table of the last position of every 4-byte prefix,
// in the manner of the format's fast mode. Position is the table's entry type: 16 bits when every
// offset fits, else 32. Returns the compressed length, or 0 when the result would not be shorter
// than `room`.
template <class Position, unsigned kHashLog>
std::size_t compress_into(const unsigned char* in, std::size_t n, unsigned char* out,
                          std::size_t room) {
  std::array<Position, std::size_t{1} << kHashLog> table{};
  auto slot = [&](std::size_t pos) -> Position& {
    return table[(load32(in + pos) * 2654435761u) >> (32 - kHashLog)];
  };
  unsigned char* op = out;
  unsigned char* const oend = out + room;
  const std::size_t last_match_start = n - kMatchStartLimit;
  const std::size_t match_end_limit = n - kLastLiterals;
  std::size_t anchor = 0;
  std::size_t ip = 1;
  slot(0) = 0;

  for (;;) {
    // Find a position whose 4 bytes were seen before, within reach.
    std::size_t ref = 0;
    unsigned misses = 1u << kSkipTrigger;
    for (;;) {
      if (ip > last_match_start) goto last_literals;
      Position& s = slot(ip);
      ref = s;
      s = static_cast<Position>(ip);
      if (ip - ref <= kMaxOffset && ref < ip && load32(in + ref) == load32(in + ip)) break;
      ip += misses++ >> kSkipTrigger;
    }
    // Take in the equal bytes just before the match that are still literals.
    while (ip > anchor && ref > 0 && in[ip - 1] == in[ref - 1]) {
      --ip;
      --ref;
    }
    const std::size_t literals = ip - anchor;
    const std::size_t match = kMinMatch + common_length(in + ip + kMinMatch, in + ref + kMinMatch,
                                                        match_end_limit - ip - kMinMatch);
    const std::size_t need =
        1 + length_bytes(literals) + literals + 2 + length_bytes(match - kMinMatch);
    if (need > static_cast<std::size_t>(oend - op)) return 0;

    unsigned char* token = op++;
    *token = static_cast<unsigned char>(std::min<std::size_t>(literals, 15) << 4);
    if (literals >= 15) op = put_length(op, literals);
    std::memcpy(op, in + anchor, literals);
    op += literals;
    const std::size_t offset = ip - ref;
    *op++ = static_cast<unsigned char>(offset);
    *op++ = static_cast<unsigned char>(offset >> 8);
    *token |= static_cast<unsigned char>(std::min<std::size_t>(match - kMinMatch, 15));
    if (match - kMinMatch >= 15) op = put_length(op, match - kMinMatch);

    ip += match;
    anchor = ip;
    if (ip > last_match_start) break;
    slot(ip - 2) = static_cast<Position>(ip - 2);
  }

last_literals:
  const std::size_t literals = n - anchor;
  if (1 + length_bytes(literals) + literals > static_cast<std::size_t>(oend - op)) return 0;
  *op++ = static_cast<unsigned char>(std::min<std::size_t>(literals, 15) << 4);
  if (literals >= 15) op = put_length(op, literals);
  std::memcpy(op, in + anchor, literals);
  op += literals;
  return static_cast<std::size_t>(op - out);
}

}  // namespace

bool lz4_append_if_smaller(std::string_view raw, std::string& out) {
  const std::size_t n = raw.size();
  // Below this every block is literals only, a byte longer than the input.
  if (n <= kMatchStartLimit || n > kMaxInput) return false;
  const auto* in = reinterpret_cast<const unsigned char*>(raw.data());
  const std::size_t at = out.size();
  std::size_t len = 0;
  out.resize_and_overwrite(at + n - 1, [&](char* room, std::size_t) {
    auto* o = reinterpret_cast<unsigned char*>(room + at);
    len = n <= kMaxOffset + 1 ? compress_into<std::uint16_t, 13>(in, n, o, n - 1)
                              : compress_into<std::uint32_t, 12>(in, n, o, n - 1);
    return at + len;
  });
  return len != 0;
}

std::optional<std::string> lz4_compress_if_smaller(std::string_view raw) {
  std::string out;
  if (!lz4_append_if_smaller(raw, out)) return std::nullopt;
  return out;
}

namespace {

constexpr const char* kExpectedByte = "expected another byte, found none";

// LZ4 can expand at most about 255 times (one extension byte of 255 per 255 output bytes), which
// bounds how much room is worth reserving for a block, whatever size the index announces.
constexpr std::uint64_t kMaxExpansion = 255;

// Bytes kept writable past the room of the output, so that short literals and matches (nearly all
// of them) are copied in fixed strides of 8 or 16 bytes instead of exact-length calls; whatever a
// stride writes past the end of a copy is overwritten by the next one or cut off at the end.
constexpr std::size_t kSlack = 32;
constexpr std::size_t kStride = 16;

}  // namespace

std::size_t lz4_decode_room(std::size_t input_size, std::size_t max_output) {
  return static_cast<std::size_t>(
             std::min<std::uint64_t>(max_output, std::uint64_t{input_size} * kMaxExpansion + 64)) +
         kSlack;
}

std::optional<std::string> lz4_decompress_block(std::string_view input, std::size_t max_output,
                                                std::string& out) {
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  const std::size_t n = input.size();
  std::size_t ip = 0;
  // Bytes produced so far; out holds room + kSlack bytes while decoding and is cut to `pos` on
  // every return.
  std::size_t pos = 0;
  std::size_t room = lz4_decode_room(input.size(), max_output) - kSlack;
  out.clear();
  // Left as it is: the decoder reads no byte of the output before writing it (a match reaches
  // back only into what was produced), and the bytes past `pos` are cut off on return. The size
  // is returned as captured: the standard library of g++ 12 hands the operation the capacity.
  const std::size_t size = room + kSlack;
  out.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });

  auto finish = [&](std::optional<std::string> error) {
    out.resize(pos);
    return error;
  };
  auto too_small = [&](std::uint64_t needed) {
    return finish(
        value::fmt("provided output is too small for the decompressed data, actual {}, expected {}",
                   max_output, needed));
  };
  // Makes room for `needed` bytes of output in all (at most max_output, checked by the caller).
  // The expansion bound above makes this unreachable for well-formed input; it stays so that
  // memory safety never rests on that bound.
  auto ensure_room = [&](std::uint64_t needed) {
    if (needed <= room) return;
    room = static_cast<std::size_t>(std::min<std::uint64_t>(
        max_output, std::max<std::uint64_t>(needed, 2 * std::uint64_t{room})));
    out.resize(room + kSlack);
  };
  // Adds the extension bytes of a length field whose 4-bit part was 15.
  auto extend = [&](std::uint64_t& len) -> bool {
    for (;;) {
      if (ip >= n) return false;
      const unsigned char b = in[ip++];
      len += b;
      if (b != 255) return true;
    }
  };

  for (;;) {
    if (ip >= n) return finish(kExpectedByte);
    const unsigned char token = in[ip++];

    std::uint64_t literal = token >> 4;
    if (literal == 15 && !extend(literal)) return finish(kExpectedByte);
    if (literal > n - ip) return finish("literal is out of bounds of the input");
    if (literal > max_output - pos) return too_small(pos + literal);
    ensure_room(pos + literal);
    if (literal <= kStride && n - ip >= kStride) {
      std::memcpy(out.data() + pos, input.data() + ip, kStride);
    } else {
      std::memcpy(out.data() + pos, input.data() + ip, static_cast<std::size_t>(literal));
    }
    pos += static_cast<std::size_t>(literal);
    ip += static_cast<std::size_t>(literal);

    if (ip == n) return finish(std::nullopt);  // the last sequence holds literals only

    if (n - ip < 2) return finish(kExpectedByte);
    const std::size_t offset = in[ip] | (static_cast<std::size_t>(in[ip + 1]) << 8);
    ip += 2;
    if (offset == 0) return finish("0 is not a valid match offset");

    std::uint64_t match = token & 0x0F;
    if (match == 15 && !extend(match)) return finish(kExpectedByte);
    match += 4;
    if (offset > pos) {
      return finish("the offset to copy is not contained in the decompressed buffer");
    }
    if (match > max_output - pos) return too_small(pos + match);
    ensure_room(pos + match);

    char* d = out.data() + pos;
    const char* s = d - offset;
    const auto len = static_cast<std::size_t>(match);
    if (offset >= kStride && len <= kStride) {
      std::memcpy(d, s, kStride);  // source and destination lie kStride or more apart
    } else if (offset >= len) {
      std::memcpy(d, s, len);
    } else if (offset >= 8) {
      // Overlapping, but each 8-byte step reads only bytes already final.
      for (std::size_t i = 0; i < len; i += 8) std::memcpy(d + i, s + i, 8);
    } else {
      // A run repeating the last `offset` (< 8) bytes.
      for (std::size_t i = 0; i < len; ++i) d[i] = s[i];
    }
    pos += len;
  }
}

}  // namespace vekdb::lsm
