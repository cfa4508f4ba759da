// SQL statements through this engine's `sql` method beside the same statements through SQLite's C
// API, in one run. This engine is called through the exported functions of libvekdb_ffi.so
// (statement text and parameters encoded, results decoded in the interface byte format, as an
// application does); it parses every statement on every call. SQLite runs each statement two ways:
// prepared once and bound per call, and re-preparing on every call (sqlite3_exec with the values
// written into the text), the fair match for a parse per call.
//
// One table, p(id INTEGER PRIMARY KEY, name, age, city) with an index on city, 100 cities:
//   (a) INSERT of 100 rows per statement, 500 statements (50,000 rows);
//   (b) 10,000 SELECT * FROM p WHERE id = ?;
//   (c) 2,000 SELECT id FROM p WHERE city = ? LIMIT 50 (through the index);
//   (d) 200 SELECT city, COUNT(*), AVG(age) FROM p GROUP BY city (every row read);
//   (e) 5,000 UPDATE p SET age = ? WHERE id = ?, each its own transaction;
//   (f) one DELETE FROM p WHERE id > ? AND id <= ? of 10,000 rows.
// In memory all of them; on disk (SQLite in WAL mode with synchronous=FULL, so that both sides
// sync every commit) the INSERT and the UPDATE at 200 statements each. The three sides take each
// workload in turns, so their figures share whatever load the machine carries.
//
// The whole comparison runs `rounds` times on fresh tables, a different side going first in each
// round; every figure is the median over the rounds.
//
// Usage: sql_compare_bench [rounds] [directory]   (default 3 rounds; the on-disk files go in a
// fresh folder under the system temp folder)
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compare_util.h"
#include "vekdb.h"
#include "vekdb_client.h"
#include "vekdb_wire.h"

namespace {

using namespace vekdb::bench;

constexpr std::int64_t kRowsPerInsert = 100;
constexpr int kInserts = 500;
constexpr int kPointSelects = 10'000;
constexpr int kCitySelects = 2'000;
constexpr int kGroupSelects = 200;
constexpr int kUpdates = 5'000;
constexpr int kDiskStatements = 200;
constexpr std::int64_t kCities = 100;
constexpr std::int64_t kRows = kRowsPerInsert * kInserts;
constexpr std::int64_t kDeleteFrom = 40'000;  // DELETE removes ids kDeleteFrom+1 .. kRows

// Where the SQLite sides leave what they read from each row, so that no read is optimised away.
volatile std::size_t sink = 0;

// The row with key `id`; every side stores exactly these values.
struct Person {
  std::int64_t id;
  std::string name;
  std::int64_t age;
  std::string city;
};
std::string city_name(std::int64_t c) {
  return "city-" + std::to_string(c);
}
Person person(std::int64_t id) {
  const std::uint64_t h = mix(static_cast<std::uint64_t>(id));
  return Person{id, "name-" + std::to_string(id), static_cast<std::int64_t>(18 + h % 60),
                city_name(static_cast<std::int64_t>((h >> 16) % kCities))};
}

const char kCreate[] = "CREATE TABLE p (id INTEGER PRIMARY KEY, name TEXT, age INTEGER, city TEXT)";
const char kPoint[] = "SELECT * FROM p WHERE id = ?";
const char kByCity[] = "SELECT id FROM p WHERE city = ? LIMIT 50";
const char kGroup[] = "SELECT city, COUNT(*), AVG(age) FROM p GROUP BY city";
const char kUpdate[] = "UPDATE p SET age = ? WHERE id = ?";
const char kDelete[] = "DELETE FROM p WHERE id > ? AND id <= ?";

// INSERT INTO p VALUES (?, ?, ?, ?), ... with `rows` rows.
std::string insert_text(std::int64_t rows) {
  std::string text = "INSERT INTO p VALUES ";
  for (std::int64_t i = 0; i < rows; ++i) text += i ? ", (?, ?, ?, ?)" : "(?, ?, ?, ?)";
  return text;
}

// The interface of one side of the comparison.
class Side {
 public:
  virtual ~Side() = default;
  virtual void insert(std::int64_t first, std::int64_t rows) = 0;
  virtual std::int64_t point(std::int64_t id) = 0;    // the row's age, -1 when absent
  virtual std::uint64_t by_city(std::int64_t c) = 0;  // rows returned
  virtual std::uint64_t group() = 0;                  // groups returned
  virtual void update(std::int64_t id, std::int64_t age) = 0;
  virtual std::uint64_t delete_range(std::int64_t lo, std::int64_t hi) = 0;  // rows deleted
};

// ---- This engine, through its exported functions ----

class Vekdb final : public Side, private VekdbClient {
 public:
  // An empty path: in memory.
  explicit Vekdb(const std::string& path)
      : VekdbClient(path), insert_text_(insert_text(kRowsPerInsert)) {
    run(kCreate, no_values());
    run("CREATE INDEX ON p (city)", no_values());
  }

  void insert(std::int64_t first, std::int64_t rows) override {
    if (rows != kRowsPerInsert) die("inserts take full batches");
    VekWriter w{};
    vek_write_count(&w, static_cast<std::size_t>(4 * rows));
    for (std::int64_t id = first; id < first + rows; ++id) {
      const Person p = person(id);
      vek_write_int_value(&w, p.id);
      vek_write_str_value(&w, p.name.c_str());
      vek_write_int_value(&w, p.age);
      vek_write_str_value(&w, p.city.c_str());
    }
    const Result r = run(insert_text_.c_str(), finish(w));
    if (r.affected != static_cast<std::uint64_t>(rows)) die("an INSERT wrote the wrong row count");
  }
  std::int64_t point(std::int64_t id) override {
    VekWriter w{};
    vek_write_count(&w, 1);
    vek_write_int_value(&w, id);
    return run(kPoint, finish(w), /*int_column=*/2).int_value;
  }
  std::uint64_t by_city(std::int64_t c) override {
    VekWriter w{};
    vek_write_count(&w, 1);
    vek_write_str_value(&w, city_name(c).c_str());
    return run(kByCity, finish(w)).rows;
  }
  std::uint64_t group() override { return run(kGroup, no_values()).rows; }
  void update(std::int64_t id, std::int64_t age) override {
    VekWriter w{};
    vek_write_count(&w, 2);
    vek_write_int_value(&w, age);
    vek_write_int_value(&w, id);
    if (run(kUpdate, finish(w)).affected != 1) die("an UPDATE missed its row");
  }
  std::uint64_t delete_range(std::int64_t lo, std::int64_t hi) override {
    VekWriter w{};
    vek_write_count(&w, 2);
    vek_write_int_value(&w, lo);
    vek_write_int_value(&w, hi);
    return run(kDelete, finish(w)).affected;
  }

 private:
  struct Result {
    std::uint64_t rows = 0;
    std::uint64_t affected = 0;
    std::int64_t int_value = -1;  // the first row's value in the asked-for column, when an Int
  };

  // Runs one statement and walks its whole result, every value decoded.
  Result run(const char* sql, DalmBuffer positional, int int_column = -1) {
    VekWriter named{};
    vek_write_none(&named);
    DalmBuffer out = pontix_vekdb_ffi_fn_method_vekdbengine_sql(ref(), text(sql), positional,
                                                                finish(named), &st_);
    check(sql);
    VekReader r = vek_reader(out);
    Result result;
    const std::int32_t columns = vek_read_count(&r);
    for (std::int32_t i = 0; i < columns; ++i) {
      std::int32_t n = 0;
      (void)vek_read_str(&r, &n);
    }
    const std::int32_t rows = vek_read_count(&r);
    for (std::int32_t i = 0; i < rows; ++i) {
      const std::int32_t values = vek_read_count(&r);
      for (std::int32_t v = 0; v < values; ++v) {
        if (i == 0 && v == int_column) {
          VekReader at = r;
          if (vek_read_i32(&at) == VEK_INT) result.int_value = vek_read_i64(&at);
        }
        vek_skip_value(&r);
      }
    }
    result.rows = static_cast<std::uint64_t>(rows);
    result.affected = vek_read_u64(&r);
    if (r.failed) die("a result did not decode");
    release(out);
    return result;
  }

  DalmBuffer no_values() {
    VekWriter w{};
    vek_write_count(&w, 0);
    return finish(w);
  }

  const std::string insert_text_;
};

// ---- SQLite ----

class Sqlite : public Side {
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
    exec(kCreate);
    exec("CREATE INDEX p_city ON p (city)");
  }
  ~Sqlite() override { sqlite3_close(db_); }

 protected:
  struct Rows {
    std::uint64_t rows = 0;
    std::int64_t int_value = -1;
  };
  // Runs a statement text with sqlite3_exec: parsed, planned and run afresh, rows to a callback.
  Rows exec(const std::string& sql, int int_column = -1) {
    struct Seen {
      Rows rows;
      int int_column;
    } seen{{}, int_column};
    auto on_row = [](void* arg, int n, char** values, char**) {
      auto* s = static_cast<Seen*>(arg);
      std::size_t touch = 0;
      for (int i = 0; i < n; ++i) touch += values[i] ? std::strlen(values[i]) : 0;
      sink = touch;
      if (s->rows.rows++ == 0 && s->int_column >= 0 && s->int_column < n && values[s->int_column]) {
        s->rows.int_value = std::atoll(values[s->int_column]);
      }
      return 0;
    };
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), on_row, &seen, &err) != SQLITE_OK) {
      die("sqlite: " + sql + ": " + (err ? err : "?"));
    }
    return seen.rows;
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      die(sqlite3_errmsg(db_));
    }
    return s;
  }
  // Steps a bound statement to its end, every column of every row taken; then resets it.
  Rows step(sqlite3_stmt* s, int int_column = -1) {
    Rows rows;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      std::size_t touch = 0;
      const int n = sqlite3_column_count(s);
      for (int i = 0; i < n; ++i) {
        touch += sqlite3_column_type(s, i) == SQLITE_TEXT
                     ? static_cast<std::size_t>(sqlite3_column_bytes(s, i))
                     : static_cast<std::size_t>(sqlite3_column_int64(s, i));
      }
      sink = touch;
      if (rows.rows++ == 0 && int_column >= 0) rows.int_value = sqlite3_column_int64(s, int_column);
    }
    if (rc != SQLITE_DONE) die(std::string("sqlite step: ") + sqlite3_errmsg(db_));
    sqlite3_reset(s);
    return rows;
  }
  std::uint64_t changes() const { return static_cast<std::uint64_t>(sqlite3_changes(db_)); }

  sqlite3* db_ = nullptr;
};

// Every statement prepared once; each call binds and steps.
class SqlitePrepared final : public Sqlite {
 public:
  explicit SqlitePrepared(const std::string& path) : Sqlite(path) {
    insert_ = prepare(insert_text(kRowsPerInsert));
    point_ = prepare(kPoint);
    by_city_ = prepare(kByCity);
    group_ = prepare(kGroup);
    update_ = prepare(kUpdate);
    delete_ = prepare(kDelete);
  }
  ~SqlitePrepared() override {
    for (sqlite3_stmt* s : {insert_, point_, by_city_, group_, update_, delete_}) {
      sqlite3_finalize(s);
    }
  }

  void insert(std::int64_t first, std::int64_t rows) override {
    if (rows != kRowsPerInsert) die("prepared inserts take full batches");
    int i = 1;
    for (std::int64_t id = first; id < first + rows; ++id) {
      const Person p = person(id);
      sqlite3_bind_int64(insert_, i++, p.id);
      sqlite3_bind_text(insert_, i++, p.name.data(), static_cast<int>(p.name.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert_, i++, p.age);
      sqlite3_bind_text(insert_, i++, p.city.data(), static_cast<int>(p.city.size()),
                        SQLITE_TRANSIENT);
    }
    step(insert_);
  }
  std::int64_t point(std::int64_t id) override {
    sqlite3_bind_int64(point_, 1, id);
    return step(point_, 2).int_value;
  }
  std::uint64_t by_city(std::int64_t c) override {
    const std::string city = city_name(c);
    sqlite3_bind_text(by_city_, 1, city.data(), static_cast<int>(city.size()), SQLITE_TRANSIENT);
    return step(by_city_).rows;
  }
  std::uint64_t group() override { return step(group_).rows; }
  void update(std::int64_t id, std::int64_t age) override {
    sqlite3_bind_int64(update_, 1, age);
    sqlite3_bind_int64(update_, 2, id);
    step(update_);
  }
  std::uint64_t delete_range(std::int64_t lo, std::int64_t hi) override {
    sqlite3_bind_int64(delete_, 1, lo);
    sqlite3_bind_int64(delete_, 2, hi);
    step(delete_);
    return changes();
  }

 private:
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* point_ = nullptr;
  sqlite3_stmt* by_city_ = nullptr;
  sqlite3_stmt* group_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
};

// Every statement written out with its values and run through sqlite3_exec.
class SqliteExec final : public Sqlite {
 public:
  using Sqlite::Sqlite;

  void insert(std::int64_t first, std::int64_t rows) override {
    std::string sql = "INSERT INTO p VALUES ";
    for (std::int64_t id = first; id < first + rows; ++id) {
      const Person p = person(id);
      sql += (id == first ? "(" : ", (") + std::to_string(p.id) + ", '" + p.name + "', " +
             std::to_string(p.age) + ", '" + p.city + "')";
    }
    exec(sql);
  }
  std::int64_t point(std::int64_t id) override {
    return exec("SELECT * FROM p WHERE id = " + std::to_string(id), 2).int_value;
  }
  std::uint64_t by_city(std::int64_t c) override {
    return exec("SELECT id FROM p WHERE city = '" + city_name(c) + "' LIMIT 50").rows;
  }
  std::uint64_t group() override { return exec(kGroup).rows; }
  void update(std::int64_t id, std::int64_t age) override {
    exec("UPDATE p SET age = " + std::to_string(age) + " WHERE id = " + std::to_string(id));
  }
  std::uint64_t delete_range(std::int64_t lo, std::int64_t hi) override {
    exec("DELETE FROM p WHERE id > " + std::to_string(lo) + " AND id <= " + std::to_string(hi));
    return changes();
  }
};

// ---- The runs ----

constexpr int kSides = 3;
const char* const kSideNames[kSides] = {"vekdb", "SQLite prepared", "SQLite exec"};

// One workload's figure per side, in the unit its line names.
struct Line {
  const char* what;
  double figure[kSides] = {};
};

// The sides of one round of the comparison, and which of them goes first in each workload.
struct Sides {
  Side* side[kSides];
  int first;
};

// Runs `one(side, i)` for i in [0, count) on every side, in turns that take the sides one after
// another from `sides.first` (so that a drifting machine or disk weighs on all of them alike), and
// records `scale` * seconds / `count` per side.
template <class One>
Line measure(const char* what, const Sides& sides, int count, double scale, One one) {
  const int turns = count >= 4 ? 4 : 1;
  Line line{what};
  for (int turn = 0; turn < turns; ++turn) {
    const int lo = count * turn / turns, hi = count * (turn + 1) / turns;
    for (int k = 0; k < kSides; ++k) {
      const int s = (sides.first + k) % kSides;
      const auto start = Clock::now();
      for (int i = lo; i < hi; ++i) one(*sides.side[s], i);
      line.figure[s] += seconds_since(start) * scale / count;
    }
  }
  return line;
}

std::int64_t some_id(int i, std::int64_t rows) {
  return static_cast<std::int64_t>(mix(static_cast<std::uint64_t>(i) + 12345) %
                                   static_cast<std::uint64_t>(rows)) +
         1;
}

void insert_batch(Side& side, int i) {
  side.insert(1 + i * kRowsPerInsert, kRowsPerInsert);
}

std::vector<Line> run_in_memory(const Sides& sides) {
  std::vector<Line> lines;
  lines.push_back(
      measure("(a) INSERT of 100 rows, us per statement", sides, kInserts, 1e6, insert_batch));
  lines.push_back(
      measure("(b) SELECT * WHERE id = ?, us", sides, kPointSelects, 1e6, [](Side& side, int i) {
        const std::int64_t id = some_id(i, kRows);
        if (side.point(id) != person(id).age) die("a point SELECT missed");
      }));
  lines.push_back(measure("(c) SELECT id WHERE city = ? LIMIT 50, us", sides, kCitySelects, 1e6,
                          [](Side& side, int i) {
                            if (side.by_city(i % kCities) != 50) die("a city SELECT came short");
                          }));
  lines.push_back(measure("(d) GROUP BY city, COUNT and AVG, ms", sides, kGroupSelects, 1e3,
                          [](Side& side, int) {
                            if (side.group() != kCities) die("a GROUP BY missed groups");
                          }));
  lines.push_back(measure("(e) UPDATE by id, us per statement", sides, kUpdates, 1e6,
                          [](Side& side, int i) { side.update(some_id(i, kRows), i % 90); }));
  lines.push_back(
      measure("(f) one DELETE of 10,000 rows by range, ms", sides, 1, 1e3, [](Side& side, int) {
        if (side.delete_range(kDeleteFrom, kRows) != kRows - kDeleteFrom) {
          die("the DELETE removed the wrong row count");
        }
      }));
  return lines;
}

std::vector<Line> run_on_disk(const Sides& sides) {
  std::vector<Line> lines;
  lines.push_back(measure("(a) INSERT of 100 rows, us per statement", sides, kDiskStatements, 1e6,
                          insert_batch));
  lines.push_back(measure("(e) UPDATE by id, us per statement", sides, kDiskStatements, 1e6,
                          [](Side& side, int i) {
                            side.update(some_id(i, kDiskStatements * kRowsPerInsert), i % 90);
                          }));
  return lines;
}

// Each workload's figures over the rounds reduced to their medians, per side.
std::vector<Line> medians(const std::vector<std::vector<Line>>& rounds) {
  std::vector<Line> out;
  for (std::size_t w = 0; w < rounds[0].size(); ++w) {
    Line line{rounds[0][w].what};
    for (int s = 0; s < kSides; ++s) {
      std::vector<double> figures;
      for (const std::vector<Line>& round : rounds) figures.push_back(round[w].figure[s]);
      line.figure[s] = median(std::move(figures));
    }
    out.push_back(line);
  }
  return out;
}

void print(const char* where, const std::vector<Line>& lines) {
  std::printf("\n%s\n", where);
  for (const Line& l : lines) {
    std::printf("  %-46s %10.2f %10.2f %10.2f %9.2f %9.2f\n", l.what, l.figure[0], l.figure[1],
                l.figure[2], l.figure[0] / l.figure[2], l.figure[0] / l.figure[1]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  bool temporary = false;
  char* folder_args[2] = {argv[0], argc > 2 ? argv[2] : nullptr};
  const std::string dir = data_folder(argc > 2 ? 2 : 1, folder_args, "vekdb-sql", temporary);
  std::printf("data in %s; SQLite %s; %d rounds\n", dir.c_str(), sqlite3_libversion(), rounds);

  std::vector<std::vector<Line>> memory, disk;
  std::vector<double> fsync_us;
  for (int round = 0; round < rounds; ++round) {
    const int first = round % kSides;
    {
      Vekdb ours("");
      SqlitePrepared prepared("");
      SqliteExec exec("");
      memory.push_back(run_in_memory(Sides{{&ours, &prepared, &exec}, first}));
    }
    fsync_us.push_back(fsync_latency_us(dir, 200));
    const std::string prefix = dir + "/round" + std::to_string(round) + "-";
    {
      Vekdb ours(prefix + "vekdb.db");
      SqlitePrepared prepared(prefix + "prepared.db");
      SqliteExec exec(prefix + "exec.db");
      disk.push_back(run_on_disk(Sides{{&ours, &prepared, &exec}, first}));
    }
  }

  // The ratios are vekdb's time over SQLite's: below 1, vekdb is faster.
  std::printf("\n  %-46s %10s %10s %10s %9s %9s\n", "workload (medians)", kSideNames[0], "prepared",
              "exec", "/exec", "/prepared");
  print("in memory (50,000 rows)", medians(memory));
  print("on disk, 200 statements each (both sync every commit)", medians(disk));
  std::printf("\ndisk: one 128-byte append + fsync = %.1f us\n", median(fsync_us));

  if (temporary) std::filesystem::remove_all(dir);
  return 0;
}
