// Unicode character properties and lower-casing, from compact tables generated out of the Unicode
// Character Database (tools/gen_unicode_tables.py writes unicode_tables.inc). The library carries
// no runtime Unicode dependency.
//
// Every function takes a Unicode scalar value; a value above U+10FFFF or a surrogate answers as an
// unassigned code point would (category Cn, no properties, maps to itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vekdb::value::unicode {

enum class GeneralCategory : std::uint8_t {
  Lu, Ll, Lt, Lm, Lo,
  Mn, Mc, Me,
  Nd, Nl, No,
  Pc, Pd, Ps, Pe, Pi, Pf, Po,
  Sm, Sc, Sk, So,
  Zs, Zl, Zp,
  Cc, Cf, Cs, Co, Cn,
};

GeneralCategory general_category(char32_t c);

// The Alphabetic derived property.
bool is_alphabetic(char32_t c);
// The White_Space property.
bool is_white_space(char32_t c);
// The Grapheme_Extend property (combining characters).
bool is_grapheme_extend(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
// Whether a character prints as itself in debug texts: everything except the categories Cc, Cf,
// Cs, Co, Cn, Zl, Zp and Zs, with the blank U+0020 counted as printable.
bool is_printable(char32_t c);

// The full lower-case mapping of one character without context (SpecialCasing's unconditional
// entries over UnicodeData's simple mapping): one to three characters written to `out`, the count
// returned. Characters without a mapping map to themselves.
std::size_t to_lower_full(char32_t c, char32_t out[3]);

// The default full lower-casing of a whole text (toLowercase of the Unicode Standard), including
// the Final_Sigma condition: a capital sigma preceded by a cased letter (skipping case-ignorable
// characters) and not followed by one becomes the final form U+03C2. `text` must be valid UTF-8.
std::string to_lower(std::string_view text);

}  // namespace vekdb::value::unicode
