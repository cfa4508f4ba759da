#include "value/like.h"

#include <string>

#include "value/unicode.h"
#include "value/utf8.h"

namespace vekdb::value {

namespace {

std::u32string characters(std::string_view text, bool lower) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  char32_t mapped[3];
  while (pos < text.size()) {
    const char32_t c = decode_utf8_at(text, pos);
    if (!lower) {
      out.push_back(c);
      continue;
    }
    const std::size_t n = unicode::to_lower_full(c, mapped);
    out.append(mapped, n);
  }
  return out;
}

}  // namespace

bool like_match(std::string_view text_utf8, std::string_view pattern_utf8, bool case_insensitive) {
  const std::u32string text = characters(text_utf8, case_insensitive);
  const std::u32string pattern = characters(pattern_utf8, case_insensitive);

  // One pass with a single backtrack point: only the most recent "%" is ever returned to, which is
  // enough because a later "%" can absorb anything an earlier one could.
  std::size_t t = 0, p = 0;
  std::size_t star_p = 0, star_t = 0;
  bool have_star = false;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == U'%') {
      have_star = true;
      star_p = p;
      star_t = t;
      ++p;
    } else if (p < pattern.size() && (pattern[p] == U'_' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (have_star) {
      t = ++star_t;
      p = star_p + 1;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'%') ++p;
  return p == pattern.size();
}

}  // namespace vekdb::value
