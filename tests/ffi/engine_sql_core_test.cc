// The sql method's order of checks against the shared transaction flag, which only the library's
// own side can set without a transaction: a SELECT never reads the flag, every other statement
// meets it after its parse, and a statement that does not parse fails before either.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "lsm/lsm_test_util.h"
#include "written_result.h"

namespace vekdb::engine {
namespace {

using Kind = FfiVekError::Kind;

class SqlFlag : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto made = GetParam() ? VekDbEngine::open(dir_.file("db")) : VekDbEngine::in_memory();
    ASSERT_TRUE(made.has_value());
    engine_ = std::move(*made);
    ASSERT_TRUE(sql("CREATE TABLE t (id INT PRIMARY KEY, name TEXT)").has_value());
    ASSERT_TRUE(sql("INSERT INTO t VALUES (1, 'a')").has_value());
  }
  // The result as the interface reads it back.
  FfiResult<FfiQueryResult> sql(std::string text, std::vector<FfiPropValue> positional = {}) {
    return ffi::testing::read_written<FfiQueryResult>([&](auto& out) {
      return engine_->sql(std::move(text), std::move(positional), std::nullopt, out);
    });
  }
  static Kind kind_of(const FfiResult<FfiQueryResult>& r) {
    EXPECT_FALSE(r.has_value());
    return r ? Kind::NotFound : r.error().kind;
  }

  lsm::testing::TempDir dir_;
  Ref<VekDbEngine> engine_;
};

INSTANTIATE_TEST_SUITE_P(Stores, SqlFlag, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnDisk" : "InMemory"; });

TEST_P(SqlFlag, OnlyWriteStatementsMeetAnOpenTransaction) {
  engine_->transaction_open()->store(true);
  auto selected = sql("select name from t where id = ?;", {FfiPropValue::integer(1)});
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(selected->rows.size(), 1u);

  // Also when nothing would change, and before the parameters are looked at.
  EXPECT_EQ(kind_of(sql("DELETE FROM t WHERE id = ?")), Kind::TransactionInProgress);
  EXPECT_EQ(kind_of(sql("CREATE TABLE IF NOT EXISTS t (id INT PRIMARY KEY)")),
            Kind::TransactionInProgress);
  EXPECT_EQ(kind_of(sql("DELETE FROM t WHERE")), Kind::InvalidQuery);
  EXPECT_EQ(kind_of(sql("CREATE TABLE meta (id INT PRIMARY KEY)")), Kind::ReservedTableName);

  engine_->transaction_open()->store(false);
  auto unbound = sql("DELETE FROM t WHERE id = ?");
  ASSERT_EQ(kind_of(unbound), Kind::InvalidQuery);
  EXPECT_EQ(unbound.error().message, "parameter 1 is not bound (0 positional parameter(s) given)");
  EXPECT_EQ(sql("SELECT * FROM t")->rows.size(), 1u);
}

}  // namespace
}  // namespace vekdb::engine
