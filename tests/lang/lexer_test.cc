/*
 * Checks the tokenizer against whole texts in both of its modes. Each case gives the expected
 * token list or positioned error as one string, built by lex from the shared test helpers.
 * Separate tests cover refusal of bytes that are not UTF-8, the byte offsets stored on tokens, the
 * line and column counting of syntax_error_at, and the small lexer helpers, each called directly.
 */
#include <gtest/gtest.h>

#include "lang_test_util.h"

namespace vekdb::lang::testing {
namespace {

// One text and its expected outcome in each lexing mode.
struct LexCase {
  std::string text;
  std::string sql;    // tokens or error in SQL mode
  std::string graph;  // in graph mode; empty means "same as SQL"
};

// Among the mode differences the cases pin down: -- starts a comment only in SQL mode and // only
// in graph mode, :name is a named parameter only in SQL mode, block comments do not nest, and a
// leading minus is never part of a number.
TEST(Lexer, TokensAndErrorsInBothModes) {
  // Numeric edges: the largest int64 still lexes while one more is out of range. A float needs
  // digits on both sides of the point and after the exponent. Overflow gives inf and underflow
  // 0.0, while 1e-310 survives. A parameter number may reach the largest uint64 but may not be
  // zero.
  const LexCase cases[] = {
      {"", "", ""},
      {" \t\r\n\f/* c */ -- x\n", "", "Punct(-) Punct(-) Word(x)"},
      {"SELECT--x\n1", "Word(SELECT) Int(1)", "Word(SELECT) Punct(-) Punct(-) Word(x) Int(1)"},
      {"a // b", "unexpected character '/' (at line 1, column 3)", "Word(a)"},
      {"/*/", "unterminated comment (at line 1, column 1)", ""},
      {"/**/", "", ""},
      {"/* a /* b */ c */", "unexpected character '/' (at line 1, column 17)", ""},
      {"a<-1", "Word(a) Punct(<-) Int(1)", ""},
      {"a<>b", "Word(a) Punct(<>) Word(b)", ""},
      {"a!b", "unexpected character '!' (at line 1, column 2)", ""},
      {"a->b|c;", "Word(a) Punct(->) Word(b) Punct(|) Word(c) Punct(;)", ""},
      {"a:b", "Word(a) NamedParam(b)", "Word(a) Punct(:) Word(b)"},
      {":1", "Punct(:) Int(1)", ""},
      {"'it''s' \"a\"\"b\" `c``d` '' 'a\\b' 'x\ny'",
       "Str(it's) QuotedIdent(a\"b) QuotedIdent(c`d) Str() Str(a\\b) Str(x\ny)", ""},
      {"'abc", "unterminated quoted text (at line 1, column 1)", ""},
      {"x'0aFF' X'' x 'a'", "Bytes([10, 255]) Bytes([]) Word(x) Str(a)", ""},
      {"x'abc'", "invalid hex in x'...' literal (at line 1, column 1)", ""},
      {"a x'zz'", "invalid hex in x'...' literal (at line 1, column 3)", ""},
      {"x'+a'", "invalid hex in x'...' literal (at line 1, column 1)", ""},
      {"x'ab", "unterminated quoted text (at line 1, column 2)", ""},
      {"9223372036854775807 -5 12ab 007",
       "Int(9223372036854775807) Punct(-) Int(5) Int(12) Word(ab) Int(7)", ""},
      {"9223372036854775808", "integer 9223372036854775808 is out of range (at line 1, column 1)",
       ""},
      {"1.5 1e3 1E+3 2.5e-1", "Float(1.5) Float(1000.0) Float(1000.0) Float(0.25)", ""},
      {".5 1. 1e 1e-x 1..3",
       "Punct(.) Int(5) Int(1) Punct(.) Int(1) Word(e) Int(1) Word(e) Punct(-) Word(x) Int(1) "
       "Punct(.) Punct(.) Int(3)",
       ""},
      {"1e400 1e-400 0.0000001e-330 1e-310", "Float(inf) Float(0.0) Float(0.0) Float(1e-310)", ""},
      {"1e99999999999999999999 000.5e400", "Float(inf) Float(inf)", ""},
      {"? ?7 $7 $name $_x ?1a",
       "AnonParam NumberedParam(7) NumberedParam(7) NamedParam(name) "
       "NamedParam(_x) NumberedParam(1) Word(a)",
       ""},
      {"$", "expected a parameter number after '$' (at line 1, column 1)", ""},
      {"$-", "expected a parameter number after '$' (at line 1, column 1)", ""},
      {"$\xC3\xA9", "expected a parameter number after '$' (at line 1, column 1)", ""},
      {"$a\xC3\xA9", "NamedParam(a\xC3\xA9)", ""},
      {"?0", "parameters are numbered from 1 (at line 1, column 1)", ""},
      {"x $000", "parameters are numbered from 1 (at line 1, column 3)", ""},
      {"?18446744073709551615", "NumberedParam(18446744073709551615)", ""},
      {"?18446744073709551616", "parameter number out of range (at line 1, column 1)", ""},
      {"\xD0\xB8\xD0\xBC\xD1\x8F \xE5\x90\x8D\xE5\x89\x8D caf\xC3\xA9 _\xD9\xA3",
       "Word(\xD0\xB8\xD0\xBC\xD1\x8F) Word(\xE5\x90\x8D\xE5\x89\x8D) Word(caf\xC3\xA9) "
       "Word(_\xD9\xA3)",
       ""},
      {"a\xE2\x82\xAC"
       "b",
       "unexpected character '\xE2\x82\xAC' (at line 1, column 2)", ""},
      {"SELECT \xC3\xA9\xE2\x82\xAC FROM t",
       "unexpected character '\xE2\x82\xAC' (at line 1, column 9)", ""},
      {"a\vb", "unexpected character '\v' (at line 1, column 2)", ""},
      {"a +", "unexpected character '+' (at line 1, column 3)", ""},
      {"a\n  'x", "unterminated quoted text (at line 2, column 3)", ""},
      {"\xC3\xA9\r\t'x", "unterminated quoted text (at line 1, column 4)", ""},
  };
  for (const LexCase& c : cases) {
    EXPECT_EQ(lex(c.text, LexMode::Sql), c.sql) << c.text;
    // An empty graph field falls back to the SQL expectation, so a case can state an empty graph
    // result only when the SQL result is empty too.
    EXPECT_EQ(lex(c.text, LexMode::GraphQuery), c.graph.empty() ? c.sql : c.graph) << c.text;
  }
}

// Bytes that are not UTF-8 end in a positioned error wherever they stand, never in a read past the
// end of the text.
TEST(Lexer, InvalidUtf8IsRefusedWhereverItStands) {
  // Covered are a lone invalid byte, sequences cut off at the end of the text, and invalid
  // sequences inside quoted text, quoted identifiers, hex literals and both comment styles; the
  // column is always that of the first bad byte.
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFF", "invalid utf-8 byte sequence (at line 1, column 2)"},
      {"\xFF", "invalid utf-8 byte sequence (at line 1, column 1)"},
      {"ab\xE2\x82", "invalid utf-8 byte sequence (at line 1, column 3)"},
      {"\xF0\x9F\x98", "invalid utf-8 byte sequence (at line 1, column 1)"},
      {"'ab\xC3'", "invalid utf-8 byte sequence (at line 1, column 4)"},
      {"\"\xC3\xA9\xC0\x80\"", "invalid utf-8 byte sequence (at line 1, column 3)"},
      {"x'\xFF'", "invalid utf-8 byte sequence (at line 1, column 3)"},
      {"-- \xFF\n", "invalid utf-8 byte sequence (at line 1, column 4)"},
      {"/* \xED\xA0\x80 */", "invalid utf-8 byte sequence (at line 1, column 4)"},
      {"caf\xC3", "invalid utf-8 byte sequence (at line 1, column 4)"},
  };
  for (const auto& [text, message] : cases) {
    // Copied into an exactly sized buffer, so that AddressSanitizer sees any read past the end.
    std::vector<char> exact(text.begin(), text.end());
    // The view spans the vector alone, with no terminating byte after it, so a scan that runs past
    // the end leaves the allocation.
    EXPECT_EQ(lex(std::string_view(exact.data(), exact.size())), message) << text;
  }
}

TEST(Lexer, OffsetsPointAtTheFirstByteOfEachToken) {
  auto tokens = tokenize("SELECT x'00', \xC3\xA9, ?1 /* c */ 'q'", LexMode::Sql);
  ASSERT_TRUE(tokens.has_value());
  std::vector<std::uint64_t> offsets;
  for (const Token& t : *tokens) offsets.push_back(t.offset);
  // Offsets count bytes, not characters: the two-byte character starts at 14 and pushes the comma
  // after it to 16, and the comment between ?1 and 'q' yields no token.
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 7, 12, 14, 16, 18, 29}));
}

TEST(SyntaxErrorAt, CountsLinesAndCharacters) {
  const std::string text = "ab\n\xC3\xA9\tc\r\nd";
  // The text's bytes are a, b, newline at 2, a two-byte character at 3 and 4, tab at 5, c at 6,
  // carriage return at 7, newline at 8 and d at 9, so an offset of 99 is treated as 10, just after
  // d.
  auto at = [&](std::uint64_t offset) { return syntax_error_at(text, offset, "m").message; };
  EXPECT_EQ(at(0), "m (at line 1, column 1)");
  EXPECT_EQ(at(3), "m (at line 2, column 1)");
  EXPECT_EQ(at(6), "m (at line 2, column 3)");   // é is one character, the tab one more
  EXPECT_EQ(at(8), "m (at line 2, column 5)");   // the carriage return counts too
  EXPECT_EQ(at(99), "m (at line 3, column 2)");  // past the end: limited to the length
  EXPECT_EQ(syntax_error_at(text, 1, "m").kind, value::CoreError::Kind::InvalidQuery);
  // A stray continuation byte is not a character of its own, and nothing past the offset is read.
  EXPECT_EQ(syntax_error_at("\x80\x80z", 2, "m").message, "m (at line 1, column 1)");
}

TEST(Lexer, HelpersOnTheirOwn) {
  // match_punctuation takes the longest operator at the offset, so <=> yields <= from offset 0 and
  // > from offset 2; an unknown character or an offset past the end gives nullopt.
  EXPECT_EQ(match_punctuation("<=>", 0), "<=");
  EXPECT_EQ(match_punctuation("<=>", 2), ">");
  EXPECT_EQ(match_punctuation("+", 0), std::nullopt);
  EXPECT_EQ(match_punctuation("-", 5), std::nullopt);
  // identifier_end returns a byte index: a, b, _, 1 and the two-byte character fill bytes 0 to 5,
  // so the run ends at the space, 6.
  EXPECT_EQ(identifier_end("ab_1\xC3\xA9 x", 0), 6u);
  EXPECT_EQ(identifier_end("ab\xC3", 0), 2u);  // a cut-off sequence ends the run
  // decode_hex_pair accepts either letter case and refuses a pair with any non-hex digit.
  EXPECT_EQ(decode_hex_pair('a', 'F'), 0xAF);
  EXPECT_EQ(decode_hex_pair('g', '0'), std::nullopt);
  // lex_quoted_text starts at the opening quote's index and folds a doubled quote into one. It
  // reports next as the index just past the closing quote, so quotes at 2, 4, 5 and 7 give 8.
  auto q = lex_quoted_text("x 'a''b' y", 2, '\'');
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->text, "a'b");
  EXPECT_EQ(q->next, 8u);
}

}  // namespace
}  // namespace vekdb::lang::testing
