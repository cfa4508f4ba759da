/*
 * Tests for the query language's token cursor helpers and its literal parser: keyword matching,
 * identifiers and column paths, integers, statement ends, every literal form, which tokens start a
 * value, parameter resolution and the shared nesting limit. Each case builds a cursor over a text
 * with cursor_over, runs one parse function and compares either a description of the result or the
 * error message. Error messages name the line and column of the offending token, or say "at end of
 * input". The literals helper calls parse_literal until the cursor reaches the end, so one case
 * text can hold several literals.
 */
#include <gtest/gtest.h>

#include "lang/nesting.h"
#include "lang/time_literal.h"
#include "lang_test_util.h"

namespace vekdb::lang::testing {
namespace {

using value::PropValue;

// Words a bare identifier may not be: with this table, unquoted "from" fails as a table name,
// while "\"from\"" and other words pass.
constexpr std::string_view kFromOnly[] = {"FROM"};

// Every literal of the text in turn, described and joined by spaces, or the first error.
std::string literals(std::string_view text) {
  TokenCursor c = cursor_over(text);
  std::string out;
  while (!at_end(c)) {
    auto lit = parse_literal(c);
    // Returns at the first failure, so a case that ends in an error shows only the message: "1 -"
    // yields the error for the dangling '-', with no "Int(1)" before it.
    if (!lit) return lit.error().message;
    // The separator goes only between literals, so the first one gets no leading space.
    out += (out.empty() ? "" : " ") + describe(*lit);
  }
  return out;
}

TEST(TokenCursor, KeywordsMatchWordsIgnoringAsciiCase) {
  for (const char* text : {"SELECT", "Select", "select"}) {
    TokenCursor c = cursor_over(text);
    EXPECT_TRUE(peek_keyword(c, "select")) << text;
    EXPECT_TRUE(eat_keyword(c, "SELECT")) << text;
    EXPECT_TRUE(at_end(c));
  }
  // A quoted identifier, a string, a longer word and a word with a non-ASCII byte never match, and
  // a failed eat leaves the position at 0.
  for (const char* text : {"\"SELECT\"", "selects", "'select'", "s\xC3\xA9lect"}) {
    TokenCursor c = cursor_over(text);
    EXPECT_FALSE(eat_keyword(c, "select")) << text;
    EXPECT_EQ(c.position, 0u);
  }
  TokenCursor c = cursor_over("a b");
  EXPECT_EQ(expect_keyword(c, "BY").error().message, "expected BY (at line 1, column 1)");
  EXPECT_EQ(expect_punct(c, "(").error().message, "expected '(' (at line 1, column 1)");
  // Position 2 is past both tokens of "a b", so errors say "at end of input" and next_token
  // returns nothing without moving the position.
  c.position = 2;
  EXPECT_EQ(expect_punct(c, ")").error().message, "expected ')' (at end of input)");
  EXPECT_FALSE(next_token(c).has_value());
  EXPECT_EQ(c.position, 2u);
}

TEST(TokenCursor, IdentifiersAndPaths) {
  struct Case {
    const char* text;
    std::string result;
  };
  // Quoted words pass even when they are in the table, and a numeric segment is normalised, so
  // "007" becomes "7".
  const Case cases[] = {
      {"from", "expected a table name (at line 1, column 1)"},
      {"\"from\"", "from"},
      {"`select`", "select"},
      {"Tbl", "Tbl"},
      {"address.city", "address.city"},
      {"tags.0", "tags.0"},
      {"tags.007.from", "tags.7.from"},
      {"a.\"B c\"", "a.B c"},
      {"a.1.2", "expected a field name or index after '.' (at end of input)"},
      {"a.1.2 x", "expected a field name or index after '.' (at line 1, column 7)"},
      {"a.", "expected a field name or index after '.' (at end of input)"},
      {"a.'s' b", "expected a field name or index after '.' (at line 1, column 7)"},
      {"5", "expected a table name (at line 1, column 1)"},
      {"", "expected a table name (at end of input)"},
  };
  for (const Case& k : cases) {
    TokenCursor c = cursor_over(k.text);
    auto path = parse_column_path(c, "a table name", kFromOnly);
    EXPECT_EQ(path ? *path : path.error().message, k.result) << k.text;
  }
  TokenCursor c = cursor_over("from");
  EXPECT_EQ(*parse_identifier(c, "a name", {}), "from");  // an empty table admits every word
}

TEST(TokenCursor, NonNegativeIntegerPointsAtTheOffendingToken) {
  // Starts reading at token index `start`, so each case can point the cursor at a chosen token.
  auto read = [](std::string_view text, std::uint64_t start) {
    TokenCursor c = cursor_over(text);
    c.position = start;
    auto n = parse_non_negative_integer(c, "a size");
    return n ? std::to_string(*n) : n.error().message;
  };
  EXPECT_EQ(read("7", 0), "7");
  // The error points at the '-' in column 1.
  EXPECT_EQ(read("-7", 0), "expected a size (a non-negative integer) (at line 1, column 1)");
  // Starting at token 1 of "x 1.5", the float in column 3 is the token named.
  EXPECT_EQ(read("x 1.5", 1), "expected a size (a non-negative integer) (at line 1, column 3)");
  // At the end of input the error names the last token, and on an empty list the end itself.
  EXPECT_EQ(read("LIMIT", 1), "expected a size (a non-negative integer) (at line 1, column 1)");
  EXPECT_EQ(read("", 0), "expected a size (a non-negative integer) (at end of input)");
}

// Any run of semicolons ends a statement, and anything after them fails with the position of the
// first extra token.
TEST(TokenCursor, EndOfStatementTakesOnlySemicolons) {
  TokenCursor ok = cursor_over(";;;");
  EXPECT_TRUE(expect_end_of_statement(ok).has_value());
  TokenCursor bad = cursor_over("; x");
  EXPECT_EQ(expect_end_of_statement(bad).error().message,
            "unexpected input after the end of the statement (at line 1, column 3)");
}

TEST(Literal, ParsesEveryForm) {
  // Bare '?' marks are numbered from 0 in order of appearance, "?3" shows as ?2, and both '$' and
  // ':' introduce named parameters. Map literals keep duplicate keys and accept reserved words as
  // keys. "1970-01-02" is 86400 s, that is 86400000000 microseconds. The TIMESTAMP keyword matches
  // in any case, and errors echo it as written.
  const std::pair<const char*, std::string> cases[] = {
      {"1 2.5 'a' x'01' null TRUE false",
       "Int(1) Float(2.5) Str(\"a\") Bytes([1]) Null Bool(true) Bool(false)"},
      {"-5 -2.5 -9223372036854775807", "Int(-5) Float(-2.5) Int(-9223372036854775807)"},
      {"- x", "expected a number after '-' (at line 1, column 3)"},
      {"1 -", "expected a number after '-' (at line 1, column 3)"},
      {"? ?3 ? $a :b", "?0 ?2 ?1 $a $b"},
      {"[1, 'a', [true, null]] [] {}", "[Int(1), Str(\"a\"), [Bool(true), Null]] [] {}"},
      {"[1 2]", "expected ',' (at line 1, column 4)"},
      {"[1,]", "expected a value (literal or parameter) (at line 1, column 4)"},
      {"[1", "expected ',' (at end of input)"},
      {"{a: 1, 'b c': ?, \"D\": [], a: 2, select: 3}",
       "{a: Int(1), b c: ?0, D: [], a: Int(2), select: Int(3)}"},
      {"{1: 2}", "expected a map key (at line 1, column 2)"},
      {"{a: 1,", "expected a map key (at line 1, column 6)"},
      {"{a 1}", "expected ':' (at line 1, column 4)"},
      {"TIMESTAMP '1970-01-02' uuid '{00000000-0000-0000-0000-000000000001}'",
       "Timestamp(86400000000) Uuid([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1])"},
      {"TIMESTAMP 5", "expected a quoted TIMESTAMP after TIMESTAMP (at line 1, column 11)"},
      {"timestamp", "expected a quoted TIMESTAMP after timestamp (at end of input)"},
      {"uuid 'zz'", "invalid UUID literal 'zz' (at line 1, column 6)"},
      {"x TiMeStAmP '2024-13-01'", "expected a value (literal or parameter) (at line 1, column 1)"},
      {"TiMeStAmP '2024-13-01'", "invalid TIMESTAMP literal '2024-13-01' (at line 1, column 11)"},
      {"\"q\"", "expected a value (literal or parameter) (at line 1, column 1)"},
      {")", "expected a value (literal or parameter) (at line 1, column 1)"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(literals(text), expected) << text;
}

TEST(Literal, TokenStartsValue) {
  // A sign, an opening bracket or brace, and the null, boolean, timestamp and uuid keywords all
  // start a value, as do the literal forms.
  for (const char* text : {"1", "1.5", "'s'", "x''", "?", "?2", "$a", ":a", "NULL", "true", "False",
                           "timestamp", "UUID", "-", "[", "{"}) {
    EXPECT_TRUE(token_starts_value(cursor_over(text))) << text;
  }
  for (const char* text : {"\"q\"", "abc", "(", "*", ""}) {
    EXPECT_FALSE(token_starts_value(cursor_over(text))) << text;
  }
}

TEST(Literal, ResolvesAgainstTheParameters) {
  QueryParams params;
  params.positional = {PropValue::integer(10), PropValue::str("b")};
  params.named.insert("n", PropValue::boolean(true));
  auto resolve = [&](std::string_view text, const QueryParams& p) {
    TokenCursor c = cursor_over(text);
    auto lit = parse_literal(c);
    EXPECT_TRUE(lit.has_value()) << text;
    auto v = resolve_literal(*lit, p);
    return v ? value::debug_prop_value(*v) : v.error().message;
  };
  // "?" takes positional[0] = 10 and "?2" takes positional[1] = "b"; the resolved map prints its
  // keys in sorted order.
  EXPECT_EQ(resolve("[?, {k: $n, j: ?2}, 3]", params),
            "List([Int(10), Map({\"j\": Str(\"b\"), \"k\": Bool(true)}), Int(3)])");
  // For a duplicate key, the later value wins on resolution.
  EXPECT_EQ(resolve("{a: 1, a: 2}", {}), "Map({\"a\": Int(2)})");
  // Positional references count from 1: "?3" asks for a third value when only 2 are given.
  EXPECT_EQ(resolve("?3", params), "parameter 3 is not bound (2 positional parameter(s) given)");
  EXPECT_EQ(resolve("?", {}), "parameter 1 is not bound (0 positional parameter(s) given)");
  // Named lookup is case-sensitive: "N" is not bound even though "n" is.
  EXPECT_EQ(resolve("[1, $N]", params), "named parameter 'N' is not bound");
}

// Lists and maps share one nesting budget with the condition parser: a text nested without end
// fails cleanly instead of overflowing the stack.
TEST(Nesting, LiteralsNestUpToTheLimit) {
  const std::size_t limit = kMaxNestingDepth;
  EXPECT_EQ(literals(std::string(limit, '[') + "1" + std::string(limit, ']')),
            std::string(limit, '[') + "Int(1)" + std::string(limit, ']'));
  // Column 257 is the first '[' past the 256 allowed levels.
  EXPECT_EQ(literals(std::string(limit + 1, '[')),
            "nesting too deep (more than 256 levels) (at line 1, column 257)");
  // A far deeper text fails at the same point, before any deeper recursion.
  EXPECT_EQ(literals(std::string(100000, '[')),
            "nesting too deep (more than 256 levels) (at line 1, column 257)");
  std::string maps;
  for (int i = 0; i < 100000; ++i) maps += "{a:";
  // Each "{a:" takes 3 columns, so the 257th '{' starts at column 3 × 256 + 1 = 769.
  EXPECT_EQ(literals(maps), "nesting too deep (more than 256 levels) (at line 1, column 769)");
  TokenCursor c = cursor_over("[[1]] [2]");
  ASSERT_TRUE(parse_literal(c).has_value());
  // The first literal closes all its levels, so the second one starts again from depth 0.
  EXPECT_EQ(c.nesting_depth, 0u);  // every level is closed again
}

}  // namespace
}  // namespace vekdb::lang::testing
