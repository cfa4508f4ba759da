// Reads beside a committing writer, through the exported functions, on both stores. A read waits
// for no write transaction, but it does wait for a commit's swap, and a commit waiting for that
// swap holds the reads that come after it back (os/shared_mutex.h): this measures what that costs
// the readers and what it gives the writer.
//
// One table items(id Int primary key, name Str, qty Int) of 100,000 rows. A read is get_row of a
// random id; a commit is one sql "UPDATE items SET qty = ? WHERE id = ?" of one random row (on
// disk synced before the call returns, as every commit is). Per store:
//   (a) R reader threads (default 8) for S seconds (default 3): reads per second alone; the same
//       readers beside one thread that commits back to back, with the reads and the commits per
//       second; and that writer alone, for its commits per second.
//   (b) M readers (default 68) reading back to back beside a writer that starts a commit every
//       2 ms (at once when it is behind): the read latency at p50, p99, p99.9 and its max, and
//       the time one commit call took at p50, p99 and its max.
// Many threads on few cores are the point of (b): a reader or writer preempted while it holds
// the lock, or while it waits with readers queued behind it, keeps them waiting for a time
// slice. The cores the process may run on and the load average are printed first; choose the
// cores with taskset.
//
// Usage: reader_writer_bench [--seconds S] [--readers R] [--many M] [--dir D] [memory|disk]
//   (default both stores; the on-disk database goes in D, default a fresh folder under the
//   system temp folder, removed at the end).
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

constexpr std::int64_t kRows = 100'000;
constexpr auto kCommitEvery = std::chrono::milliseconds(2);
constexpr const char* kUpdate = "UPDATE items SET qty = ? WHERE id = ?";

// One engine that many threads call at once: every call makes its own status and handle clone.
class Engine : private VekdbClient {
 public:
  explicit Engine(const std::string& path) : VekdbClient(path) {
    create_items_table();
    VekWriter rows{};
    vek_write_count(&rows, kRows);
    for (std::int64_t id = 1; id <= kRows; ++id) {
      vek_write_count(&rows, 3);
      vek_write_str(&rows, "id");
      vek_write_int_value(&rows, id);
      vek_write_str(&rows, "name");
      vek_write_str_value(&rows, ("item-" + std::to_string(id)).c_str());
      vek_write_str(&rows, "qty");
      vek_write_int_value(&rows, 0);
    }
    release(pontix_vekdb_ffi_fn_method_vekdbengine_insert_many(ref(), text("items"), finish(rows),
                                                               &st_));
    check("insert_many");
  }

  void get(std::int64_t id) {
    DalmCallStatus st{};
    VekWriter w{};
    vek_write_int_value(&w, id);
    DalmBuffer found = pontix_vekdb_ffi_fn_method_vekdbengine_get_row(
        ref(st), vek_text("items", &st), vek_writer_finish(&w, &st), &st);
    check_call(st, "get_row");
    VekReader r = vek_reader(found);
    if (vek_read_u8(&r) != 1) die("get_row did not find a row that is there");
    release(found);
  }

  void update(std::int64_t id, std::int64_t qty) {
    DalmCallStatus st{};
    VekWriter positional{};
    vek_write_count(&positional, 2);
    vek_write_int_value(&positional, qty);
    vek_write_int_value(&positional, id);
    VekWriter named{};
    vek_write_none(&named);
    DalmBuffer out = pontix_vekdb_ffi_fn_method_vekdbengine_sql(
        ref(st), vek_text(kUpdate, &st), vek_writer_finish(&positional, &st),
        vek_writer_finish(&named, &st), &st);
    check_call(st, "sql UPDATE");
    VekReader r = vek_reader(out);
    if (vek_read_count(&r) != 0 || vek_read_count(&r) != 0 || vek_read_u64(&r) != 1) {
      die("an UPDATE did not change its one row");
    }
    release(out);
  }
};

std::int64_t random_id(std::mt19937_64& rnd) {
  return static_cast<std::int64_t>(rnd() % kRows) + 1;
}

// Threads started together and stopped together; each counts its calls and may time each one.
class Run {
 public:
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};

  // Starts `body(index)` on a thread of its own; it runs until stop.
  template <class Body>
  void start(Body body) {
    const std::size_t index = threads_.size();
    threads_.emplace_back([this, body, index] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      body(index);
    });
  }
  // Lets every thread go for `seconds`, then stops and joins them; returns the seconds they ran.
  double for_seconds(double seconds) {
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true, std::memory_order_release);
    const double ran = seconds_since(start);
    for (auto& t : threads_) t.join();
    return ran;
  }
  bool running() const { return !stop.load(std::memory_order_relaxed); }

 private:
  std::vector<std::thread> threads_;
};

struct Counts {
  std::vector<std::uint64_t> per_thread;
  explicit Counts(std::size_t n) : per_thread(n * kStride) {}
  std::uint64_t& at(std::size_t i) { return per_thread[i * kStride]; }
  std::uint64_t total() const {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < per_thread.size(); i += kStride) sum += per_thread[i];
    return sum;
  }
  static constexpr std::size_t kStride = 16;  // a cache line apart
};

void start_readers(Run& run, Engine& db, int readers, Counts& reads) {
  for (int i = 0; i < readers; ++i) {
    run.start([&run, &db, &reads](std::size_t index) {
      std::mt19937_64 rnd(index + 1);
      std::uint64_t n = 0;
      while (run.running()) {
        db.get(random_id(rnd));
        ++n;
      }
      reads.at(index) = n;
    });
  }
}

// A writer committing one-row updates back to back, counting them in `commits`.
void start_writer(Run& run, Engine& db, std::uint64_t& commits) {
  run.start([&run, &db, &commits](std::size_t) {
    std::mt19937_64 rnd(99);
    while (run.running()) {
      db.update(random_id(rnd), static_cast<std::int64_t>(commits));
      ++commits;
    }
  });
}

// (a): reads per second alone and beside a writer committing back to back, and the writer alone.
void throughput(Engine& db, int readers, double seconds) {
  double alone;
  {
    Run run;
    Counts reads(readers);
    start_readers(run, db, readers, reads);
    const double ran = run.for_seconds(seconds);
    alone = static_cast<double>(reads.total()) / ran;
  }
  double beside, commits_beside;
  {
    Run run;
    Counts reads(readers + 1);
    start_readers(run, db, readers, reads);
    std::uint64_t commits = 0;
    start_writer(run, db, commits);
    const double ran = run.for_seconds(seconds);
    beside = static_cast<double>(reads.total()) / ran;
    commits_beside = static_cast<double>(commits) / ran;
  }
  double commits_alone;
  {
    Run run;
    std::uint64_t commits = 0;
    start_writer(run, db, commits);
    const double ran = run.for_seconds(seconds);
    commits_alone = static_cast<double>(commits) / ran;
  }
  std::printf(
      "  %d readers: %.2f M reads/s alone, %.2f M/s beside a writer committing back to back "
      "(%.0f commits/s; %.0f commits/s alone)\n",
      readers, alone / 1e6, beside / 1e6, commits_beside, commits_alone);
}

// (b): many readers beside a writer that commits every 2 ms.
void latency(Engine& db, int readers, double seconds) {
  Run run;
  std::vector<std::vector<double>> read_us(readers);
  for (int i = 0; i < readers; ++i) {
    read_us[i].reserve(1 << 16);
    run.start([&run, &db, &read_us](std::size_t index) {
      std::mt19937_64 rnd(index + 1);
      std::vector<double>& us = read_us[index];
      while (run.running()) {
        const auto start = Clock::now();
        db.get(random_id(rnd));
        us.push_back(seconds_since(start) * 1e6);
      }
    });
  }
  std::vector<double> commit_us;
  commit_us.reserve(1 << 16);
  run.start([&](std::size_t) {
    std::mt19937_64 rnd(97);
    auto next = Clock::now();
    while (run.running()) {
      next += kCommitEvery;
      const auto now = Clock::now();
      if (next > now) {
        std::this_thread::sleep_until(next);
      } else {
        next = now;
      }
      const auto start = Clock::now();
      db.update(random_id(rnd), static_cast<std::int64_t>(commit_us.size()));
      commit_us.push_back(seconds_since(start) * 1e6);
    }
  });
  const double ran = run.for_seconds(seconds);
  std::vector<double> all;
  for (auto& v : read_us) all.insert(all.end(), v.begin(), v.end());
  auto max_of = [](const std::vector<double>& v) {
    double m = 0;
    for (double x : v) m = std::max(m, x);
    return m;
  };
  std::printf(
      "  %d readers beside a commit every 2 ms: %.2f M reads/s; read p50 %.1f us, p99 %.0f us, "
      "p99.9 %.0f us, max %.1f ms; %zu commits (%.0f/s), each p50 %.2f ms, p99 %.2f ms, "
      "max %.1f ms\n",
      readers, static_cast<double>(all.size()) / ran / 1e6, percentile(all, 0.5),
      percentile(all, 0.99), percentile(all, 0.999), max_of(all) / 1e3, commit_us.size(),
      static_cast<double>(commit_us.size()) / ran, percentile(commit_us, 0.5) / 1e3,
      percentile(commit_us, 0.99) / 1e3, max_of(commit_us) / 1e3);
}

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  int readers = 8;
  int many = 68;
  std::string dir;
  bool memory = true;
  bool disk = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--readers" && i + 1 < argc) {
      readers = std::atoi(argv[++i]);
    } else if (a == "--many" && i + 1 < argc) {
      many = std::atoi(argv[++i]);
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "memory") {
      disk = false;
    } else if (a == "disk") {
      memory = false;
    } else {
      die("usage: reader_writer_bench [--seconds S] [--readers R] [--many M] [--dir D] "
          "[memory|disk]");
    }
  }
  if (seconds <= 0 || readers < 1 || many < 1) die("seconds, readers and many must be positive");
  std::printf("%d usable cores, load average %s; %lld rows, %.1f s per measurement\n",
              usable_cores(), load_average().c_str(), static_cast<long long>(kRows), seconds);
  if (memory) {
    std::printf("in memory:\n");
    Engine db("");
    throughput(db, readers, seconds);
    latency(db, many, seconds);
  }
  if (disk) {
    bool temporary = dir.empty();
    if (temporary) {
      char* fake_argv[] = {argv[0]};
      dir = data_folder(1, fake_argv, "vekdb-reader-writer", temporary);
    } else {
      std::filesystem::create_directories(dir);
    }
    const std::string path = dir + "/reader-writer.vekdb";
    std::filesystem::remove(path);
    std::printf("on disk (%s; one 128-byte append and fsync: %.0f us):\n", dir.c_str(),
                fsync_latency_us(dir, 200));
    {
      Engine db(path);
      throughput(db, readers, seconds);
      latency(db, many, seconds);
    }
    std::filesystem::remove(path);
    if (temporary) std::filesystem::remove_all(dir);
  }
  return 0;
}
