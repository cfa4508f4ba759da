// Graph queries beside the same questions asked of SQLite, in one run. This engine answers through
// run_graph_query on a read snapshot (the query text is parsed on every call, as the engine's
// graph_query does); SQLite runs prepared statements, bound per call.
//
// The data, the same on both sides: persons (name "p<i>", age 10..89), 100 cities (name "c<j>"),
// every person LIVES_IN one city, and KNOWS edges, each from a person to one a forward distance
// below half the persons away, so that there are no self-loops and no reciprocal pairs: a walk of
// at most 3 hops then never meets an edge twice, and this engine's count of 1..3-hop paths equals
// the rows of SQLite's recursive UNION ALL. SQLite: person(id INTEGER PRIMARY KEY, name, age) with
// an index on name, city(id, name), knows(src, dst) and lives_in(person, city), both indexed on
// their first column. This engine: a property index on (Person, name).
//
// Workloads, each timed per call over many calls with varying names:
//   point       MATCH (p:Person {name: $n}) RETURN p.age
//   one hop     MATCH (a:Person {name: $n})-[:KNOWS]->(b) RETURN b.name
//   two hops    MATCH (a:Person {name: $n})-[:KNOWS]->()-[:KNOWS]->(c) RETURN count(*)
//   1..3 hops   MATCH (a:Person {name: $n})-[:KNOWS*1..3]->(b) RETURN count(*)
//   top-k       MATCH (p:Person)-[:LIVES_IN]->(c:City) RETURN c.name, count(*) AS n
//               ORDER BY n DESC, c.name LIMIT 5
//   sort limit  MATCH (p:Person) RETURN p.name, p.age ORDER BY p.age DESC, p.name LIMIT 10
//   label scan  MATCH (p:Person) WHERE p.age >= 85 RETURN count(*)
//   LIMIT 1     MATCH (a)-[:KNOWS]->(b) RETURN a.name, b.name LIMIT 1
// and, on this engine alone, MATCH (a:Person {name: 'p1'})-[*]->(b) RETURN b LIMIT 1.
// In memory on both sides, then on disk (this engine's single file; SQLite in WAL mode).
//
// Usage: graph_query_compare_bench [--small] [directory]
//   --small: 20,000 persons and 100,000 KNOWS edges (for a 2-core machine); the full profile is
//   100,000 persons and 500,000 edges.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compare_util.h"
#include "graph/bulk_write.h"
#include "graph/index_admin.h"
#include "kv/mem_store.h"
#include "lang/graph/graph_execute.h"
#include "lsm/lsm_store.h"

namespace {

using namespace vekdb;
using namespace vekdb::bench;

struct Profile {
  std::int64_t persons;
  std::int64_t knows_per_person;
};
constexpr std::int64_t kCities = 100;
constexpr std::int64_t kBatch = 20'000;

// Where the SQLite sides leave what they read, so that nothing is optimised away.
volatile std::int64_t sink = 0;

std::int64_t age_of(std::int64_t i) {
  return 10 + static_cast<std::int64_t>(mix(static_cast<std::uint64_t>(i)) % 80);
}
std::int64_t city_of(std::int64_t i) {
  return static_cast<std::int64_t>(mix(static_cast<std::uint64_t>(i) + 7) % kCities);
}
// The k-th KNOWS target of person i (0-based ids): a forward distance in [1, persons / 2).
std::int64_t knows_target(const Profile& p, std::int64_t i, std::int64_t k) {
  const std::uint64_t h = mix(static_cast<std::uint64_t>(i * 31 + k) + 12345);
  const std::int64_t d =
      1 + static_cast<std::int64_t>(h % static_cast<std::uint64_t>(p.persons / 2 - 1));
  return (i + d) % p.persons;
}

// ---- This engine ----

// Node ids: persons 1..N, then cities; edge ids follow in creation order.
void load_vekdb(kv::KvStore& store, const Profile& p) {
  const auto commit = [&store](const std::function<value::Result<void>(kv::KvWrite&)>& f) {
    auto txn = store.kv_begin_write();
    if (!txn) die("begin");
    if (auto r = f(**txn); !r) die("load: " + value::fmt_core_error(r.error()));
    if (!(*txn)->kv_commit()) die("commit");
  };
  for (std::int64_t first = 0; first < p.persons; first += kBatch) {
    commit([&](kv::KvWrite& w) -> value::Result<void> {
      std::vector<graph::NodeInput> nodes;
      for (std::int64_t i = first; i < std::min(first + kBatch, p.persons); ++i) {
        value::PropMap props;
        props.insert("age", value::PropValue::integer(age_of(i)));
        props.insert("name", value::PropValue::str("p" + std::to_string(i)));
        nodes.push_back({"Person", std::move(props)});
      }
      auto ids = graph::create_nodes_bulk(w, std::move(nodes));
      if (!ids) return value::fail(ids.error());
      return {};
    });
  }
  commit([&](kv::KvWrite& w) -> value::Result<void> {
    std::vector<graph::NodeInput> cities;
    for (std::int64_t c = 0; c < kCities; ++c) {
      value::PropMap props;
      props.insert("name", value::PropValue::str("c" + std::to_string(c)));
      cities.push_back({"City", std::move(props)});
    }
    auto ids = graph::create_nodes_bulk(w, std::move(cities));
    if (!ids) return value::fail(ids.error());
    return {};
  });
  const auto person_id = [](std::int64_t i) { return static_cast<std::uint64_t>(i + 1); };
  const auto city_id = [&p](std::int64_t c) {
    return static_cast<std::uint64_t>(p.persons + 1 + c);
  };
  for (std::int64_t first = 0; first < p.persons; first += kBatch / p.knows_per_person) {
    commit([&](kv::KvWrite& w) -> value::Result<void> {
      std::vector<graph::EdgeInput> edges;
      for (std::int64_t i = first; i < std::min(first + kBatch / p.knows_per_person, p.persons);
           ++i) {
        for (std::int64_t k = 0; k < p.knows_per_person; ++k) {
          edges.push_back({person_id(i), "KNOWS", person_id(knows_target(p, i, k)), {}});
        }
        edges.push_back({person_id(i), "LIVES_IN", city_id(city_of(i)), {}});
      }
      auto ids = graph::create_edges_bulk(w, std::move(edges));
      if (!ids) return value::fail(ids.error());
      return {};
    });
  }
  commit([](kv::KvWrite& w) -> value::Result<void> {
    auto made = graph::create_node_index(w, "Person", "name");
    if (!made) return value::fail(made.error());
    return {};
  });
}

// One query against a fresh snapshot; the result's first cell as a number (or the row count).
std::int64_t vekdb_query(kv::KvStore& store, const std::string& text, const std::string& name) {
  auto snap = store.kv_begin_read();
  if (!snap) die("snapshot");
  lang::QueryParams params;
  params.named.insert("n", value::PropValue::str(name));
  auto result = lang::graph::run_graph_query(**snap, text, std::move(params));
  if (!result) die(text + ": " + value::fmt_core_error(result.error()));
  if (result->rows.size() == 1 && result->rows[0][0].kind() == value::ValueKind::Int) {
    return result->rows[0][0].as_int();
  }
  return static_cast<std::int64_t>(result->rows.size());
}

// ---- SQLite ----

class Sqlite {
 public:
  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.empty() ? ":memory:" : path.c_str(), &db_) != SQLITE_OK)
      die("sqlite open");
    exec(kSqliteCachePragma);
    exec("PRAGMA journal_mode=WAL");
    exec("CREATE TABLE person (id INTEGER PRIMARY KEY, name TEXT, age INTEGER)");
    exec("CREATE TABLE city (id INTEGER PRIMARY KEY, name TEXT)");
    exec("CREATE TABLE knows (src INTEGER, dst INTEGER)");
    exec("CREATE TABLE lives_in (person INTEGER, city INTEGER)");
  }
  ~Sqlite() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK)
      die(std::string("sqlite: ") + err);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
    statements_.push_back(s);
    return s;
  }
  void load(const Profile& p) {
    exec("BEGIN");
    sqlite3_stmt* person = prepare("INSERT INTO person VALUES (?, ?, ?)");
    for (std::int64_t i = 0; i < p.persons; ++i) {
      const std::string name = "p" + std::to_string(i);
      sqlite3_bind_int64(person, 1, i + 1);
      sqlite3_bind_text(person, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(person, 3, age_of(i));
      step_done(person);
    }
    sqlite3_stmt* city = prepare("INSERT INTO city VALUES (?, ?)");
    for (std::int64_t c = 0; c < kCities; ++c) {
      const std::string name = "c" + std::to_string(c);
      sqlite3_bind_int64(city, 1, p.persons + 1 + c);
      sqlite3_bind_text(city, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      step_done(city);
    }
    sqlite3_stmt* knows = prepare("INSERT INTO knows VALUES (?, ?)");
    sqlite3_stmt* lives = prepare("INSERT INTO lives_in VALUES (?, ?)");
    for (std::int64_t i = 0; i < p.persons; ++i) {
      for (std::int64_t k = 0; k < p.knows_per_person; ++k) {
        sqlite3_bind_int64(knows, 1, i + 1);
        sqlite3_bind_int64(knows, 2, knows_target(p, i, k) + 1);
        step_done(knows);
      }
      sqlite3_bind_int64(lives, 1, i + 1);
      sqlite3_bind_int64(lives, 2, p.persons + 1 + city_of(i));
      step_done(lives);
    }
    exec("CREATE INDEX person_name ON person (name)");
    exec("CREATE INDEX knows_src ON knows (src)");
    exec("CREATE INDEX lives_in_person ON lives_in (person)");
    exec("COMMIT");
    exec("ANALYZE");
  }
  // Runs a prepared statement with the name bound (when it takes one); the first column of the
  // only row as a number, or the number of rows.
  static std::int64_t run(sqlite3_stmt* s, const std::string& name) {
    if (sqlite3_bind_parameter_count(s) > 0) {
      sqlite3_bind_text(s, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    }
    std::int64_t rows = 0;
    std::int64_t first = 0;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      if (rows++ == 0) first = sqlite3_column_int64(s, 0);
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        sink = sink + sqlite3_column_bytes(s, c);
      }
    }
    if (rc != SQLITE_DONE) die("sqlite step");
    sqlite3_reset(s);
    return rows == 1 && sqlite3_column_count(s) == 1 ? first : rows;
  }

 private:
  static void step_done(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) die("sqlite insert");
    sqlite3_reset(s);
  }
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

struct Workload {
  const char* what;
  const char* graph;
  const char* sql;
  int calls;
  bool compare_result;  // the two sides must give the same number
};

const Workload kWorkloads[] = {
    {"indexed point lookup", "MATCH (p:Person {name: $n}) RETURN p.age",
     "SELECT age FROM person WHERE name = ?", 20'000, true},
    {"one hop", "MATCH (a:Person {name: $n})-[:KNOWS]->(b) RETURN b.name",
     "SELECT b.name FROM person a JOIN knows k ON k.src = a.id JOIN person b ON b.id = k.dst "
     "WHERE a.name = ?",
     20'000, true},
    {"two-hop count", "MATCH (a:Person {name: $n})-[:KNOWS]->()-[:KNOWS]->(c) RETURN count(*)",
     "SELECT count(*) FROM person a JOIN knows k1 ON k1.src = a.id JOIN knows k2 ON k2.src = "
     "k1.dst WHERE a.name = ?",
     5'000, true},
    {"1..3-hop count", "MATCH (a:Person {name: $n})-[:KNOWS*1..3]->(b) RETURN count(*)",
     "WITH RECURSIVE r(id, depth) AS (SELECT id, 0 FROM person WHERE name = ? UNION ALL SELECT "
     "k.dst, r.depth + 1 FROM r JOIN knows k ON k.src = r.id WHERE r.depth < 3) SELECT count(*) "
     "FROM r WHERE depth > 0",
     2'000, true},
    {"group, top-k",
     "MATCH (p:Person)-[:LIVES_IN]->(c:City) RETURN c.name, count(*) AS n ORDER BY n DESC, c.name "
     "LIMIT 5",
     "SELECT c.name, count(*) AS n FROM lives_in l JOIN city c ON c.id = l.city GROUP BY c.id "
     "ORDER BY n DESC, c.name LIMIT 5",
     5, true},
    {"sort with limit",
     "MATCH (p:Person) RETURN p.name, p.age ORDER BY p.age DESC, p.name LIMIT 10",
     "SELECT name, age FROM person ORDER BY age DESC, name LIMIT 10", 5, true},
    {"filtered label scan", "MATCH (p:Person) WHERE p.age >= 85 RETURN count(*)",
     "SELECT count(*) FROM person WHERE age >= 85", 5, true},
    {"unanchored LIMIT 1", "MATCH (a)-[:KNOWS]->(b) RETURN a.name, b.name LIMIT 1",
     "SELECT a.name, b.name FROM knows k JOIN person a ON a.id = k.src JOIN person b ON b.id = "
     "k.dst LIMIT 1",
     20'000, true},
};

void run_side_by_side(const char* where, kv::KvStore& store, Sqlite& sqlite, const Profile& p) {
  std::printf("\n%s\n  %-22s %12s %12s %8s\n", where, "workload", "vekdb us", "SQLite us", "ratio");
  for (const Workload& w : kWorkloads) {
    sqlite3_stmt* stmt = sqlite.prepare(w.sql);
    std::vector<std::string> names;
    for (int i = 0; i < w.calls; ++i) {
      names.push_back("p" + std::to_string(mix(static_cast<std::uint64_t>(i) + 99) %
                                           static_cast<std::uint64_t>(p.persons)));
    }
    if (w.compare_result) {
      for (int i = 0; i < std::min(w.calls, 20); ++i) {
        const std::int64_t ours = vekdb_query(store, w.graph, names[i]);
        const std::int64_t theirs = Sqlite::run(stmt, names[i]);
        if (ours != theirs) {
          die(std::string(w.what) + ": " + std::to_string(ours) + " vs SQLite " +
              std::to_string(theirs) + " for " + names[i]);
        }
      }
    }
    std::int64_t total = 0;
    auto start = Clock::now();
    for (const std::string& name : names) total += vekdb_query(store, w.graph, name);
    const double ours_us = seconds_since(start) * 1e6 / w.calls;
    start = Clock::now();
    for (const std::string& name : names) total += Sqlite::run(stmt, name);
    const double theirs_us = seconds_since(start) * 1e6 / w.calls;
    sink = sink + total;
    std::printf("  %-22s %12.2f %12.2f %7.1fx\n", w.what, ours_us, theirs_us, ours_us / theirs_us);
  }
  const auto start = Clock::now();
  const std::int64_t rows =
      vekdb_query(store, "MATCH (a:Person {name: 'p1'})-[*]->(b) RETURN b LIMIT 1", "");
  std::printf("  %-22s %12.2f  (rows: %lld)\n", "[*] LIMIT 1", seconds_since(start) * 1e6,
              static_cast<long long>(rows));
}

}  // namespace

int main(int argc, char** argv) {
  Profile profile{100'000, 5};
  int arg = 1;
  if (argc > arg && std::strcmp(argv[arg], "--small") == 0) {
    profile = Profile{20'000, 5};
    ++arg;
  }
  bool temporary = false;
  const std::string dir =
      data_folder(argc - arg + 1, argv + arg - 1, "vekdb-graph-bench", temporary);
  std::printf("%lld persons, %lld KNOWS edges, %lld cities; data in %s; SQLite %s\n",
              static_cast<long long>(profile.persons),
              static_cast<long long>(profile.persons * profile.knows_per_person),
              static_cast<long long>(kCities), dir.c_str(), sqlite3_libversion());
  {
    auto start = Clock::now();
    std::shared_ptr<kv::MemStore> memory = kv::new_mem_store();
    load_vekdb(*memory, profile);
    const double ours = seconds_since(start);
    start = Clock::now();
    Sqlite sqlite("");
    sqlite.load(profile);
    std::printf("load in memory: vekdb %.1f s, SQLite %.1f s\n", ours, seconds_since(start));
    run_side_by_side("in memory", *memory, sqlite, profile);
  }
  {
    lsm::LsmOptions options;
    options.memtable_flush_bytes = 16 * 1024 * 1024;
    options.compaction_trigger_files = 16;
    options.block_size_bytes = 4096;
    options.compression = true;
    auto start = Clock::now();
    auto disk = lsm::open_lsm_store(dir + "/graph.vekdb", options);
    if (!disk) die("open");
    load_vekdb(**disk, profile);
    const double ours = seconds_since(start);
    start = Clock::now();
    Sqlite sqlite(dir + "/graph.sqlite");
    sqlite.load(profile);
    std::printf("\nload on disk: vekdb %.1f s, SQLite %.1f s\n", ours, seconds_since(start));
    run_side_by_side("on disk", **disk, sqlite, profile);
  }
  if (temporary) std::filesystem::remove_all(dir);
  return 0;
}
