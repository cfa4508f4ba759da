/*
 * Checks the SQL condition parser, comparing the tree each text yields, drawn as one line by the
 * shared describe, or the positioned error for bad input. OR binds loosest, then AND, then NOT,
 * then single predicates, and each level is also called directly to show where it stops. A last
 * test shows that parentheses, NOT and list literals draw on one depth limit, both for a bare
 * condition and inside a full SELECT.
 */
#include <gtest/gtest.h>

#include "lang/nesting.h"
#include "lang/sql/sql_parser.h"
#include "lang_test_util.h"

namespace vekdb::lang::testing {
namespace {

// The condition described, or its error; the whole text must be one condition.
std::string condition(std::string_view text) {
  TokenCursor c = cursor_over(text);
  auto cond = sql::parse_sql_condition(c);
  if (!cond) return cond.error().message;
  // Leftover tokens do not show in the returned string; they fail the test through this check
  // instead.
  EXPECT_TRUE(at_end(c)) << text;
  return describe(*cond);
}

// Chains of one operator flatten into one And or Or, while a parenthesised group stays its own
// node and redundant parentheses vanish; a leading NOT wraps only the predicate after it, unlike
// the NOT inside NOT IN.
TEST(SqlCondition, PrecedenceAndFlatChains) {
  const std::pair<const char*, const char*> cases[] = {
      {"a = 1 OR b = 2 AND c = 3", "Or(a = Int(1), And(b = Int(2), c = Int(3)))"},
      {"(a = 1 OR b = 2) AND c = 3", "And(Or(a = Int(1), b = Int(2)), c = Int(3))"},
      {"a = 1 OR b = 2 OR c = 3", "Or(a = Int(1), b = Int(2), c = Int(3))"},
      {"a = 1 and b = 2 AND c = 3", "And(a = Int(1), b = Int(2), c = Int(3))"},
      {"NOT a = 1 AND b = 2 OR c = 3", "Or(And(Not(a = Int(1)), b = Int(2)), c = Int(3))"},
      {"NOT NOT a = 1", "Not(Not(a = Int(1)))"},
      {"NOT (a = 1)", "Not(a = Int(1))"},
      {"((a = 1))", "a = Int(1)"},
      {"a BETWEEN 1 AND 5 AND b = 2", "And(a BETWEEN Int(1) AND Int(5), b = Int(2))"},
      {"NOT a IN (1)", "Not(a IN (Int(1)))"},
      {"a NOT IN (1)", "a NOT IN (Int(1))"},
  };
  for (const auto& [text, shape] : cases) EXPECT_EQ(condition(text), shape) << text;
}

// The AND and NOT levels read one member of the level above and leave the rest unread.
TEST(SqlCondition, EachLevelStopsAtTheOneAbove) {
  struct Case {
    const char* text;
    value::Result<sql::SqlCondition> (*level)(TokenCursor&);
    const char* shape;
    std::uint64_t stops_at;  // index of the first token left
  };
  // Stop points are token indices: in the first case a = 1 AND NOT b = 2 are tokens 0 to 7, so OR
  // at 8 is left; in the third the closing parenthesis is token 8 and AND at 9 is left for the
  // caller.
  const Case cases[] = {
      {"a = 1 AND NOT b = 2 OR c = 3", &sql::parse_sql_and, "And(a = Int(1), Not(b = Int(2)))", 8},
      {"NOT a = 1 AND b = 2", &sql::parse_sql_not, "Not(a = Int(1))", 4},
      {"(a = 1 OR b = 2) AND c = 3", &sql::parse_sql_not, "Or(a = Int(1), b = Int(2))", 9},
      {"NOT (a = 1) OR b = 2", &sql::parse_sql_not, "Not(a = Int(1))", 6},
      {"a = 1 OR b = 2", &sql::parse_sql_predicate, "a = Int(1)", 3},
  };
  for (const Case& k : cases) {
    TokenCursor c = cursor_over(k.text);
    auto cond = k.level(c);
    ASSERT_TRUE(cond.has_value()) << k.text;
    EXPECT_EQ(describe(*cond), k.shape) << k.text;
    EXPECT_EQ(c.position, k.stops_at) << k.text;
    // Each level gives back the depth it took, so the next call starts from zero again.
    EXPECT_EQ(c.nesting_depth, 0u) << k.text;
  }
}

TEST(SqlCondition, PredicatesAndMirroredComparisons) {
  // A literal on the left swaps sides and mirrors the operator, so 5 < a becomes a > 5. a = NULL
  // stays a plain comparison with Null, unlike IS NULL. Type words such as timestamp and uuid
  // still name columns, while TIMESTAMP before a string reads as a typed literal.
  const std::pair<const char*, const char*> cases[] = {
      {"5 < a", "a > Int(5)"},
      {"5 >= a", "a <= Int(5)"},
      {"5 = a", "a = Int(5)"},
      {"5 <> a", "a != Int(5)"},
      {"-1 < a", "a > Int(-1)"},
      {"? = a AND b = ?", "And(a = ?0, b = ?1)"},
      {"a == 1", "a = Int(1)"},
      {"a != 1", "a != Int(1)"},
      {"a <> 1", "a != Int(1)"},
      {"a <= 1 OR a >= 2 OR a < 3", "Or(a <= Int(1), a >= Int(2), a < Int(3))"},
      {"a = NULL", "a = Null"},
      {"a IS NULL", "a IS NULL"},
      {"a is not null", "a IS NOT NULL"},
      {"a IN ()", "a IN ()"},
      {"a NOT IN (1, 'x', NULL)", "a NOT IN (Int(1), Str(\"x\"), Null)"},
      {"a NOT BETWEEN 1 AND 5", "a NOT BETWEEN Int(1) AND Int(5)"},
      {"a NOT ILIKE 'x%'", "a NOT ILIKE Str(\"x%\")"},
      {"a LIKE 5", "a LIKE Int(5)"},
      {"a CONTAINS 3", "a CONTAINS Int(3)"},
      {"addr.city = 'x'", "addr.city = Str(\"x\")"},
      {"timestamp = 5", "timestamp = Int(5)"},
      {"uuid IS NULL", "uuid IS NULL"},
      {"TIMESTAMP '2024-01-01T00:00:00Z' <= created", "created >= Timestamp(1704067200000000)"},
      {"\"from\" = 1", "from = Int(1)"},
  };
  for (const auto& [text, shape] : cases) EXPECT_EQ(condition(text), shape) << text;
}

TEST(SqlCondition, ErrorsArePositioned) {
  // The right side of a comparison must be a literal or parameter, never another column, and a
  // literal on the left admits only a comparison operator after it; a keyword such as from needs
  // quoting to name a column.
  const std::pair<const char*, const char*> cases[] = {
      {"a = b", "expected a value (literal or parameter) (at line 1, column 5)"},
      {"a",
       "expected a comparison, IN, IS NULL, BETWEEN, LIKE, ILIKE or CONTAINS (at end of input)"},
      {"a b",
       "expected a comparison, IN, IS NULL, BETWEEN, LIKE, ILIKE or CONTAINS (at line 1, column "
       "3)"},
      {"from = 1", "expected a column name (at line 1, column 1)"},
      {"", "expected a column name (at end of input)"},
      {"NOT", "expected a column name (at end of input)"},
      {"a NOT = 1", "expected IN, BETWEEN, LIKE or ILIKE after NOT (at line 1, column 7)"},
      {"a NOT CONTAINS 'x'", "expected IN, BETWEEN, LIKE or ILIKE after NOT (at line 1, column 7)"},
      {"a NOT IS NULL", "expected IN, BETWEEN, LIKE or ILIKE after NOT (at line 1, column 7)"},
      {"(a = 1", "expected ')' (at end of input)"},
      {"5 IN (a)", "expected a comparison operator (at line 1, column 3)"},
      {"5", "expected a comparison operator (at end of input)"},
      {"a IN (1,)", "expected a value (literal or parameter) (at line 1, column 9)"},
      {"a IN (1 2)", "expected ',' (at line 1, column 9)"},
      {"a IN 1", "expected '(' (at line 1, column 6)"},
      {"a IS 1", "expected NULL (at line 1, column 6)"},
      {"a BETWEEN 1 OR 2", "expected AND (at line 1, column 13)"},
      {"a = 1 AND", "expected a column name (at end of input)"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(condition(text), message) << text;
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Parentheses, NOT and list literals share one nesting budget; text nested without end fails
// cleanly under AddressSanitizer instead of overflowing the stack.
TEST(SqlCondition, NestingIsBounded) {
  const std::size_t limit = kMaxNestingDepth;
  // Exactly the limit of parentheses still parses.
  EXPECT_EQ(condition(repeat("(", limit) + "a = 1" + repeat(")", limit)), "a = Int(1)");
  EXPECT_EQ(condition(repeat("NOT ", 2) + "a = 1"), "Not(Not(a = Int(1)))");
  const std::string too_deep = "nesting too deep (more than 256 levels)";
  // With a limit of 256 levels, the 257th parenthesis, at column 257, is the first to fail.
  EXPECT_EQ(condition(repeat("(", 100000)), too_deep + " (at line 1, column 257)");
  // Each NOT takes one level in four columns, so the 257th starts at 4 * 256 + 1 = 1025.
  EXPECT_EQ(condition(repeat("NOT ", 100000)), too_deep + " (at line 1, column 1025)");
  // Each NOT ( takes two levels in five columns, so after 128 of them the next NOT, at 641, fails;
  // in the list case the 200 NOTs and a = fill 804 columns, so brackets start at 805 and the 57th,
  // at 861, fails.
  EXPECT_EQ(condition(repeat("NOT (", 100000)), too_deep + " (at line 1, column 641)");
  // 200 NOTs leave room for 56 list levels.
  EXPECT_EQ(condition(repeat("NOT ", 200) + "a = " + repeat("[", 100000)),
            too_deep + " (at line 1, column 861)");
  // The same unbounded inputs behind a full SELECT ... WHERE end in an InvalidQuery error rather
  // than a crash.
  for (const std::string& where :
       {repeat("(", 100000), repeat("NOT ", 100000), "a = " + repeat("[", 100000)}) {
    auto s = sql::parse_sql_statement("SELECT * FROM t WHERE " + where);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind, value::CoreError::Kind::InvalidQuery);
  }
}

}  // namespace
}  // namespace vekdb::lang::testing
