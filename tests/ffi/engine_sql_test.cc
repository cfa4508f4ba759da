// The sql method through the built shared library, on an in-memory and on an on-disk database:
// statements with their parameters and results in the interface byte format, the parse error that
// comes before every other check, and a failed write statement that leaves no trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffi/ffi_engine.h"
#include "lsm/lsm_test_util.h"

namespace vekdb::ffi::testing {
namespace {

using Lines = std::vector<std::string>;

Bytes values(std::initializer_list<Bytes> list) {
  Be b;
  b.i32(static_cast<std::int32_t>(list.size()));
  for (const Bytes& v : list) b.raw(v);
  return b;
}

class Sql : public ::testing::TestWithParam<bool> {
 protected:
  void* make() const { return GetParam() ? Engine::open(dir_.file("db")) : Engine::in_memory(); }
  Lines run(std::string_view query, const Bytes& positional = Be().i32(0),
            const std::optional<Bytes>& named = std::nullopt) const {
    Reply r = db_.sql(query, positional, named);
    EXPECT_EQ(r.outcome.code, 0) << query << ": " << r.outcome.text();
    return r.ok() ? query_result_text(r.bytes) : Lines{};
  }

  lsm::testing::TempDir dir_;
  Engine db_{make()};
};

INSTANTIATE_TEST_SUITE_P(Stores, Sql, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnDisk" : "InMemory"; });

TEST_P(Sql, StatementsRunWithTheirParametersAndResults) {
  EXPECT_EQ(run("CREATE TABLE p (id INT PRIMARY KEY AUTOINCREMENT, name TEXT, city TEXT)"),
            Lines{"ok"});
  EXPECT_EQ(run("INSERT INTO p (name, city) VALUES (?, 'Oslo'), ('bob', ?)",
                values({Be().str_value("ann"), Be().null_value()})),
            (Lines{"columns: id", "Int(1)", "Int(2)", "affected: 2"}));
  EXPECT_EQ(
      run("update p set city = :c where id = ?2", values({Be().int_value(0), Be().int_value(2)}),
          row({{"c", Be().str_value("Rome")}})),
      Lines{"affected: 1"});

  // A SELECT in any letter case, with trailing semicolons; an absent and an empty named map alike.
  const Lines all{"columns: id, name, city", "Int(1), Str(ann), Str(Oslo)",
                  "Int(2), Str(bob), Str(Rome)"};
  EXPECT_EQ(run("select * from p;;"), all);
  EXPECT_EQ(run("SeLeCt * FrOm p", Be().i32(0), row({})), all);
  EXPECT_EQ(run("SELECT city, count(*) AS n FROM p WHERE name >= :from GROUP BY city", Be().i32(0),
                row({{"from", Be().str_value("b")}})),
            (Lines{"columns: city, n", "Str(Rome), Int(1)"}));

  EXPECT_EQ(run("DELETE FROM p WHERE id > 0"), Lines{"affected: 2"});
  EXPECT_EQ(run("DROP TABLE p"), Lines{"ok"});
}

TEST_P(Sql, AFailedWriteStatementIsRolledBackWhole) {
  run("CREATE TABLE t (id INT PRIMARY KEY, name TEXT)");
  run("INSERT INTO t VALUES (1, 'a')");
  Reply dup = db_.sql("INSERT INTO t VALUES (2, 'b'), (1, 'c')");
  EXPECT_EQ(dup.outcome.error, ffi_error(kDuplicateKey, {"t", "1"}));
  EXPECT_EQ(run("SELECT * FROM t"), (Lines{"columns: id, name", "Int(1), Str(a)"}));

  // A parameter with no value is found inside the write transaction, which is rolled back.
  Reply unbound = db_.sql("DELETE FROM t WHERE id = ?");
  EXPECT_EQ(
      unbound.outcome.error,
      ffi_error(kInvalidQuery, {"parameter 1 is not bound (0 positional parameter(s) given)"}));
  EXPECT_EQ(db_.sql("SELECT * FROM nope").outcome.error, ffi_error(kTableNotFound, {"nope"}));
}

TEST_P(Sql, AStatementThatDoesNotParseFailsBeforeTheClosedCheck) {
  ASSERT_EQ(db_.close().code, 0);
  EXPECT_EQ(db_.sql("SELECT * FROM").outcome.error,
            ffi_error(kInvalidQuery, {"expected a table name (at end of input)"}));
  EXPECT_EQ(db_.sql("DELETE FROM t WHERE").outcome.error,
            ffi_error(kInvalidQuery, {"expected a column name (at end of input)"}));
  EXPECT_EQ(db_.sql("SELECT * FROM t").outcome.error, kDatabaseClosed);
  EXPECT_EQ(db_.sql("DROP TABLE t").outcome.error, kDatabaseClosed);
}

}  // namespace
}  // namespace vekdb::ffi::testing
