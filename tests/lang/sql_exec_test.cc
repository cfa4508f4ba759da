// The translation of WHERE conditions into filters (their shapes, which the scripts can only see
// through results), and what the statement runner does with views beyond the scripts: a refusal
// on snapshots, a transaction that reads its own writes, an INSERT that fails before it writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/sql/sql_condition_filter.h"
#include "lang/sql/sql_parser.h"
#include "lang/sql/sql_runner.h"
#include "lang_test_util.h"
#include "lsm/store_fixture.h"
#include "relational/filter_text.h"
#include "sql_script.h"

namespace vekdb::lang::testing {
namespace {

// The filter of `condition` under the parameters, or the error text.
std::string translate(const std::string& condition, const std::string& params = "") {
  auto statement = sql::parse_sql_statement("SELECT * FROM t WHERE " + condition);
  if (!statement) return "does not parse: " + statement.error().message;
  ScriptCase c;
  c.params = params;
  auto filter = sql::sql_condition_to_filter(
      *std::get<sql::SqlStatement::Select>(statement->node).where, script_params(c));
  if (!filter) return "error: " + filter.error().message;
  return relational::testing::filter_text(*filter);
}

TEST(SqlConditionToFilter, EachFormTakesItsFilterShape) {
  struct Case {
    const char* condition;
    const char* params;
    const char* filter;
  };
  const Case cases[] = {
      // Only a case-sensitive pattern whose sole wildcard is one final '%' becomes a prefix test.
      {"name LIKE 'ab%'", "", "StartsWith(name, ab)"},
      {"name LIKE '%'", "", "StartsWith(name, )"},
      {"name LIKE 'é%'", "", "StartsWith(name, é)"},
      {"name LIKE ?", "'x%'", "StartsWith(name, x)"},
      {"name LIKE 'a_%'", "", "Like(name, a_%)"},
      {"name LIKE 'a%b%'", "", "Like(name, a%b%)"},
      {"name LIKE 'ab%%'", "", "Like(name, ab%%)"},
      {"name LIKE 'ab'", "", "Like(name, ab)"},
      {"name LIKE ''", "", "Like(name, )"},
      {"name ILIKE 'ab%'", "", "ILike(name, ab%)"},
      {"name NOT LIKE 'ab%'", "", "Not(StartsWith(name, ab))"},
      {"name NOT ILIKE 'x'", "", "Not(ILike(name, x))"},
      // BETWEEN is inclusive at both ends; negations wrap the plain form, except IS NOT NULL.
      {"a BETWEEN 1 AND 5", "", "And(Compare(a Ge Int(1)), Compare(a Le Int(5)))"},
      {"a NOT BETWEEN ? AND ?", "1, 5", "Not(And(Compare(a Ge Int(1)), Compare(a Le Int(5))))"},
      {"a IS NULL", "", "IsNull(a)"},
      {"a IS NOT NULL", "", "IsNotNull(a)"},
      {"a NOT IN (1, NULL)", "", "Not(In(a, [Int(1), Null]))"},
      {"a IN ()", "", "In(a, [])"},
      {"NOT (a = 1 OR b IN (2, 3))", "", "Not(Or(Compare(a Eq Int(1)), In(b, [Int(2), Int(3)])))"},
      {"a = 1 AND (b != 2 OR c < 3) AND NOT d >= 4", "",
       "And(Compare(a Eq Int(1)), Or(Compare(b Ne Int(2)), Compare(c Lt Int(3))), "
       "Not(Compare(d Ge Int(4))))"},
      // Null is an ordinary value here; paths are copied as written.
      {"info.city = ?", "NULL", "Compare(info.city Eq Null)"},
      {"tags CONTAINS [1, 'x']", "", "Contains(tags, List([Int(1), Str(\"x\")]))"},
      // Errors: the LIKE pattern's kind, and the first unbound parameter in reading order.
      {"name LIKE 5", "", "error: the LIKE pattern for 'name' must be a string"},
      {"info.x NOT ILIKE ?", "[1]", "error: the LIKE pattern for 'info.x' must be a string"},
      {"a = ? AND b = ?", "1", "error: parameter 2 is not bound (1 positional parameter(s) given)"},
      {"a BETWEEN ? AND :hi", "",
       "error: parameter 1 is not bound (0 positional parameter(s) given)"},
      {"a BETWEEN 1 AND :hi", "", "error: named parameter 'hi' is not bound"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(translate(c.condition, c.params), c.filter) << c.condition;
  }
}

// As deep as the parser lets a condition nest (NOT and '(' each count one level).
TEST(SqlConditionToFilter, DeepNestingKeepsItsShape) {
  constexpr int kDepth = 127;
  std::string condition;
  for (int i = 0; i < kDepth; ++i) condition += "NOT (a = 1 OR ";
  condition += "b = 2";
  for (int i = 0; i < kDepth; ++i) condition += ")";
  std::string expected = "Compare(b Eq Int(2))";
  for (int i = 0; i < kDepth; ++i) expected = "Not(Or(Compare(a Eq Int(1)), " + expected + "))";
  EXPECT_EQ(translate(condition), expected);
}

// ---- The runner on each view ----

class SqlRunner : public lsm::testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    auto created = write([](kv::KvWrite& txn) {
      return sql::run_sql(txn, "CREATE TABLE t (id INT PRIMARY KEY, name TEXT)", {});
    });
    ASSERT_TRUE(created.has_value());
  }
};

INSTANTIATE_TEST_SUITE_P(Stores, SqlRunner, ::testing::ValuesIn(lsm::testing::store_factories()),
                         lsm::testing::factory_name);

TEST_P(SqlRunner, SnapshotsRunOnlySelectAndRefuseOthersBeforeTheTable) {
  auto snap = snapshot();
  for (const char* statement :
       {"INSERT INTO t VALUES (1, 'a')", "UPDATE missing SET x = 1", "DELETE FROM meta",
        "CREATE TABLE u (id INT PRIMARY KEY)", "DROP TABLE IF EXISTS t", "CREATE INDEX ON t (name)",
        "ALTER TABLE nope DROP x"}) {
    EXPECT_EQ(script_lines(sql::run_sql(*snap, statement, {})),
              std::vector<std::string>{"error: invalid query: this statement modifies data; run it "
                                       "in a write transaction"})
        << statement;
  }
  EXPECT_EQ(script_lines(sql::run_sql(*snap, "SELECT * FROM t", {})),
            std::vector<std::string>{"columns: id, name"});
}

TEST_P(SqlRunner, AWriteTransactionReadsItsOwnPendingRows) {
  auto txn = begin();
  ASSERT_TRUE(sql::run_sql(*txn, "INSERT INTO t VALUES (1, 'a')", {}).has_value());
  EXPECT_EQ(script_lines(sql::run_sql(*txn, "SELECT * FROM t", {})),
            (std::vector<std::string>{"columns: id, name", "Int(1), Str(\"a\")"}));
  EXPECT_EQ(script_lines(sql::run_sql(*snapshot(), "SELECT * FROM t", {})),
            std::vector<std::string>{"columns: id, name"});
}

// Counting and resolving every row comes before the first write, so a bad later row leaves
// nothing behind even in a transaction that goes on.
TEST_P(SqlRunner, AnInsertThatFailsBeforeWritingLeavesTheTransactionClean) {
  auto txn = begin();
  for (const char* statement : {"INSERT INTO t (id, name) VALUES (1, 'a'), (2)",
                                "INSERT INTO t (id, name) VALUES (1, 'a'), (2, ?)",
                                "INSERT INTO t (id, name, id) VALUES (1, 'a', 1)"}) {
    EXPECT_FALSE(sql::run_sql(*txn, statement, {}).has_value()) << statement;
  }
  EXPECT_EQ(script_lines(sql::run_sql(*txn, "SELECT count(*) FROM t", {})),
            (std::vector<std::string>{"columns: count(*)", "Int(0)"}));
}

}  // namespace
}  // namespace vekdb::lang::testing
