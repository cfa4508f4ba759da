/*
 * Strips Unicode White_Space from both ends of UTF-8 text, returning a view into the input: the
 * front scan decodes forward, the back scan steps to each last character's lead byte, and each
 * stops at the first non-space or undecodable character.
 */
#include "lang/white_space.h"

#include "value/unicode.h"
#include "value/utf8.h"

namespace vekdb::lang {

std::optional<std::string_view> trim_white_space(std::string_view text) {
  if (value::validate_utf8(text)) return std::nullopt;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    const auto c = value::decode_utf8_checked(text, next);
    if (!c || !value::unicode::is_white_space(*c)) break;
    start = next;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t begin = end - 1;  // back to the lead byte of the last character
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t next = begin;
    const auto c = value::decode_utf8_checked(text.substr(0, end), next);
    // Decoding within text[0, end) cannot read past end; next != end stops the scan unless exactly
    // one character spans begin to end.
    if (!c || next != end || !value::unicode::is_white_space(*c)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

}  // namespace vekdb::lang
