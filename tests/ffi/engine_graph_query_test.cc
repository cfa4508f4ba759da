// The graph_query method through the built shared library, in memory and on disk, over a graph
// written through the graph methods: the same answers on both stores, parameters and results in
// the interface byte format, errors as InvalidQuery, and the closed check before the parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffi/ffi_graph.h"
#include "lsm/lsm_test_util.h"

namespace vekdb::ffi::testing {
namespace {

using Lines = std::vector<std::string>;

// Each test runs twice through the parameter: false builds an in-memory engine, true opens a
// database file in the temporary directory.
class GraphQuery : public ::testing::TestWithParam<bool> {
 protected:
  void* make() const { return GetParam() ? Engine::open(dir_.file("db")) : Engine::in_memory(); }

  Lines run(std::string_view query, const Bytes& positional = Be().i32(0),
            const std::optional<Bytes>& named = std::nullopt) const {
    Reply r = db_.graph_query(query, positional, named);
    EXPECT_TRUE(r.ok()) << query << ": " << r.outcome.text();
    return r.ok() ? query_result_text(r.bytes) : Lines{};
  }

  // Declared before db_ so it is built first, because make() reads dir_ while initialising db_.
  lsm::testing::TempDir dir_;
  GraphEngine db_{make()};
};

INSTANTIATE_TEST_SUITE_P(Stores, GraphQuery, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnDisk" : "InMemory"; });

TEST_P(GraphQuery, AnswersOverAGraphWrittenThroughTheInterface) {
  // Nodes get ids in creation order, so ann is 1, bob 2, cid 3 and Oslo 4, which the id() results
  // below rely on.
  const std::uint64_t ann =
      db_.node("Person", row({{"name", Be().str_value("ann")}, {"age", Be().int_value(30)}}));
  const std::uint64_t bob =
      db_.node("Person", row({{"name", Be().str_value("bob")}, {"age", float_value(30.0)}}));
  const std::uint64_t cid = db_.node("Person", row({{"name", Be().str_value("cid")}}));
  const std::uint64_t oslo = db_.node("City", row({{"name", Be().str_value("Oslo")}}));
  db_.edge(ann, "KNOWS", bob, row({{"since", Be().int_value(2020)}}));
  db_.edge(bob, "KNOWS", cid);
  for (std::uint64_t p : {ann, bob, cid}) db_.edge(p, "LIVES_IN", oslo);
  // Both indexes are created after the nodes exist, so the queries below run with them in place.
  ASSERT_TRUE(db_.create_node_index("Person", "name").ok());
  ASSERT_TRUE(db_.create_node_index("Person", "age").ok());

  // From ann, one KNOWS hop reaches bob and a second reaches cid; cid has no KNOWS edge out, so
  // the walk stops there.
  EXPECT_EQ(run("MATCH (a:Person {name: $n})-[:KNOWS*1..2]->(b) RETURN b.name", Be().i32(0),
                row({{"n", Be().str_value("ann")}})),
            (Lines{"columns: b.name", "Str(bob)", "Str(cid)"}));
  // Int 30 and Float 30.0 are equal, with an index on age as without.
  EXPECT_EQ(run("MATCH (p:Person {age: ?}) RETURN p.name ORDER BY p.name DESC",
                Be().i32(1).raw(Be().int_value(30)).bytes()),
            (Lines{"columns: p.name", "Str(bob)", "Str(ann)"}));
  // All three people live in Oslo, so grouping by c.name gives a single row: a count of 3 and the
  // three names.
  EXPECT_EQ(run("MATCH (p)-[:LIVES_IN]->(c:City) RETURN c.name, count(*) AS n, collect(p.name)"),
            (Lines{"columns: c.name, n, collect(p.name)",
                   "Str(Oslo), Int(3), [Str(ann), Str(bob), "
                   "Str(cid)]"}));
  // Only the ann to bob edge has a since property, so only one row matches.
  EXPECT_EQ(run("MATCH (a)-[r:KNOWS]->(b) WHERE r.since >= 2020 RETURN id(a), type(r), id(b)"),
            (Lines{"columns: id(a), type(r), id(b)", "Int(1), Str(KNOWS), Int(2)"}));
}

TEST_P(GraphQuery, ResultsAndErrorsInTheByteFormat) {
  // Lowercase keywords are accepted, and aggregates over an empty graph still give one row: a
  // count of 0 and an empty list.
  Reply counted = db_.graph_query("match (n) return count(*) AS nodes, collect(n) as all");
  ASSERT_TRUE(counted.ok()) << counted.outcome.text();
  EXPECT_EQ(query_result_text(counted.bytes), (Lines{"columns: nodes, all", "Int(0), []"}));

  // Parameters arrive: positional and named, an absent named map and an empty one alike.
  const Bytes one_int = Be().i32(1).raw(Be().int_value(7)).bytes();
  for (const std::optional<Bytes>& named :
       {std::optional<Bytes>(), std::optional<Bytes>(row({}))}) {
    // The graph is empty, so the count is 0 whichever form the named map takes.
    Reply r = db_.graph_query("MATCH (n) WHERE n.a = ? RETURN count(*)", one_int, named);
    EXPECT_EQ(query_result_text(r.bytes), (Lines{"columns: count(*)", "Int(0)"}));
  }
  Reply named = db_.graph_query("MATCH (n) WHERE id(n) = $id RETURN n", Be().i32(0),
                                row({{"id", Be().int_value(1)}}));
  EXPECT_EQ(query_result_text(named.bytes), (Lines{"columns: n"}));

  // With no named map passed, $p has no value and the call fails with InvalidQuery.
  EXPECT_EQ(db_.graph_query("MATCH (n) WHERE n.a = $p RETURN n").outcome.error,
            ffi_error(kInvalidQuery, {"named parameter 'p' is not bound"}));
  EXPECT_EQ(db_.graph_query("CREATE (n)").outcome.error,
            ffi_error(kInvalidQuery, {"expected MATCH (only read queries are supported; use the "
                                      "graph API to write) (at line 1, column 1)"}));
}

TEST_P(GraphQuery, AClosedEngineFailsBeforeTheParse) {
  ASSERT_EQ(db_.close().code, 0);
  // This query would fail to parse, yet the reply is DatabaseClosed, so the closed check comes
  // first.
  EXPECT_EQ(db_.graph_query("MATCH (n RETURN").outcome.error, kDatabaseClosed);
  EXPECT_EQ(db_.graph_query("MATCH (n) RETURN n").outcome.error, kDatabaseClosed);
}

}  // namespace
}  // namespace vekdb::ffi::testing
