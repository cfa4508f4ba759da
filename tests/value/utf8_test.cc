/*
 * Tests the UTF-8 helpers against exact validation messages, encode/decode round trips and checked
 * decoding. A validation message names the index where the bad sequence starts and how many bytes
 * were read before it failed, or says the input ended mid-sequence. Each round trip encodes a code
 * point, validates the result and decodes it back, so encoder and decoder must agree on byte
 * lengths.
 */
#include <gtest/gtest.h>

#include "value/utf8.h"

namespace vekdb::value {
namespace {

TEST(Utf8, ValidationTexts) {
  // A null message means the bytes must validate; otherwise that exact message text is expected.
  const std::pair<std::string, const char*> cases[] = {
      {"plain", nullptr},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", nullptr},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong lead
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong second byte
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"a\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 1"},
      {"a\xC3", "incomplete utf-8 byte sequence from index 1"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xE2\x82", "incomplete utf-8 byte sequence from index 0"},
      // Bad bytes after runs of ASCII of the lengths read a word or a half word at a time.
      {"abc\xFF", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"abcd\xFF", "invalid utf-8 sequence of 1 bytes from index 4"},
      {"abcdefghijk\x80", "invalid utf-8 sequence of 1 bytes from index 11"},
      {"abcdefghijkl\xC3", "incomplete utf-8 byte sequence from index 12"},
      {"abcdefgh\xC3\xA9xy", nullptr},
  };
  for (const auto& [bytes, text] : cases) {
    auto err = validate_utf8(bytes);
    if (!text) {
      EXPECT_FALSE(err.has_value()) << bytes;
    } else {
      // ASSERT stops the test here, so an empty result is never dereferenced on the next line.
      ASSERT_TRUE(err.has_value()) << text;
      EXPECT_EQ(err->message(), text);
    }
  }
}

TEST(Utf8, EncodeDecodeRoundTrip) {
  // These sit at the edges of each encoded length: one byte up to 0x7F, two up to 0x7FF, three up
  // to 0xFFFF and four up to 0x10FFFF.
  for (char32_t c : {U'\0', U'a', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000',
                     U'\x10FFFF'}) {
    std::string s;
    append_utf8(s, c);
    EXPECT_FALSE(validate_utf8(s).has_value());
    std::size_t pos = 0;
    EXPECT_EQ(decode_utf8_at(s, pos), c);
    EXPECT_EQ(pos, s.size());
  }
}

TEST(Utf8, CheckedDecodeStopsAtBadOrCutOffSequences) {
  // Byte layout: 'a' at 0, é at 1..2, 0xFF at 3, then a three-byte lead with only two bytes at
  // 4..5.
  const std::string text = "a\xC3\xA9\xFF\xE2\x82";
  std::size_t pos = 0;
  EXPECT_EQ(decode_utf8_checked(text, pos), U'a');
  EXPECT_EQ(decode_utf8_checked(text, pos), U'\xE9');
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(decode_utf8_checked(text, pos), std::nullopt);  // 0xFF
  EXPECT_EQ(pos, 3u);
  // The failure left pos at 3, so the test steps past 0xFF by hand.
  pos = 4;
  // A sequence cut off by the end of the view is not read past it.
  EXPECT_EQ(decode_utf8_checked(std::string_view(text).substr(0, 5), pos), std::nullopt);
  EXPECT_EQ(decode_utf8_checked(text, pos), std::nullopt);
  pos = text.size();
  EXPECT_EQ(decode_utf8_checked(text, pos), std::nullopt);
}

}  // namespace
}  // namespace vekdb::value
