// An engine inherited across fork(), through the built shared library: a pre-fork server opens
// its database, may run transactions, then forks workers. The child has the engine's memory but
// none of its threads. An in-memory engine goes on in the child as the child's own copy; an
// on-disk one stays the parent's, and the child's calls on it fail at once and change nothing.
//
// Each child runs its own expectations (they print from the child) and reports them by its exit
// status; one that hangs is ended by an alarm.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ffi/ffi_transaction.h"
#include "lsm/lsm_test_util.h"

namespace vekdb::ffi::testing {
namespace {

using Texts = std::vector<std::string>;

constexpr unsigned kChildSeconds = 10;
constexpr std::int32_t kBackend = 1, kDatabaseLocked = 6;
const Bytes kOpenedByAnotherProcess =
    ffi_error(kBackend, {"database was opened by another process; open it again in this process"});
const Bytes kWorkerExited = ffi_error(kBackend, {"transaction worker thread exited unexpectedly"});

const Bytes kItems = table_schema("t", {Column("id", kInt).not_null(), Column("s", kStr)}, "id");
Bytes item(std::int64_t id) {
  return row({{"id", Be().int_value(id)}, {"s", Be().str_value("x")}});
}
Bytes items(std::int64_t first, std::int64_t count) {
  std::vector<Bytes> rows;
  for (std::int64_t id = first; id < first + count; ++id) rows.push_back(item(id));
  return row_list(rows);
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

// One byte from one process to the other. Each side closes the end it does not use as it first
// sends or waits, so that a wait ends when the other side is gone; a socket, so that a send to a
// side that is gone fails instead of raising SIGPIPE.
class Signal {
 public:
  Signal() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends_), 0); }
  ~Signal() {
    for (int end : ends_) {
      if (end >= 0) ::close(end);
    }
  }
  void send() {
    close_end(0);
    EXPECT_EQ(::send(ends_[1], "x", 1, MSG_NOSIGNAL), 1) << "the other process has gone";
  }
  void wait() {
    close_end(1);
    char byte = 0;
    EXPECT_EQ(::recv(ends_[0], &byte, 1, 0), 1) << "the other process has gone";
  }

 private:
  void close_end(int which) {
    if (ends_[which] >= 0) ::close(std::exchange(ends_[which], -1));
  }
  int ends_[2] = {-1, -1};
};

// Runs `body` in a forked child, ended by SIGALRM if it takes longer than kChildSeconds. Returns
// once the child runs: the library's fork handlers have run there, so the child no longer holds
// the parent's file handles (and with them the file's lock).
pid_t fork_child(const std::function<void()>& body) {
  std::fflush(stdout);
  int started[2];
  EXPECT_EQ(::pipe(started), 0);
  const pid_t pid = ::fork();
  if (pid != 0) {
    ::close(started[1]);
    char byte = 0;
    EXPECT_EQ(::read(started[0], &byte, 1), 1) << "the child did not start";
    ::close(started[0]);
    return pid;
  }
  ::close(started[0]);
  EXPECT_EQ(::write(started[1], "x", 1), 1);
  ::close(started[1]);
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

std::uint64_t file_length(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return static_cast<std::uint64_t>(st.st_size);
}

// Calls on `db` (holding table t of kItems) that fail in the process that opened it, for what
// they were asked (a statement or filter that does not parse, a missing table, a schema or an
// aggregate that is not valid) rather than for the process.
std::vector<std::pair<const char*, std::function<Outcome()>>> calls_failing_anyway(
    const GraphEngine& db) {
  const Bytes bad_filter = Be().i32(1).raw(expr_node(kOpNot, nullptr, {}, {}));
  const Bytes bad_query = query_with_filter({expr_node(kOpNot, nullptr, {}, {})});
  const Bytes bad_schema = table_schema("u", {Column("id", kInt)}, "missing");
  const Bytes no_set = Be().i32(0);
  return {
      {"sql that does not parse", [&db] { return db.sql("SELEKT * FROM t").outcome; }},
      {"sql select of a literal", [&db] { return db.sql("SELECT 1 FROM t").outcome; }},
      {"sql insert of too many values",
       [&db] { return db.sql("INSERT INTO t VALUES (2, 0, 1, 1)").outcome; }},
      {"graph_query that does not parse",
       [&db] { return db.graph_query("MATCH (n RETURN n").outcome; }},
      {"select on a missing table", [&db] { return db.select("missing", Query()).outcome; }},
      {"insert into a missing table", [&db] { return db.insert("missing", item(1)).outcome; }},
      {"select", [&db, bad_query] { return db.select("t", bad_query).outcome; }},
      {"count", [&db, bad_query] { return db.count("t", bad_query).outcome; }},
      {"update_rows",
       [&db, bad_query, no_set] { return db.update_rows("t", bad_query, no_set).outcome; }},
      {"delete_rows", [&db, bad_query] { return db.delete_rows("t", bad_query).outcome; }},
      {"aggregate of a sum of no column",
       [&db] {
         return db.aggregate("t", Query(), text_list({}), aggregates({{3, nullptr}})).outcome;
       }},
      {"create_table", [&db, bad_schema] { return db.create_table(bad_schema).outcome; }},
      {"ensure_table", [&db, bad_schema] { return db.ensure_table(bad_schema).outcome; }},
      {"search_text",
       [&db, bad_filter] { return db.search_text("t", "s", "x", 10, false, bad_filter).outcome; }},
      {"search_vector",
       [&db, bad_filter] {
         return db.search_vector("t", "s", f32_list({1}), 10, kDot, bad_filter).outcome;
       }},
  };
}

// The file, its log and its lock are the parent's: every call of the child fails at once, writes
// nothing and waits for nothing, while the parent's writes before and after all count. The
// refusal comes first, before anything the call was asked is read: a call that would fail for
// its arguments in the parent is refused in the child all the same.
TEST(ForkedChild, AnInheritedOnDiskEngineRefusesEveryCallAndTheParentLosesNothing) {
  lsm::testing::TempDir dir;
  const std::string path = dir.file("db");
  GraphEngine db(Engine::open(path));
  ASSERT_EQ(db.create_table(kItems).scalar, 1u);
  ASSERT_TRUE(db.insert_many("t", items(0, 5)).ok());
  {
    Transaction t(db.begin());  // leaves a kept worker behind, as a parent's start-up may
    ASSERT_TRUE(t.insert("t", item(5)).ok());
    ASSERT_EQ(t.commit().code, 0);
  }

  Signal parent_wrote, child_let_go, child_may_end;
  const pid_t child = fork_child([&] {
    parent_wrote.wait();
    const std::vector<std::pair<const char*, Outcome>> calls = {
        {"insert", db.insert("t", item(100)).outcome},
        {"insert_many", db.insert_many("t", items(200, 200)).outcome},
        {"upsert", db.upsert("t", item(1)).outcome},
        {"delete_rows", db.delete_rows("t", Query()).outcome},
        {"get_row", db.get_row("t", Be().int_value(1)).outcome},
        {"select", db.select("t", Query()).outcome},
        {"count", db.count("t", Query()).outcome},
        {"sql insert", db.sql("INSERT INTO t (id, s) VALUES (300, 'y')").outcome},
        {"sql select", db.sql("SELECT * FROM t").outcome},
        {"create_node", db.create_node("N").outcome},
        {"graph_query", db.graph_query("MATCH (n) RETURN n").outcome},
        {"list_tables", db.list_tables().outcome},
        {"begin_transaction", db.begin_transaction()},
        {"compact", db.compact()},
        {"backup", db.backup(dir.file("copy"))},
        {"stats", db.stats()},
        {"verify_integrity", db.verify()},
        {"close", db.close()},
    };
    for (const auto& [name, outcome] : calls) {
      EXPECT_EQ(outcome.error, kOpenedByAnotherProcess) << name << ": " << outcome.text();
    }
    for (const auto& [name, call] : calls_failing_anyway(db)) {
      const Outcome outcome = call();
      EXPECT_EQ(outcome.error, kOpenedByAnotherProcess) << name << ": " << outcome.text();
    }
    EXPECT_FALSE(db.is_closed());
    db.release();  // touches nothing of the store
    child_let_go.send();
    child_may_end.wait();
  });

  for (std::int64_t id = 6; id < 16; ++id) ASSERT_TRUE(db.insert("t", item(id)).ok());
  const std::uint64_t length = file_length(path);
  parent_wrote.send();
  child_let_go.wait();
  EXPECT_EQ(file_length(path), length);
  for (const auto& [name, call] : calls_failing_anyway(db)) {
    const Outcome outcome = call();
    EXPECT_EQ(outcome.code, 1) << name;
    EXPECT_NE(outcome.error, kOpenedByAnotherProcess) << name;
  }

  // The lock stays the parent's while it has the file open.
  Outcome locked;
  EXPECT_EQ(Engine::open(path, &locked), nullptr);
  EXPECT_EQ(locked.error, ffi_error(kDatabaseLocked, {path}));
  ASSERT_TRUE(db.insert("t", item(16)).ok());
  EXPECT_EQ(db.close().code, 0);
  db.release();
  Engine reopened(Engine::open(path));
  ASSERT_TRUE(reopened.valid());
  child_may_end.send();
  expect_child_passed(child);
  EXPECT_EQ(reopened.verify().code, 0);
  EXPECT_EQ(ids(reopened), id_range(0, 17));
}

// A store frees what a large commit replaced on a thread of its own, after the call has returned,
// into the allocator every store of the process shares. A fork at that moment must leave the child
// an allocator it can use: each round forks right after such a commit, and the child writes to a
// store of its own, in turn an in-memory engine it inherited, a new in-memory engine and a new
// file. While the allocator's locks were not taken across a fork, one round in five or so hung.
TEST(ForkedChild, WritesToItsOwnStoresRightAfterTheParentsLargeCommit) {
#if defined(__SANITIZE_ADDRESS__)
  // The slab allocator is compiled out here, and the sanitizer's own allocator, which serves its
  // blocks instead, keeps its locks across a fork no better than the slabs used to.
  GTEST_SKIP() << "needs the library's own allocator";
#endif
  constexpr int kRounds = 45;
  constexpr std::int64_t kRows = 20000, kChildRows = 3000;
  lsm::testing::TempDir dir;
  Engine db(Engine::open(dir.file("db")));
  ASSERT_TRUE(db.sql("CREATE TABLE t (id INT PRIMARY KEY, b INT, s TEXT)").ok());
  ASSERT_TRUE(db.insert_many("t", items(0, kRows)).ok());
  Engine inherited(Engine::in_memory());
  ASSERT_EQ(inherited.create_table(kItems).scalar, 1u);

  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ASSERT_EQ(db.sql("UPDATE t SET b = " + std::to_string(round)).outcome.code, 0);
    expect_child_passed(fork_child([&] {
      const auto write_to = [](const Engine& own) {
        EXPECT_TRUE(own.insert_many("t", items(0, kChildRows)).ok());
        EXPECT_EQ(own.count("t", Query()).scalar, static_cast<std::uint64_t>(kChildRows));
      };
      if (round % 3 == 0) {
        write_to(inherited);
        return;
      }
      Engine own(round % 3 == 1 ? Engine::in_memory()
                                : Engine::open(dir.file("child" + std::to_string(round))));
      ASSERT_TRUE(own.valid());
      ASSERT_EQ(own.create_table(kItems).scalar, 1u);
      write_to(own);
      EXPECT_EQ(own.close().code, 0);
    }));
  }
}

// Runs forks_at_first_calls with `args` in a fresh process: whether it exited 0.
bool forks_at_first_calls(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(VEKDB_FORKS_AT_FIRST_CALLS)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  pid_t pid = 0;
  int status = 0;
  return ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 &&
         ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What the library sets up at its first calls in a process, and the handlers of a fork that keep
// its locks, must be in place before any thread of the program can fork: a child forked while
// another thread was setting them up would inherit that half done, by a thread it does not have,
// and hang at its own first use. Each round is a fresh process (forks_at_first_calls.cc), whose
// two threads fork while its main thread makes its first calls: in memory, it makes the first
// engine and writes to it; on disk, it opens a database written beforehand and reads it. While
// the handlers were registered at the first calls, most rounds left children hung; while the block
// cache was made at its first use, a few on-disk rounds in a hundred did.
TEST(ForkedChild, ForksDuringTheFirstCallsLeaveNoChildHung) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator, which serves the blocks here, does not keep its locks across a
  // fork that other threads' allocations overlap.
  GTEST_SKIP() << "needs the library's own allocator";
#endif
  lsm::testing::TempDir dir;
  const std::string path = dir.file("db");
  ASSERT_TRUE(forks_at_first_calls({"write", path}));
  const struct {
    std::vector<std::string> args;
    int rounds;
  } cases[] = {{{"in-memory"}, 5}, {{"on-disk", path, "64"}, 5}};
  for (const auto& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      EXPECT_TRUE(forks_at_first_calls(c.args))
          << c.args[0] << ", round " << round << " (its count is printed above)";
    }
  }
}

// Opens `path` in a process of its own, as another program would, expects `ids_there` in table t,
// and closes it.
void expect_another_process_opens(const std::string& path, const Texts& ids_there) {
  expect_child_passed(fork_child([&] {
    Engine other(Engine::open(path));
    ASSERT_TRUE(other.valid());
    EXPECT_EQ(ids(other), ids_there);
    EXPECT_EQ(other.close().code, 0);
  }));
}

// The child holds no share in the parent's lock: the lock ends with the parent's close, though a
// child that inherited the engine keeps it, whoever opens the file next.
TEST(ForkedChild, TheLockEndsWithTheParentsCloseWhileAChildKeepsTheEngine) {
  lsm::testing::TempDir dir;
  const std::string path = dir.file("db");
  Engine db(Engine::open(path));
  ASSERT_EQ(db.create_table(kItems).scalar, 1u);
  ASSERT_TRUE(db.insert_many("t", items(0, 100)).ok());

  Signal parent_closed, child_done;
  const pid_t child = fork_child([&] {
    // The inherited engine stays in hand, as in a worker that knows nothing of the database.
    parent_closed.wait();
    Engine own(Engine::open(path));
    ASSERT_TRUE(own.valid());
    EXPECT_TRUE(own.insert("t", item(100)).ok());
    EXPECT_EQ(own.close().code, 0);
    EXPECT_EQ(db.count("t", Query()).outcome.error, kOpenedByAnotherProcess);
    child_done.send();
  });

  Outcome locked;
  EXPECT_EQ(Engine::open(path, &locked), nullptr);
  EXPECT_EQ(locked.error, ffi_error(kDatabaseLocked, {path}));
  ASSERT_EQ(db.close().code, 0);
  db.release();
  expect_another_process_opens(path, id_range(0, 100));
  parent_closed.send();
  child_done.wait();
  Engine reopened(Engine::open(path));
  ASSERT_TRUE(reopened.valid());
  EXPECT_EQ(ids(reopened), id_range(0, 101));
  expect_child_passed(child);
}

// A process that dies without closing leaves the file to the next opener, even while a child it
// forked lives on with the engine, and every write it was told of is there.
TEST(ForkedChild, AKilledParentsFileOpensWhileItsChildLives) {
  lsm::testing::TempDir dir;
  const std::string path = dir.file("db");
  int pid_pipe[2];
  ASSERT_EQ(::pipe(pid_pipe), 0);
  // The parent here is a process of its own, so that it can be killed.
  const pid_t parent = fork_child([&] {
    Engine db(Engine::open(path));
    ASSERT_EQ(db.create_table(kItems).scalar, 1u);
    ASSERT_TRUE(db.insert_many("t", items(0, 100)).ok());
    const pid_t child = fork_child([] {
      for (;;) ::pause();  // keeps the engine until it is killed
    });
    for (std::int64_t id = 100; id < 150; ++id) ASSERT_TRUE(db.insert("t", item(id)).ok());
    ASSERT_EQ(::write(pid_pipe[1], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    for (;;) ::pause();
  });
  ::close(pid_pipe[1]);
  pid_t child = 0;
  ASSERT_EQ(::read(pid_pipe[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(pid_pipe[0]);
  ASSERT_EQ(::kill(parent, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);

  EXPECT_EQ(::kill(child, 0), 0) << "the child lives on";
  Engine reopened(Engine::open(path));
  ASSERT_TRUE(reopened.valid());
  EXPECT_EQ(ids(reopened), id_range(0, 150));
  EXPECT_EQ(reopened.verify().code, 0);
  ::kill(child, SIGKILL);
}

// The child's copy of the inherited file's handle is closed at the fork, so the child's own files
// may take its number: freeing the inherited engine afterwards closes nothing of theirs.
TEST(ForkedChild, FreeingAnInheritedEngineLeavesTheChildsOwnFileOpen) {
  lsm::testing::TempDir dir;
  Engine db(Engine::open(dir.file("db")));
  ASSERT_EQ(db.create_table(kItems).scalar, 1u);

  expect_child_passed(fork_child([&] {
    const std::string own_path = dir.file("own");
    Engine own(Engine::open(own_path));
    ASSERT_TRUE(own.valid());
    ASSERT_EQ(own.create_table(kItems).scalar, 1u);
    ASSERT_TRUE(own.insert_many("t", items(0, 10)).ok());
    db.release();
    ASSERT_TRUE(own.insert_many("t", items(10, 10)).ok());
    EXPECT_EQ(own.verify().code, 0);
    EXPECT_EQ(own.close().code, 0);
    own.release();
    Engine reopened(Engine::open(own_path));
    ASSERT_TRUE(reopened.valid());
    EXPECT_EQ(ids(reopened), id_range(0, 20));
  }));
  EXPECT_TRUE(db.insert("t", item(1)).ok());
}

}  // namespace
}  // namespace vekdb::ffi::testing
