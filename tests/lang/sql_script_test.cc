// Runs every script of tests/lang/sql (format in sql_script.h) on both store kinds, each on a
// fresh store. A SELECT runs twice, on a read snapshot and inside a write transaction that is then
// dropped, and must give the expected result both times; every other statement runs in a write
// transaction that is committed when it succeeds and dropped when it fails, as the engine runs it.
// So every statement is checked on all four store views.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "lang/sql/sql_parser.h"
#include "lang/sql/sql_runner.h"
#include "lsm/store_fixture.h"
#include "sql_script.h"

namespace vekdb::lang::testing {
namespace {

using lsm::testing::StoreFactory;

std::vector<std::string> script_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(VEKDB_SQL_SCRIPTS)) {
    if (entry.path().extension() == ".test") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_script(const std::string& name) {
  std::ifstream in(std::string(VEKDB_SQL_SCRIPTS) + "/" + name + ".test");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SqlScript : public ::testing::TestWithParam<std::tuple<StoreFactory, std::string>> {};

TEST_P(SqlScript, EveryStatementGivesItsResult) {
  const auto& [factory, name] = GetParam();
  const std::shared_ptr<kv::KvStore> store = factory.make();
  const std::vector<ScriptCase> cases = parse_sql_script(read_script(name));
  ASSERT_FALSE(cases.empty());
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(name + ".test:" + std::to_string(c.line) + ": " + c.statement);
    auto parsed = sql::parse_sql_statement(c.statement);
    if (parsed && sql::is_select_statement(*parsed)) {
      auto snapshot = store->kv_begin_read();
      ASSERT_TRUE(snapshot.has_value());
      EXPECT_EQ(script_lines(sql::run_sql(**snapshot, c.statement, script_params(c))), c.expected)
          << "on a snapshot";
      auto txn = store->kv_begin_write();
      ASSERT_TRUE(txn.has_value());
      EXPECT_EQ(script_lines(sql::run_sql(**txn, c.statement, script_params(c))), c.expected)
          << "in a write transaction";
      continue;
    }
    auto txn = store->kv_begin_write();
    ASSERT_TRUE(txn.has_value());
    auto result = sql::run_sql(**txn, c.statement, script_params(c));
    if (result) {
      ASSERT_TRUE((*txn)->kv_commit().has_value());
    }
    EXPECT_EQ(script_lines(result), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, SqlScript,
                         ::testing::Combine(::testing::ValuesIn(lsm::testing::store_factories()),
                                            ::testing::ValuesIn(script_names())),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" + std::get<1>(info.param);
                         });

}  // namespace
}  // namespace vekdb::lang::testing
