// The generated Unicode tables checked against ICU, which is linked into this test only.
#include "value/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "value/utf8.h"

namespace vekdb::value::unicode {
namespace {

using GC = GeneralCategory;

GC from_icu(std::int8_t type) {
  switch (static_cast<UCharCategory>(type)) {
    case U_UPPERCASE_LETTER:
      return GC::Lu;
    case U_LOWERCASE_LETTER:
      return GC::Ll;
    case U_TITLECASE_LETTER:
      return GC::Lt;
    case U_MODIFIER_LETTER:
      return GC::Lm;
    case U_OTHER_LETTER:
      return GC::Lo;
    case U_NON_SPACING_MARK:
      return GC::Mn;
    case U_COMBINING_SPACING_MARK:
      return GC::Mc;
    case U_ENCLOSING_MARK:
      return GC::Me;
    case U_DECIMAL_DIGIT_NUMBER:
      return GC::Nd;
    case U_LETTER_NUMBER:
      return GC::Nl;
    case U_OTHER_NUMBER:
      return GC::No;
    case U_CONNECTOR_PUNCTUATION:
      return GC::Pc;
    case U_DASH_PUNCTUATION:
      return GC::Pd;
    case U_START_PUNCTUATION:
      return GC::Ps;
    case U_END_PUNCTUATION:
      return GC::Pe;
    case U_INITIAL_PUNCTUATION:
      return GC::Pi;
    case U_FINAL_PUNCTUATION:
      return GC::Pf;
    case U_OTHER_PUNCTUATION:
      return GC::Po;
    case U_MATH_SYMBOL:
      return GC::Sm;
    case U_CURRENCY_SYMBOL:
      return GC::Sc;
    case U_MODIFIER_SYMBOL:
      return GC::Sk;
    case U_OTHER_SYMBOL:
      return GC::So;
    case U_SPACE_SEPARATOR:
      return GC::Zs;
    case U_LINE_SEPARATOR:
      return GC::Zl;
    case U_PARAGRAPH_SEPARATOR:
      return GC::Zp;
    case U_CONTROL_CHAR:
      return GC::Cc;
    case U_FORMAT_CHAR:
      return GC::Cf;
    case U_SURROGATE:
      return GC::Cs;
    case U_PRIVATE_USE_CHAR:
      return GC::Co;
    default:
      return GC::Cn;
  }
}

std::u16string to_utf16(std::string_view utf8) {
  std::u16string out(utf8.size() + 1, u'\0');
  std::int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<std::int32_t>(out.size()), &length, utf8.data(),
                static_cast<std::int32_t>(utf8.size()), &error);
  EXPECT_TRUE(U_SUCCESS(error)) << u_errorName(error);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// u_strToLower with the root locale: the default, language-independent full lower-casing.
std::u16string icu_lower(const std::u16string& text) {
  std::u16string out(text.size() * 3 + 1, u'\0');
  UErrorCode error = U_ZERO_ERROR;
  const std::int32_t length =
      u_strToLower(out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                   static_cast<std::int32_t>(text.size()), "", &error);
  EXPECT_TRUE(U_SUCCESS(error)) << u_errorName(error);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string hex(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%sU+%04X", out.empty() ? "" : " ", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

// The tables come from one version of the character database; an ICU built on another would
// disagree on every character added in between, so say that first rather than list them all.
TEST(UnicodeTest, IcuSharesTheTablesUnicodeVersion) {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  ASSERT_EQ(version[0], 15) << "regenerate src/value/unicode_tables.inc or adjust this check";
  ASSERT_EQ(version[1], 0);
}

// Every code point, every property and the single-character lower-case mapping in one pass; the
// first few disagreements of each kind are reported.
TEST(UnicodeTest, EveryCodePointMatchesIcu) {
  std::array<int, 5> mismatches{};
  auto report = [&mismatches](int kind, char32_t c, const std::string& what) {
    if (++mismatches[kind] <= 5) ADD_FAILURE() << hex({&c, 1}) << ": " << what;
  };
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const auto cp = static_cast<UChar32>(c);
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    // Surrogates are not scalar values: the contract answers for them as for unassigned ones.
    const GC want_category = surrogate ? GC::Cn : from_icu(u_charType(cp));
    if (general_category(c) != want_category) {
      report(0, c,
             "general category " + std::to_string(int(general_category(c))) + ", ICU " +
                 std::to_string(int(want_category)));
    }
    if (is_alphabetic(c) != bool(u_hasBinaryProperty(cp, UCHAR_ALPHABETIC))) {
      report(1, c, "Alphabetic");
    }
    if (is_white_space(c) != bool(u_hasBinaryProperty(cp, UCHAR_WHITE_SPACE))) {
      report(2, c, "White_Space");
    }
    if (is_grapheme_extend(c) != bool(u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND))) {
      report(3, c, "Grapheme_Extend");
    }

    char16_t one[2];
    std::int32_t units = 0;
    U16_APPEND_UNSAFE(one, units, cp);
    const std::u16string want = icu_lower(std::u16string(one, static_cast<std::size_t>(units)));
    char32_t out[3] = {};
    const std::size_t n = to_lower_full(c, out);
    std::string got_utf8;
    for (std::size_t k = 0; k < n; ++k) append_utf8(got_utf8, out[k]);
    // A lone surrogate cannot go through UTF-8; ICU passes it through unchanged.
    const bool same = surrogate ? (n == 1 && out[0] == c) : to_utf16(got_utf8) == want;
    if (!same) {
      std::u32string icu;
      for (std::int32_t i = 0; i < std::int32_t(want.size());) {
        UChar32 w;
        U16_NEXT(want.data(), i, std::int32_t(want.size()), w);
        icu.push_back(static_cast<char32_t>(w));
      }
      report(4, c, "lower-cases to " + hex({out, n}) + ", ICU to " + hex(icu));
    }
  }
}

TEST(UnicodeTest, OutsideTheScalarValuesEverythingIsUnassigned) {
  for (char32_t c :
       {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(hex({&c, 1}));
    EXPECT_EQ(general_category(c), GC::Cn);
    EXPECT_FALSE(is_alphabetic(c));
    EXPECT_FALSE(is_white_space(c));
    EXPECT_FALSE(is_grapheme_extend(c));
    EXPECT_FALSE(is_numeric(c));
    EXPECT_FALSE(is_printable(c));
    char32_t out[3] = {};
    ASSERT_EQ(to_lower_full(c, out), 1u);
    EXPECT_EQ(out[0], c);
  }
}

TEST(UnicodeTest, PrintableAndNumericFollowTheCategory) {
  struct Case {
    char32_t c;
    bool printable;
    bool numeric;
  };
  const Case cases[] = {
      {U' ', true, false},    {U'a', true, false},    {U'7', true, true},
      {U'Ⅻ', true, true},     {U'½', true, true},     {U'é', true, false},
      {0x0301, true, false},  {U'€', true, false},    {0x00A0, false, false},
      {0x3000, false, false}, {U'\n', false, false},  {0x0085, false, false},
      {0x200B, false, false}, {0x2028, false, false}, {0x2029, false, false},
      {0xE000, false, false}, {0x0378, false, false}, {0x1F600, true, false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(hex({&t.c, 1}));
    EXPECT_EQ(is_printable(t.c), t.printable);
    EXPECT_EQ(is_numeric(t.c), t.numeric);
  }
}

TEST(UnicodeTest, ToLowerOfWholeTexts) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {"Hello, World 123 []^_`{}", "hello, world 123 []^_`{}"},
      {"ΣΑΣ", "σας"},
      {"ΑΣ.", "ας."},    // final before punctuation
      {"Σ", "σ"},        // nothing cased before it
      {"1Σ", "1σ"},      // a digit is not cased
      {"Α'Σ", "α'ς"},    // the apostrophe is looked past before the sigma...
      {"ΑΣ'Α", "ασ'α"},  // ...and after it
      {"ΑΣ\u0301 Β", "ας\u0301 β"},
      {"ΑΣΣ", "ασς"},
      {"İ", "i\u0307"},  // one character becomes two
      {"ÀB²", "àb²"},
      {"ȺK", "ⱥk"},  // two bytes become three, three bytes (Kelvin sign) one
      {"\U00010400x", "\U00010428x"},
      {"ᾼ", "ᾳ"},
  };
  for (const Case& t : cases) {
    EXPECT_EQ(to_lower(t.in), t.want) << t.in;
  }
}

// Random texts drawn from characters that exercise the casing rules: sigmas in every position,
// letters that are both cased and case-ignorable, marks, format characters, supplementary planes.
TEST(UnicodeTest, ToLowerMatchesIcuOnRandomTexts) {
  const std::u32string alphabet =
      U"ΣΣΣΣσςΑαΒΈήΐ\u0345\u0301\u0308\u0300AaZzÀİIiß'.:,-!? 1\u00AD\u200D\u02B0\u02C0\u1D2C"
      U"ǅ\U00010400\U0001E900Ⱥ\u212AĲ\u0130";
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (int k = length(rng); k > 0; --k) append_utf8(text, alphabet[pick(rng)]);
    const std::u16string want = icu_lower(to_utf16(text));
    const std::string got = to_lower(text);
    ASSERT_EQ(to_utf16(got), want)
        << hex(utf8_to_utf32(text)) << " became " << hex(utf8_to_utf32(got));
  }
}

}  // namespace
}  // namespace vekdb::value::unicode
