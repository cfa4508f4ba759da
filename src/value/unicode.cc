#include "value/unicode.h"

#include <algorithm>
#include <iterator>

#include "value/utf8.h"

namespace vekdb::value::unicode {

namespace {

struct Record {
  GeneralCategory category;
  std::uint8_t bits;
};

// The bit order is the order of PROP_BITS in tools/gen_unicode_tables.py.
constexpr std::uint8_t kAlphabetic = 1 << 0;
constexpr std::uint8_t kWhiteSpace = 1 << 1;
constexpr std::uint8_t kGraphemeExtend = 1 << 2;
constexpr std::uint8_t kCased = 1 << 3;
constexpr std::uint8_t kCaseIgnorable = 1 << 4;
// Set when the character has a lower-case mapping, so that the mapping tables are searched only
// for the characters that are in them.
constexpr std::uint8_t kChangesWhenLowered = 1 << 5;

struct LowerRange {
  char32_t first;
  char32_t last;
  std::uint8_t stride;
  std::int32_t delta;
};

struct LowerFull {
  char32_t from;
  std::uint8_t length;
  char32_t to[3];
};

#include "value/unicode_tables.inc"

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

static_assert(std::size(kStage1) == (kMaxCodePoint + 1) >> kShift);
static_assert(std::size(kRecords) <= 256);

// Surrogates are unassigned in the tables themselves; values past the code space need this check.
constexpr Record kUnassigned{GeneralCategory::Cn, 0};

const Record& record_of(char32_t c) {
  if (c > kMaxCodePoint) return kUnassigned;
  return kRecords[kStage2[kStage1[c >> kShift] * kBlock + (c & kMask)]];
}

bool has(char32_t c, std::uint8_t bit) {
  return (record_of(c).bits & bit) != 0;
}

// The lower-case mapping of a character whose record has kChangesWhenLowered.
std::size_t lower_mapped(char32_t c, char32_t out[3]) {
  const auto full = std::ranges::lower_bound(kLowerFull, c, {}, &LowerFull::from);
  if (full != std::end(kLowerFull) && full->from == c) {
    std::copy_n(full->to, full->length, out);
    return full->length;
  }
  const auto after = std::ranges::upper_bound(kLowerRanges, c, {}, &LowerRange::first);
  if (after != std::begin(kLowerRanges)) {
    const LowerRange& run = *std::prev(after);
    if (c <= run.last && (c - run.first) % run.stride == 0) {
      out[0] = static_cast<char32_t>(static_cast<std::int32_t>(c) + run.delta);
      return 1;
    }
  }
  // The generator sets kChangesWhenLowered exactly for the characters in the two tables.
  out[0] = c;
  return 1;
}

// Final_Sigma for the capital sigma at text[start, end): a cased character before it and none
// after it, looking past case-ignorable characters on both sides. A character that is both cased
// and case-ignorable (U+0345, modifier letters such as U+02B0) is looked past, as ICU does (the
// tests compare with it).
bool is_final_sigma(std::string_view text, std::size_t start, std::size_t end) {
  bool cased_before = false;
  for (std::size_t i = start; i > 0;) {
    // Valid UTF-8: stepping back over continuation bytes lands on the previous lead byte.
    do --i;
    while ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80);
    std::size_t at = i;
    const std::uint8_t bits = record_of(decode_utf8_at(text, at)).bits;
    if (bits & kCaseIgnorable) continue;
    cased_before = (bits & kCased) != 0;
    break;
  }
  if (!cased_before) return false;
  for (std::size_t i = end; i < text.size();) {
    const std::uint8_t bits = record_of(decode_utf8_at(text, i)).bits;
    if (bits & kCaseIgnorable) continue;
    return (bits & kCased) == 0;
  }
  return true;
}

}  // namespace

GeneralCategory general_category(char32_t c) {
  return record_of(c).category;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return has(c, kAlphabetic);
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return has(c, kWhiteSpace);
}

bool is_grapheme_extend(char32_t c) {
  return has(c, kGraphemeExtend);
}

bool is_numeric(char32_t c) {
  const GeneralCategory g = general_category(c);
  return g == GeneralCategory::Nd || g == GeneralCategory::Nl || g == GeneralCategory::No;
}

bool is_printable(char32_t c) {
  if (c == ' ') return true;
  switch (general_category(c)) {
    case GeneralCategory::Cc:
    case GeneralCategory::Cf:
    case GeneralCategory::Cs:
    case GeneralCategory::Co:
    case GeneralCategory::Cn:
    case GeneralCategory::Zl:
    case GeneralCategory::Zp:
    case GeneralCategory::Zs:
      return false;
    default:
      return true;
  }
}

std::size_t to_lower_full(char32_t c, char32_t out[3]) {
  if (c < 0x80) {
    out[0] = (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    return 1;
  }
  if (!has(c, kChangesWhenLowered)) {
    out[0] = c;
    return 1;
  }
  return lower_mapped(c, out);
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte));
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t c = decode_utf8_at(text, pos);
    if (c == kCapitalSigma) {
      append_utf8(out, is_final_sigma(text, start, pos) ? kFinalSigma : kSmallSigma);
    } else if (!has(c, kChangesWhenLowered)) {
      out.append(text, start, pos - start);
    } else {
      char32_t mapped[3];
      const std::size_t n = lower_mapped(c, mapped);
      for (std::size_t k = 0; k < n; ++k) append_utf8(out, mapped[k]);
    }
  }
  return out;
}

}  // namespace vekdb::value::unicode
