// What a growing on-disk database costs, measured as an application sees it: one table
// items(id Int primary key, name Str, category Int with a secondary index, price Float, payload
// Bytes of 100 random bytes), loaded with insert_many in batches of 10,000 rows, default options,
// through the exported functions; SQLite (WAL mode, synchronous=FULL, one transaction per batch)
// loads the same rows beside it.
//
// Printed per million rows (or once, for a smaller run), for both engines: load rows per second
// over that million, the slowest batch, point reads by a random id (p50/p99 of 2,000), indexed
// selects (category in [c, c + 50) ORDER BY category LIMIT 10; p50/p99 of 500) and this
// process's resident memory; for this engine also the batches that ran a compaction (the file
// shrank): how many, the longest, and the fresh file's bytes over that batch's time.
//
// Then, on the loaded file: a fresh open (resident memory it adds), 10,000 random point reads
// (resident memory after them), an explicit compact (time, MB/s = the fresh file's bytes over
// the time compact takes, peak resident memory while it runs) and stats (time, peak memory).
//
// Last, the read stalls: a fresh database is loaded again (stall rows, default the same as rows)
// while a reader thread reads random rows already loaded, back to back. Reported: p50, p99,
// p99.9 and max of every read, of the reads outside batches that compacted, and where the reads
// over 5 ms spent their time, from the reader thread's own scheduler figures: asleep (on a lock,
// the disk) or waiting for a core while runnable (this machine is shared, and a writer's threads
// take turns with the reader on a process pinned to few cores). The longest sleep is the figure
// that says whether a read waited behind the writer.
//
// Usage: growth_bench [rows] [--stall-rows N] [--no-sqlite] [--keep] [--dir D]
//   rows: a multiple of 10,000 (default 1,000,000). The data goes to D (default: a fresh folder
//   under the system temp folder), removed at the end unless --keep.
// Or: growth_bench --compact FILE   times one compact of an existing database.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compare_util.h"
#include "vekdb.h"
#include "vekdb_client.h"
#include "vekdb_wire.h"

namespace {

using namespace vekdb::bench;

constexpr std::int64_t kBatch = 10'000;
constexpr std::int64_t kMillion = 1'000'000;
constexpr std::int64_t kCategories = 10'000;
constexpr std::int64_t kRangeWidth = 50;
constexpr std::uint64_t kRangeLimit = 10;
constexpr int kPayload = 100;
constexpr int kCheckpointReads = 2'000;
constexpr int kCheckpointSelects = 500;
constexpr int kMemoryReads = 10'000;
constexpr double kStallMs = 5.0;

struct Item {
  std::int64_t id;
  std::string name;
  std::int64_t category;
  double price;
  char payload[kPayload];
};
void fill(Item& it, std::int64_t id) {
  const std::uint64_t h = mix(static_cast<std::uint64_t>(id));
  it.id = id;
  it.name = "item-" + std::to_string(id);
  it.category = static_cast<std::int64_t>(h % kCategories);
  it.price = static_cast<double>(h % 100'000) / 100.0;
  for (int i = 0; i < kPayload; i += 8) {
    const std::uint64_t word = mix(h + static_cast<std::uint64_t>(i));
    std::memcpy(it.payload + i, &word, std::min(8, kPayload - i));
  }
}

// ---- process memory ----

double status_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::strtod(line.c_str() + n + 1, nullptr) / 1024.0;  // kB
    }
  }
  return 0;
}
double rss_mb() {
  return status_mb("VmRSS");
}
double peak_mb() {
  return status_mb("VmHWM");
}
// Starts the peak over from the current resident size.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
// Gives freed memory back, so that a resident figure counts what is held.
void trim() {
  malloc_trim(0);
}

double max_of(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// ---- the two engines ----

class Engine {
 public:
  virtual ~Engine() = default;
  virtual void load(std::int64_t first, std::int64_t n) = 0;
  virtual bool get(std::int64_t id) = 0;  // thread-safe: the row was found and is the right one
  virtual std::uint64_t select(std::int64_t c) = 0;  // rows returned
};

class Vekdb final : public Engine {
 public:
  explicit Vekdb(const std::string& path, bool create) {
    DalmCallStatus st{};
    db_ = pontix_vekdb_ffi_fn_constructor_vekdbengine_open(vek_text(path.c_str(), &st), &st);
    check_call(st, "open");
    if (!create) return;
    VekWriter w{};
    vek_write_str(&w, "items");
    vek_write_count(&w, 5);
    column(w, "id", VEK_COLUMN_INT, false);
    column(w, "name", VEK_COLUMN_STR, false);
    column(w, "category", VEK_COLUMN_INT, true);
    column(w, "price", VEK_COLUMN_FLOAT, true);
    column(w, "payload", VEK_COLUMN_BYTES, true);
    vek_write_str(&w, "id");
    vek_write_bool(&w, 0);
    vek_write_count(&w, 1);
    vek_write_str(&w, "category");
    pontix_vekdb_ffi_fn_method_vekdbengine_create_table(ref(st), vek_writer_finish(&w, &st), &st);
    check_call(st, "create_table");
  }
  ~Vekdb() override {
    DalmCallStatus st{};
    pontix_vekdb_ffi_fn_method_vekdbengine_close(ref(st), &st);
    check_call(st, "close");
    pontix_vekdb_ffi_fn_free_vekdbengine(db_, &st);
  }

  void load(std::int64_t first, std::int64_t n) override {
    DalmCallStatus st{};
    VekWriter w{};
    vek_write_count(&w, static_cast<std::size_t>(n));
    Item it;
    for (std::int64_t id = first; id < first + n; ++id) {
      fill(it, id);
      row(w, it);
    }
    release(pontix_vekdb_ffi_fn_method_vekdbengine_insert_many(ref(st), vek_text("items", &st),
                                                               vek_writer_finish(&w, &st), &st));
    check_call(st, "insert_many");
  }
  bool get(std::int64_t id) override {
    DalmCallStatus st{};
    VekWriter w{};
    vek_write_int_value(&w, id);
    DalmBuffer found = pontix_vekdb_ffi_fn_method_vekdbengine_get_row(
        ref(st), vek_text("items", &st), vek_writer_finish(&w, &st), &st);
    check_call(st, "get_row");
    VekReader r = vek_reader(found);
    bool ok = false;
    if (vek_read_u8(&r) == 1 && vek_read_i32(&r) == VEK_INT && vek_read_i64(&r) == id) {
      VekMapEntry entries[8];  // the other columns
      const std::int32_t n = vek_read_map(&r, entries, 8);
      VekReader v;
      ok = vek_map_get(&r, entries, n, "payload", &v) && vek_read_i32(&v) == VEK_BYTES &&
           vek_read_count(&v) == kPayload;
    }
    release(found);
    return ok;
  }
  std::uint64_t select(std::int64_t c) override {
    DalmCallStatus st{};
    VekWriter w{};
    vek_write_count(&w, 3);  // category >= c AND category < c + width
    node(w, VEK_OP_GE, c);
    node(w, VEK_OP_LT, c + kRangeWidth);
    vek_write_i32(&w, VEK_OP_AND);
    vek_write_none(&w);
    vek_write_count(&w, 0);
    vek_write_count(&w, 2);
    vek_write_u32(&w, 0);
    vek_write_u32(&w, 1);
    vek_write_count(&w, 1);  // ORDER BY category, offset 0, the limit, every column
    vek_write_str(&w, "category");
    vek_write_bool(&w, 0);
    vek_write_u64(&w, 0);
    vek_write_some(&w);
    vek_write_u64(&w, kRangeLimit);
    vek_write_none(&w);
    DalmBuffer rows = pontix_vekdb_ffi_fn_method_vekdbengine_select(
        ref(st), vek_text("items", &st), vek_writer_finish(&w, &st), &st);
    check_call(st, "select");
    VekReader r = vek_reader(rows);
    const std::int32_t n = vek_read_count(&r);
    VekMapEntry entries[8];
    for (std::int32_t i = 0; i < n; ++i) {
      vek_skip_value(&r);                  // the key
      (void)vek_read_map(&r, entries, 8);  // the other columns
    }
    release(rows);
    return r.failed ? 0 : static_cast<std::uint64_t>(n);
  }
  void compact() {
    DalmCallStatus st{};
    pontix_vekdb_ffi_fn_method_vekdbengine_compact(ref(st), &st);
    check_call(st, "compact");
  }
  void stats() {
    DalmCallStatus st{};
    release(pontix_vekdb_ffi_fn_method_vekdbengine_stats(ref(st), &st));
    check_call(st, "stats");
  }

 private:
  VekDbEngineHandle ref(DalmCallStatus& st) {
    return pontix_vekdb_ffi_fn_clone_vekdbengine(db_, &st);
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
    vek_write_str(&w, "payload");
    vek_write_i32(&w, VEK_BYTES);
    vek_write_count(&w, kPayload);
    vek_write_bytes(&w, it.payload, kPayload);
  }
  static void node(VekWriter& w, std::int32_t op, std::int64_t value) {
    vek_write_i32(&w, op);
    vek_write_some(&w);
    vek_write_str(&w, "category");
    vek_write_count(&w, 1);
    vek_write_int_value(&w, value);
    vek_write_count(&w, 0);
  }

  VekDbEngineHandle db_ = nullptr;
};

class Sqlite final : public Engine {
 public:
  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) die("sqlite open");
    exec(kSqliteCachePragma);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec(
        "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL, category INTEGER, price "
        "REAL, payload BLOB)");
    exec("CREATE INDEX items_category ON items(category)");
    insert_ = prepare("INSERT INTO items VALUES (?, ?, ?, ?, ?)");
    get_ = prepare("SELECT id, name, category, price, payload FROM items WHERE id = ?");
    select_ = prepare(
        "SELECT id, name, category, price, payload FROM items WHERE category >= ? AND category < ? "
        "ORDER BY category LIMIT 10");
  }
  ~Sqlite() override {
    for (sqlite3_stmt* s : {insert_, get_, select_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void load(std::int64_t first, std::int64_t n) override {
    exec("BEGIN");
    Item it;
    for (std::int64_t id = first; id < first + n; ++id) {
      fill(it, id);
      sqlite3_bind_int64(insert_, 1, it.id);
      sqlite3_bind_text(insert_, 2, it.name.data(), static_cast<int>(it.name.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert_, 3, it.category);
      sqlite3_bind_double(insert_, 4, it.price);
      sqlite3_bind_blob(insert_, 5, it.payload, kPayload, SQLITE_TRANSIENT);
      if (sqlite3_step(insert_) != SQLITE_DONE) die(sqlite3_errmsg(db_));
      sqlite3_reset(insert_);
    }
    exec("COMMIT");
  }
  bool get(std::int64_t id) override {
    sqlite3_bind_int64(get_, 1, id);
    bool ok = sqlite3_step(get_) == SQLITE_ROW && sqlite3_column_int64(get_, 0) == id &&
              sqlite3_column_bytes(get_, 4) == kPayload;
    sqlite3_reset(get_);
    return ok;
  }
  std::uint64_t select(std::int64_t c) override {
    sqlite3_bind_int64(select_, 1, c);
    sqlite3_bind_int64(select_, 2, c + kRangeWidth);
    std::uint64_t n = 0;
    while (sqlite3_step(select_) == SQLITE_ROW) n += sqlite3_column_bytes(select_, 4) == kPayload;
    sqlite3_reset(select_);
    return n;
  }

 private:
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      die(std::string("sqlite: ") + sql + ": " + (err ? err : "?"));
    }
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
    return s;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* get_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

// ---- the growth profile ----

struct Checkpoint {
  std::int64_t rows = 0;
  double rows_per_s = 0;
  double slowest_batch_s = 0;
  double get_p50_us = 0, get_p99_us = 0;
  double select_p50_us = 0, select_p99_us = 0;
  double rss_mb = 0;
  int compactions = 0;
  double compaction_s = 0;     // the longest batch that compacted
  double compaction_mbps = 0;  // the fresh file's bytes over that batch's time
};

std::uint64_t file_bytes(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

void measure_reads(Engine& e, std::int64_t rows, std::mt19937_64& rnd, Checkpoint& c) {
  std::vector<double> gets, selects;
  for (int i = 0; i < kCheckpointReads; ++i) {
    const std::int64_t id = static_cast<std::int64_t>(rnd() % static_cast<std::uint64_t>(rows)) + 1;
    const auto start = Clock::now();
    if (!e.get(id)) die("a point read found the wrong row");
    gets.push_back(seconds_since(start) * 1e6);
  }
  for (int i = 0; i < kCheckpointSelects; ++i) {
    const auto c0 = static_cast<std::int64_t>(rnd() % (kCategories - kRangeWidth));
    const auto start = Clock::now();
    if (e.select(c0) != kRangeLimit) die("an indexed select returned the wrong number of rows");
    selects.push_back(seconds_since(start) * 1e6);
  }
  c.get_p50_us = percentile(gets, 0.5);
  c.get_p99_us = percentile(gets, 0.99);
  c.select_p50_us = percentile(selects, 0.5);
  c.select_p99_us = percentile(selects, 0.99);
}

// Loads `rows` rows; `file` (when not empty) is watched for compactions. One checkpoint per
// million rows and at the end.
std::vector<Checkpoint> grow(Engine& e, std::int64_t rows, const std::string& file) {
  std::vector<Checkpoint> out;
  std::mt19937_64 rnd(42);
  Checkpoint c;
  auto since = Clock::now();
  std::int64_t since_rows = 0;
  std::uint64_t bytes = file.empty() ? 0 : file_bytes(file);
  for (std::int64_t done = 0; done < rows;) {
    const auto start = Clock::now();
    e.load(done + 1, kBatch);
    const double s = seconds_since(start);
    done += kBatch;
    c.slowest_batch_s = std::max(c.slowest_batch_s, s);
    if (!file.empty()) {
      const std::uint64_t now = file_bytes(file);
      if (now < bytes) {  // a fresh file replaced the database: this batch compacted
        ++c.compactions;
        if (s > c.compaction_s) {
          c.compaction_s = s;
          c.compaction_mbps = static_cast<double>(now) / 1e6 / s;
        }
      }
      bytes = now;
    }
    if (done % kMillion == 0 || done == rows) {
      c.rows = done;
      c.rows_per_s = static_cast<double>(done - since_rows) / seconds_since(since);
      measure_reads(e, done, rnd, c);
      c.rss_mb = rss_mb();
      out.push_back(c);
      std::printf("  .. %lld rows loaded\n", static_cast<long long>(done));
      std::fflush(stdout);
      c = Checkpoint();
      since = Clock::now();
      since_rows = done;
    }
  }
  return out;
}

void print_growth(const std::vector<Checkpoint>& ours, const std::vector<Checkpoint>& peer) {
  std::printf("\n%8s | %9s %9s | %8s %8s | %13s %13s | %15s %15s | %8s | %s\n", "rows", "load/s",
              "SQLite", "slowest", "SQLite", "get p50/p99", "SQLite", "select p50/p99", "SQLite",
              "RSS MB", "compactions: n, longest s, MB/s");
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const Checkpoint& o = ours[i];
    const Checkpoint p = i < peer.size() ? peer[i] : Checkpoint();
    std::printf(
        "%7.1fM | %8.1fk %8.1fk | %7.2fs %7.2fs | %6.1f/%-6.1f %6.1f/%-6.1f | %7.1f/%-7.1f "
        "%7.1f/%-7.1f | %8.1f | %d",
        static_cast<double>(o.rows) / 1e6, o.rows_per_s / 1e3, p.rows_per_s / 1e3,
        o.slowest_batch_s, p.slowest_batch_s, o.get_p50_us, o.get_p99_us, p.get_p50_us,
        p.get_p99_us, o.select_p50_us, o.select_p99_us, p.select_p50_us, p.select_p99_us, o.rss_mb,
        o.compactions);
    if (o.compactions > 0) std::printf(", %.2f s, %.0f MB/s", o.compaction_s, o.compaction_mbps);
    std::printf("\n");
  }
}

// ---- the loaded file: open, reads, compact, stats ----

void measure_file(const std::string& path, std::int64_t rows) {
  trim();
  const double before = rss_mb();
  auto start = Clock::now();
  Vekdb db(path, false);
  const double open_s = seconds_since(start);
  trim();
  const double opened = rss_mb();
  std::mt19937_64 rnd(7);
  start = Clock::now();
  for (int i = 0; i < kMemoryReads; ++i) {
    const std::int64_t id = static_cast<std::int64_t>(rnd() % static_cast<std::uint64_t>(rows)) + 1;
    if (!db.get(id)) die("a point read found the wrong row");
  }
  const double reads_s = seconds_since(start);
  const double after_reads = rss_mb();

  const std::uint64_t before_bytes = file_bytes(path);
  reset_peak();
  start = Clock::now();
  db.compact();
  const double compact_s = seconds_since(start);
  const double compact_peak = peak_mb();
  const std::uint64_t fresh_bytes = file_bytes(path);

  reset_peak();
  start = Clock::now();
  db.stats();
  const double stats_s = seconds_since(start);
  const double stats_peak = peak_mb();

  std::printf("\nthe loaded file (%.0f MB):\n", static_cast<double>(before_bytes) / 1e6);
  std::printf("  open: %.3f s, resident memory %+.1f MB (%.1f MB in all)\n", open_s,
              opened - before, opened);
  std::printf("  %d random point reads: %.1f us each; resident memory after them %.1f MB\n",
              kMemoryReads, reads_s * 1e6 / kMemoryReads, after_reads);
  std::printf("  compact: %.2f s, %.0f MB/s (fresh file %.0f MB); peak resident memory %.1f MB\n",
              compact_s, static_cast<double>(fresh_bytes) / 1e6 / compact_s,
              static_cast<double>(fresh_bytes) / 1e6, compact_peak);
  std::printf("  stats (counts rows by scanning): %.2f s; peak resident memory %.1f MB\n", stats_s,
              stats_peak);
}

// ---- read stalls beside a loading writer ----

struct Read {
  double at_s;  // since the load began
  double us;
  double slept_us;   // asleep: on a lock or the disk
  double queued_us;  // runnable, waiting for a core
};

struct Batch {
  double start_s, end_s;
  bool compacted;
};

// The calling thread's time on a core and time runnable while waiting for one, as the kernel
// counts them (/proc/thread-self/schedstat); zero where it does not.
struct SchedTimes {
  double run_ns = 0;
  double queued_ns = 0;
};
class ThreadSchedTimes {
 public:
  ThreadSchedTimes() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY)) {}
  ~ThreadSchedTimes() {
    if (fd_ >= 0) ::close(fd_);
  }
  ThreadSchedTimes(const ThreadSchedTimes&) = delete;
  ThreadSchedTimes& operator=(const ThreadSchedTimes&) = delete;
  SchedTimes now() const {
    char buf[128];
    const ssize_t n = fd_ < 0 ? -1 : ::pread(fd_, buf, sizeof buf - 1, 0);
    if (n <= 0) return {};
    buf[n] = '\0';
    unsigned long long run = 0, queued = 0;
    if (std::sscanf(buf, "%llu %llu", &run, &queued) != 2) return {};
    return {static_cast<double>(run), static_cast<double>(queued)};
  }

 private:
  int fd_;
};

void report_reads(const char* what, const std::vector<Read>& reads) {
  std::vector<double> us;
  int over = 0, over_slept = 0, over_queued = 0;
  double max_slept_us = 0;
  for (const Read& r : reads) {
    us.push_back(r.us);
    if (r.us > kStallMs * 1e3) {
      ++over;
      if (r.slept_us > kStallMs * 1e3) ++over_slept;
      if (r.queued_us > kStallMs * 1e3) ++over_queued;
    }
    max_slept_us = std::max(max_slept_us, r.slept_us);
  }
  std::printf(
      "  %-30s %8zu reads: p50 %6.1f us, p99 %7.1f us, p99.9 %8.1f us, max %8.2f ms; "
      "over %.0f ms: %d (asleep over it: %d, waiting for a core over it: %d); longest "
      "sleep %.2f ms\n",
      what, reads.size(), percentile(us, 0.5), percentile(us, 0.99), percentile(us, 0.999),
      max_of(us) / 1e3, kStallMs, over, over_slept, over_queued, max_slept_us / 1e3);
}

void measure_stalls(const std::string& path, std::int64_t rows) {
  Vekdb db(path, true);
  db.load(1, kBatch);  // something to read from the start
  std::atomic<std::int64_t> loaded{kBatch};
  std::atomic<bool> done{false};
  std::vector<Batch> batches;
  std::vector<Read> reads;
  reads.reserve(1 << 20);
  const auto t0 = Clock::now();

  std::thread reader([&] {
    // Named, so a scheduler trace can pick out its events alone.
    pthread_setname_np(pthread_self(), "stall-reader");
    std::mt19937_64 rnd(11);
    ThreadSchedTimes sched;
    while (!done.load(std::memory_order_relaxed)) {
      const auto n = static_cast<std::uint64_t>(loaded.load(std::memory_order_relaxed));
      const std::int64_t id = static_cast<std::int64_t>(rnd() % n) + 1;
      const SchedTimes before = sched.now();
      const auto start = Clock::now();
      if (!db.get(id)) die("a read beside the writer found the wrong row");
      const double us = seconds_since(start) * 1e6;
      const SchedTimes after = sched.now();
      const double ran_us = (after.run_ns - before.run_ns) / 1e3;
      const double queued_us = (after.queued_ns - before.queued_ns) / 1e3;
      reads.push_back(Read{std::chrono::duration<double>(start - t0).count(), us,
                           std::max(0.0, us - ran_us - queued_us), queued_us});
    }
  });
  std::uint64_t bytes = file_bytes(path);
  for (std::int64_t first = kBatch + 1; first <= rows; first += kBatch) {
    const auto start = Clock::now();
    db.load(first, kBatch);
    const std::uint64_t now = file_bytes(path);
    batches.push_back(
        Batch{std::chrono::duration<double>(start - t0).count(), seconds_since(t0), now < bytes});
    bytes = now;
    loaded.store(first + kBatch - 1, std::memory_order_relaxed);
  }
  done = true;
  reader.join();

  // Reads that overlap a batch that compacted are set apart: a compaction is the one exclusive
  // write the design keeps.
  std::vector<Read> outside;
  std::size_t b = 0;
  for (const Read& r : reads) {
    while (b < batches.size() && batches[b].end_s < r.at_s) ++b;
    bool in_compaction = false;
    for (std::size_t k = b; k < batches.size() && batches[k].start_s <= r.at_s + r.us / 1e6; ++k) {
      in_compaction = in_compaction || batches[k].compacted;
    }
    if (!in_compaction) outside.push_back(r);
  }
  const auto compactions =
      std::count_if(batches.begin(), batches.end(), [](const Batch& x) { return x.compacted; });
  std::printf("\nreads beside a writer loading %lld rows (%zu batches, %ld compacted):\n",
              static_cast<long long>(rows), batches.size(), static_cast<long>(compactions));
  report_reads("all reads", reads);
  report_reads("outside compacting batches", outside);
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t rows = kMillion;
  std::optional<std::int64_t> stall_rows;
  bool sqlite = true;
  bool keep = false;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--stall-rows" && i + 1 < argc) {
      stall_rows = std::atoll(argv[++i]);
    } else if (a == "--no-sqlite") {
      sqlite = false;
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--compact" && i + 1 < argc) {
      // Times one compact of an existing database (for profiling it alone).
      Vekdb db(argv[++i], false);
      const auto start = Clock::now();
      db.compact();
      const double s = seconds_since(start);
      const double mb = static_cast<double>(file_bytes(argv[i])) / 1e6;
      std::printf("compact: %.2f s, %.0f MB/s (fresh file %.0f MB)\n", s, mb / s, mb);
      return 0;
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      rows = std::atoll(a.c_str());
    }
  }
  if (rows < kBatch || rows % kBatch != 0) die("rows must be a positive multiple of 10,000");
  if (!stall_rows) stall_rows = rows;
  if (*stall_rows < 2 * kBatch || *stall_rows % kBatch != 0) {
    die("stall rows must be a multiple of 10,000, at least 20,000");
  }
  bool temporary = dir.empty();
  if (temporary) {
    char* fake_argv[] = {argv[0]};
    dir = data_folder(1, fake_argv, "vekdb-growth", temporary);
    temporary = !keep;
  } else {
    std::filesystem::create_directories(dir);
  }
  std::printf("data in %s; %lld rows in batches of %lld; SQLite %s\n", dir.c_str(),
              static_cast<long long>(rows), static_cast<long long>(kBatch), sqlite3_libversion());

  const std::string ours_path = dir + "/growth.vekdb";
  std::vector<Checkpoint> ours, peer;
  {
    std::filesystem::remove(ours_path);
    Vekdb db(ours_path, true);
    reset_peak();
    ours = grow(db, rows, ours_path);
  }
  const double load_peak = peak_mb();
  if (sqlite) {
    const std::string peer_path = dir + "/growth.sqlite";
    std::filesystem::remove(peer_path);
    Sqlite db(peer_path);
    peer = grow(db, rows, "");
    std::printf("  SQLite's own memory: %.1f MB\n",
                static_cast<double>(sqlite3_memory_used()) / 1e6);
  }
  print_growth(ours, peer);
  std::printf("peak resident memory while this engine loaded: %.1f MB\n", load_peak);

  measure_file(ours_path, rows);
  if (!keep) std::filesystem::remove(ours_path);

  const std::string stall_path = dir + "/stall.vekdb";
  std::filesystem::remove(stall_path);
  measure_stalls(stall_path, *stall_rows);
  std::filesystem::remove(stall_path);

  if (temporary) std::filesystem::remove_all(dir);
  return 0;
}
