// A program of its own, so that it starts in a fresh process: two threads fork in a loop while the
// main thread makes the process's first engine and writes to it, so that the forks land while the
// library sets up what its first calls need. Each child makes an in-memory engine of its own and
// writes kChildRows rows to it; one that has not ended within kChildSeconds is counted as hung.
//
// Prints what became of the children and exits 0 when every one ended and wrote its rows.
// ForkedChild.ForksDuringTheFirstCallsLeaveNoChildHung runs it a few times; run it in a loop by
// hand for a longer search.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "ffi/ffi_engine.h"

namespace vekdb::ffi::testing {
namespace {

constexpr int kForkers = 2;
constexpr int kForksPerThread = 16;
constexpr std::int64_t kChildRows = 300;
constexpr unsigned kChildSeconds = 10;

const Bytes kItems = table_schema("t", {Column("id", kInt).not_null(), Column("s", kStr)}, "id");
Bytes item(std::int64_t id) {
  return row({{"id", Be().int_value(id)}, {"s", Be().str_value("x")}});
}

// Writes kChildRows rows, one call each, to a new in-memory engine: true when all of them count.
bool write_to_a_new_engine() {
  Engine own(Engine::in_memory());
  if (!own.valid() || own.create_table(kItems).scalar != 1) return false;
  for (std::int64_t id = 0; id < kChildRows; ++id) {
    if (!own.insert("t", item(id)).ok()) return false;
  }
  return own.count("t", Query()).scalar == static_cast<std::uint64_t>(kChildRows);
}

// Forks kForksPerThread children as fast as it can once `go` is set, without waiting for them.
void fork_children(const std::atomic<bool>& go, std::vector<pid_t>& children) {
  while (!go.load(std::memory_order_acquire)) {
  }
  for (int i = 0; i < kForksPerThread; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(kChildSeconds);  // its default action ends the child
      ::_exit(write_to_a_new_engine() ? 0 : 1);
    }
    if (pid > 0) children.push_back(pid);
  }
}

int run() {
  lib();  // loaded before any thread starts, but nothing of it called yet
  std::atomic<bool> go{false};
  std::atomic<int> forkers_done{0};
  std::vector<pid_t> children[kForkers];
  std::vector<std::thread> forkers;
  for (std::vector<pid_t>& own : children) {
    forkers.emplace_back([&go, &forkers_done, &own] {
      fork_children(go, own);
      forkers_done.fetch_add(1);
    });
  }

  go.store(true, std::memory_order_release);
  Engine db(Engine::in_memory());
  bool parent_wrote = db.valid() && db.create_table(kItems).scalar == 1;
  for (std::int64_t id = 0; parent_wrote && (id < kChildRows || forkers_done.load() < kForkers);
       ++id) {
    parent_wrote = db.insert("t", item(id)).ok();
  }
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
              kForkers * kForksPerThread, hung, failed,
              parent_wrote ? "wrote its rows" : "failed to write");
  return forked == kForkers * kForksPerThread && hung == 0 && failed == 0 && parent_wrote ? 0 : 1;
}

}  // namespace
}  // namespace vekdb::ffi::testing

int main() {
  return vekdb::ffi::testing::run();
}
