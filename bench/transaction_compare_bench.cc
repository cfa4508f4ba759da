// Explicit transactions: what a call costs when it is forwarded to the transaction's worker, and
// short transactions beside SQLite's BEGIN / INSERT / COMMIT, in one run. This engine is called
// through its exported functions (arguments encoded and results decoded in the interface byte
// format, as an application does), linked in statically so that the core can be timed beside it.
//
// One table, items(id Int primary key, name Str, qty Int):
//   (a) 100,000 rows in one transaction: 100,000 `insert` calls; one `insert_many` of the same
//       rows; the core row write (the operation the worker runs) called 100,000 times on one write
//       transaction of the store, with no interface and no worker. Each call is timed on its own,
//       for the median. The difference of the medians of `insert` and of the core write is the
//       cost of reaching the worker plus the interface's encoding; a forwarded operation that does
//       nothing gives the worker hand-off alone.
//   (b) 10,000 transactions of begin, one insert, commit, in memory, beside SQLite (":memory:",
//       a prepared INSERT between BEGIN and COMMIT) and beside the engine's own single insert.
//   (c) 1,000 such transactions on disk, beside SQLite in WAL mode with synchronous=FULL (both sync
//       every commit), and beside the engine's single durable insert; the latency of one small
//       append and fsync on the same disk is measured between the rounds.
//   (d) 10,000 graph queries (the people one person knows, by id) over 10,000 nodes and 50,000
//       edges in memory, through an open transaction and through the engine's graph_query.
//
// Usage: transaction_compare_bench [directory]   (default: a fresh folder under the system temp
// folder). Run it as `taskset -c 0,1 transaction_compare_bench` to measure on two cores.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "compare_util.h"
#include "engine/conversions.h"
#include "engine/engine.h"
#include "engine/relational_ops.h"
#include "engine/transaction.h"
#include "kv/mem_store.h"
#include "relational/table_lifecycle.h"
#include "vekdb.h"
#include "vekdb_client.h"
#include "vekdb_wire.h"

namespace {

using namespace vekdb::bench;

constexpr std::int64_t kRowsInOne = 100'000;
constexpr std::int64_t kShortInMemory = 10'000;
constexpr std::int64_t kShortOnDisk = 1'000;
constexpr std::int64_t kGraphNodes = 10'000;
constexpr std::int64_t kGraphEdgesPerNode = 5;
constexpr int kGraphQueries = 10'000;
constexpr const char* kKnowsQuery =
    "MATCH (a:Person)-[:KNOWS]->(b) WHERE id(a) = $id RETURN b.name";

std::string name_of(std::int64_t id) {
  return "item-" + std::to_string(id);
}

// Median and mean of per-call times, in microseconds.
struct Times {
  std::vector<double> us;
  void add(Clock::time_point start) {
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  double median() const { return vekdb::bench::median(us); }
  double mean() const {
    double sum = 0;
    for (double v : us) sum += v;
    return us.empty() ? 0 : sum / static_cast<double>(us.size());
  }
};

// ---- This engine, through its exported functions ----

class Vekdb : public VekdbClient {
 public:
  // An empty path: in memory.
  explicit Vekdb(const std::string& path) : VekdbClient(path) { create_items_table(); }
  void begin() {
    txn_ = pontix_vekdb_ffi_fn_method_vekdbengine_begin_transaction(ref(), &st_);
    check("begin_transaction");
  }
  void commit() {
    pontix_vekdb_ffi_fn_method_vekdbtransaction_commit(txn(), &st_);
    check("commit");
    pontix_vekdb_ffi_fn_free_vekdbtransaction(txn_, &st_);
    txn_ = nullptr;
  }
  void insert_in_transaction(std::int64_t id) {
    VekWriter w{};
    row(w, id);
    release(
        pontix_vekdb_ffi_fn_method_vekdbtransaction_insert(txn(), text("items"), finish(w), &st_));
    check("transaction insert");
  }
  void insert_many_in_transaction(std::int64_t first, std::int64_t n) {
    VekWriter w{};
    vek_write_count(&w, static_cast<std::size_t>(n));
    for (std::int64_t id = first; id < first + n; ++id) row(w, id);
    release(pontix_vekdb_ffi_fn_method_vekdbtransaction_insert_many(txn(), text("items"), finish(w),
                                                                    &st_));
    check("transaction insert_many");
  }
  void insert(std::int64_t id) {
    VekWriter w{};
    row(w, id);
    release(pontix_vekdb_ffi_fn_method_vekdbengine_insert(ref(), text("items"), finish(w), &st_));
    check("insert");
  }
  // kGraphNodes Person nodes (ids 1..n) and kGraphEdgesPerNode KNOWS edges from each.
  void load_graph() {
    VekWriter nodes{};
    vek_write_count(&nodes, kGraphNodes);
    for (std::int64_t i = 1; i <= kGraphNodes; ++i) {
      vek_write_str(&nodes, "Person");
      vek_write_count(&nodes, 1);
      vek_write_str(&nodes, "name");
      vek_write_str_value(&nodes, name_of(i).c_str());
    }
    release(pontix_vekdb_ffi_fn_method_vekdbengine_create_nodes_bulk(ref(), finish(nodes), &st_));
    check("create_nodes_bulk");
    VekWriter edges{};
    vek_write_count(&edges, kGraphNodes * kGraphEdgesPerNode);
    for (std::int64_t i = 1; i <= kGraphNodes; ++i) {
      for (std::int64_t k = 1; k <= kGraphEdgesPerNode; ++k) {
        vek_write_u64(&edges, static_cast<std::uint64_t>(i));
        vek_write_str(&edges, "KNOWS");
        vek_write_u64(&edges, mix(static_cast<std::uint64_t>(i * 8 + k)) % kGraphNodes + 1);
        vek_write_count(&edges, 0);
      }
    }
    release(pontix_vekdb_ffi_fn_method_vekdbengine_create_edges_bulk(ref(), finish(edges), &st_));
    check("create_edges_bulk");
  }
  // The names of the people `id` knows, through the open transaction or through the engine;
  // returns the number of rows.
  std::int64_t knows(std::int64_t id, bool in_transaction) {
    VekWriter positional{};
    vek_write_count(&positional, 0);
    VekWriter named{};
    vek_write_some(&named);
    vek_write_count(&named, 1);
    vek_write_str(&named, "id");
    vek_write_int_value(&named, id);
    DalmBuffer result =
        in_transaction ? pontix_vekdb_ffi_fn_method_vekdbtransaction_graph_query(
                             txn(), text(kKnowsQuery), finish(positional), finish(named), &st_)
                       : pontix_vekdb_ffi_fn_method_vekdbengine_graph_query(
                             ref(), text(kKnowsQuery), finish(positional), finish(named), &st_);
    check("graph_query");
    VekReader r = vek_reader(result);
    const std::int32_t columns = vek_read_count(&r);
    for (std::int32_t c = 0; c < columns; ++c) {
      std::int32_t len = 0;
      vek_read_str(&r, &len);
    }
    const std::int32_t rows = vek_read_count(&r);
    for (std::int32_t i = 0; i < rows; ++i) {
      const std::int32_t n = vek_read_count(&r);
      for (std::int32_t v = 0; v < n; ++v) vek_skip_value(&r);
    }
    if (r.failed) die("graph_query gave a malformed result");
    release(result);
    return rows;
  }

  // A forwarded operation that does nothing: the hand-off to the worker and back, alone.
  void nothing_in_transaction() {
    auto* t =
        static_cast<vekdb::engine::VekDbTransaction*>(vekdb::engine::Object::from_handle(txn_));
    auto done = t->forward([](vekdb::kv::KvWrite&) -> vekdb::value::Result<int> { return 0; });
    if (!done) die("a forwarded operation failed");
  }

 private:
  VekDbTransactionHandle txn() { return pontix_vekdb_ffi_fn_clone_vekdbtransaction(txn_, &st_); }
  static void row(VekWriter& w, std::int64_t id) {
    vek_write_count(&w, 3);
    vek_write_str(&w, "id");
    vek_write_int_value(&w, id);
    vek_write_str(&w, "name");
    vek_write_str_value(&w, name_of(id).c_str());
    vek_write_str(&w, "qty");
    vek_write_int_value(&w, id % 500);
  }

  VekDbTransactionHandle txn_ = nullptr;
};

// The core row write on one write transaction of an in-memory store: what the worker runs for
// each `insert`, with the row in the interface's in-memory form as the worker receives it.
double core_inserts(Times& times) {
  using namespace vekdb;
  auto store = kv::new_mem_store();
  {
    engine::FfiTableSchema schema{.name = "items",
                                  .columns = {{.name = "id",
                                               .kind = engine::FfiColumnKind::Int,
                                               .nullable = false,
                                               .unique = false,
                                               .default_value = std::nullopt},
                                              {.name = "name",
                                               .kind = engine::FfiColumnKind::Str,
                                               .nullable = false,
                                               .unique = false,
                                               .default_value = std::nullopt},
                                              {.name = "qty",
                                               .kind = engine::FfiColumnKind::Int,
                                               .nullable = true,
                                               .unique = false,
                                               .default_value = std::nullopt}},
                                  .primary_key = "id",
                                  .auto_increment = false,
                                  .indexed_columns = {}};
    auto table = engine::table_schema_from_ffi(std::move(schema));
    auto txn = store->kv_begin_write();
    if (!table || !txn || !relational::create_table(**txn, *table) || !(*txn)->kv_commit()) {
      die("core table");
    }
  }
  const auto start = Clock::now();
  auto txn = store->kv_begin_write();
  if (!txn) die("core begin");
  for (std::int64_t id = 1; id <= kRowsInOne; ++id) {
    const auto call = Clock::now();
    engine::FfiPropMap row;
    row.insert("id", engine::FfiPropValue::integer(id));
    row.insert("name", engine::FfiPropValue::str(name_of(id)));
    row.insert("qty", engine::FfiPropValue::integer(id % 500));
    if (!engine::insert_row_in_txn(**txn, "items", engine::props_from_ffi(std::move(row)), false)) {
      die("core insert");
    }
    times.add(call);
  }
  if (!(*txn)->kv_commit()) die("core commit");
  return seconds_since(start);
}

// ---- SQLite ----

class Sqlite {
 public:
  // An empty path: in memory.
  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.empty() ? ":memory:" : path.c_str(), &db_) != SQLITE_OK)
      die("sqlite open");
    exec(kSqliteCachePragma);
    if (!path.empty()) {
      exec("PRAGMA journal_mode=WAL");
      exec("PRAGMA synchronous=FULL");
    }
    exec("CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL, qty INTEGER)");
    if (sqlite3_prepare_v2(db_, "INSERT INTO items VALUES (?, ?, ?)", -1, &insert_, nullptr) !=
        SQLITE_OK) {
      die(sqlite3_errmsg(db_));
    }
  }
  ~Sqlite() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  void short_transaction(std::int64_t id) {
    exec("BEGIN");
    const std::string name = name_of(id);
    sqlite3_bind_int64(insert_, 1, id);
    sqlite3_bind_text(insert_, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert_, 3, id % 500);
    if (sqlite3_step(insert_) != SQLITE_DONE) die(sqlite3_errmsg(db_));
    sqlite3_reset(insert_);
    exec("COMMIT");
  }

 private:
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      die(std::string("sqlite: ") + sql + ": " + (err ? err : "?"));
    }
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// ---- The runs ----

void rows_in_one_transaction() {
  Times call, core, nothing;
  double many_s = 0, calls_s = 0;
  {
    Vekdb ours("");
    ours.begin();
    const auto start = Clock::now();
    for (std::int64_t id = 1; id <= kRowsInOne; ++id) {
      const auto t = Clock::now();
      ours.insert_in_transaction(id);
      call.add(t);
    }
    calls_s = seconds_since(start);
    for (int i = 0; i < 100'000; ++i) {
      const auto t = Clock::now();
      ours.nothing_in_transaction();
      nothing.add(t);
    }
    ours.commit();
  }
  {
    Vekdb ours("");
    ours.begin();
    const auto start = Clock::now();
    ours.insert_many_in_transaction(1, kRowsInOne);
    many_s = seconds_since(start);
    ours.commit();
  }
  const double core_s = core_inserts(core);

  std::printf("\n(a) 100,000 rows in one transaction, in memory\n");
  std::printf("  %-46s %10s %12s %12s\n", "", "total s", "median us", "mean us");
  std::printf("  %-46s %10.3f %12.2f %12.2f\n", "100,000 insert calls", calls_s, call.median(),
              call.mean());
  std::printf("  %-46s %10.3f %12s %12.2f\n", "one insert_many of the same rows", many_s, "-",
              many_s * 1e6 / kRowsInOne);
  std::printf("  %-46s %10.3f %12.2f %12.2f\n", "core row write on one write transaction", core_s,
              core.median(), core.mean());
  std::printf("  %-46s %10s %12.2f %12.2f\n", "a forwarded operation doing nothing", "-",
              nothing.median(), nothing.mean());
  std::printf("  per-call overhead (insert median - core median): %.2f us\n",
              call.median() - core.median());
}

struct ShortFigures {
  Times ours, ours_single, peer;
  Times begin, insert, commit;  // the parts of `ours`
};

// Begin, insert one row, commit; the same row through the engine's own insert; SQLite's
// BEGIN / INSERT / COMMIT. In turns, so that all three share the machine's load.
void short_transactions(Vekdb& ours, Sqlite& peer, std::int64_t n, const std::string& dir,
                        ShortFigures& f, double& fsync_us) {
  constexpr std::int64_t kRounds = 4;
  const std::int64_t per_round = n / kRounds;
  for (std::int64_t round = 0; round < kRounds; ++round) {
    if (!dir.empty()) fsync_us += fsync_latency_us(dir, static_cast<int>(per_round)) / kRounds;
    const std::int64_t first = round * per_round + 1;
    for (std::int64_t id = first; id < first + per_round; ++id) {
      const auto t = Clock::now();
      ours.begin();
      f.begin.add(t);
      const auto i = Clock::now();
      ours.insert_in_transaction(id);
      f.insert.add(i);
      const auto c = Clock::now();
      ours.commit();
      f.commit.add(c);
      f.ours.add(t);
    }
    for (std::int64_t id = first; id < first + per_round; ++id) {
      const auto t = Clock::now();
      ours.insert(n + id);
      f.ours_single.add(t);
    }
    for (std::int64_t id = first; id < first + per_round; ++id) {
      const auto t = Clock::now();
      peer.short_transaction(id);
      f.peer.add(t);
    }
  }
}

void graph_queries() {
  Vekdb ours("");
  ours.load_graph();
  ours.begin();
  Times through_transaction, through_engine;
  std::int64_t rows = 0;
  for (int i = 0; i < kGraphQueries; ++i) {
    const std::int64_t id =
        static_cast<std::int64_t>(mix(static_cast<std::uint64_t>(i)) % kGraphNodes) + 1;
    auto t = Clock::now();
    rows += ours.knows(id, /*in_transaction=*/true);
    through_transaction.add(t);
    t = Clock::now();
    rows -= ours.knows(id, /*in_transaction=*/false);
    through_engine.add(t);
  }
  if (rows != 0) die("the transaction and the engine answered differently");
  ours.commit();
  std::printf("\n(d) 10,000 graph queries (whom one person knows), in memory\n");
  std::printf("  %-46s %12s %12s\n", "", "median us", "mean us");
  std::printf("  %-46s %12.2f %12.2f\n", "graph_query in an open transaction",
              through_transaction.median(), through_transaction.mean());
  std::printf("  %-46s %12.2f %12.2f\n", "graph_query of the engine", through_engine.median(),
              through_engine.mean());
}

void print_short(const char* where, ShortFigures& f) {
  std::printf("\n%s\n", where);
  std::printf("  %-46s %12s %12s\n", "", "median us", "mean us");
  const double ours = f.ours.median();
  std::printf("  %-46s %12.2f %12.2f\n", "vekdb begin, insert, commit", ours, f.ours.mean());
  std::printf("  %-46s %12.2f %12.2f\n", "  of which begin_transaction", f.begin.median(),
              f.begin.mean());
  std::printf("  %-46s %12.2f %12.2f\n", "  of which insert", f.insert.median(), f.insert.mean());
  std::printf("  %-46s %12.2f %12.2f\n", "  of which commit", f.commit.median(), f.commit.mean());
  std::printf("  %-46s %12.2f %12.2f\n", "vekdb insert (its own write transaction)",
              f.ours_single.median(), f.ours_single.mean());
  std::printf("  %-46s %12.2f %12.2f\n", "SQLite BEGIN, INSERT, COMMIT", f.peer.median(),
              f.peer.mean());
  std::printf(
      "  transaction / single insert: %.2f (median), %.2f (mean); / SQLite: %.2f (median)\n",
      ours / f.ours_single.median(), f.ours.mean() / f.ours_single.mean(), ours / f.peer.median());
}

}  // namespace

int main(int argc, char** argv) {
  bool temporary = false;
  const std::string dir = data_folder(argc, argv, "vekdb-txn", temporary);
  std::printf("data in %s; SQLite %s\n", dir.c_str(), sqlite3_libversion());

  rows_in_one_transaction();

  ShortFigures memory;
  {
    Vekdb ours("");
    Sqlite peer("");
    double unused = 0;
    short_transactions(ours, peer, kShortInMemory, "", memory, unused);
  }
  print_short("(b) 10,000 short transactions, in memory", memory);

  ShortFigures disk;
  double fsync_us = 0;
  {
    Vekdb ours(dir + "/vekdb.db");
    Sqlite peer(dir + "/sqlite.db");
    short_transactions(ours, peer, kShortOnDisk, dir, disk, fsync_us);
  }
  print_short("(c) 1,000 short transactions, on disk (both sync every commit)", disk);
  std::printf("  disk: one 128-byte append + fsync = %.1f us, measured between the rounds\n",
              fsync_us);

  graph_queries();

  if (temporary) std::filesystem::remove_all(dir);
  return 0;
}
