/*
 * Checks the SQL statement parser by rendering each parsed record as canonical text and comparing
 * that text with expected strings. describe_items, describe_literals and describe print SELECT,
 * INSERT, UPDATE and DELETE records, and every other statement kind prints as "schema statement".
 * parse returns this text on success and the error message on failure, so one string comparison
 * covers both outcomes. The tests cover accepted statement shapes, error messages with their
 * positions, and which words can be used as names.
 */
#include <gtest/gtest.h>

#include "lang/sql/sql_parser.h"
#include "lang_test_util.h"

namespace vekdb::lang::testing {
namespace {

using sql::SqlStatement;

std::string describe_items(const std::vector<sql::SelectItem>& items) {
  // Indexed by the aggregate function's integer value, so this list must stay in the same order as
  // that enumeration.
  static const char* kFuncs[] = {"COUNT", "SUM", "AVG", "MIN", "MAX"};
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    // Only column and aggregate items can carry an alias; a star item never prints " AS ".
    std::optional<std::string> alias;
    if (std::holds_alternative<sql::SelectItem::Star>(item.node)) {
      out += "*";
    } else if (const auto* col = std::get_if<sql::SelectItem::Column>(&item.node)) {
      out += col->path;
      alias = col->alias;
    } else {
      // Any item that is neither a star nor a column is read as an aggregate; std::get throws
      // std::bad_variant_access if the variant holds some other alternative.
      const auto& agg = std::get<sql::SelectItem::Aggregate>(item.node);
      out +=
          std::string(kFuncs[static_cast<int>(agg.func)]) + "(" + agg.argument.value_or("*") + ")";
      alias = agg.alias;
    }
    if (alias) out += " AS " + *alias;
  }
  return out;
}

std::string describe_literals(const std::vector<Literal>& row) {
  std::string out;
  // Literals are joined with ", " and the whole row is wrapped in parentheses, for example
  // "(Int(1), Str("a"))".
  for (const Literal& v : row) out += (out.empty() ? "" : ", ") + describe(v);
  return "(" + out + ")";
}

// A canonical text of a SELECT, INSERT, UPDATE or DELETE record.
std::string describe(const SqlStatement& s) {
  std::string out;
  // Appends a WHERE clause only when the statement has one; SELECT, UPDATE and DELETE all share
  // this lambda.
  auto where = [&out](const std::optional<sql::SqlCondition>& w) {
    if (w) out += " WHERE " + testing::describe(*w);
  };
  if (const auto* sel = std::get_if<SqlStatement::Select>(&s.node)) {
    out = "SELECT " + describe_items(sel->items) + " FROM " + sel->table;
    where(sel->where);
    for (std::size_t i = 0; i < sel->group_by.size(); ++i) {
      // The first key gets the " GROUP BY " prefix and each later key gets ", ", so {a.b, c}
      // renders as " GROUP BY a.b, c".
      out += (i ? ", " : " GROUP BY ") + sel->group_by[i];
    }
    for (std::size_t i = 0; i < sel->order_by.size(); ++i) {
      // Only DESC is printed, so "c ASC" and a bare "c" render the same.
      out += (i ? ", " : " ORDER BY ") + sel->order_by[i].path +
             (sel->order_by[i].descending ? " DESC" : "");
    }
    // LIMIT is always printed before OFFSET, so both source orders map to one text, as the Shapes
    // cases check.
    if (sel->limit) out += " LIMIT " + testing::describe(*sel->limit);
    if (sel->offset) out += " OFFSET " + testing::describe(*sel->offset);
  } else if (const auto* ins = std::get_if<SqlStatement::Insert>(&s.node)) {
    // INSERT OR REPLACE and UPSERT both set upsert and render identically as UPSERT.
    out = std::string(ins->upsert ? "UPSERT" : "INSERT") + " INTO " + ins->table;
    if (ins->columns) {
      std::string cols;
      for (const auto& c : *ins->columns) cols += (cols.empty() ? "" : ", ") + c;
      out += " (" + cols + ")";
    }
    out += " VALUES";
    // Rows are separated by single spaces, not commas.
    for (const auto& row : ins->rows) out += " " + describe_literals(row);
  } else if (const auto* up = std::get_if<SqlStatement::Update>(&s.node)) {
    out = "UPDATE " + up->table + " SET";
    // Each assignment prints with " = ", whether the source wrote "=" or "==".
    for (const auto& a : up->assignments)
      out += " " + a.column + " = " + testing::describe(a.value);
    where(up->where);
  } else if (const auto* del = std::get_if<SqlStatement::Delete>(&s.node)) {
    out = "DELETE FROM " + del->table;
    where(del->where);
  } else {
    out = "schema statement";
  }
  return out;
}

std::string parse(std::string_view text) {
  auto s = sql::parse_sql_statement(text);
  // Gives the message alone, without the error kind, so a wrong kind shows up only in
  // ErrorsArePositioned.
  return s ? describe(*s) : s.error().message;
}

// The expected texts show keywords matched in any case, trailing semicolons dropped, bare, AS,
// double-quoted and backquoted aliases all normalised to " AS name", and '?' parameters numbered
// ?0, ?1 in the order they appear across WHERE and LIMIT.
TEST(SqlStatement, Shapes) {
  const std::pair<const char*, const char*> cases[] = {
      {"SeLeCt a FrOm t", "SELECT a FROM t"},
      {"select * from t;;", "SELECT * FROM t"},
      {"SELECT *, a, * FROM t", "SELECT *, a, * FROM t"},
      {"SELECT a b, c AS from, d \"e f\", g AS `h` FROM \"select\"",
       "SELECT a AS b, c AS from, d AS e f, g AS h FROM select"},
      {"SELECT count(*), SUM(x) s, max(y), Avg(z) AS a, min(w) FROM t",
       "SELECT COUNT(*), SUM(x) AS s, MAX(y), AVG(z) AS a, MIN(w) FROM t"},
      {"SELECT count, count c FROM index", "SELECT count, count AS c FROM index"},
      {"SELECT a.b, c.0 FROM t WHERE a.b > 1 GROUP BY a.b, c ORDER BY a.b DESC, c ASC, d",
       "SELECT a.b, c.0 FROM t WHERE a.b > Int(1) GROUP BY a.b, c ORDER BY a.b DESC, c, d"},
      {"SELECT a FROM t OFFSET 5 LIMIT 10", "SELECT a FROM t LIMIT Int(10) OFFSET Int(5)"},
      {"SELECT a FROM t LIMIT 10 OFFSET 5", "SELECT a FROM t LIMIT Int(10) OFFSET Int(5)"},
      {"SELECT a FROM t WHERE a = ? LIMIT ? OFFSET 'x'",
       "SELECT a FROM t WHERE a = ?0 LIMIT ?1 OFFSET Str(\"x\")"},
      {"INSERT INTO t VALUES (1, 'a'), (2, 'b')",
       "INSERT INTO t VALUES (Int(1), Str(\"a\")) (Int(2), Str(\"b\"))"},
      {"INSERT OR REPLACE INTO t (a, \"b\") VALUES (?, [1])",
       "UPSERT INTO t (a, b) VALUES (?0, [Int(1)])"},
      {"upsert into t values ($x)", "UPSERT INTO t VALUES ($x)"},
      {"UPDATE t SET a == 1, b = 'x' WHERE id = 3",
       "UPDATE t SET a = Int(1) b = Str(\"x\") WHERE id = Int(3)"},
      {"DELETE FROM t WHERE a IS NULL;", "DELETE FROM t WHERE a IS NULL"},
      {"DELETE FROM t", "DELETE FROM t"},
  };
  // The input text is streamed with each failure, so a mismatch names the case that caused it.
  for (const auto& [text, shape] : cases) EXPECT_EQ(parse(text), shape) << text;
}

// Columns are 1-based. In "SELECT * FROM t; SELECT 1" the second S is the 18th character, and in
// "SELECT a from FROM t" the lowercase "from" is taken as the keyword, so the reserved FROM at
// column 15 is refused as a table name. Empty and comment-only texts report end of input, and a
// double-quoted "SELECT" is a name, so column 1 is reported.
TEST(SqlStatement, ErrorsArePositioned) {
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT * FROM t; SELECT 1",
       "unexpected input after the end of the statement (at line 1, column 18)"},
      {"",
       "expected SELECT, INSERT, UPSERT, UPDATE, DELETE, CREATE, DROP or ALTER (at end of input)"},
      {" -- only a comment\n",
       "expected SELECT, INSERT, UPSERT, UPDATE, DELETE, CREATE, DROP or ALTER (at end of input)"},
      {"\"SELECT\" 1",
       "expected SELECT, INSERT, UPSERT, UPDATE, DELETE, CREATE, DROP or ALTER (at line 1, column "
       "1)"},
      {"SELECT \xC3\xA9\xE2\x82\xAC FROM t",
       "unexpected character '\xE2\x82\xAC' (at line 1, column 9)"},
      {"SELECT a from FROM t", "expected a table name (at line 1, column 15)"},
      {"SELECT * FROM select", "expected a table name (at line 1, column 15)"},
      {"SELECT * FROM", "expected a table name (at end of input)"},
      {"SELECT * x FROM t", "expected FROM (at line 1, column 10)"},
      {"SELECT a", "expected FROM (at end of input)"},
      {"SELECT max(a.b) FROM t", "expected ')' (at line 1, column 13)"},
      {"SELECT sum(*) FROM t", "only COUNT accepts '*' (at line 1, column 13)"},
      {"SELECT lower(x) FROM t", "expected FROM (at line 1, column 13)"},
      {"SELECT a AS 5 FROM t", "expected an alias (at line 1, column 13)"},
      {"SELECT a FROM t ORDER BY a GROUP BY a",
       "unexpected input after the end of the statement (at line 1, column 28)"},
      {"SELECT a FROM t LIMIT 1 LIMIT 2",
       "unexpected input after the end of the statement (at line 1, column 25)"},
      {"SELECT a FROM t GROUP a", "expected BY (at line 1, column 23)"},
      {"SELECT a FROM t WHERE", "expected a column name (at end of input)"},
      {"INSERT OR IGNORE INTO t VALUES (1)", "expected REPLACE (at line 1, column 11)"},
      {"INSERT t VALUES (1)", "expected INTO (at line 1, column 8)"},
      {"INSERT INTO t () VALUES (1)", "expected a column name (at line 1, column 16)"},
      {"INSERT INTO t (a b) VALUES (1)", "expected ',' (at line 1, column 18)"},
      {"INSERT INTO t VALUES ()", "expected a value (literal or parameter) (at line 1, column 23)"},
      {"INSERT INTO t VALUES (1),", "expected '(' (at end of input)"},
      {"INSERT INTO t VALUES (1", "expected ',' (at end of input)"},
      {"INSERT INTO t (a)", "expected VALUES (at end of input)"},
      {"UPDATE t SET a < 1", "expected '==' (at line 1, column 16)"},
      {"UPDATE t SET a.b = 1", "expected '==' (at line 1, column 15)"},
      {"UPDATE t a = 1", "expected SET (at line 1, column 10)"},
      {"DELETE t", "expected FROM (at line 1, column 8)"},
      {"SELECT a\xFF FROM t", "invalid utf-8 byte sequence (at line 1, column 9)"},
      {"SELECT a FROM t\xC3", "invalid utf-8 byte sequence (at line 1, column 16)"},
      {"DELETE FROM t WHERE a = 1 b",
       "unexpected input after the end of the statement (at line 1, column 27)"},
  };
  for (const auto& [text, message] : cases) {
    auto s = sql::parse_sql_statement(text);
    // ASSERT rather than EXPECT, because reading error() from a value that was accepted must not
    // happen.
    ASSERT_FALSE(s.has_value()) << text;
    // Every refusal in this list is expected to be an InvalidQuery error, whatever its message.
    EXPECT_EQ(s.error().kind, value::CoreError::Kind::InvalidQuery) << text;
    EXPECT_EQ(s.error().message, message) << text;
  }
}

// Reserved words are refused as bare names, but any of them can be quoted; statement words that
// are not reserved are plain names.
TEST(SqlStatement, ReservedWordsAsNames) {
  // Mixed spellings check that reserved words are matched in any case.
  for (const char* word :
       {"SELECT", "from",   "Where", "and", "OR",     "NOT",     "GROUP", "ORDER", "BY",
        "LIMIT",  "OFFSET", "AS",    "IS",  "IN",     "BETWEEN", "LIKE",  "ILIKE", "CONTAINS",
        "NULL",   "TRUE",   "FALSE", "SET", "VALUES", "ASC",     "DESC",  "on"}) {
    EXPECT_FALSE(sql::parse_sql_statement(std::string("DELETE FROM ") + word).has_value()) << word;
    // A quoted word prints unquoted, in its original case.
    EXPECT_EQ(parse(std::string("DELETE FROM \"") + word + "\""),
              std::string("DELETE FROM ") + word);
  }
  // These include statement and clause words (insert, replace, index, count) that still parse as
  // bare table names.
  for (const char* word : {"insert", "table", "index", "count", "key", "text", "if", "replace"}) {
    EXPECT_EQ(parse(std::string("DELETE FROM ") + word), std::string("DELETE FROM ") + word);
  }
}

}  // namespace
}  // namespace vekdb::lang::testing
