// An engine inherited across fork(), through the built shared library: a pre-fork server opens
// its database, may run transactions, then forks workers. The child has the engine's memory but
// none of its threads. An in-memory engine goes on in the child as the child's own copy.
//
// Each child runs its own expectations (they print from the child) and reports them by its exit
// status; one that hangs is ended by an alarm.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ffi/ffi_transaction.h"

namespace vekdb::ffi::testing {
namespace {

using Texts = std::vector<std::string>;

constexpr unsigned kChildSeconds = 10;
constexpr std::int32_t kBackend = 1;
const Bytes kTransactionInProgress = ffi_error(13);
const Bytes kWorkerExited = ffi_error(kBackend, {"transaction worker thread exited unexpectedly"});

const Bytes kItems = table_schema("t", {Column("id", kInt).not_null(), Column("s", kStr)}, "id");
Bytes item(std::int64_t id) {
  return row({{"id", Be().int_value(id)}, {"s", Be().str_value("x")}});
}
Texts ids(const Engine& db) {
  Texts out;
  for (const std::string& r : rows_text(db.select("t", Query()).bytes)) {
    out.push_back(r.substr(0, r.find(' ')));
  }
  return out;
}
Texts id_range(std::int64_t first, std::int64_t count) {
  Texts out;
  for (std::int64_t id = first; id < first + count; ++id) {
    out.push_back("Int(" + std::to_string(id) + ")");
  }
  return out;
}

// Runs `body` in a forked child, ended by SIGALRM if it takes longer than kChildSeconds.
pid_t fork_child(const std::function<void()>& body) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::alarm(kChildSeconds);
  body();
  std::fflush(stdout);
  // _exit: nothing of the parent's (gtest's report, the leak check) runs a second time here.
  ::_exit(::testing::Test::HasFailure() ? 1 : 0);
}

void expect_child_passed(pid_t pid) {
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the child was ended by signal " << WTERMSIG(status)
                  << (WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's expectations failed (printed above)";
  }
}

TEST(ForkedChild, RunsItsOwnTransactionsOnAnInheritedInMemoryEngine) {
  Engine db(Engine::in_memory());
  ASSERT_EQ(db.create_table(kItems).scalar, 1u);
  {
    // Its worker stays with the engine, idle, for the next transaction: a thread the child lacks.
    Transaction t(db.begin());
    ASSERT_TRUE(t.insert("t", item(1)).ok());
    ASSERT_EQ(t.commit().code, 0);
  }

  const pid_t child = fork_child([&] {
    for (std::int64_t id : {100, 101}) {
      Transaction t(db.begin());
      ASSERT_TRUE(t.valid());
      EXPECT_TRUE(t.insert("t", item(id)).ok());
      EXPECT_EQ(t.count("t", Query()).scalar, static_cast<std::uint64_t>(id - 98));
      EXPECT_EQ(t.commit().code, 0);
    }
    Transaction dropped(db.begin());
    EXPECT_TRUE(dropped.insert("t", item(102)).ok());
    dropped.release();
    EXPECT_EQ(ids(db), (Texts{"Int(1)", "Int(100)", "Int(101)"}));
    EXPECT_EQ(db.close().code, 0);
    db.release();
  });

  // Meanwhile the parent goes on with its own transactions, on its own data.
  for (std::int64_t id = 2; id < 12; ++id) {
    Transaction t(db.begin());
    ASSERT_TRUE(t.insert("t", item(id)).ok());
    ASSERT_EQ(t.commit().code, 0);
  }
  expect_child_passed(child);
  EXPECT_EQ(ids(db), id_range(1, 11));
}

// A transaction open at the fork goes on in the parent. In the child its worker is not there: its
// calls fail at once, and its write transaction keeps the child's copy of the store's writer lock,
// so the child's engine only reads.
TEST(ForkedChild, ATransactionOpenAtTheForkStaysTheParents) {
  Engine db(Engine::in_memory());
  ASSERT_EQ(db.create_table(kItems).scalar, 1u);
  Transaction open(db.begin());
  ASSERT_TRUE(open.insert("t", item(1)).ok());

  const pid_t child = fork_child([&] {
    EXPECT_EQ(open.count("t", Query()).outcome.error, kWorkerExited);
    EXPECT_EQ(open.rollback().code, 0);
    EXPECT_FALSE(open.is_active());
    open.release();
    EXPECT_EQ(db.insert("t", item(2)).outcome.error, kTransactionInProgress);
    EXPECT_EQ(db.begin_transaction().error, kTransactionInProgress);
    EXPECT_EQ(ids(db), Texts{});
    db.release();
  });

  ASSERT_TRUE(open.insert("t", item(3)).ok());
  EXPECT_EQ(open.commit().code, 0);
  expect_child_passed(child);
  EXPECT_EQ(ids(db), (Texts{"Int(1)", "Int(3)"}));
  EXPECT_TRUE(db.insert("t", item(4)).ok());
}

}  // namespace
}  // namespace vekdb::ffi::testing
