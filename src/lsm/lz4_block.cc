#include "lsm/lz4_block.h"

#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "value/text_format.h"

namespace vekdb::lsm {

std::optional<std::string> lz4_compress_if_smaller(std::string_view raw) {
  if (raw.size() < 2 || raw.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) {
    return std::nullopt;
  }
  // A destination one byte short of the input makes liblz4 give up (return 0) as soon as the
  // result would not be strictly smaller. The room is not cleared first: liblz4 writes what it
  // returns, and the rest is cut off.
  std::string out;
  int n = 0;
  const std::size_t room_size = raw.size() - 1;
  out.resize_and_overwrite(room_size, [&](char* room, std::size_t) {
    // The room's size is taken from here, not from the call's argument: this library version
    // passes the capacity it allocated, which may exceed the size asked for.
    n = LZ4_compress_default(raw.data(), room, static_cast<int>(raw.size()),
                             static_cast<int>(room_size));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  });
  if (n <= 0) return std::nullopt;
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

std::optional<std::string> lz4_decompress_block(std::string_view input, std::size_t max_output,
                                                std::string& out) {
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  const std::size_t n = input.size();
  std::size_t ip = 0;
  // Bytes produced so far; out holds room + kSlack bytes while decoding and is cut to `pos` on
  // every return.
  std::size_t pos = 0;
  std::size_t room = static_cast<std::size_t>(
      std::min<std::uint64_t>(max_output, input.size() * kMaxExpansion + 64));
  out.clear();
  out.resize(room + kSlack);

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
