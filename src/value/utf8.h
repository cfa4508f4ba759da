// UTF-8 validation with the system's exact failure texts, and the small encode/decode helpers that
// every text-handling layer shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vekdb::value {

// Where and how a byte sequence stops being UTF-8.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence at valid_up_to (1 to 3), or 0 when the input ends inside a
  // sequence that could still have been completed.
  std::size_t error_len = 0;

  // "invalid utf-8 sequence of {} bytes from index {}" or
  // "incomplete utf-8 byte sequence from index {}".
  std::string message() const;
};

// Checks that `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
std::optional<Utf8Error> validate_utf8(std::string_view bytes);

// Decodes one character at `pos` of text already known to be valid UTF-8 and advances `pos`.
char32_t decode_utf8_at(std::string_view valid, std::size_t& pos);

// Decodes one character at `pos` of text that may be anything: a well-formed sequence that ends
// inside `text` gives its character and advances `pos` past it; anything else (a stray or invalid
// byte, a sequence cut off by the end of `text`, `pos` at the end) gives none and leaves `pos`
// alone. Never reads outside `text`.
std::optional<char32_t> decode_utf8_checked(std::string_view text, std::size_t& pos);

// The characters of text already known to be valid UTF-8.
std::u32string utf8_to_utf32(std::string_view valid);

// Appends the UTF-8 form of one scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace vekdb::value
