// A program of its own, so that it starts in a fresh process: two threads fork in a loop while the
// main thread makes its first calls of the library, so that the forks land while the library sets
// up what those calls need. Each child makes an engine of its own and writes kRows rows to it; one
// that has not ended within kChildSeconds is counted as hung.
//
//   forks_at_first_calls in-memory [FORKS]       in memory: the main thread makes the process's
//                                                first engine and writes to it, one row a call
//   forks_at_first_calls write DB                writes the database DB (kRows rows, compacted)
//                                                and exits
//   forks_at_first_calls on-disk DB [FORKS]      on disk: the main thread opens DB, counts it and
//                                                reads its rows; each child writes, compacts,
//                                                reads and removes a database of its own beside DB
//
// FORKS is the number of forks per thread (kForksPerThread if not given). Prints what became of
// the children and exits 0 when every one ended and did its work, and the main thread did its.
// ForkedChild.ForksDuringTheFirstCallsLeaveNoChildHung runs each case a few times; run it in a
// loop by hand for a longer search.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ffi/ffi_engine.h"

namespace vekdb::ffi::testing {
namespace {

constexpr int kForkers = 2;
constexpr int kForksPerThread = 16;
constexpr std::int64_t kRows = 300;
constexpr unsigned kChildSeconds = 10;

const Bytes kItems = table_schema("t", {Column("id", kInt).not_null(), Column("s", kStr)}, "id");
Bytes item(std::int64_t id) {
  return row({{"id", Be().int_value(id)}, {"s", Be().str_value("x")}});
}
Bytes all_items() {
  std::vector<Bytes> rows;
  for (std::int64_t id = 0; id < kRows; ++id) rows.push_back(item(id));
  return row_list(rows);
}

bool counts_all(const Engine& db) {
  return db.count("t", Query()).scalar == static_cast<std::uint64_t>(kRows);
}
bool reads_all(const Engine& db) {
  return rows_text(db.select("t", Query()).bytes).size() == static_cast<std::size_t>(kRows);
}
bool reads_row(const Engine& db, std::int64_t id) {
  return optional_row_text(db.get_row("t", Be().int_value(id)).bytes) != "none";
}

// Writes kRows rows, one call each, to a new in-memory engine: true when all of them count.
bool write_in_memory() {
  Engine own(Engine::in_memory());
  if (!own.valid() || own.create_table(kItems).scalar != 1) return false;
  for (std::int64_t id = 0; id < kRows; ++id) {
    if (!own.insert("t", item(id)).ok()) return false;
  }
  return counts_all(own);
}

// Makes the database at `path` with kRows rows in one call, compacts, counts, reads and closes
// it: true when every step did.
bool write_on_disk(const std::string& path) {
  Engine db(Engine::open(path));
  return db.valid() && db.create_table(kItems).scalar == 1 &&
         db.insert_many("t", all_items()).ok() && db.compact().code == 0 && counts_all(db) &&
         reads_all(db) && reads_row(db, kRows - 1) && db.close().code == 0;
}

// Forks `forks` children as fast as it can once `go` is set, without waiting for them; each runs
// `child` under an alarm and exits with whether it did its work.
void fork_children(const std::atomic<bool>& go, int forks, const std::function<bool()>& child,
                   std::vector<pid_t>& children) {
  while (!go.load(std::memory_order_acquire)) {
  }
  for (int i = 0; i < forks; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(kChildSeconds);  // its default action ends the child
      ::_exit(child() ? 0 : 1);
    }
    if (pid > 0) children.push_back(pid);
  }
}

// Starts kForkers threads forking `forks` children each, running `child`, and runs `first_calls`
// on this thread beside them (it is told whether the forkers are done); then waits for every child
// and tells what became of them.
int race(int forks, const std::function<bool()>& child,
         const std::function<bool(const std::atomic<int>& forkers_done)>& first_calls) {
  std::atomic<bool> go{false};
  std::atomic<int> forkers_done{0};
  std::vector<pid_t> children[kForkers];
  std::vector<std::thread> forkers;
  for (std::vector<pid_t>& own : children) {
    forkers.emplace_back([&, forks] {
      fork_children(go, forks, child, own);
      forkers_done.fetch_add(1);
    });
  }

  go.store(true, std::memory_order_release);
  const bool parent_done = first_calls(forkers_done);
  for (std::thread& t : forkers) t.join();

  int forked = 0, hung = 0, failed = 0;
  for (const std::vector<pid_t>& own : children) {
    for (pid_t pid : own) {
      int status = 0;
      ++forked;
      if (::waitpid(pid, &status, 0) != pid) {
        ++failed;
      } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        ++hung;
      } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ++failed;
      }
    }
  }
  std::printf("%d children of %d forks: %d hung, %d failed; the parent %s\n", forked,
              kForkers * forks, hung, failed,
              parent_done ? "did its calls" : "failed in its calls");
  return forked == kForkers * forks && hung == 0 && failed == 0 && parent_done ? 0 : 1;
}

int run(int argc, char** argv) {
  lib();  // loaded before any thread starts, but nothing of it called yet
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const bool on_a_file = mode == "write" || mode == "on-disk";
  if ((mode != "in-memory" && !on_a_file) || (on_a_file && argc < 3)) {
    std::fprintf(stderr, "usage: %s in-memory [FORKS] | write DB | on-disk DB [FORKS]\n", argv[0]);
    return 2;
  }
  const int forks_at = on_a_file ? 3 : 2;
  const int forks = argc > forks_at ? std::atoi(argv[forks_at]) : kForksPerThread;

  if (mode == "write") return write_on_disk(argv[2]) ? 0 : 1;
  if (mode == "in-memory") {
    return race(forks, write_in_memory, [](const std::atomic<int>& forkers_done) {
      Engine db(Engine::in_memory());
      bool wrote = db.valid() && db.create_table(kItems).scalar == 1;
      for (std::int64_t id = 0; wrote && (id < kRows || forkers_done.load() < kForkers); ++id) {
        wrote = db.insert("t", item(id)).ok();
      }
      return wrote;
    });
  }

  const std::string path = argv[2];
  return race(
      forks,
      [&path] {
        const std::string own = path + "-child-" + std::to_string(::getpid());
        const bool wrote = write_on_disk(own);
        std::remove(own.c_str());
        return wrote;
      },
      [&path](const std::atomic<int>& forkers_done) {
        Engine db(Engine::open(path));
        bool read = db.valid() && counts_all(db);
        for (std::int64_t i = 0; read && (i < kRows || forkers_done.load() < kForkers); ++i) {
          read = reads_row(db, i % kRows);
        }
        return read && db.close().code == 0;
      });
}

}  // namespace
}  // namespace vekdb::ffi::testing

int main(int argc, char** argv) {
  return vekdb::ffi::testing::run(argc, argv);
}
