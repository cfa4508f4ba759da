// The engine's lifecycle through the built shared library, as an application calls it: open and
// the file lock, close, release, backup, stats, verify, the order of checks on a closed handle,
// and close racing with calls on other threads. Every call is passed a clone of the handle, as a
// binding does, since a call consumes the reference it is given.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ffi/ffi_engine.h"
#include "lsm/lsm_test_util.h"

namespace vekdb::ffi::testing {
namespace {

// Five zero counters: sstables_checked (u32), then four u64.
const Bytes kNothingVerified = Be().u32(0).u64(0).u64(0).u64(0).u64(0);

TEST(EngineLifecycle, InMemoryFromOpenToClosed) {
  Engine db(Engine::in_memory());
  EXPECT_FALSE(db.is_closed());

  Bytes stats;
  EXPECT_EQ(db.stats(&stats).code, 0);
  // nodes 0, edges 0, no tables, storage absent.
  EXPECT_EQ(stats, Be().u64(0).u64(0).i32(0).u8(0).bytes());
  Bytes report;
  EXPECT_EQ(db.verify(&report).code, 0);
  EXPECT_EQ(report, kNothingVerified);
  EXPECT_EQ(db.compact().code, 0);
  Outcome backup = db.backup("/nonexistent/copy");
  EXPECT_EQ(backup.code, 1);
  EXPECT_EQ(backup.error,
            invalid_argument("backup needs an on-disk database; this one is in memory"));

  EXPECT_EQ(db.close().code, 0);
  EXPECT_EQ(db.close().code, 0);
  EXPECT_TRUE(db.is_closed());

  for (const Outcome& o :
       {db.stats(), db.verify(), db.compact(), db.backup("/nonexistent/copy"), db.delete_edge(),
        db.get_node(), db.delete_rows("t", Bytes(18, 0)).outcome, db.begin_transaction(),
        db.begin_transaction()}) {
    EXPECT_EQ(o.code, 1) << o.text();
    EXPECT_EQ(o.error, kDatabaseClosed);
  }
  // A conversion that fails comes before the closed check.
  const Bytes bad_filter = query_with_filter({expr_node(13, nullptr, {}, {0})});
  EXPECT_EQ(db.delete_rows("t", bad_filter).outcome.error,
            invalid_argument("filter node 0 refers to child 0, which is not an earlier node"));
}

TEST(EngineLifecycle, OneFileOneHandleUntilCloseOrRelease) {
  lsm::testing::TempDir dir;
  const std::string path = dir.file("db");
  Engine first(Engine::open(path));
  ASSERT_TRUE(first.valid());

  // From the same process as from another: the file is locked while the handle has it.
  Outcome locked;
  EXPECT_EQ(Engine::open(path, &locked), nullptr);
  EXPECT_EQ(locked.code, 1);
  EXPECT_EQ(locked.error, Be().i32(6).str(path).bytes());

  EXPECT_EQ(first.close().code, 0);
  Engine second(Engine::open(path));
  ASSERT_TRUE(second.valid());

  // Released without close, the file is free again.
  second.release();
  Engine third(Engine::open(path));
  EXPECT_TRUE(third.valid());
}

TEST(EngineLifecycle, FreshFileVerifiesEmptyAndReportsStorage) {
  lsm::testing::TempDir dir;
  Engine db(Engine::open(dir.file("db")));
  Bytes report;
  EXPECT_EQ(db.verify(&report).code, 0);
  EXPECT_EQ(report, kNothingVerified);

  Bytes stats;
  ASSERT_EQ(db.stats(&stats).code, 0);
  BeReader r(stats);
  EXPECT_EQ(r.u(8), 0u);  // nodes
  EXPECT_EQ(r.u(8), 0u);  // edges
  EXPECT_EQ(r.u(4), 0u);  // tables
  ASSERT_EQ(r.u(1), 1u);  // storage present
  EXPECT_EQ(r.u(8), std::filesystem::file_size(dir.file("db")));
  for (int width : {4, 4, 8, 8, 8, 8, 8, 8}) r.u(width);
  EXPECT_TRUE(r.done());

  EXPECT_EQ(db.close().code, 0);
  for (const Outcome& o : {db.stats(), db.verify()}) EXPECT_EQ(o.error, kDatabaseClosed);
}

TEST(EngineLifecycle, BackupWritesANewFileAndRefusesAnExistingOne) {
  lsm::testing::TempDir dir;
  Engine db(Engine::open(dir.file("db")));
  const std::string dest = dir.file("copy");
  EXPECT_EQ(db.backup(dest).code, 0);

  Outcome again = db.backup(dest);
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.error, Be().i32(1).str("backup target '" + dest + "' already exists").bytes());

  // The copy is a database of its own.
  Engine copy(Engine::open(dest));
  Bytes report;
  EXPECT_EQ(copy.verify(&report).code, 0);
}

// The system takes a path only up to a NUL byte, so such a path would name another file, and
// the database file itself through the names derived from it: it is refused before any file is
// touched, and the database it would have cut down to stays as it was.
TEST(EngineLifecycle, APathHoldingANulByteIsRefused) {
  lsm::testing::TempDir dir;
  const std::string path = dir.file("db");
  {
    Engine db(Engine::open(path));
    ASSERT_EQ(db.create_table(table_schema("t", {Column("k", kInt).not_null()}, "k")).scalar, 1u);
  }
  const Bytes refused = invalid_argument("a file path cannot contain a NUL byte");
  Outcome failed;
  EXPECT_EQ(Engine::open(path + std::string("\0x", 2), &failed), nullptr);
  EXPECT_EQ(failed.error, refused);

  Engine db(Engine::open(path));
  EXPECT_EQ(schemas_text(db.list_tables().bytes).size(), 1u);
  const std::string copy = dir.file("copy");
  EXPECT_EQ(db.backup(copy + std::string("\0x", 2)).error, refused);
  EXPECT_FALSE(std::filesystem::exists(copy));
}

// Calls on other threads while close runs: each call succeeds or fails with DatabaseClosed, never
// anything else, and after close every call is refused.
TEST(EngineLifecycle, CloseRacingWithCallsOnOtherThreads) {
  lsm::testing::TempDir dir;
  Engine db(Engine::open(dir.file("db")));
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        for (const Outcome& o : {db.stats(), db.verify(), db.compact(), db.delete_edge()}) {
          if (o.code != 0) {
            EXPECT_EQ(o.error, kDatabaseClosed) << o.text();
          }
        }
        db.is_closed();
        ++calls;
      }
    });
  }
  while (calls.load() < kThreads * kRounds / 4) std::this_thread::yield();
  EXPECT_EQ(db.close().code, 0);
  EXPECT_EQ(db.stats().error, kDatabaseClosed);
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(db.is_closed());
}

}  // namespace
}  // namespace vekdb::ffi::testing
