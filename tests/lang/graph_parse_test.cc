/*
 * Checks the graph query parser by parsing text and comparing either describe() of the result or
 * the error message with an expected string. The parse helper wraps parse_graph_query and also
 * requires every failure to be of kind InvalidQuery. Most tests feed a table of Case pairs through
 * expect_all. Separate tests resolve SKIP and LIMIT against bound parameters and drive very deep
 * nesting. Together the tables fix how input is normalised: hop-range defaults, ORDER BY keys
 * turned into column references, operator precedence, error positions and the order of the
 * variable checks.
 */
#include <gtest/gtest.h>

#include <string>

#include "graph_query_text.h"
#include "lang/graph/graph_parser.h"
#include "lang/nesting.h"
#include "value/value_test_util.h"

namespace vekdb::lang::testing {
namespace {

using graph::parse_graph_query;

// The parsed query described, or its error message.
std::string parse(std::string_view text) {
  // Every outcome becomes one comparable string, so a table can mix accepted queries and rejected
  // ones.
  auto q = parse_graph_query(text);
  if (!q) {
    // EXPECT rather than ASSERT, so a wrong error kind is reported and the message is still
    // returned and compared by the caller.
    EXPECT_EQ(q.error().kind, value::CoreError::Kind::InvalidQuery) << text;
    return q.error().message;
  }
  return describe(*q);
}

// One table row. The expected text is matched exactly, so spacing and quoting in describe() output
// are part of what is tested.
struct Case {
  const char* text;
  const char* expected;  // the description, or the error message
};

// Each case is checked on its own, so one mismatch does not hide later ones; the input text is
// streamed with any failure.
void expect_all(std::initializer_list<Case> cases) {
  for (const Case& k : cases) EXPECT_EQ(parse(k.text), k.expected) << k.text;
}

// Hop ranges are shown in full min..max form. A bare * becomes 1..16, *n becomes n..n, *2.. takes
// the maximum 16 and *..4 takes the minimum 1. Type alternatives written with or without a
// repeated colon print as A|B. A keyword can serve as a label, and trailing semicolons are
// accepted.
TEST(GraphParse, PatternsAndHopRanges) {
  expect_all({
      {"match (n) return n", "MATCH (n) RETURN n: n"},
      {"MATCH (n) RETURN n;;;", "MATCH (n) RETURN n: n"},
      {"MATCH (:Person {name: 'x'}) RETURN 1",
       "MATCH (:Person {name: Str(\"x\")}) RETURN 1: Int(1)"},
      {"MATCH (n:MATCH) RETURN n", "MATCH (n:MATCH) RETURN n: n"},
      {"MATCH (a)-->(b) RETURN a", "MATCH (a)-[]->(b) RETURN a: a"},
      {"MATCH (a)<--(b) RETURN a", "MATCH (a)<-[]-(b) RETURN a: a"},
      {"MATCH (a)--(b) RETURN a", "MATCH (a)-[]-(b) RETURN a: a"},
      {"MATCH (a)-[r]-(b) RETURN a", "MATCH (a)-[r]-(b) RETURN a: a"},
      {"MATCH (a)-[*]->(b) RETURN a", "MATCH (a)-[*1..16]->(b) RETURN a: a"},
      {"MATCH (a)-[*0]->(b) RETURN a", "MATCH (a)-[*0..0]->(b) RETURN a: a"},
      {"MATCH (a)-[*3]->(b) RETURN a", "MATCH (a)-[*3..3]->(b) RETURN a: a"},
      {"MATCH (a)-[*2..]->(b) RETURN a", "MATCH (a)-[*2..16]->(b) RETURN a: a"},
      {"MATCH (a)-[*..4]->(b) RETURN a", "MATCH (a)-[*1..4]->(b) RETURN a: a"},
      {"MATCH (a)-[r:KNOWS*1..3 {since: 2020}]->(b) RETURN a",
       "MATCH (a)-[r:KNOWS*1..3 {since: Int(2020)}]->(b) RETURN a: a"},
      {"MATCH (a)-[:A|B]-(b) RETURN a", "MATCH (a)-[:A|B]-(b) RETURN a: a"},
      {"MATCH (a)-[:A|:B]-(b) RETURN a", "MATCH (a)-[:A|B]-(b) RETURN a: a"},
      {"MATCH (a)-[:A|B|:C]-(b) RETURN a", "MATCH (a)-[:A|B|C]-(b) RETURN a: a"},
      {"MATCH (a)-[r]->(a) RETURN a", "MATCH (a)-[r]->(a) RETURN a: a"},
  });
}

TEST(GraphParse, ReturnItemsOrderAndPaging) {
  // ORDER BY keys that match a RETURN item's name become column references #i. With RETURN n.name
  // AS name, the key n.name no longer matches the item's name, so it stays an operand, and ASC is
  // dropped. LIMIT may come before SKIP, but the description always shows SKIP first. OFFSET reads
  // as SKIP. Bare ? markers are numbered 0, 1, 2… in order of appearance across the whole
  // statement. Block comments inside an item stay in its name, and numeric path steps lose leading
  // zeros (007 becomes 7).
  expect_all({
      {"MATCH (n) RETURN count(*), COUNT(n), sum(n.x) AS total",
       "MATCH (n) RETURN count(*): Count(*), COUNT(n): Count(n), total: Sum(n.x)"},
      {"MATCH (n) RETURN COUNT( * )", "MATCH (n) RETURN COUNT( * ): Count(*)"},
      {"MATCH (n) RETURN n.name /* note */ , n",
       "MATCH (n) RETURN n.name /* note */: n.name, n: n"},
      {"MATCH (n) RETURN n.order, n.`first name`, n.tags.0, n.items.007",
       "MATCH (n) RETURN n.order: n.order, n.`first name`: n.first name, n.tags.0: n.tags.0, "
       "n.items.007: n.items.7"},
      {"MATCH (timestamp) RETURN timestamp", "MATCH (timestamp) RETURN timestamp: timestamp"},
      {"MATCH (n) RETURN n.name ORDER BY n.name", "MATCH (n) RETURN n.name: n.name ORDER BY #0"},
      {"MATCH (n) RETURN n.name AS name ORDER BY name DESC",
       "MATCH (n) RETURN name: n.name ORDER BY #0 DESC"},
      {"MATCH (n) RETURN n.name AS name ORDER BY n.name ASC",
       "MATCH (n) RETURN name: n.name ORDER BY n.name"},
      {"MATCH (n) RETURN * ORDER BY n.age", "MATCH (n) RETURN * ORDER BY n.age"},
      {"MATCH (n) RETURN DISTINCT *", "MATCH (n) RETURN DISTINCT *"},
      {"MATCH (n) RETURN n.name, count(*) AS c ORDER BY c DESC, n.name",
       "MATCH (n) RETURN n.name: n.name, c: Count(*) ORDER BY #1 DESC, #0"},
      {"MATCH (n) RETURN n LIMIT 5 SKIP 2", "MATCH (n) RETURN n: n SKIP Int(2) LIMIT Int(5)"},
      {"MATCH (n) RETURN n OFFSET 2 LIMIT $n", "MATCH (n) RETURN n: n SKIP Int(2) LIMIT $n"},
      {"MATCH (n) RETURN n SKIP -1", "MATCH (n) RETURN n: n SKIP Int(-1)"},
      {"MATCH (n {a: ?}) WHERE n.b = ? RETURN ? SKIP ? LIMIT ?",
       "MATCH (n {a: ?0}) WHERE n.b = ?1 RETURN ?: ?2 SKIP ?3 LIMIT ?4"},
  });
  // The timestamp word is a literal only when a string follows it.
  auto q = parse_graph_query("MATCH (n) RETURN timestamp '2024-01-01'");
  // ASSERT, because the next line dereferences q.
  ASSERT_TRUE(q.has_value());
  // Only the literal item is described here, so the expected text is the literal's own form.
  EXPECT_EQ(describe(q->return_items[0].expression), "Timestamp(1704067200000000)");
}

// A key written as one quoted identifier names a RETURN item by its source text first (quotes
// kept), then by its text; anything longer, or a text no item has, stays an operand.
TEST(GraphParse, QuotedOrderKeys) {
  // Resolution of quoted keys, traced. In RETURN `p`, p.name AS p ORDER BY `p`, p, the key `p`
  // matches item 0 by its quoted source text and the bare p matches item 1 by its alias, giving
  // #0, #1. A quoted key that names no item is checked as a variable. An unknown one fails as
  // undefined, and in an aggregate query it is rejected because it is not a column.
  expect_all({
      {"MATCH (p) RETURN p.name AS `the name` ORDER BY `the name` DESC",
       "MATCH (p) RETURN the name: p.name ORDER BY #0 DESC"},
      {"MATCH (p) RETURN p.name AS nm ORDER BY \"nm\" DESC",
       "MATCH (p) RETURN nm: p.name ORDER BY #0 DESC"},
      {"MATCH (p) RETURN p.name AS `the name`, count(*) AS c ORDER BY `the name` DESC",
       "MATCH (p) RETURN the name: p.name, c: Count(*) ORDER BY #0 DESC"},
      {"MATCH (p) RETURN p.name AS p ORDER BY `p`", "MATCH (p) RETURN p: p.name ORDER BY #0"},
      {"MATCH (p) RETURN `p`, p.name AS p ORDER BY `p`, p",
       "MATCH (p) RETURN `p`: p, p: p.name ORDER BY #0, #1"},
      {"MATCH (p) RETURN p.name AS nm ORDER BY `p`", "MATCH (p) RETURN nm: p.name ORDER BY p"},
      {"MATCH (p) RETURN p.name AS name ORDER BY `p`.name",
       "MATCH (p) RETURN name: p.name ORDER BY p.name"},
      {"MATCH (p) RETURN p.name AS nm ORDER BY `q`", "variable 'q' is not defined in the pattern"},
      {"MATCH (p) RETURN count(*) AS c ORDER BY `p`",
       "ORDER BY in an aggregate query must name a RETURN column"},
  });
}

TEST(GraphParse, Conditions) {
  // The prefix binds n, r and m, so conditions can call type(r) and label(m) without failing the
  // later variable checks.
  const char* prefix = "MATCH (n)-[r]->(m) WHERE ";
  // Several rows fix precedence and tokenising. NOT binds tighter than AND, and AND binds tighter
  // than OR. Chains of one operator flatten into a single And or Or. In a condition, <- followed
  // by a number reads as less-than with a negated literal, so n.x <- -5 gives < Int(5). A
  // double-quoted word is an identifier, not a string.
  const std::pair<const char*, const char*> cases[] = {
      {"NOT n.a = 1 AND n.b = 2", "And(Not(n.a = Int(1)), n.b = Int(2))"},
      {"(n.a = 1 OR n.b = 2) AND n.c = 3", "And(Or(n.a = Int(1), n.b = Int(2)), n.c = Int(3))"},
      {"n.a = 1 OR n.b = 2 AND n.c = 3", "Or(n.a = Int(1), And(n.b = Int(2), n.c = Int(3)))"},
      {"n.x<-5", "n.x < Int(-5)"},
      {"n.x <- -5", "n.x < Int(5)"},
      {"n.x <- 2.5", "n.x < Float(-2.5)"},
      {"5 < n.age", "Int(5) < n.age"},
      {"n.a == 1 AND n.a != 2 AND n.a <> 3 AND n.a <= 4 AND n.a >= 5",
       "And(n.a = Int(1), n.a != Int(2), n.a != Int(3), n.a <= Int(4), n.a >= Int(5))"},
      {"n:Person AND n.age > 3", "And(n:Person, n.age > Int(3))"},
      {"NOT n:Person", "Not(n:Person)"},
      {"ID(n) = 5 AND type(r) = 'T' AND labels(n) = label(m)",
       "And(id(n) = Int(5), type(r) = Str(\"T\"), label(n) = label(m))"},
      {"n.a IS NULL OR n.a is not null", "Or(n.a IS NULL, n.a IS NOT NULL)"},
      {"n.a NOT IN [1, 2] AND n.a IN n.tags", "And(n.a NOT IN [Int(1), Int(2)], n.a IN n.tags)"},
      {"n.a NOT LIKE 'x%' OR n.a ILIKE $p OR n.a NOT ILIKE 'y'",
       "Or(n.a NOT LIKE Str(\"x%\"), n.a ILIKE $p, n.a NOT ILIKE Str(\"y\"))"},
      {"n.a CONTAINS 'x' AND n.a STARTS WITH 'a' AND n.a ENDS WITH 'b'",
       "And(n.a CONTAINS Str(\"x\"), n.a STARTS WITH Str(\"a\"), n.a ENDS WITH Str(\"b\"))"},
      {"n.name = \"n\"", "n.name = n"},
  };
  for (const auto& [cond, shape] : cases) {
    const std::string text = std::string(prefix) + cond + " RETURN n";
    // Only the condition varies, so the whole expected description is rebuilt from the same prefix
    // and suffix.
    EXPECT_EQ(parse(text), std::string("MATCH (n)-[r]->(m) WHERE ") + shape + " RETURN n: n")
        << cond;
  }
}

TEST(GraphParse, SyntaxErrorsWithPositions) {
  expect_all({
      {"",
       "expected MATCH (only read queries are supported; use the graph API to write) (at end "
       "of input)"},
      {"  // only a comment\n /* and another */ ",
       "expected MATCH (only read queries are supported; use the graph API to write) (at end "
       "of input)"},
      {"CREATE (n)",
       "expected MATCH (only read queries are supported; use the graph API to write) (at line "
       "1, column 1)"},
      {"MATCH n RETURN n", "expected '(' (at line 1, column 7)"},
      {"MATCH (MATCH) RETURN 1", "expected a variable (at line 1, column 8)"},
      {"MATCH (n:) RETURN n", "expected a label (at line 1, column 10)"},
      {"MATCH (n:A:B) RETURN n", "expected ')' (at line 1, column 11)"},
      {"MATCH (a)<-[r]->(b) RETURN a",
       "a relationship can't point both ways (at line 1, "
       "column 15)"},
      {"MATCH (a)->(b) RETURN a", "expected RETURN (at line 1, column 10)"},
      {"MATCH (a)-[r](b) RETURN a", "expected '-' (at line 1, column 14)"},
      {"MATCH (a), (b) RETURN a",
       "only a single path pattern is supported (no comma-separated patterns) (at line 1, "
       "column 10)"},
      {"MATCH (a)-[*..0]->(b) RETURN a",
       "hop range must satisfy min <= max <= 16 (at line 1, column 16)"},
      {"MATCH (a)-[*17]->(b) RETURN a",
       "hop range must satisfy min <= max <= 16 (at line 1, column 15)"},
      {"MATCH (a)-[*2..17]->(b) RETURN a",
       "hop range must satisfy min <= max <= 16 (at line 1, column 18)"},
      {"MATCH (a)-[*3..2]->(b) RETURN a",
       "hop range must satisfy min <= max <= 16 (at line 1, column 17)"},
      {"MATCH (a)-[*2 :KNOWS]->(b) RETURN a", "expected ']' (at line 1, column 15)"},
      {"MATCH (a)-[*2.]->(b) RETURN a", "expected '.' (at line 1, column 15)"},
      {"MATCH (a)-[:A|]-(b) RETURN a", "expected a relationship type (at line 1, column 15)"},
      {"MATCH (n) RETURN n LIMIT 1 LIMIT 2",
       "unexpected input after the end of the statement (at line 1, column 28)"},
      {"MATCH (n) RETURN n SKIP 1 OFFSET 2",
       "unexpected input after the end of the statement (at line 1, column 27)"},
      {"MATCH (n) RETURN *, n",
       "unexpected input after the end of the statement (at line 1, column 19)"},
      {"MATCH (n) RETURN n AS", "expected an alias (at end of input)"},
      {"MATCH (n) RETURN n ORDER n", "expected BY (at line 1, column 26)"},
      {"MATCH (n) WHERE exists(n.x) RETURN n",
       "unknown function exists() here (at line 1, column 17)"},
      {"MATCH (n) RETURN n ORDER BY count(*)",
       "unknown function count() here (at line 1, column 29)"},
      {"MATCH (n) RETURN sum(*)", "expected a variable or value (at line 1, column 22)"},
      {"MATCH (n) RETURN count(DISTINCT n)", "expected a variable or value (at line 1, column 24)"},
      {"MATCH (n) RETURN order.x", "expected a variable or value (at line 1, column 18)"},
      {"MATCH (n) RETURN n.1.5", "expected a property name after '.' (at end of input)"},
      {"MATCH (n) RETURN n.1.5 AS x", "expected a property name after '.' (at line 1, column 24)"},
      {"MATCH (n) RETURN n.", "expected a property name after '.' (at end of input)"},
      {"MATCH (n) WHERE n.x <- $p RETURN n", "expected a number after '<-' (at line 1, column 27)"},
      {"MATCH (n) WHERE (n.age) > 3 RETURN n",
       "expected a comparison, IN, IS NULL, LIKE, CONTAINS, STARTS WITH or ENDS WITH (at line 1, "
       "column 23)"},
      {"MATCH (n) WHERE n.name NOT CONTAINS 'x' RETURN n",
       "expected a comparison, IN, IS NULL, LIKE, CONTAINS, STARTS WITH or ENDS WITH (at line 1, "
       "column 28)"},
      {"MATCH (n) WHERE n.a IS NOT 5 RETURN n", "expected NULL (at line 1, column 28)"},
      {"MATCH (n) WHERE n.a STARTS 'x' RETURN n", "expected WITH (at line 1, column 28)"},
      {"MATCH (n) WHERE n.a = 1 RETURN n\n  LIMIT 'x' 7",
       "unexpected input after the end of the statement (at line 2, column 13)"},
      {"MATCH (é) WHERE é.a = 1 RETURN é LIMIT x",
       "expected a value (literal or parameter) (at line 1, column 40)"},
  });
}

// The variable checks run last, in the order pattern, WHERE, RETURN, ORDER BY; their messages
// carry no position.
TEST(GraphParse, VariableChecks) {
  // The first failing check wins. RETURN x ORDER BY y reports x, and a WHERE that misuses type(n)
  // is reported before the undefined RETURN variable. A variable-length relationship rejects
  // property access and id() with one message, and type() with another.
  expect_all({
      {"MATCH (a)-[a]->(b) RETURN b", "variable 'a' is bound twice"},
      {"MATCH (b)-[a]->(a) RETURN b", "variable 'a' is bound twice"},
      {"MATCH (a)-[r]->(b)-[r]->(m) RETURN a", "variable 'r' is bound twice"},
      {"MATCH (a)-[r*1..3]->(b) RETURN r.since",
       "'r' is a variable-length relationship (a list of edges)"},
      {"MATCH (a)-[r*1..3]->(b) RETURN id(r)",
       "'r' is a variable-length relationship (a list of edges)"},
      {"MATCH (a)-[r*1..3]->(b) RETURN type(r)", "'r' is not a single relationship"},
      {"MATCH (a)-[r*1]->(b) RETURN type(r)", "'r' is not a single relationship"},
      {"MATCH (a)-[r]->(b) WHERE r:KNOWS RETURN a", "'r' is not a node"},
      {"MATCH (a)-[r]->(b) RETURN label(r)", "'r' is not a node"},
      {"MATCH (a)-[r]->(b) RETURN type(a)", "'a' is not a single relationship"},
      {"MATCH () RETURN *", "RETURN * needs at least one named variable"},
      {"MATCH (n) RETURN count(*) ORDER BY n.name",
       "ORDER BY in an aggregate query must name a RETURN column"},
      {"MATCH (n) WHERE x.a = 1 RETURN n", "variable 'x' is not defined in the pattern"},
      {"MATCH (n) RETURN x", "variable 'x' is not defined in the pattern"},
      {"MATCH (n) RETURN n ORDER BY x", "variable 'x' is not defined in the pattern"},
      {"MATCH (n) RETURN sum(x.a)", "variable 'x' is not defined in the pattern"},
      {"MATCH (n) WHERE n.name = \"Alice\" RETURN n",
       "variable 'Alice' is not defined in the pattern"},
      {"MATCH () WHERE x = 1 RETURN *", "variable 'x' is not defined in the pattern"},
      {"MATCH (n) WHERE type(n) = 'x' RETURN x", "'n' is not a single relationship"},
      {"MATCH (n) RETURN x ORDER BY y", "variable 'x' is not defined in the pattern"},
  });
  // These pass.
  for (const char* ok :
       {"MATCH (a)-[r*1..3]->(b) RETURN r", "MATCH (n) RETURN *", "MATCH () RETURN 1",
        "MATCH (n) WHERE 1 = 1 RETURN n", "MATCH (a)-[r]->(b) RETURN id(r), r.since, type(r)",
        "MATCH (n) RETURN n.name, count(*) AS c ORDER BY c DESC",
        "MATCH (n) RETURN n.name, count(*) AS c ORDER BY n.name",
        "MATCH (n) WHERE n.a = $p RETURN ?"}) {
    // Parsing does not resolve parameters, so $p and a bare ? pass here with no values bound.
    EXPECT_TRUE(parse_graph_query(ok).has_value()) << ok;
  }
}

// resolve_skip_or_limit turns a parsed SKIP or LIMIT operand into a count, looking up parameters
// and rejecting anything that is not a non-negative Int.
TEST(GraphParse, SkipAndLimitResolution) {
  using namespace value::testing;
  // Exactly one positional value, so ? resolves to Int 3 while ?2 is out of range. The named n is
  // a Float, to show that a bound value of the wrong kind fails just as a literal does.
  QueryParams params;
  params.positional.push_back(I(3));
  params.named.insert("n", F(2.5));
  struct SkipCase {
    const char* text;
    const char* clause;
    // Success rows hold the count as the formatter prints it; failure rows hold the full message
    // with the offending value in describe form.
    const char* expected;  // the count, or the error message
  };
  const SkipCase cases[] = {
      {"SKIP 7", "SKIP", "7"},
      {"SKIP -1", "SKIP", "SKIP must be a non-negative integer, got Int(-1)"},
      {"LIMIT 2.5", "LIMIT", "LIMIT must be a non-negative integer, got Float(2.5)"},
      {"LIMIT 'x'", "LIMIT", "LIMIT must be a non-negative integer, got Str(\"x\")"},
      {"LIMIT null", "LIMIT", "LIMIT must be a non-negative integer, got Null"},
      {"OFFSET ?", "SKIP", "3"},
      {"LIMIT $n", "LIMIT", "LIMIT must be a non-negative integer, got Float(2.5)"},
      {"LIMIT $m", "LIMIT", "named parameter 'm' is not bound"},
      {"LIMIT ?2", "LIMIT", "parameter 2 is not bound (1 positional parameter(s) given)"},
  };
  for (const SkipCase& k : cases) {
    auto q = parse_graph_query(std::string("MATCH (n) RETURN n ") + k.text);
    ASSERT_TRUE(q.has_value()) << k.text;
    // The clause string both selects which parsed field to resolve and labels the error message,
    // so OFFSET rows use SKIP.
    const bool is_skip = std::string_view(k.clause) == "SKIP";
    auto count = graph::resolve_skip_or_limit(is_skip ? q->skip : q->limit, params, k.clause);
    // count holds a value on success; ->value() then unwraps the inner optional, which these rows
    // always fill.
    EXPECT_EQ(count ? value::fmt("{}", count->value()) : count.error().message, k.expected)
        << k.text;
  }
  // An absent clause is not an error. It resolves to an empty count, meaning no skip or no limit.
  auto none = graph::resolve_skip_or_limit(std::nullopt, params, "LIMIT");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// NOT, parentheses and literals count against one nesting limit, wherever they stand; deep input
// fails with a positioned error rather than exhausting the stack.
TEST(GraphParse, NestingIsBounded) {
  // Built from the constant, so these checks follow any change to the nesting limit.
  const std::string too_deep =
      value::fmt("nesting too deep (more than {} levels)", kMaxNestingDepth);
  auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  // Far past the limit. Each text must be rejected by the depth bound, not by running out of
  // stack.
  const std::size_t n = 100'000;
  // One text per nesting site: NOT chains, parentheses, list literals, map literals in node
  // properties, and an unclosed list after LIMIT. The last fails on depth before the missing
  // brackets are ever reached.
  const std::string texts[] = {
      "MATCH (n) WHERE " + repeat("NOT ", n) + "n.a = 1 RETURN n",
      "MATCH (n) WHERE " + repeat("(", n) + "n.a = 1" + repeat(")", n) + " RETURN n",
      "MATCH (n) WHERE n.a IN " + repeat("[", n) + repeat("]", n) + " RETURN n",
      "MATCH (n {a: " + repeat("{a: ", n) + "1" + repeat("}", n) + "}) RETURN n",
      "MATCH (n) RETURN n LIMIT " + repeat("[", n),
  };
  for (const std::string& text : texts) {
    const std::string message = parse(text);
    // Only the prefix is fixed, because the reported column depends on where the counter first
    // crosses the limit.
    EXPECT_TRUE(message.starts_with(too_deep + " (at line 1, column ")) << message;
  }
  // Mixed nesting adds up: 128 NOTs around a literal nested 129 deep pass the limit.
  const std::string mixed = "MATCH (n) WHERE " + repeat("NOT (", 128) + "n.a IN " +
                            repeat("[", 129) + repeat("]", 129) + repeat(")", 128) + " RETURN n";
  // NOT, parentheses and list brackets share one counter, so this mixture must cross the limit.
  // parse runs again only to show the message on failure.
  EXPECT_TRUE(parse(mixed).starts_with(too_deep)) << parse(mixed);
  // Within the limit it parses.
  const std::string deep_ok = "MATCH (n) WHERE " + repeat("NOT (", 100) + "n.a IN " +
                              repeat("[", 50) + repeat("]", 50) + repeat(")", 100) + " RETURN n";
  // A smaller mixture of 100 NOT ( pairs and 50 lists must still parse, bounding the limit from
  // below.
  EXPECT_TRUE(parse_graph_query(deep_ok).has_value());
}

}  // namespace
}  // namespace vekdb::lang::testing
