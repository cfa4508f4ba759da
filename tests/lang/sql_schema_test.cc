/*
 * Checks the SQL schema statements as parsed records: CREATE TABLE with the table definition it
 * validates, CREATE and DROP INDEX, DROP TABLE, and ALTER TABLE ADD or DROP. parse_as pulls the
 * expected statement alternative out of a parse, describe_columns reduces a column list to one
 * string, and parse_error collects the error for texts that must fail. Syntax errors carry a
 * position, while whole-table errors come from validation during the same parse and carry none.
 */
#include <gtest/gtest.h>

#include "lang/sql/sql_parser.h"
#include "lang/sql/sql_schema_grammar.h"
#include "lang_test_util.h"
#include "value/value_debug.h"

namespace vekdb::lang::testing {
namespace {

using relational::ColumnSchema;
using sql::SqlStatement;
using value::CoreError;
using value::ValueKind;

template <class T>
T parse_as(std::string_view text) {
  auto s = sql::parse_sql_statement(text);
  EXPECT_TRUE(s.has_value()) << text << ": " << (s ? "" : s.error().message);
  // On a failed parse or a different statement kind it records a failure and returns a default T,
  // so the test goes on; tests that read through table.def guard it with ASSERT first.
  if (!s) return T{};
  EXPECT_TRUE(std::holds_alternative<T>(s->node)) << text;
  return std::holds_alternative<T>(s->node) ? std::get<T>(std::move(s->node)) : T{};
}

CoreError parse_error(std::string_view text) {
  auto s = sql::parse_sql_statement(text);
  EXPECT_FALSE(s.has_value()) << text;
  // If the text parses after all, a default CoreError comes back, so the caller's comparison fails
  // as well.
  return s ? CoreError{} : s.error();
}

// name:Kind, then " NOT NULL", " UNIQUE" and " DEFAULT <debug>" as they apply.
std::string describe_columns(const std::vector<ColumnSchema>& columns) {
  std::string out;
  for (const ColumnSchema& c : columns) {
    if (!out.empty()) out += ", ";
    // Kinds print through fmt_value_kind, so DECIMAL shows as Float and JSON as Map.
    out += c.name + ":" + std::string(value::fmt_value_kind(c.kind));
    if (!c.nullable) out += " NOT NULL";
    if (c.unique) out += " UNIQUE";
    if (c.default_value) out += " DEFAULT " + value::debug_prop_value(*c.default_value);
  }
  return out;
}

TEST(SqlSchema, CreateTableBuildsTheValidatedDefinition) {
  // Sizes in VARCHAR(255) and DECIMAL(10,2) are read and dropped, a NULL after NOT NULL does not
  // undo it, a repeated UNIQUE counts once, and of two DEFAULTs the later one holds.
  auto t = parse_as<SqlStatement::CreateTable>(
      "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, v VARCHAR(255) DEFAULT 'x', "
      "d DECIMAL(10,2), n TEXT NOT NULL NULL, m TEXT NULL NOT NULL UNIQUE UNIQUE, "
      "j JSON DEFAULT {a: [1, -2.5]}, k BIGINT DEFAULT 1 DEFAULT 2)");
  ASSERT_TRUE(t.table.def);
  EXPECT_TRUE(t.if_not_exists);
  EXPECT_EQ(t.table.def->name, "t");
  EXPECT_EQ(t.table.def->primary_key, "id");
  EXPECT_FALSE(t.table.def->auto_increment_pk);
  // The primary key column comes out NOT NULL though not written so, and only the UNIQUE column m
  // lands in indexed_columns, not the key itself.
  EXPECT_EQ(describe_columns(t.table.def->columns),
            "id:Int NOT NULL, v:Str DEFAULT Str(\"x\"), d:Float, n:Str NOT NULL, "
            "m:Str NOT NULL UNIQUE, j:Map DEFAULT Map({\"a\": List([Int(1), Float(-2.5)])}), "
            "k:Int DEFAULT Int(2)");
  EXPECT_EQ(t.table.def->indexed_columns, (std::vector<std::string>{"m"}));
}

TEST(SqlSchema, TableConstraintsByLookahead) {
  // PRIMARY, UNIQUE and INDEX name columns unless a table constraint follows them.
  auto t = parse_as<SqlStatement::CreateTable>(
      "create table t (id INT, index INT, unique TEXT, primary UUID, "
      "PRIMARY KEY (id), UNIQUE (unique), INDEX (primary), INDEX (index), INDEX (primary))");
  ASSERT_TRUE(t.table.def);
  EXPECT_EQ(t.table.def->primary_key, "id");
  // The key named by a table constraint also becomes NOT NULL.
  EXPECT_EQ(describe_columns(t.table.def->columns),
            "id:Int NOT NULL, index:Int, unique:Str UNIQUE, primary:Uuid");
  // A repeated INDEX (primary) is listed once, and the UNIQUE column follows the INDEX columns
  // even though its constraint comes first in the text.
  EXPECT_EQ(t.table.def->indexed_columns, (std::vector<std::string>{"primary", "index", "unique"}));
}

TEST(SqlSchema, ColumnDefinedTwiceKeepsItsLastDefinition) {
  auto t = parse_as<SqlStatement::CreateTable>(
      "CREATE TABLE t (a INT UNIQUE NOT NULL, id INT PRIMARY KEY, b TEXT, a TEXT)");
  ASSERT_TRUE(t.table.def);
  // The second a replaces the first whole, losing UNIQUE and NOT NULL, and takes the place of its
  // later definition, after b.
  EXPECT_EQ(describe_columns(t.table.def->columns), "id:Int NOT NULL, b:Str, a:Str");
}

TEST(SqlSchema, AutoIncrementOnAnyColumnMakesTheKeyAutoIncrement) {
  auto t = parse_as<SqlStatement::CreateTable>(
      "CREATE TABLE t (id INT PRIMARY KEY, n INT AUTO_INCREMENT)");
  ASSERT_TRUE(t.table.def);
  // AUTO_INCREMENT is written on n, not on the key, yet it marks the key id as auto-increment.
  EXPECT_TRUE(t.table.def->auto_increment_pk);
  // AUTOINCREMENT is accepted too; the key must then be Int, and the error names the key rather
  // than the column that carried the word.
  EXPECT_EQ(parse_error("CREATE TABLE t (id TEXT PRIMARY KEY, n INT AUTOINCREMENT)"),
            CoreError::schema_mismatch("t", "auto-increment primary key 'id' must be Int"));
}

TEST(SqlSchema, EveryTypeWord) {
  // Type words match in any letter case, and a quoted uuid still reads as a type word; each is
  // parsed through ALTER TABLE ... ADD, so only the column kind is checked.
  const std::pair<const char*, ValueKind> words[] = {
      {"int", ValueKind::Int},
      {"INTEGER", ValueKind::Int},
      {"BigInt", ValueKind::Int},
      {"SMALLINT", ValueKind::Int},
      {"REAL", ValueKind::Float},
      {"FLOAT", ValueKind::Float},
      {"DOUBLE", ValueKind::Float},
      {"NUMERIC", ValueKind::Float},
      {"DECIMAL", ValueKind::Float},
      {"TEXT", ValueKind::Str},
      {"CHAR", ValueKind::Str},
      {"VARCHAR", ValueKind::Str},
      {"STRING", ValueKind::Str},
      {"BOOL", ValueKind::Bool},
      {"BOOLEAN", ValueKind::Bool},
      {"BLOB", ValueKind::Bytes},
      {"BYTES", ValueKind::Bytes},
      {"BYTEA", ValueKind::Bytes},
      {"DATETIME", ValueKind::Timestamp},
      {"timestamp", ValueKind::Timestamp},
      {"TIMESTAMPTZ", ValueKind::Timestamp},
      {"\"uuid\"", ValueKind::Uuid},
      {"LIST", ValueKind::List},
      {"ARRAY", ValueKind::List},
      {"MAP", ValueKind::Map},
      {"JSON", ValueKind::Map},
      {"JSONB", ValueKind::Map},
  };
  for (const auto& [word, kind] : words) {
    auto add = parse_as<SqlStatement::AddColumn>(std::string("ALTER TABLE t ADD c ") + word);
    EXPECT_EQ(add.column.kind, kind) << word;
  }
}

TEST(SqlSchema, IndexAndDropAndAlterRecords) {
  for (const char* text : {"CREATE INDEX idx ON t (x)", "CREATE INDEX ON t (x)",
                           "CREATE INDEX IF NOT EXISTS ON t (x)"}) {
    auto ci = parse_as<SqlStatement::CreateIndex>(text);
    EXPECT_EQ(ci.table + "." + ci.column, "t.x") << text;
    // The index name is optional and not kept in the record; the flag is checked against whether
    // IF appears in the text.
    EXPECT_EQ(ci.if_not_exists, std::string_view(text).find("IF") != std::string_view::npos);
  }
  // DROP INDEX takes no name: ON follows straight after the optional IF EXISTS.
  auto di = parse_as<SqlStatement::DropIndex>("DROP INDEX IF EXISTS ON t (x)");
  EXPECT_TRUE(di.if_exists);
  EXPECT_EQ(di.table + "." + di.column, "t.x");
  EXPECT_TRUE(parse_as<SqlStatement::DropTable>("DROP TABLE IF EXISTS t").if_exists);
  // A quoted word names the table even when it is a keyword.
  EXPECT_EQ(parse_as<SqlStatement::DropTable>("drop table \"index\"").table, "index");
  for (const char* text : {"ALTER TABLE t DROP x", "ALTER TABLE t DROP COLUMN x"}) {
    auto dc = parse_as<SqlStatement::DropColumn>(text);
    EXPECT_EQ(dc.table + "." + dc.column, "t.x") << text;
  }
  auto add = parse_as<SqlStatement::AddColumn>("ALTER TABLE t ADD x INT UNIQUE DEFAULT 7");
  EXPECT_EQ(add.table, "t");
  EXPECT_EQ(describe_columns({add.column}), "x:Int UNIQUE DEFAULT Int(7)");
}

TEST(SqlSchema, ErrorsArePositioned) {
  // A second primary key is reported at the token after it, the closing parenthesis at 53 or 54,
  // and a composite key at its comma, column 46. A parameter as DEFAULT is refused where it
  // stands, but one nested in a list default reaches parameter binding, whose message has no
  // position. Constraint column names must match in case, and the first unknown one is reported.
  const std::pair<const char*, const char*> cases[] = {
      {"CREATE TABLE t (id INT PRIMARY KEY, PRIMARY KEY (id))",
       "more than one primary key (at line 1, column 53)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, x INT PRIMARY KEY)",
       "more than one primary key (at line 1, column 54)"},
      {"CREATE TABLE t (a INT, b TEXT, PRIMARY KEY (a, b))", "expected ')' (at line 1, column 46)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, v INT DEFAULT ?)",
       "DEFAULT must be a literal, not a parameter (at line 1, column 52)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, v INT DEFAULT $d NOT NULL)",
       "DEFAULT must be a literal, not a parameter (at line 1, column 54)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, v LIST DEFAULT [1, ?])",
       "parameter 1 is not bound (0 positional parameter(s) given)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, UNIQUE (ID))", "constraint names unknown column 'ID'"},
      {"CREATE TABLE t (id INT, INDEX (x), PRIMARY KEY (y))",
       "constraint names unknown column 'x'"},
      {"CREATE TABLE t (id INT, PRIMARY KEY (y))", "constraint names unknown column 'y'"},
      {"CREATE TABLE t (id INT PRIMARY KEY", "expected ',' (at end of input)"},
      {"CREATE TABLE t ()", "expected a column name (at line 1, column 17)"},
      {"CREATE TABLE t (x INT)", "CREATE TABLE needs a PRIMARY KEY column (at end of input)"},
      {"CREATE TABLE t (x INT);", "CREATE TABLE needs a PRIMARY KEY column (at line 1, column 23)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, v varchar2)",
       "unknown column type VARCHAR2 (at line 1, column 47)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, v 5)", "expected a column type (at line 1, column 39)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(x))",
       "expected a size (a non-negative integer) (at line 1, column 47)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, v DECIMAL(10, 2, 3))",
       "expected ')' (at line 1, column 52)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, v INT NOT 5)", "expected NULL (at line 1, column 47)"},
      {"CREATE TABLE IF EXISTS t (id INT PRIMARY KEY)", "expected NOT (at line 1, column 17)"},
      {"CREATE VIEW v", "expected TABLE or INDEX after CREATE (at line 1, column 8)"},
      {"DROP VIEW v", "expected TABLE or INDEX after DROP (at line 1, column 6)"},
      {"DROP TABLE IF NOT EXISTS t", "expected EXISTS (at line 1, column 15)"},
      {"DROP INDEX idx ON t (x)", "expected ON (at line 1, column 12)"},
      {"CREATE INDEX ON t (x, y)", "expected ')' (at line 1, column 21)"},
      {"ALTER TABLE t RENAME x", "expected ADD or DROP (at line 1, column 15)"},
      {"ALTER t ADD x INT", "expected TABLE (at line 1, column 7)"},
      {"ALTER TABLE t ADD COLUMN x INT PRIMARY KEY",
       "ALTER TABLE ... ADD COLUMN cannot add a primary key (at end of input)"},
      {"ALTER TABLE t ADD x INT AUTOINCREMENT;",
       "ALTER TABLE ... ADD COLUMN cannot add a primary key (at line 1, column 38)"},
  };
  for (const auto& [text, message] : cases) {
    // Every syntax error here is invalid_query with the positioned message as its text.
    EXPECT_EQ(parse_error(text), CoreError::invalid_query(message)) << text;
  }
  // validate_table_schema runs while parsing; its errors carry the table and no position.
  EXPECT_EQ(parse_error("CREATE TABLE meta (id INT PRIMARY KEY)"),
            CoreError::reserved_table_name("meta"));
  // A default whose kind differs from the column's is refused by validation, and the error names
  // the table.
  EXPECT_EQ(parse_error("CREATE TABLE t (id INT PRIMARY KEY, v INT DEFAULT 'x')"),
            CoreError::schema_mismatch("t", "default for column 'v' must be Int, got Str"));
}

}  // namespace
}  // namespace vekdb::lang::testing
