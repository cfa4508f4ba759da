// The relational methods beside SQLite on the same workloads, in one run: this engine through the
// exported functions of libvekdb_ffi.so (arguments encoded and results decoded in the interface
// byte format, as an application does), SQLite through its C API with prepared statements. Both
// on disk (SQLite in WAL mode with synchronous=FULL, so that both sync every commit) and in memory.
//
// One table, items(id Int primary key, name Str, category Int with a secondary index, price
// Float, qty Int), 1,000 categories scattered over the ids:
//   (a) 10,000 single-row inserts, each its own transaction (a separate table of the same shape);
//   (b) 1,000,000 rows in one call (insert_many) / one transaction of 1,000,000 inserts;
//   (c) 200,000 reads of one row by a random primary key (get_row / a prepared point SELECT);
//   (d) 1,000 counts of the rows of one category (about 1,000 each), through the index;
//   (e) 10,000 range selects: category in [c, c + 50), ORDER BY category, LIMIT 10.
// Every timed loop includes the application's own work: encoding arguments, binding, decoding
// or stepping through the results. On disk, the latency of one small append and fsync is measured
// between the rounds of (a): the floor of a durable commit on this disk.
//
// Usage: sqlite_compare_bench [directory]   (default: a fresh folder under the system temp folder)
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "compare_util.h"
#include "vekdb.h"
#include "vekdb_client.h"
#include "vekdb_wire.h"

namespace {

using namespace vekdb::bench;

constexpr std::int64_t kSingleInserts = 10'000;
constexpr std::int64_t kBulkRows = 1'000'000;
constexpr std::int64_t kCategories = 1'000;
constexpr int kPointReads = 200'000;
constexpr int kCounts = 1'000;
constexpr int kRanges = 10'000;
constexpr std::int64_t kRangeWidth = 50;
constexpr std::uint64_t kRangeLimit = 10;

// The row with key `id`; both engines store exactly these values.
struct Item {
  std::int64_t id;
  std::string name;
  std::int64_t category;
  double price;
  std::int64_t qty;
};
Item item(std::int64_t id) {
  const std::uint64_t h = mix(static_cast<std::uint64_t>(id));
  return Item{id, "item-" + std::to_string(id), static_cast<std::int64_t>(h % kCategories),
              static_cast<double>(h % 100'000) / 100.0, static_cast<std::int64_t>((h >> 20) % 500)};
}

// The interface of one side of the comparison.
class Side {
 public:
  virtual ~Side() = default;
  virtual void insert_one(const char* table, const Item& it) = 0;
  virtual void insert_bulk(const char* table, std::int64_t first, std::int64_t n) = 0;
  virtual std::int64_t get(std::int64_t id) = 0;             // the row's qty, -1 when absent
  virtual std::uint64_t count_category(std::int64_t c) = 0;  // rows of that category
  virtual std::uint64_t range(std::int64_t c) = 0;           // rows returned
};

// ---- This engine, through its exported functions ----

class Vekdb final : public Side, private VekdbClient {
 public:
  // An empty path: in memory.
  explicit Vekdb(const std::string& path) : VekdbClient(path) {
    for (const char* table : {"single", "items"}) {
      VekWriter w{};
      vek_write_str(&w, table);
      vek_write_count(&w, 5);
      column(w, "id", VEK_COLUMN_INT, false);
      column(w, "name", VEK_COLUMN_STR, false);
      column(w, "category", VEK_COLUMN_INT, true);
      column(w, "price", VEK_COLUMN_FLOAT, true);
      column(w, "qty", VEK_COLUMN_INT, true);
      vek_write_str(&w, "id");
      vek_write_bool(&w, 0);
      vek_write_count(&w, 1);
      vek_write_str(&w, "category");
      pontix_vekdb_ffi_fn_method_vekdbengine_create_table(ref(), finish(w), &st_);
      check("create_table");
    }
  }

  void insert_one(const char* table, const Item& it) override {
    VekWriter w{};
    row(w, it);
    release(pontix_vekdb_ffi_fn_method_vekdbengine_insert(ref(), text(table), finish(w), &st_));
    check("insert");
  }
  void insert_bulk(const char* table, std::int64_t first, std::int64_t n) override {
    VekWriter w{};
    vek_write_count(&w, static_cast<std::size_t>(n));
    for (std::int64_t id = first; id < first + n; ++id) row(w, item(id));
    release(
        pontix_vekdb_ffi_fn_method_vekdbengine_insert_many(ref(), text(table), finish(w), &st_));
    check("insert_many");
  }
  std::int64_t get(std::int64_t id) override {
    VekWriter w{};
    vek_write_int_value(&w, id);
    DalmBuffer found =
        pontix_vekdb_ffi_fn_method_vekdbengine_get_row(ref(), text("items"), finish(w), &st_);
    check("get_row");
    VekReader r = vek_reader(found);
    std::int64_t qty = -1;
    if (vek_read_u8(&r) == 1) qty = row_qty(r);
    release(found);
    return qty;
  }
  std::uint64_t count_category(std::int64_t c) override {
    VekWriter w{};
    vek_write_count(&w, 1);
    node(w, VEK_OP_EQ, "category", c);
    query_tail(w, false, std::nullopt);
    const std::uint64_t n =
        pontix_vekdb_ffi_fn_method_vekdbengine_count(ref(), text("items"), finish(w), &st_);
    check("count");
    return n;
  }
  std::uint64_t range(std::int64_t c) override {
    VekWriter w{};
    vek_write_count(&w, 3);  // category >= c AND category < c + width
    node(w, VEK_OP_GE, "category", c);
    node(w, VEK_OP_LT, "category", c + kRangeWidth);
    vek_write_i32(&w, VEK_OP_AND);
    vek_write_none(&w);
    vek_write_count(&w, 0);
    vek_write_count(&w, 2);
    vek_write_u32(&w, 0);
    vek_write_u32(&w, 1);
    query_tail(w, true, kRangeLimit);
    DalmBuffer rows =
        pontix_vekdb_ffi_fn_method_vekdbengine_select(ref(), text("items"), finish(w), &st_);
    check("select");
    VekReader r = vek_reader(rows);
    const std::int32_t n = vek_read_count(&r);
    std::int64_t seen = 0;
    for (std::int32_t i = 0; i < n; ++i) seen += row_qty(r) >= 0;
    release(rows);
    return static_cast<std::uint64_t>(seen);
  }

 private:
  static void column(VekWriter& w, const char* name, std::int32_t kind, bool nullable) {
    vek_write_str(&w, name);
    vek_write_i32(&w, kind);
    vek_write_bool(&w, nullable);
    vek_write_bool(&w, 0);
    vek_write_none(&w);
  }
  static void row(VekWriter& w, const Item& it) {
    vek_write_count(&w, 5);
    vek_write_str(&w, "id");
    vek_write_int_value(&w, it.id);
    vek_write_str(&w, "name");
    vek_write_str_value(&w, it.name.c_str());
    vek_write_str(&w, "category");
    vek_write_int_value(&w, it.category);
    vek_write_str(&w, "price");
    vek_write_float_value(&w, it.price);
    vek_write_str(&w, "qty");
    vek_write_int_value(&w, it.qty);
  }
  static void node(VekWriter& w, std::int32_t op, const char* column, std::int64_t value) {
    vek_write_i32(&w, op);
    vek_write_some(&w);
    vek_write_str(&w, column);
    vek_write_count(&w, 1);
    vek_write_int_value(&w, value);
    vek_write_count(&w, 0);
  }
  // After the filter: ORDER BY category when asked, offset 0, the limit, every column.
  static void query_tail(VekWriter& w, bool order, std::optional<std::uint64_t> limit) {
    vek_write_count(&w, order ? 1 : 0);
    if (order) {
      vek_write_str(&w, "category");
      vek_write_bool(&w, 0);
    }
    vek_write_u64(&w, 0);
    if (limit) {
      vek_write_some(&w);
      vek_write_u64(&w, *limit);
    } else {
      vek_write_none(&w);
    }
    vek_write_none(&w);
  }
  // Reads one FfiRow, every value walked; returns its qty.
  static std::int64_t row_qty(VekReader& r) {
    vek_skip_value(&r);  // the key
    VekMapEntry entries[8];
    const std::int32_t n = vek_read_map(&r, entries, 8);
    VekReader qty;
    if (!vek_map_get(&r, entries, n, "qty", &qty) || vek_read_i32(&qty) != VEK_INT) return -1;
    return vek_read_i64(&qty);
  }
};

// ---- SQLite ----

class Sqlite final : public Side {
 public:
  // An empty path: in memory.
  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.empty() ? ":memory:" : path.c_str(), &db_) != SQLITE_OK)
      die("sqlite open");
    if (!path.empty()) {
      exec("PRAGMA journal_mode=WAL");
      exec("PRAGMA synchronous=FULL");
    }
    for (const char* table : {"single", "items"}) {
      exec(std::string("CREATE TABLE ") + table +
           "(id INTEGER PRIMARY KEY, name TEXT NOT NULL, category INTEGER, price REAL, "
           "qty INTEGER)");
      exec(std::string("CREATE INDEX ") + table + "_category ON " + table + "(category)");
    }
    insert_single_ = prepare("INSERT INTO single VALUES (?, ?, ?, ?, ?)");
    insert_items_ = prepare("INSERT INTO items VALUES (?, ?, ?, ?, ?)");
    get_ = prepare("SELECT id, name, category, price, qty FROM items WHERE id = ?");
    count_ = prepare("SELECT COUNT(*) FROM items WHERE category = ?");
    range_ = prepare(
        "SELECT id, name, category, price, qty FROM items WHERE category >= ? AND category < ? "
        "ORDER BY category LIMIT 10");
  }
  ~Sqlite() override {
    for (sqlite3_stmt* s : {insert_single_, insert_items_, get_, count_, range_}) {
      sqlite3_finalize(s);
    }
    sqlite3_close(db_);
  }

  void insert_one(const char* table, const Item& it) override {
    insert(std::string(table) == "single" ? insert_single_ : insert_items_, it);
  }
  void insert_bulk(const char* table, std::int64_t first, std::int64_t n) override {
    sqlite3_stmt* s = std::string(table) == "single" ? insert_single_ : insert_items_;
    exec("BEGIN");
    for (std::int64_t id = first; id < first + n; ++id) insert(s, item(id));
    exec("COMMIT");
  }
  std::int64_t get(std::int64_t id) override {
    sqlite3_bind_int64(get_, 1, id);
    std::int64_t qty = -1;
    if (sqlite3_step(get_) == SQLITE_ROW) qty = read_row(get_);
    sqlite3_reset(get_);
    return qty;
  }
  std::uint64_t count_category(std::int64_t c) override {
    sqlite3_bind_int64(count_, 1, c);
    std::uint64_t n = 0;
    if (sqlite3_step(count_) == SQLITE_ROW)
      n = static_cast<std::uint64_t>(sqlite3_column_int64(count_, 0));
    sqlite3_reset(count_);
    return n;
  }
  std::uint64_t range(std::int64_t c) override {
    sqlite3_bind_int64(range_, 1, c);
    sqlite3_bind_int64(range_, 2, c + kRangeWidth);
    std::uint64_t seen = 0;
    while (sqlite3_step(range_) == SQLITE_ROW) seen += read_row(range_) >= 0;
    sqlite3_reset(range_);
    return seen;
  }

 private:
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      die("sqlite: " + sql + ": " + (err ? err : "?"));
    }
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
    return s;
  }
  void insert(sqlite3_stmt* s, const Item& it) {
    sqlite3_bind_int64(s, 1, it.id);
    sqlite3_bind_text(s, 2, it.name.data(), static_cast<int>(it.name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 3, it.category);
    sqlite3_bind_double(s, 4, it.price);
    sqlite3_bind_int64(s, 5, it.qty);
    if (sqlite3_step(s) != SQLITE_DONE) die(std::string("sqlite insert: ") + sqlite3_errmsg(db_));
    sqlite3_reset(s);
  }
  // Every column taken, as the other side decodes every value; returns qty.
  static std::int64_t read_row(sqlite3_stmt* s) {
    volatile std::size_t touch = static_cast<std::size_t>(sqlite3_column_int64(s, 0)) +
                                 static_cast<std::size_t>(sqlite3_column_bytes(s, 1)) +
                                 static_cast<std::size_t>(sqlite3_column_int64(s, 2)) +
                                 static_cast<std::size_t>(sqlite3_column_double(s, 3));
    (void)touch;
    return sqlite3_column_int64(s, 4);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_single_ = nullptr;
  sqlite3_stmt* insert_items_ = nullptr;
  sqlite3_stmt* get_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* range_ = nullptr;
};

// ---- The runs ----

struct Figures {
  double single_us = 0;  // (a) per insert
  double bulk_s = 0;     // (b) the whole load
  double get_us = 0;     // (c) per read
  double count_us = 0;   // (d) per count
  double range_us = 0;   // (e) per select
};

// (a) on both sides in turns (and the bare disk between them when `dir` is given), so that the
// figures share whatever load the machine carries.
void run_single(Side& ours, Side& peer, const std::string& dir, Figures& fo, Figures& fp,
                double& fsync_us) {
  constexpr std::int64_t kRounds = 4;
  constexpr std::int64_t kPerRound = kSingleInserts / kRounds;
  Side* sides[] = {&ours, &peer};
  double* figures[] = {&fo.single_us, &fp.single_us};
  for (std::int64_t round = 0; round < kRounds; ++round) {
    if (!dir.empty()) fsync_us += fsync_latency_us(dir, static_cast<int>(kPerRound)) / kRounds;
    for (int s = 0; s < 2; ++s) {
      const auto start = Clock::now();
      for (std::int64_t id = round * kPerRound + 1; id <= (round + 1) * kPerRound; ++id) {
        sides[s]->insert_one("single", item(id));
      }
      *figures[s] += seconds_since(start) * 1e6 / kSingleInserts;
    }
  }
}

// (b) to (e) on one side.
void run_table(Side& side, Figures& f) {
  auto start = Clock::now();
  side.insert_bulk("items", 1, kBulkRows);
  f.bulk_s = seconds_since(start);

  std::mt19937_64 rnd(42);
  std::int64_t checksum = 0;
  start = Clock::now();
  for (int i = 0; i < kPointReads; ++i) {
    const std::int64_t id = static_cast<std::int64_t>(rnd() % kBulkRows) + 1;
    const std::int64_t qty = side.get(id);
    if (qty != item(id).qty) die("a point read found the wrong row");
    checksum += qty;
  }
  f.get_us = seconds_since(start) * 1e6 / kPointReads;

  std::uint64_t counted = 0;
  start = Clock::now();
  for (int i = 0; i < kCounts; ++i)
    counted += side.count_category(static_cast<std::int64_t>(rnd() % kCategories));
  f.count_us = seconds_since(start) * 1e6 / kCounts;
  if (counted < kBulkRows / 2) die("counts came up short");

  std::uint64_t ranged = 0;
  start = Clock::now();
  for (int i = 0; i < kRanges; ++i) {
    ranged += side.range(static_cast<std::int64_t>(rnd() % (kCategories - kRangeWidth)));
  }
  f.range_us = seconds_since(start) * 1e6 / kRanges;
  if (ranged != kRanges * kRangeLimit) die("a range select returned the wrong number of rows");
  (void)checksum;
}

void print_figures(const char* where, const Figures& o, const Figures& p) {
  std::printf("\n%s\n", where);
  // The ratio is vekdb's time over SQLite's: below 1, vekdb is faster.
  auto line = [](const char* what, double a, double b) {
    std::printf("  %-52s %11.2f %11.2f %8.2f\n", what, a, b, a / b);
  };
  line("(a) 10,000 single-row inserts, us per insert", o.single_us, p.single_us);
  line("(b) 1,000,000 rows in one call/transaction, s", o.bulk_s, p.bulk_s);
  line("(c) 200,000 point reads by key, us per read", o.get_us, p.get_us);
  line("(d) count, indexed equality (~1,000 rows), us", o.count_us, p.count_us);
  line("(e) range select ORDER BY LIMIT 10, us", o.range_us, p.range_us);
}

}  // namespace

int main(int argc, char** argv) {
  bool temporary = false;
  const std::string dir = vekdb::bench::data_folder(argc, argv, "vekdb-sqlite", temporary);
  std::printf("data in %s; SQLite %s\n", dir.c_str(), sqlite3_libversion());

  Figures disk_ours, disk_peer, mem_ours, mem_peer;
  double fsync_us = 0;
  {
    Vekdb ours(dir + "/vekdb.db");
    Sqlite peer(dir + "/sqlite.db");
    run_single(ours, peer, dir, disk_ours, disk_peer, fsync_us);
    run_table(ours, disk_ours);
    run_table(peer, disk_peer);
  }
  {
    Vekdb ours("");
    Sqlite peer("");
    double unused = 0;
    run_single(ours, peer, "", mem_ours, mem_peer, unused);
    run_table(ours, mem_ours);
    run_table(peer, mem_peer);
  }

  std::printf("\n  %-52s %11s %11s %8s\n", "workload", "vekdb", "SQLite", "ratio");
  print_figures("on disk (both sync every commit)", disk_ours, disk_peer);
  print_figures("in memory", mem_ours, mem_peer);
  std::printf("\ndisk: one 128-byte append + fsync = %.1f us, measured between the rounds of (a)\n",
              fsync_us);
  std::printf("(a) on disk, per insert / (append + fsync): vekdb %.2f, SQLite %.2f\n",
              disk_ours.single_us / fsync_us, disk_peer.single_us / fsync_us);

  if (temporary) std::filesystem::remove_all(dir);
  return 0;
}
