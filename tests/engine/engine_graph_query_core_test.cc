// The graph_query method on both stores, with a graph written through the engine's own write
// path: the same queries give the same results in memory and on disk, the method never meets the
// transaction flag, and a malformed query on a closed engine meets the closed check first.
// GCC 12 reports a false maybe-uninitialized on the variant temporaries of the graph built below.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/conversions.h"
#include "engine/engine.h"
#include "graph/graph_write.h"
#include "graph/index_admin.h"
#include "lsm/lsm_test_util.h"
#include "value/value_debug.h"

namespace vekdb::engine {
namespace {

using Kind = FfiVekError::Kind;

// The result as lines of debug texts, or the error's display text.
std::string text_of(const FfiResult<FfiQueryResult>& r) {
  if (!r) return format_ffi_error(r.error());
  std::string out;
  for (const std::string& c : r->columns) out += c + ";";
  for (const auto& row : r->rows) {
    out += "\n";
    for (const FfiPropValue& v : row) out += value::debug_prop_value(prop_value_from_ffi(v)) + ";";
  }
  return out;
}

Ref<VekDbEngine> populated(const std::string& path) {
  auto made = path.empty() ? VekDbEngine::in_memory() : VekDbEngine::open(path);
  EXPECT_TRUE(made.has_value());
  Ref<VekDbEngine> engine = std::move(*made);
  auto written = engine->write([](kv::KvWrite& w) -> value::Result<bool> {
    using value::PropMap;
    using value::PropValue;
    std::vector<std::uint64_t> people;
    for (int i = 0; i < 6; ++i) {
      PropMap props;
      props.insert("name", PropValue::str("p" + std::to_string(i)));
      props.insert("age", PropValue::integer(20 + i % 3));
      auto id = graph::create_node(w, "Person", props);
      if (!id) return value::fail(id.error());
      people.push_back(*id);
    }
    auto city = graph::create_node(w, "City", {});
    if (!city) return value::fail(city.error());
    for (std::size_t i = 0; i < people.size(); ++i) {
      auto knows = graph::create_edge(w, people[i], "KNOWS", people[(i + 1) % people.size()], {});
      if (!knows) return value::fail(knows.error());
      auto lives = graph::create_edge(w, people[i], "LIVES_IN", *city, {});
      if (!lives) return value::fail(lives.error());
    }
    return graph::create_node_index(w, "Person", "name");
  });
  EXPECT_TRUE(written.has_value());
  return engine;
}

FfiResult<FfiQueryResult> run(VekDbEngine& engine, std::string text,
                              std::vector<FfiPropValue> positional = {},
                              std::optional<FfiPropMap> named = std::nullopt) {
  return engine.graph_query(std::move(text), std::move(positional), std::move(named));
}

TEST(EngineGraphQuery, SameResultsInMemoryAndOnDisk) {
  lsm::testing::TempDir dir;
  Ref<VekDbEngine> memory = populated("");
  Ref<VekDbEngine> disk = populated(dir.file("db"));
  FfiPropMap named;
  named.insert("name", FfiPropValue::str("p2"));
  const std::vector<std::string> queries = {
      "MATCH (a:Person {name: $name})-[:KNOWS*1..3]->(b) RETURN b.name",
      "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE a.age > ? RETURN count(*)",
      "MATCH (p:Person)-[:LIVES_IN]->(c) RETURN p.age, count(*) AS n ORDER BY n DESC, p.age",
      "MATCH (n) RETURN n ORDER BY id(n) DESC LIMIT 2",
      "MATCH (a)-[r]->(b) RETURN r LIMIT 1",
  };
  for (const std::string& q : queries) {
    auto in_memory = run(*memory, q, {FfiPropValue::integer(20)}, named);
    ASSERT_TRUE(in_memory.has_value()) << text_of(in_memory);
    EXPECT_EQ(text_of(in_memory), text_of(run(*disk, q, {FfiPropValue::integer(20)}, named))) << q;
  }
  EXPECT_EQ(text_of(run(*memory, queries[0], {}, named)),
            "b.name;\nStr(\"p3\");\nStr(\"p4\");\nStr(\"p5\");");
  EXPECT_EQ(text_of(run(*disk, queries[2])),
            "p.age;n;\nInt(20);Int(2);\nInt(21);Int(2);\nInt(22);Int(2);");
}

TEST(EngineGraphQuery, ChecksAndErrors) {
  Ref<VekDbEngine> engine = populated("");
  // A graph query only reads: an open transaction does not stop it.
  engine->transaction_open()->store(true);
  EXPECT_EQ(text_of(run(*engine, "MATCH (n:City) RETURN count(*)")), "count(*);\nInt(1);");
  engine->transaction_open()->store(false);
  // Parse and execution errors arrive as InvalidQuery.
  auto malformed = run(*engine, "MATCH (n RETURN n");
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(malformed.error().kind, Kind::InvalidQuery);
  EXPECT_EQ(malformed.error().message, "expected ')' (at line 1, column 10)");
  auto unbound = run(*engine, "MATCH (n) WHERE n.name = $x RETURN n");
  ASSERT_FALSE(unbound.has_value());
  EXPECT_EQ(unbound.error().message, "named parameter 'x' is not bound");
  // On a closed engine the closed check comes before the parse.
  ASSERT_TRUE(engine->close().has_value());
  for (const char* text : {"MATCH (n RETURN n", "MATCH (n) RETURN n", ""}) {
    auto closed = run(*engine, text);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().kind, Kind::DatabaseClosed) << text;
  }
}

}  // namespace
}  // namespace vekdb::engine
