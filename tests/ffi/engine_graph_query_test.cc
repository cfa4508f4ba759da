// The graph_query method through the built shared library, in memory and on disk: parameters and
// results in the interface byte format, errors as InvalidQuery, and the closed check before the
// parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffi/ffi_engine.h"
#include "lsm/lsm_test_util.h"

namespace vekdb::ffi::testing {
namespace {

using Lines = std::vector<std::string>;

constexpr std::int32_t kInvalidQuery = 11;

class GraphQuery : public ::testing::TestWithParam<bool> {
 protected:
  void* make() const { return GetParam() ? Engine::open(dir_.file("db")) : Engine::in_memory(); }

  lsm::testing::TempDir dir_;
  Engine db_{make()};
};

INSTANTIATE_TEST_SUITE_P(Stores, GraphQuery, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnDisk" : "InMemory"; });

TEST_P(GraphQuery, ResultsAndErrorsInTheByteFormat) {
  Reply counted = db_.graph_query("match (n) return count(*) AS nodes, collect(n) as all");
  ASSERT_TRUE(counted.ok()) << counted.outcome.text();
  EXPECT_EQ(query_result_text(counted.bytes), (Lines{"columns: nodes, all", "Int(0), []"}));

  // Parameters arrive: positional and named, an absent named map and an empty one alike.
  const Bytes one_int = Be().i32(1).raw(Be().int_value(7)).bytes();
  for (const std::optional<Bytes>& named :
       {std::optional<Bytes>(), std::optional<Bytes>(row({}))}) {
    Reply r = db_.graph_query("MATCH (n) WHERE n.a = ? RETURN count(*)", one_int, named);
    EXPECT_EQ(query_result_text(r.bytes), (Lines{"columns: count(*)", "Int(0)"}));
  }
  Reply named = db_.graph_query("MATCH (n) WHERE id(n) = $id RETURN n", Be().i32(0),
                                row({{"id", Be().int_value(1)}}));
  EXPECT_EQ(query_result_text(named.bytes), (Lines{"columns: n"}));

  EXPECT_EQ(db_.graph_query("MATCH (n) WHERE n.a = $p RETURN n").outcome.error,
            ffi_error(kInvalidQuery, {"named parameter 'p' is not bound"}));
  EXPECT_EQ(db_.graph_query("CREATE (n)").outcome.error,
            ffi_error(kInvalidQuery, {"expected MATCH (only read queries are supported; use the "
                                      "graph API to write) (at line 1, column 1)"}));
}

TEST_P(GraphQuery, AClosedEngineFailsBeforeTheParse) {
  ASSERT_EQ(db_.close().code, 0);
  EXPECT_EQ(db_.graph_query("MATCH (n RETURN").outcome.error, kDatabaseClosed);
  EXPECT_EQ(db_.graph_query("MATCH (n) RETURN n").outcome.error, kDatabaseClosed);
}

}  // namespace
}  // namespace vekdb::ffi::testing
