// Graph queries beside the same questions asked of SQLite, in one run. This engine is called
// through the exported functions of libvekdb_ffi.so (graph_query on a read snapshot: the text
// parsed, the parameters decoded and the result encoded on every call, and decoded here, as an
// application does); SQLite runs prepared statements, bound per call and stepped to the end.
//
// The data, the same on both sides: persons (name "p<i>", age 10..89), 100 cities (name "c<j>"),
// every person LIVES_IN one city, and KNOWS edges, each from a person to one a forward distance
// below half the persons away, so that there are no self-loops and no reciprocal pairs: a walk of
// at most 3 hops then never meets an edge twice, and this engine's count of 1..3-hop paths equals
// the rows of SQLite's recursive UNION ALL. SQLite: person(id INTEGER PRIMARY KEY, name, age) with
// an index on name, city(id, name), knows(src, dst) and lives_in(person, city), both indexed on
// their first column, and the same 64 MiB page cache as this engine's block cache. This engine: a
// property index on (Person, name).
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
// Every workload runs in rounds, the two sides taking turns in each (the side that goes first
// changes from round to round), so that both share whatever load the machine carries; the figures
// are the medians of the rounds, the ratio that of the rounds' ratios. Both answers are compared
// first.
// On this engine alone: MATCH (a:Person {name: 'p1'})-[*]->(b) RETURN b LIMIT 1, and
// MATCH (a:N {i: 0})-[*]->(b) RETURN count(*) over a complete directed graph of 5 nodes (20 edges,
// 12,478,640 paths of 1 to 16 distinct edges from a node), with the growth of the process's
// resident memory while it runs.
// In memory on both sides, then on disk (this engine's single file; SQLite in WAL mode).
//
// Usage: graph_query_compare_bench [--small] [rounds [directory]]
//   --small: 20,000 persons and 100,000 KNOWS edges (for a 2-core machine); the full profile is
//   100,000 persons and 500,000 edges. rounds: 3 by default. Pin it (taskset) on a busy machine.
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "compare_util.h"
#include "vekdb.h"
#include "vekdb_client.h"
#include "vekdb_wire.h"

namespace {

using namespace vekdb::bench;

struct Profile {
  std::int64_t persons;
  std::int64_t knows_per_person;
};
constexpr std::int64_t kCities = 100;
constexpr std::int64_t kBatch = 20'000;
// The complete graph of the memory workload.
constexpr std::uint64_t kCompleteNodes = 5;
constexpr const char* kCompleteCount = "MATCH (a:N {i: 0})-[*]->(b) RETURN count(*)";

// Where the sides leave what they read, so that nothing is optimised away.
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

// "p<i>" for a person, "c<i>" for a city (appended, which GCC 12 does not mistake for an overlap).
std::string name_of(char kind, std::int64_t i) {
  std::string name(1, kind);
  name += std::to_string(i);
  return name;
}

// The process's resident size, or its peak since the last reset_peak, in MiB.
double status_mib(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kib = 0;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) == 0) kib = std::strtod(line + n + 1, nullptr);
  }
  std::fclose(f);
  return kib / 1024;
}
void reset_peak() {
  malloc_trim(0);
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// The paths of 1 to 16 distinct edges that leave one node of the complete directed graph of n
// nodes: what the count of the memory workload must answer.
std::int64_t complete_graph_paths(std::uint64_t n) {
  std::vector<bool> used(n * n, false);
  const auto from = [&](auto& self, std::uint64_t node, int hops) -> std::int64_t {
    std::int64_t paths = 0;
    for (std::uint64_t next = 0; next < n; ++next) {
      if (next == node || used[node * n + next]) continue;
      ++paths;
      if (hops + 1 == 16) continue;
      used[node * n + next] = true;
      paths += self(self, next, hops + 1);
      used[node * n + next] = false;
    }
    return paths;
  };
  return from(from, 0, 0);
}

// ---- This engine, through its exported functions ----

class Vekdb : private VekdbClient {
 public:
  // An empty path: in memory.
  explicit Vekdb(const std::string& path) : VekdbClient(path) {}

  // Node ids: persons 1..N, then cities, then the complete graph's nodes; edge ids follow in
  // creation order.
  void load(const Profile& p) {
    for (std::int64_t first = 0; first < p.persons; first += kBatch) {
      VekWriter w{};
      const std::int64_t end = std::min(first + kBatch, p.persons);
      vek_write_count(&w, static_cast<std::size_t>(end - first));
      for (std::int64_t i = first; i < end; ++i) {
        vek_write_str(&w, "Person");
        vek_write_count(&w, 2);
        vek_write_str(&w, "age");
        vek_write_int_value(&w, age_of(i));
        vek_write_str(&w, "name");
        vek_write_str_value(&w, name_of('p', i).c_str());
      }
      bulk(pontix_vekdb_ffi_fn_method_vekdbengine_create_nodes_bulk(ref(), finish(w), &st_),
           "create_nodes_bulk");
    }
    {
      VekWriter w{};
      vek_write_count(&w, kCities);
      for (std::int64_t c = 0; c < kCities; ++c) {
        vek_write_str(&w, "City");
        vek_write_count(&w, 1);
        vek_write_str(&w, "name");
        vek_write_str_value(&w, name_of('c', c).c_str());
      }
      bulk(pontix_vekdb_ffi_fn_method_vekdbengine_create_nodes_bulk(ref(), finish(w), &st_),
           "create_nodes_bulk");
    }
    const auto person_id = [](std::int64_t i) { return static_cast<std::uint64_t>(i + 1); };
    const auto city_id = [&p](std::int64_t c) {
      return static_cast<std::uint64_t>(p.persons + 1 + c);
    };
    const std::int64_t per_batch = kBatch / p.knows_per_person;
    for (std::int64_t first = 0; first < p.persons; first += per_batch) {
      VekWriter w{};
      const std::int64_t end = std::min(first + per_batch, p.persons);
      vek_write_count(&w, static_cast<std::size_t>((end - first) * (p.knows_per_person + 1)));
      for (std::int64_t i = first; i < end; ++i) {
        for (std::int64_t k = 0; k < p.knows_per_person; ++k) {
          edge(w, person_id(i), "KNOWS", person_id(knows_target(p, i, k)));
        }
        edge(w, person_id(i), "LIVES_IN", city_id(city_of(i)));
      }
      bulk(pontix_vekdb_ffi_fn_method_vekdbengine_create_edges_bulk(ref(), finish(w), &st_),
           "create_edges_bulk");
    }
    pontix_vekdb_ffi_fn_method_vekdbengine_create_node_index(ref(), text("Person"), text("name"),
                                                             &st_);
    check("create_node_index");
    load_complete_graph(static_cast<std::uint64_t>(p.persons + kCities + 1));
  }

  // One query with $n bound to `name`; the result's only cell when it is an Int, else the number
  // of rows. Every value of the result is read.
  std::int64_t query(const char* text_of_query, const std::string& name) {
    VekWriter positional{};
    vek_write_count(&positional, 0);
    VekWriter named{};
    vek_write_some(&named);
    vek_write_count(&named, 1);
    vek_write_str(&named, "n");
    vek_write_str_value(&named, name.c_str());
    DalmBuffer result = pontix_vekdb_ffi_fn_method_vekdbengine_graph_query(
        ref(), text(text_of_query), finish(positional), finish(named), &st_);
    check("graph_query");
    VekReader r = vek_reader(result);
    for (std::int32_t c = 0, n = vek_read_count(&r); c < n; ++c) {
      std::int32_t len = 0;
      vek_read_str(&r, &len);
    }
    const std::int32_t rows = vek_read_count(&r);
    std::int64_t answer = rows;
    for (std::int32_t i = 0; i < rows; ++i) {
      const std::int32_t n = vek_read_count(&r);
      for (std::int32_t v = 0; v < n; ++v) {
        const std::size_t at = r.pos;
        if (rows == 1 && n == 1 && vek_read_i32(&r) == VEK_INT) {
          answer = vek_read_i64(&r);
          continue;
        }
        r.pos = at;
        vek_skip_value(&r);
      }
    }
    if (r.failed) die(std::string(text_of_query) + ": malformed result");
    sink = sink + static_cast<std::int64_t>(r.pos);
    release(result);
    return answer;
  }

 private:
  void edge(VekWriter& w, std::uint64_t from, const char* type, std::uint64_t to) {
    vek_write_u64(&w, from);
    vek_write_str(&w, type);
    vek_write_u64(&w, to);
    vek_write_count(&w, 0);
  }
  void bulk(DalmBuffer ids, const char* what) {
    check(what);
    release(ids);
  }
  // Nodes labelled N with i = 0..n-1 (ids from `first`), an edge E each way between every two.
  void load_complete_graph(std::uint64_t first) {
    VekWriter nodes{};
    vek_write_count(&nodes, kCompleteNodes);
    for (std::uint64_t i = 0; i < kCompleteNodes; ++i) {
      vek_write_str(&nodes, "N");
      vek_write_count(&nodes, 1);
      vek_write_str(&nodes, "i");
      vek_write_int_value(&nodes, static_cast<std::int64_t>(i));
    }
    bulk(pontix_vekdb_ffi_fn_method_vekdbengine_create_nodes_bulk(ref(), finish(nodes), &st_),
         "create_nodes_bulk");
    VekWriter edges{};
    vek_write_count(&edges, kCompleteNodes * (kCompleteNodes - 1));
    for (std::uint64_t a = 0; a < kCompleteNodes; ++a) {
      for (std::uint64_t b = 0; b < kCompleteNodes; ++b) {
        if (a != b) edge(edges, first + a, "E", first + b);
      }
    }
    bulk(pontix_vekdb_ffi_fn_method_vekdbengine_create_edges_bulk(ref(), finish(edges), &st_),
         "create_edges_bulk");
  }
};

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
      const std::string name = name_of('p', i);
      sqlite3_bind_int64(person, 1, i + 1);
      sqlite3_bind_text(person, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(person, 3, age_of(i));
      step_done(person);
    }
    sqlite3_stmt* city = prepare("INSERT INTO city VALUES (?, ?)");
    for (std::int64_t c = 0; c < kCities; ++c) {
      const std::string name = name_of('c', c);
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
};

const Workload kWorkloads[] = {
    {"indexed point lookup", "MATCH (p:Person {name: $n}) RETURN p.age",
     "SELECT age FROM person WHERE name = ?", 20'000},
    {"one hop", "MATCH (a:Person {name: $n})-[:KNOWS]->(b) RETURN b.name",
     "SELECT b.name FROM person a JOIN knows k ON k.src = a.id JOIN person b ON b.id = k.dst "
     "WHERE a.name = ?",
     20'000},
    {"two-hop count", "MATCH (a:Person {name: $n})-[:KNOWS]->()-[:KNOWS]->(c) RETURN count(*)",
     "SELECT count(*) FROM person a JOIN knows k1 ON k1.src = a.id JOIN knows k2 ON k2.src = "
     "k1.dst WHERE a.name = ?",
     5'000},
    {"1..3-hop count", "MATCH (a:Person {name: $n})-[:KNOWS*1..3]->(b) RETURN count(*)",
     "WITH RECURSIVE r(id, depth) AS (SELECT id, 0 FROM person WHERE name = ? UNION ALL SELECT "
     "k.dst, r.depth + 1 FROM r JOIN knows k ON k.src = r.id WHERE r.depth < 3) SELECT count(*) "
     "FROM r WHERE depth > 0",
     2'000},
    {"group, top-k",
     "MATCH (p:Person)-[:LIVES_IN]->(c:City) RETURN c.name, count(*) AS n ORDER BY n DESC, c.name "
     "LIMIT 5",
     "SELECT c.name, count(*) AS n FROM lives_in l JOIN city c ON c.id = l.city GROUP BY c.id "
     "ORDER BY n DESC, c.name LIMIT 5",
     5},
    {"sort with limit",
     "MATCH (p:Person) RETURN p.name, p.age ORDER BY p.age DESC, p.name LIMIT 10",
     "SELECT name, age FROM person ORDER BY age DESC, name LIMIT 10", 5},
    {"filtered label scan", "MATCH (p:Person) WHERE p.age >= 85 RETURN count(*)",
     "SELECT count(*) FROM person WHERE age >= 85", 5},
    {"unanchored LIMIT 1", "MATCH (a)-[:KNOWS]->(b) RETURN a.name, b.name LIMIT 1",
     "SELECT a.name, b.name FROM knows k JOIN person a ON a.id = k.src JOIN person b ON b.id = "
     "k.dst LIMIT 1",
     20'000},
};

// One figure per round for each side; the medians, and the median of the rounds' ratios.
struct Series {
  std::vector<double> ours, peer;
  double ratio() const {
    std::vector<double> r;
    for (std::size_t i = 0; i < ours.size(); ++i) r.push_back(ours[i] / peer[i]);
    return median(r);
  }
};

void run_side_by_side(const char* where, Vekdb& ours, Sqlite& sqlite, const Profile& p,
                      int rounds) {
  std::printf("\n%s, %d rounds alternating, medians\n  %-22s %12s %12s %8s\n", where, rounds,
              "workload", "vekdb us", "SQLite us", "ratio");
  for (const Workload& w : kWorkloads) {
    sqlite3_stmt* stmt = sqlite.prepare(w.sql);
    std::vector<std::string> names;
    for (int i = 0; i < w.calls; ++i) {
      names.push_back(
          name_of('p', static_cast<std::int64_t>(mix(static_cast<std::uint64_t>(i) + 99) %
                                                 static_cast<std::uint64_t>(p.persons))));
    }
    for (int i = 0; i < std::min(w.calls, 20); ++i) {
      const std::int64_t mine = ours.query(w.graph, names[i]);
      const std::int64_t theirs = Sqlite::run(stmt, names[i]);
      if (mine != theirs) {
        die(std::string(w.what) + ": " + std::to_string(mine) + " vs SQLite " +
            std::to_string(theirs) + " for " + names[i]);
      }
    }
    const auto time_ours = [&] {
      std::int64_t total = 0;
      const auto start = Clock::now();
      for (const std::string& name : names) total += ours.query(w.graph, name);
      sink = sink + total;
      return seconds_since(start) * 1e6 / w.calls;
    };
    const auto time_theirs = [&] {
      std::int64_t total = 0;
      const auto start = Clock::now();
      for (const std::string& name : names) total += Sqlite::run(stmt, name);
      sink = sink + total;
      return seconds_since(start) * 1e6 / w.calls;
    };
    Series s;
    for (int round = 0; round < rounds; ++round) {
      if (round % 2 == 0) {
        s.ours.push_back(time_ours());
        s.peer.push_back(time_theirs());
      } else {
        s.peer.push_back(time_theirs());
        s.ours.push_back(time_ours());
      }
    }
    std::printf("  %-22s %12.2f %12.2f %7.1fx\n", w.what, median(s.ours), median(s.peer),
                s.ratio());
  }
  auto start = Clock::now();
  const std::int64_t rows =
      ours.query("MATCH (a:Person {name: 'p1'})-[*]->(b) RETURN b LIMIT 1", "");
  std::printf("  %-22s %12.2f  (rows: %lld)\n", "[*] LIMIT 1", seconds_since(start) * 1e6,
              static_cast<long long>(rows));

  const std::int64_t expected = complete_graph_paths(kCompleteNodes);
  std::vector<double> ms, growth_mib;
  for (int round = 0; round < rounds; ++round) {
    reset_peak();
    const double base = status_mib("VmRSS:");
    start = Clock::now();
    const std::int64_t count = ours.query(kCompleteCount, "");
    ms.push_back(seconds_since(start) * 1e3);
    growth_mib.push_back(status_mib("VmHWM:") - base);
    if (count != expected) {
      die(std::string(kCompleteCount) + ": " + std::to_string(count) + ", not " +
          std::to_string(expected));
    }
  }
  std::printf("  %-22s %12.0f ms, resident memory grew by %.1f MiB at the peak (%lld paths)\n",
              "[*] count, 5 nodes", median(ms), median(growth_mib),
              static_cast<long long>(expected));
}

}  // namespace

int main(int argc, char** argv) {
  Profile profile{100'000, 5};
  int arg = 1;
  if (argc > arg && std::strcmp(argv[arg], "--small") == 0) {
    profile = Profile{20'000, 5};
    ++arg;
  }
  int rounds = 3;
  if (argc > arg) {
    rounds = std::atoi(argv[arg]);
    if (rounds < 1) die("rounds must be a positive number");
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
    Vekdb ours("");
    ours.load(profile);
    const double ours_s = seconds_since(start);
    start = Clock::now();
    Sqlite sqlite("");
    sqlite.load(profile);
    std::printf("load in memory: vekdb %.1f s, SQLite %.1f s\n", ours_s, seconds_since(start));
    run_side_by_side("in memory", ours, sqlite, profile, rounds);
  }
  {
    auto start = Clock::now();
    Vekdb ours(dir + "/graph.vekdb");
    ours.load(profile);
    const double ours_s = seconds_since(start);
    start = Clock::now();
    Sqlite sqlite(dir + "/graph.sqlite");
    sqlite.load(profile);
    std::printf("\nload on disk: vekdb %.1f s, SQLite %.1f s\n", ours_s, seconds_since(start));
    run_side_by_side("on disk", ours, sqlite, profile, rounds);
  }
  if (temporary) std::filesystem::remove_all(dir);
  return 0;
}
