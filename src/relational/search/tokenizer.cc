#include "relational/search/tokenizer.h"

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

}  // namespace

bool TokenWalker::next(std::string_view& token) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t start = kNone;
  bool ascii = true;
  bool upper = false;
  std::size_t end = text_.size();
  while (pos_ < text_.size()) {
    const auto b = static_cast<unsigned char>(text_[pos_]);
    const std::size_t at = pos_;
    bool word;
    if (b < 0x80) {
      word = is_ascii_word_byte(b);
      upper = upper || (b >= 'A' && b <= 'Z');
      ++pos_;
    } else {
      const std::optional<char32_t> c = value::decode_utf8_checked(text_, pos_);
      word = c && is_word_char(*c);
      if (!c) ++pos_;  // a byte that starts no well-formed character separates on its own
    }
    if (word) {
      if (start == kNone) start = at;
      if (b >= 0x80) ascii = false;
    } else if (start != kNone) {
      end = at;
      break;
    }
  }
  if (start == kNone) return false;
  const std::string_view piece = text_.substr(start, end - start);
  if (ascii && !upper) {
    token = piece;
    return true;
  }
  // A token of ASCII bytes only lower-cases byte by byte; any other goes through the full
  // mapping, whose context rule (the final sigma) looks at the whole token.
  if (ascii) {
    lowered_.assign(piece);
    for (char& ch : lowered_) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
    }
  } else {
    lowered_ = value::unicode::to_lower(piece);
  }
  token = lowered_;
  return true;
}

std::vector<std::string> tokenize_text(std::string_view text) {
  std::vector<std::string> tokens;
  TokenWalker walker(text);
  for (std::string_view token; walker.next(token);) tokens.emplace_back(token);
  return tokens;
}

}  // namespace vekdb::relational
