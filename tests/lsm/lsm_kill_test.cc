// A real crash: a child process commits in a loop on a real file, flushing and compacting as it
// goes, and reports each acknowledged commit through a pipe until it is killed with SIGKILL. The
// reopened file must hold exactly a prefix of the commits, at least every acknowledged one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "lsm/lsm_integrity.h"
#include "lsm/lsm_store.h"
#include "lsm_store_test_util.h"

namespace vekdb::lsm {
namespace {

using namespace testing;

constexpr int kAcksBeforeKill = 150;

LsmOptions options() {
  return options_with(/*flush_bytes=*/1024, /*trigger=*/3, /*block_size=*/256);
}

std::string value_of(std::uint32_t i) {
  return std::string(20 + i % 50, static_cast<char>('a' + i % 26)) + std::to_string(i);
}

// The child: commit i writes row i and sets the counter to i, then reports i. Never returns.
[[noreturn]] void commit_forever(const std::string& path, int ack_fd) {
  auto store = open_lsm_store(path, options());
  if (!store) _exit(2);
  for (std::uint32_t i = 1;; ++i) {
    const std::string n = std::to_string(i);
    if (!commit(**store, {{"rows", n, value_of(i)}, {"meta", "last", n}})) _exit(3);
    if (write(ack_fd, &i, sizeof i) != sizeof i) _exit(4);
  }
}

TEST(LsmKill, KilledWriterLeavesAPrefixOfItsCommits) {
  TempDir dir;
  const std::string path = dir.file("db");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    commit_forever(path, fds[1]);
  }
  close(fds[1]);
  std::uint32_t acked = 0;
  while (acked < kAcksBeforeKill) {
    std::uint32_t i;
    if (read(fds[0], &i, sizeof i) != sizeof i) break;
    acked = i;
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(fds[0]);
  ASSERT_EQ(acked, static_cast<std::uint32_t>(kAcksBeforeKill)) << "the child stopped early";
  ASSERT_TRUE(WIFSIGNALED(status));

  auto store = open_ok(os::real_file_system(), path, options());
  ASSERT_TRUE(store);
  auto snap = std::move(*store->kv_begin_read());
  auto last = *snap->kv_get("meta", "last");
  ASSERT_TRUE(last);
  const auto found = static_cast<std::uint32_t>(std::stoul(*last));
  EXPECT_GE(found, acked);
  Contents expected;
  for (std::uint32_t i = 1; i <= found; ++i) expected[{"rows", std::to_string(i)}] = value_of(i);
  EXPECT_EQ(contents_of(*snap, {"rows"}), expected);
  auto report = lsm_verify_integrity(*store);
  ASSERT_TRUE(report) << value::fmt_core_error(report.error());
  EXPECT_GE(report->sstables_checked, 1u);  // the child flushed
}

}  // namespace
}  // namespace vekdb::lsm
