#include "relational/search/tokenizer.h"

#include <cstddef>
#include <optional>

#include "value/unicode.h"
#include "value/utf8.h"

namespace vekdb::relational {

namespace {

bool is_ascii_word_byte(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

bool is_word_char(char32_t c) {
  return value::unicode::is_alphabetic(c) || value::unicode::is_numeric(c);
}

// A token of ASCII bytes only lower-cases byte by byte; any other goes through the full mapping,
// whose context rule (the final sigma) looks at the whole token.
std::string lowered(std::string_view piece, bool ascii) {
  if (!ascii) return value::unicode::to_lower(piece);
  std::string out(piece);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
  }
  return out;
}

}  // namespace

std::vector<std::string> tokenize_text(std::string_view text) {
  std::vector<std::string> tokens;
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t start = kNone;
  bool ascii = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    const std::size_t at = pos;
    bool word;
    if (b < 0x80) {
      word = is_ascii_word_byte(b);
      ++pos;
    } else {
      const std::optional<char32_t> c = value::decode_utf8_checked(text, pos);
      word = c && is_word_char(*c);
      if (!c) ++pos;  // a byte that starts no well-formed character separates on its own
    }
    if (word) {
      if (start == kNone) {
        start = at;
        ascii = true;
      }
      if (b >= 0x80) ascii = false;
    } else if (start != kNone) {
      tokens.push_back(lowered(text.substr(start, at - start), ascii));
      start = kNone;
    }
  }
  if (start != kNone) tokens.push_back(lowered(text.substr(start), ascii));
  return tokens;
}

}  // namespace vekdb::relational
