#include "value/utf8.h"

#include <cstring>

#include "value/text_format.h"

namespace vekdb::value {

std::string Utf8Error::message() const {
  if (error_len == 0) return fmt("incomplete utf-8 byte sequence from index {}", valid_up_to);
  return fmt("invalid utf-8 sequence of {} bytes from index {}", error_len, valid_up_to);
}

namespace {

bool is_continuation(std::uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// The outcome of checking the multi-byte sequence that starts at s[i] (s[i] >= 0x80): its width,
// or width 0 and the error length of Utf8Error.
struct SequenceCheck {
  std::size_t width = 0;
  std::size_t error_len = 0;
};

SequenceCheck check_sequence(const std::uint8_t* s, std::size_t n, std::size_t i) {
  const std::uint8_t b = s[i];
  // The error length is the maximal prefix of a well-formed sequence that is present: a bad lead
  // byte is one, a bad second byte one, a bad third byte two, a bad fourth byte three.
  std::size_t width = 0;
  std::uint8_t second_lo = 0x80, second_hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    width = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    width = 3;
    if (b == 0xE0) second_lo = 0xA0;  // no overlongs
    if (b == 0xED) second_hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    width = 4;
    if (b == 0xF0) second_lo = 0x90;  // no overlongs
    if (b == 0xF4) second_hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 1};
  }
  for (std::size_t k = 1; k < width; ++k) {
    if (i + k >= n) return {0, 0};
    const std::uint8_t c = s[i + k];
    const bool ok = k == 1 ? (c >= second_lo && c <= second_hi) : is_continuation(c);
    if (!ok) return {0, k};
  }
  return {width, 0};
}

}  // namespace

std::optional<Utf8Error> validate_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Most text is ASCII: eight bytes at a time until one has its high bit set.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  for (std::uint64_t word; i + sizeof word <= n; i += sizeof word) {
    std::memcpy(&word, s + i, sizeof word);
    if (word & kHighBits) break;
  }
  // And four at a time in the rest, for the many short texts (names, keys).
  if (std::uint32_t word; i + sizeof word <= n) {
    std::memcpy(&word, s + i, sizeof word);
    if ((word & static_cast<std::uint32_t>(kHighBits)) == 0) i += sizeof word;
  }
  while (i < n) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const SequenceCheck check = check_sequence(s, n, i);
    if (check.width == 0) return Utf8Error{i, check.error_len};
    i += check.width;
  }
  return std::nullopt;
}

char32_t decode_utf8_at(std::string_view valid, std::size_t& pos) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(valid.data());
  const std::uint8_t b = s[pos];
  if (b < 0x80) {
    ++pos;
    return b;
  }
  if (b < 0xE0) {
    char32_t c = (char32_t(b & 0x1F) << 6) | (s[pos + 1] & 0x3F);
    pos += 2;
    return c;
  }
  if (b < 0xF0) {
    char32_t c =
        (char32_t(b & 0x0F) << 12) | (char32_t(s[pos + 1] & 0x3F) << 6) | (s[pos + 2] & 0x3F);
    pos += 3;
    return c;
  }
  char32_t c = (char32_t(b & 0x07) << 18) | (char32_t(s[pos + 1] & 0x3F) << 12) |
               (char32_t(s[pos + 2] & 0x3F) << 6) | (s[pos + 3] & 0x3F);
  pos += 4;
  return c;
}

std::optional<char32_t> decode_utf8_checked(std::string_view text, std::size_t& pos) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  if (pos >= text.size()) return std::nullopt;
  if (s[pos] >= 0x80 && check_sequence(s, text.size(), pos).width == 0) return std::nullopt;
  return decode_utf8_at(text, pos);
}

std::u32string utf8_to_utf32(std::string_view valid) {
  std::u32string out;
  out.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size()) out.push_back(decode_utf8_at(valid, pos));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace vekdb::value
