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
  // result would not be strictly smaller.
  std::string out(raw.size() - 1, '\0');
  const int n = LZ4_compress_default(raw.data(), out.data(), static_cast<int>(raw.size()),
                                     static_cast<int>(out.size()));
  if (n <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

namespace {

constexpr const char* kExpectedByte = "expected another byte, found none";

// LZ4 can expand at most about 255 times (one extension byte of 255 per 255 output bytes), which
// bounds how much room is worth reserving for a block, whatever size the index announces.
constexpr std::uint64_t kMaxExpansion = 255;

}  // namespace

std::optional<std::string> lz4_decompress_block(std::string_view input, std::size_t max_output,
                                                std::string& out) {
  out.clear();
  out.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(max_output, input.size() * kMaxExpansion + 64)));
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  const std::size_t n = input.size();
  std::size_t ip = 0;

  auto too_small = [&](std::uint64_t needed) {
    return value::fmt(
        "provided output is too small for the decompressed data, actual {}, expected {}",
        max_output, needed);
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
    if (ip >= n) return kExpectedByte;
    const unsigned char token = in[ip++];

    std::uint64_t literal = token >> 4;
    if (literal == 15 && !extend(literal)) return kExpectedByte;
    if (literal > n - ip) return "literal is out of bounds of the input";
    if (literal > max_output - out.size()) return too_small(out.size() + literal);
    out.append(input.data() + ip, static_cast<std::size_t>(literal));
    ip += static_cast<std::size_t>(literal);

    if (ip == n) return std::nullopt;  // the last sequence holds literals only

    if (n - ip < 2) return kExpectedByte;
    const std::size_t offset = in[ip] | (static_cast<std::size_t>(in[ip + 1]) << 8);
    ip += 2;
    if (offset == 0) return "0 is not a valid match offset";

    std::uint64_t match = token & 0x0F;
    if (match == 15 && !extend(match)) return kExpectedByte;
    match += 4;
    if (offset > out.size())
      return "the offset to copy is not contained in the decompressed buffer";
    if (match > max_output - out.size()) return too_small(out.size() + match);

    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(match));
    char* d = out.data();
    if (offset >= match) {
      std::memcpy(d + start, d + start - offset, static_cast<std::size_t>(match));
    } else {
      // Overlapping copy: a run repeating the last `offset` bytes.
      for (std::size_t i = 0; i < match; ++i) d[start + i] = d[start + i - offset];
    }
  }
}

}  // namespace vekdb::lsm
