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
//   (e) 10,000 range selects: category in [c, c + 50), ORDER BY category, LIMIT 10;
//   (f) 20,000 selects of the whole rows of one category (about 20 each), through the index, in a
//       second table of the same shape, of 200,000 rows in 10,000 categories.
// (a) runs in five rounds and the others in three; the two sides take turns in every round, so
// that both share whatever load the machine carries, and the figures are the medians of the
// rounds (the ratio that of the rounds' ratios). Every round of (b) loads a fresh database; the
// last round's serves the reads.
// Every timed loop includes the application's own work: encoding arguments, binding, decoding
// or stepping through the results. On disk, the latency of one small append and fsync, the floor of
// a durable commit on this disk, is measured in turns with the commits of (a): every 20 commits of
// each side follow 20 of the probe, so that the probe sees the disk of the same moments, and the
// side that goes first after the probe changes from one turn to the next.
//
// Usage: sqlite_compare_bench [--disk | --memory] [directory]
//   (default: both places; the data in a fresh folder under the system temp folder)
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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
constexpr std::int64_t kTaggedRows = 200'000;
constexpr std::int64_t kTaggedCategories = 10'000;
constexpr int kEqualSelects = 20'000;

// The row with key `id`; both engines store exactly these values.
struct Item {
  std::int64_t id;
  std::string name;
  std::int64_t category;
  double price;
  std::int64_t qty;
};
Item item(std::int64_t id, std::int64_t categories = kCategories) {
  const std::uint64_t h = mix(static_cast<std::uint64_t>(id));
  return Item{id, "item-" + std::to_string(id),
              static_cast<std::int64_t>(h % static_cast<std::uint64_t>(categories)),
              static_cast<double>(h % 100'000) / 100.0, static_cast<std::int64_t>((h >> 20) % 500)};
}
// The categories of a table's rows: "tagged" has many more, so that one holds about 20 rows.
std::int64_t categories_of(std::string_view table) {
  return table == "tagged" ? kTaggedCategories : kCategories;
}
// The rows of "tagged" in category `c`.
std::uint64_t tagged_count(std::int64_t c) {
  static const std::vector<std::uint64_t> counts = [] {
    std::vector<std::uint64_t> n(kTaggedCategories);
    for (std::int64_t id = 1; id <= kTaggedRows; ++id) ++n[item(id, kTaggedCategories).category];
    return n;
  }();
  return counts[static_cast<std::size_t>(c)];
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
  virtual std::uint64_t equal(std::int64_t c) = 0;           // rows of "tagged" returned
};

// ---- This engine, through its exported functions ----

class Vekdb final : public Side, private VekdbClient {
 public:
  // An empty path: in memory.
  explicit Vekdb(const std::string& path) : VekdbClient(path) {
    for (const char* table : {"single", "items", "tagged"}) {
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
    const std::int64_t categories = categories_of(table);
    for (std::int64_t id = first; id < first + n; ++id) row(w, item(id, categories));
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
    return select_rows("items", w);
  }
  std::uint64_t equal(std::int64_t c) override {
    VekWriter w{};
    vek_write_count(&w, 1);
    node(w, VEK_OP_EQ, "category", c);
    query_tail(w, false, std::nullopt);
    return select_rows("tagged", w);
  }

 private:
  // Runs a select of the query in `w` and decodes every row it returns; answers their number.
  std::uint64_t select_rows(const char* table, VekWriter& w) {
    DalmBuffer rows =
        pontix_vekdb_ffi_fn_method_vekdbengine_select(ref(), text(table), finish(w), &st_);
    check("select");
    VekReader r = vek_reader(rows);
    const std::int32_t n = vek_read_count(&r);
    std::int64_t seen = 0;
    for (std::int32_t i = 0; i < n; ++i) seen += row_qty(r) >= 0;
    release(rows);
    return static_cast<std::uint64_t>(seen);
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
    exec(kSqliteCachePragma);
    if (!path.empty()) {
      exec("PRAGMA journal_mode=WAL");
      exec("PRAGMA synchronous=FULL");
    }
    for (const char* table : {"single", "items", "tagged"}) {
      exec(std::string("CREATE TABLE ") + table +
           "(id INTEGER PRIMARY KEY, name TEXT NOT NULL, category INTEGER, price REAL, "
           "qty INTEGER)");
      exec(std::string("CREATE INDEX ") + table + "_category ON " + table + "(category)");
    }
    insert_single_ = prepare("INSERT INTO single VALUES (?, ?, ?, ?, ?)");
    insert_items_ = prepare("INSERT INTO items VALUES (?, ?, ?, ?, ?)");
    insert_tagged_ = prepare("INSERT INTO tagged VALUES (?, ?, ?, ?, ?)");
    get_ = prepare("SELECT id, name, category, price, qty FROM items WHERE id = ?");
    count_ = prepare("SELECT COUNT(*) FROM items WHERE category = ?");
    range_ = prepare(
        "SELECT id, name, category, price, qty FROM items WHERE category >= ? AND category < ? "
        "ORDER BY category LIMIT 10");
    equal_ = prepare("SELECT id, name, category, price, qty FROM tagged WHERE category = ?");
  }
  ~Sqlite() override {
    for (sqlite3_stmt* s :
         {insert_single_, insert_items_, insert_tagged_, get_, count_, range_, equal_}) {
      sqlite3_finalize(s);
    }
    sqlite3_close(db_);
  }

  void insert_one(const char* table, const Item& it) override { insert(statement(table), it); }
  void insert_bulk(const char* table, std::int64_t first, std::int64_t n) override {
    sqlite3_stmt* s = statement(table);
    const std::int64_t categories = categories_of(table);
    exec("BEGIN");
    for (std::int64_t id = first; id < first + n; ++id) insert(s, item(id, categories));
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
  std::uint64_t equal(std::int64_t c) override {
    sqlite3_bind_int64(equal_, 1, c);
    std::uint64_t seen = 0;
    while (sqlite3_step(equal_) == SQLITE_ROW) seen += read_row(equal_) >= 0;
    sqlite3_reset(equal_);
    return seen;
  }

 private:
  sqlite3_stmt* statement(std::string_view table) {
    return table == "single" ? insert_single_ : table == "items" ? insert_items_ : insert_tagged_;
  }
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
  sqlite3_stmt* insert_tagged_ = nullptr;
  sqlite3_stmt* equal_ = nullptr;
};

// ---- The runs ----

// The figures of one workload: one entry per round for each side, and the median of the ratios
// of the rounds (each round times the two sides back to back, so both share the machine's load).
struct Series {
  std::vector<double> ours, peer;
  void add(double o, double p) {
    ours.push_back(o);
    peer.push_back(p);
  }
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  double ratio() const {
    std::vector<double> r;
    for (std::size_t i = 0; i < ours.size(); ++i) r.push_back(ours[i] / peer[i]);
    return median(r);
  }
  double ratio_min() const {
    double m = 1e300;
    for (std::size_t i = 0; i < ours.size(); ++i) m = std::min(m, ours[i] / peer[i]);
    return m;
  }
  double ratio_max() const {
    double m = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) m = std::max(m, ours[i] / peer[i]);
    return m;
  }
};

struct Figures {
  Series single_us;                  // (a) per insert
  Series bulk_s;                     // (b) the whole load
  Series get_us;                     // (c) per read
  Series count_us;                   // (d) per count
  Series range_us;                   // (e) per select
  Series equal_us;                   // (f) per select
  std::vector<double> fsync_us;      // per round of (a), on disk
  std::vector<double> single_fsync;  // (a) per insert / (append + fsync), per round
  double peak_mib[2] = {0, 0};   // resident size reached during the last load, over the baseline
  double after_mib[2] = {0, 0};  // resident size right after it, over the baseline
};

constexpr int kRounds = 3;

// The process's resident size and its peak since the last reset, in MiB.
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

// (a) on both sides in turns, so that the figures share whatever load the machine carries. On
// disk the turns are short, and the bare disk takes one before each pair: the latency of a sync
// drifts over seconds, and a probe taken once per round would set the round's ratio by the
// moment it ran rather than by the commits.
void run_single(Side& ours, Side& peer, const std::string& dir, Figures& f) {
  constexpr std::int64_t kSingleRounds = 5;
  constexpr std::int64_t kPerRound = kSingleInserts / kSingleRounds;
  constexpr std::int64_t kDiskTurn = 20;
  static_assert(kPerRound % kDiskTurn == 0);
  const std::int64_t turn = dir.empty() ? kPerRound : kDiskTurn;
  Side* sides[] = {&ours, &peer};
  for (std::int64_t round = 0; round < kSingleRounds; ++round) {
    std::optional<FsyncProbe> probe;
    if (!dir.empty()) probe.emplace(dir);
    double probe_s = 0;
    double s[2] = {0, 0};
    for (std::int64_t first = round * kPerRound + 1; first <= (round + 1) * kPerRound;
         first += turn) {
      if (probe) probe_s += probe->run(static_cast<int>(turn));
      // The place right after the probe's syncs measured a few percent quicker than the one
      // after it, so on disk the sides take it in turns.
      const int lead = probe ? static_cast<int>((first / turn) & 1) : 0;
      for (int place = 0; place < 2; ++place) {
        const int side = place ^ lead;
        const auto start = Clock::now();
        for (std::int64_t id = first; id < first + turn; ++id) {
          sides[side]->insert_one("single", item(id));
        }
        s[side] += seconds_since(start);
      }
    }
    const double us[2] = {s[0] * 1e6 / kPerRound, s[1] * 1e6 / kPerRound};
    f.single_us.add(us[0], us[1]);
    if (probe) {
      const double fsync_us = probe_s * 1e6 / kPerRound;
      f.fsync_us.push_back(fsync_us);
      f.single_fsync.push_back(us[0] / fsync_us);
    }
  }
}

// Makes one side: a fresh database at `path` (removed first), or in memory for an empty path.
using Maker = std::unique_ptr<Side> (*)(const std::string& path);

// (b): each round loads a fresh database of each side, in turns; the last round's pair is kept
// for the reads. Resident sizes are those of the last round, over the size before its load.
void run_bulk(Maker make_ours, Maker make_peer, const std::string& dir, Figures& f,
              std::unique_ptr<Side>& ours, std::unique_ptr<Side>& peer) {
  const Maker makers[] = {make_ours, make_peer};
  const char* files[] = {"/vekdb.db", "/sqlite.db"};
  std::unique_ptr<Side>* kept[] = {&ours, &peer};
  for (int round = 0; round < kRounds; ++round) {
    double s[2];
    for (int side = 0; side < 2; ++side) {
      kept[side]->reset();
      std::string path;
      if (!dir.empty()) {
        path = dir + "/bulk" + files[side];
        std::filesystem::remove_all(dir + "/bulk");
        std::filesystem::create_directories(dir + "/bulk");
      }
      reset_peak();
      const double base = status_mib("VmRSS:");
      auto made = makers[side](path);
      const auto start = Clock::now();
      made->insert_bulk("items", 1, kBulkRows);
      s[side] = seconds_since(start);
      f.peak_mib[side] = status_mib("VmHWM:") - base;
      f.after_mib[side] = status_mib("VmRSS:") - base;
      *kept[side] = std::move(made);
    }
    f.bulk_s.add(s[0], s[1]);
  }
}

// One timed workload, on both sides in turns, `kRounds` times; `run` returns the time per call.
template <class Run>
void alternate(Side& ours, Side& peer, Series& series, Run run) {
  for (int round = 0; round < kRounds; ++round) {
    const double o = run(ours, round);
    const double p = run(peer, round);
    series.add(o, p);
  }
}

// (c) to (f) on both sides, in turns.
void run_reads(Side& ours, Side& peer, Figures& f) {
  alternate(ours, peer, f.get_us, [](Side& side, int round) {
    std::mt19937_64 rnd(42 + round);
    const auto start = Clock::now();
    for (int i = 0; i < kPointReads; ++i) {
      const std::int64_t id = static_cast<std::int64_t>(rnd() % kBulkRows) + 1;
      if (side.get(id) != item(id).qty) die("a point read found the wrong row");
    }
    return seconds_since(start) * 1e6 / kPointReads;
  });
  alternate(ours, peer, f.count_us, [](Side& side, int round) {
    std::mt19937_64 rnd(43 + round);
    std::uint64_t counted = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kCounts; ++i)
      counted += side.count_category(static_cast<std::int64_t>(rnd() % kCategories));
    const double us = seconds_since(start) * 1e6 / kCounts;
    if (counted < kBulkRows / 2) die("counts came up short");
    return us;
  });
  alternate(ours, peer, f.range_us, [](Side& side, int round) {
    std::mt19937_64 rnd(44 + round);
    std::uint64_t ranged = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kRanges; ++i) {
      ranged += side.range(static_cast<std::int64_t>(rnd() % (kCategories - kRangeWidth)));
    }
    const double us = seconds_since(start) * 1e6 / kRanges;
    if (ranged != kRanges * kRangeLimit) die("a range select returned the wrong number of rows");
    return us;
  });
  alternate(ours, peer, f.equal_us, [](Side& side, int round) {
    std::mt19937_64 rnd(45 + round);
    std::uint64_t found = 0, expected = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kEqualSelects; ++i) {
      const auto c = static_cast<std::int64_t>(rnd() % kTaggedCategories);
      found += side.equal(c);
      expected += tagged_count(c);
    }
    const double us = seconds_since(start) * 1e6 / kEqualSelects;
    if (found != expected) die("an equality select returned the wrong number of rows");
    return us;
  });
}

void print_figures(const char* where, const Figures& f) {
  std::printf("\n%s\n", where);
  // The ratio is vekdb's time over SQLite's: below 1, vekdb is faster. Medians of the rounds.
  auto line = [](const char* what, const Series& s) {
    std::printf("  %-52s %9.2f %9.2f %7.2f  (%.2f-%.2f)\n", what, Series::median(s.ours),
                Series::median(s.peer), s.ratio(), s.ratio_min(), s.ratio_max());
  };
  line("(a) single-row inserts, us per insert", f.single_us);
  line("(b) 1,000,000 rows in one call/transaction, s", f.bulk_s);
  line("(c) point reads by key, us per read", f.get_us);
  line("(d) count, indexed equality (~1,000 rows), us", f.count_us);
  line("(e) range select ORDER BY LIMIT 10, us", f.range_us);
  line("(f) select, indexed equality (~20 rows), us", f.equal_us);
  std::printf(
      "  (b) resident size over the baseline, MiB: vekdb peak %.0f, after %.0f; "
      "SQLite peak %.0f, after %.0f\n",
      f.peak_mib[0], f.after_mib[0], f.peak_mib[1], f.after_mib[1]);
}

std::unique_ptr<Side> make_vekdb(const std::string& path) {
  return std::make_unique<Vekdb>(path);
}
std::unique_ptr<Side> make_sqlite(const std::string& path) {
  return std::make_unique<Sqlite>(path);
}

void run_place(const std::string& dir, Figures& f) {
  {
    Vekdb ours(dir.empty() ? "" : dir + "/single-vekdb.db");
    Sqlite peer(dir.empty() ? "" : dir + "/single-sqlite.db");
    run_single(ours, peer, dir, f);
  }
  std::unique_ptr<Side> ours, peer;
  run_bulk(make_vekdb, make_sqlite, dir, f, ours, peer);
  ours->insert_bulk("tagged", 1, kTaggedRows);
  peer->insert_bulk("tagged", 1, kTaggedRows);
  run_reads(*ours, *peer, f);
}

}  // namespace

int main(int argc, char** argv) {
  // --disk or --memory runs only that place.
  bool on_disk = true, in_memory = true;
  if (argc > 1 && std::strcmp(argv[1], "--disk") == 0) {
    in_memory = false;
  } else if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) {
    on_disk = false;
  }
  if (!on_disk || !in_memory) {
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  bool temporary = false;
  const std::string dir = vekdb::bench::data_folder(argc, argv, "vekdb-sqlite", temporary);
  std::printf("data in %s; SQLite %s; %d rounds alternating, medians\n", dir.c_str(),
              sqlite3_libversion(), kRounds);

  Figures disk, mem;
  if (on_disk) run_place(dir, disk);
  if (in_memory) run_place("", mem);

  std::printf("\n  %-52s %9s %9s %7s  %s\n", "workload", "vekdb", "SQLite", "ratio",
              "(ratio range)");
  if (on_disk) print_figures("on disk (both sync every commit)", disk);
  if (in_memory) print_figures("in memory", mem);
  if (temporary) std::filesystem::remove_all(dir);
  if (!on_disk) return 0;
  std::vector<double> peer_fsync;
  for (std::size_t i = 0; i < disk.fsync_us.size(); ++i)
    peer_fsync.push_back(disk.single_us.peer[i] / disk.fsync_us[i]);
  std::printf(
      "\ndisk: one 128-byte append + fsync = %.1f us (median), measured in turns with the "
      "commits of (a)\n",
      Series::median(disk.fsync_us));
  std::printf(
      "(a) on disk, per insert / (append + fsync), median of rounds: vekdb %.2f, SQLite "
      "%.2f\n",
      Series::median(disk.single_fsync), Series::median(peer_fsync));
  return 0;
}
