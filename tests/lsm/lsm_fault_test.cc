// Crash and failure behaviour of the on-disk store over the fault-injecting file system: a crash
// at every write and sync of a workload that flushes and compacts, a one-off failure at each of
// them, torn log tails, and damage found by the integrity check.
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "lsm/file_header.h"
#include "lsm/lsm_compaction.h"
#include "lsm/lsm_integrity.h"
#include "lsm/lsm_store.h"
#include "lsm/manifest.h"
#include "lsm/sstable.h"
#include "lsm_store_test_util.h"
#include "os/fault_file_system.h"
#include "value/text_format.h"

namespace vekdb::lsm {
namespace {

using namespace testing;
using os::FaultFileSystem;
using Op = FaultFileSystem::Op;
using Action = FaultFileSystem::Action;

const std::vector<std::string> kSpaces = {"a", "b"};
constexpr std::size_t kCompactAfter = 11;  // an explicit compaction follows this commit

// Small thresholds, so that the workload flushes every few commits and compacts every third
// segment, with blocks of a few entries each.
LsmOptions tiny_options() {
  return options_with(/*flush_bytes=*/100, /*trigger=*/3, /*block_size=*/64);
}

std::vector<std::vector<Write>> script() {
  std::vector<std::vector<Write>> commits;
  for (int i = 0; i < 24; ++i) {
    std::vector<Write> c;
    c.push_back({"a", "k" + std::to_string(i % 7), std::string(10 + (i * 7) % 40, 'a' + i % 26)});
    c.push_back({"b", "k" + std::to_string(i % 5), std::to_string(i)});
    if (i % 3 == 2) c.push_back({"b", "k" + std::to_string((i + 1) % 5), std::nullopt});
    if (i % 4 == 3) c.push_back({"a", "k" + std::to_string((i + 3) % 7), std::nullopt});
    commits.push_back(std::move(c));
  }
  return commits;
}

// models[n]: the contents after the first n commits.
std::vector<Contents> models_of(const std::vector<std::vector<Write>>& commits) {
  std::vector<Contents> models(1);
  for (const auto& c : commits) {
    models.push_back(models.back());
    apply(models.back(), c);
  }
  return models;
}

std::string error_text(const CoreError& e) {
  return value::fmt_core_error(e);
}

// What a process would find after a crash now: the durable bytes opened afresh, or with
// `unsynced` kept, everything written.
Contents reopened_contents(const FaultFileSystem& fs,
                           FaultFileSystem::Unsynced unsynced = FaultFileSystem::Unsynced::kLost) {
  FaultFileSystem copy;
  copy.set_contents("db", (unsynced == FaultFileSystem::Unsynced::kKept ? fs.contents("db")
                                                                        : fs.durable_contents("db"))
                              .value_or(""));
  auto store = open_ok(copy, "db", tiny_options());
  return store ? contents_of(*store, kSpaces) : Contents{};
}

// Runs the script until the first failure (a crash fails everything after it); returns the number
// of commits acknowledged.
std::size_t run_until_failure(FaultFileSystem& fs, const std::vector<std::vector<Write>>& commits) {
  auto store = open_lsm_store(fs, "db", tiny_options());
  if (!store) return 0;
  std::size_t acked = 0;
  for (const auto& c : commits) {
    if (!commit(**store, c)) return acked;
    ++acked;
    if (acked == kCompactAfter && !lsm_compact(**store)) return acked;
  }
  return acked;
}

// One place for a fault: the nth write or sync from the start. A write keeps its first bytes.
struct FaultPoint {
  Op op;
  std::uint64_t nth;
  std::size_t keep_bytes;
  std::string name;
};

// Every write and every sync of a clean run of the script.
std::vector<FaultPoint> fault_points() {
  FaultFileSystem fs;
  const auto commits = script();
  EXPECT_EQ(run_until_failure(fs, commits), commits.size());
  EXPECT_GT(fs.writes(), 60u);  // the script flushes and compacts, so there is much to cut
  std::vector<FaultPoint> points;
  for (std::uint64_t n = 1; n <= fs.writes(); ++n) {
    points.push_back({Op::kWrite, n, 40, "write " + std::to_string(n)});
  }
  for (std::uint64_t n = 1; n <= fs.syncs(); ++n) {
    points.push_back({Op::kSync, n, 0, "sync " + std::to_string(n)});
  }
  return points;
}

TEST(LsmCrash, EveryWriteAndSyncIsACrashPoint) {
  const auto commits = script();
  const auto models = models_of(commits);
  // A crash may lose what was written since the last sync, or find all of it on the disk (a torn
  // write included); both must recover.
  for (const FaultPoint& point : fault_points()) {
    for (const FaultFileSystem::Unsynced unsynced :
         {FaultFileSystem::Unsynced::kLost, FaultFileSystem::Unsynced::kKept}) {
      SCOPED_TRACE("crash at " + point.name +
                   (unsynced == FaultFileSystem::Unsynced::kKept ? ", unsynced bytes kept" : ""));
      FaultFileSystem fs;
      fs.inject(point.op, point.nth, Action::kCrash, point.keep_bytes);
      const std::size_t acked = run_until_failure(fs, commits);
      ASSERT_TRUE(fs.crashed());
      fs.restart(unsynced);

      auto store = open_ok(fs, "db", tiny_options());
      ASSERT_TRUE(store);
      const Contents found = contents_of(*store, kSpaces);
      // Exactly a prefix of the acknowledged commits, at most the one in flight more.
      const bool prefix =
          found == models[acked] || (acked < commits.size() && found == models[acked + 1]);
      ASSERT_TRUE(prefix) << acked << " commits acknowledged";
      auto report = lsm_verify_integrity(*store);
      ASSERT_TRUE(report) << error_text(report.error());

      // The recovered file takes new commits where the log left off.
      ASSERT_TRUE(commit(*store, {{"a", "after", "crash"}}));
      Contents expected = found;
      expected[{"a", "after"}] = "crash";
      store.reset();
      store = open_ok(fs, "db", tiny_options());
      ASSERT_EQ(contents_of(*store, kSpaces), expected);
    }
  }
}

// A crash while a new file is set up, torn anywhere in the manifest or slot write: the next open
// sets the file up as a new database (it holds nothing yet), never refusing it as someone else's.
TEST(LsmCrash, EveryCrashWhileSettingUpAFileOpensAsANewDatabase) {
  std::vector<FaultPoint> points;
  for (std::uint64_t n = 1; n <= 2; ++n) {  // the manifest, then slot 0
    for (std::size_t keep : {0, 1, 3, 8, 9, 23, 24, 40, 63}) {
      points.push_back({Op::kWrite, n, keep, value::fmt("write {} keeping {}", n, keep)});
    }
  }
  for (std::uint64_t n = 1; n <= 3; ++n) {  // the manifest, the slot, the directory
    points.push_back({Op::kSync, n, 0, value::fmt("sync {}", n)});
  }
  for (const FaultPoint& point : points) {
    for (const FaultFileSystem::Unsynced unsynced :
         {FaultFileSystem::Unsynced::kLost, FaultFileSystem::Unsynced::kKept}) {
      SCOPED_TRACE(point.name +
                   (unsynced == FaultFileSystem::Unsynced::kKept ? ", unsynced bytes kept" : ""));
      FaultFileSystem fs;
      fs.inject(point.op, point.nth, Action::kCrash, point.keep_bytes);
      EXPECT_FALSE(open_lsm_store(fs, "db", tiny_options()));
      fs.restart(unsynced);
      auto store = open_ok(fs, "db", tiny_options());
      ASSERT_TRUE(store);
      EXPECT_TRUE(contents_of(*store, kSpaces).empty());
      ASSERT_TRUE(commit(*store, {{"a", "k", "v"}}));
    }
  }
}

// A single failed write or sync anywhere: the operation that met it fails (or, for a flush or
// compaction behind a commit, the commit still succeeds), everything else goes on, and neither the
// live store nor the file after a crash holds anything but the acknowledged commits.
TEST(LsmFailure, EveryWriteAndSyncFailingOnceLosesNothing) {
  const auto commits = script();
  for (const FaultPoint& point : fault_points()) {
    SCOPED_TRACE("failed " + point.name);
    FaultFileSystem fs;
    fs.inject(point.op, point.nth, Action::kFail, point.keep_bytes);
    auto opened = open_lsm_store(fs, "db", tiny_options());
    if (!opened) opened = open_lsm_store(fs, "db", tiny_options());  // the fault hit the open
    ASSERT_TRUE(opened);
    auto store = std::move(*opened);

    Contents model;
    bool refused = false;  // the file's state became unknown: commits are refused from then on
    for (std::size_t i = 0; i < commits.size(); ++i) {
      auto r = commit(*store, commits[i]);
      if (r) {
        ASSERT_FALSE(refused);
        apply(model, commits[i]);
      } else {
        refused = refused || r.error().message.find("unknown state") != std::string::npos;
      }
      ASSERT_EQ(contents_of(*store, kSpaces), model) << "after commit " << i;
      // A crash now would find every acknowledged commit in what is durable.
      ASSERT_EQ(reopened_contents(fs), model) << "after commit " << i;
      ASSERT_EQ(reopened_contents(fs, FaultFileSystem::Unsynced::kKept), model)
          << "after commit " << i;
      if (i + 1 == kCompactAfter) (void)lsm_compact(*store);
    }
    // The fault is spent: a final compaction succeeds and the file checks out, unless the
    // store had to give up on its file.
    auto compacted = lsm_compact(*store);
    if (compacted) {
      auto report = lsm_verify_integrity(*store);
      ASSERT_TRUE(report) << error_text(report.error());
    } else {
      ASSERT_NE(compacted.error().message.find("unknown state"), std::string::npos)
          << error_text(compacted.error());
    }
    ASSERT_EQ(contents_of(*store, kSpaces), model);

    // Nothing reported as failed comes back after a crash, and nothing acknowledged is lost.
    store.reset();
    fs.crash();
    fs.restart();
    store = open_ok(fs, "db", tiny_options());
    ASSERT_TRUE(store);
    ASSERT_EQ(contents_of(*store, kSpaces), model);
  }
}

// Segments large enough that their blocks are stored on the writer's own threads (a flush of a
// large table, a compaction): a failed write or a crash anywhere in them loses nothing that was
// acknowledged and brings back nothing that was not, as with small ones.
TEST(LsmFailure, LargeSegmentsFailingOrCrashingAnywhereLoseNothing) {
  const LsmOptions options = options_with(/*flush_bytes=*/300 << 10, /*trigger=*/100);
  std::vector<std::vector<Write>> commits;
  for (int i = 0; i < 12; ++i) {
    std::vector<Write> c;
    for (int j = 0; j < 150; ++j) {
      const int k = (j * 37 + i * 151) % 1500;  // later commits overwrite some earlier keys
      std::optional<std::string> value;
      if ((i + j) % 13 != 0) value = std::string(280 + k % 40, static_cast<char>('a' + k % 26));
      c.push_back({k % 2 ? "a" : "b", "k" + std::to_string(k), std::move(value)});
    }
    commits.push_back(std::move(c));
  }
  const auto models = models_of(commits);
  // Runs the commits and a compaction into `model` (what was acknowledged) and `acked` (how many
  // commits were, before the first that was not).
  auto run = [&](FaultFileSystem& fs, Contents& model, std::size_t& acked) {
    auto store = open_lsm_store(fs, "db", options);
    if (!store) store = open_lsm_store(fs, "db", options);  // the fault hit the open
    if (!store) return;
    bool failed = false;
    for (const auto& c : commits) {
      if (commit(**store, c)) {
        apply(model, c);
        if (!failed) ++acked;
      } else {
        failed = true;
      }
    }
    (void)lsm_compact(**store);
  };
  FaultFileSystem clean;
  Contents all;
  std::size_t all_acked = 0;
  run(clean, all, all_acked);
  ASSERT_EQ(all_acked, commits.size());
  for (std::uint64_t n = 1; n <= clean.writes(); ++n) {
    for (const Action action : {Action::kFail, Action::kCrash}) {
      SCOPED_TRACE((action == Action::kFail ? "failed write " : "crash at write ") +
                   std::to_string(n));
      FaultFileSystem fs;
      fs.inject(Op::kWrite, n, action, 1000);
      Contents model;
      std::size_t acked = 0;
      run(fs, model, acked);
      fs.restart(FaultFileSystem::Unsynced::kLost);
      auto store = open_ok(fs, "db", options);
      ASSERT_TRUE(store);
      const Contents found = contents_of(*store, kSpaces);
      // After a crash, a prefix of the commits (the one in flight perhaps included); after a
      // failure, exactly those acknowledged.
      if (action == Action::kCrash) {
        ASSERT_TRUE(found == models[acked] ||
                    (acked < commits.size() && found == models[acked + 1]))
            << acked << " commits acknowledged";
      } else {
        ASSERT_EQ(found, model);
      }
      auto report = lsm_verify_integrity(*store);
      ASSERT_TRUE(report) << error_text(report.error());
      ASSERT_TRUE(lsm_compact(*store));
      ASSERT_EQ(contents_of(*store, kSpaces), found);
    }
  }
}

TEST(LsmFailure, FailedFlushKeepsTheCommitAndIsRetried) {
  FaultFileSystem fs;
  auto store = open_ok(fs, "db", options_with(0, 100));  // every commit flushes
  ASSERT_TRUE(commit(*store, {{"a", "1", "one"}}));
  const std::uint64_t before = fs.contents("db")->size();

  // The commit's frame is the next write; the flush's segment the one after.
  fs.inject(Op::kWrite, 2, Action::kFail, 10);
  ASSERT_TRUE(commit(*store, {{"a", "2", "two"}, {"a", "1", std::nullopt}}));
  EXPECT_EQ(contents_of(*store, kSpaces), (Contents{{{"a", "2"}, "two"}}));
  LsmStats s = *lsm_storage_stats(*store);
  EXPECT_EQ(s.sstable_count, 1u);
  EXPECT_EQ(s.memtable_entries, 2u);  // the frozen table, still read
  // The flush's bytes are gone again: the log ends with the commit's frame.
  EXPECT_EQ(s.file_bytes, before + s.wal_bytes);
  auto report = lsm_verify_integrity(*store);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(),
            CoreError::backend("the last flush or compaction failed and has not succeeded since: "
                               "storage backend error: injected write failure"));

  // The retry fails too; a crash now must still find both commits in the log.
  fs.inject(Op::kWrite, 2, Action::kFail);
  ASSERT_TRUE(commit(*store, {{"a", "3", "three"}}));
  const Contents expected = {{{"a", "2"}, "two"}, {{"a", "3"}, "three"}};
  EXPECT_EQ(reopened_contents(fs), expected);

  // The next commit's flush writes every frozen table, oldest first.
  ASSERT_TRUE(commit(*store, {{"a", "4", "four"}}));
  s = *lsm_storage_stats(*store);
  EXPECT_EQ(s.sstable_count, 4u);
  EXPECT_EQ(s.memtable_entries, 0u);
  EXPECT_TRUE(lsm_verify_integrity(*store));
  store.reset();
  fs.crash();
  fs.restart();
  store = open_ok(fs, "db");
  Contents all = expected;
  all[{"a", "4"}] = "four";
  EXPECT_EQ(contents_of(*store, kSpaces), all);
}

TEST(LsmFailure, FailedFlushIsRetriedByTheNextCommitBelowTheThreshold) {
  FaultFileSystem fs;
  auto store = open_ok(fs, "db", options_with(40, 100));
  fs.inject(Op::kWrite, 2, Action::kFail);
  ASSERT_TRUE(commit(*store, {{"a", "big", std::string(40, 'v')}}));
  EXPECT_EQ(lsm_storage_stats(*store)->sstable_count, 0u);
  ASSERT_TRUE(commit(*store, {{"a", "small", "v"}}));  // far below the threshold
  const LsmStats s = *lsm_storage_stats(*store);
  EXPECT_EQ(s.sstable_count, 2u);
  EXPECT_EQ(s.memtable_entries, 0u);
  EXPECT_TRUE(lsm_verify_integrity(*store));
}

TEST(LsmFailure, FailedCompactionIsReportedUntilOneSucceeds) {
  FaultFileSystem fs;
  auto store = open_ok(fs, "db", options_with(0, 2));
  ASSERT_TRUE(commit(*store, {{"a", "1", "one"}}));
  // Frame, segment, manifest and header slot of the flush, then the fresh file's segment.
  fs.inject(Op::kWrite, 5, Action::kFail);
  ASSERT_TRUE(commit(*store, {{"a", "2", "two"}}));
  EXPECT_EQ(lsm_storage_stats(*store)->sstable_count, 2u);
  EXPECT_FALSE(fs.contents("db.compact.tmp"));  // the partial fresh file is removed
  EXPECT_FALSE(lsm_verify_integrity(*store));
  ASSERT_TRUE(lsm_compact(*store));
  EXPECT_EQ(lsm_storage_stats(*store)->sstable_count, 1u);
  EXPECT_TRUE(lsm_verify_integrity(*store));
  EXPECT_EQ(contents_of(*store, kSpaces), (Contents{{{"a", "1"}, "one"}, {{"a", "2"}, "two"}}));
}

TEST(LsmFailure, FailedAppendIsCutOffSoLaterCommitsStayReachable) {
  // A commit of one write goes into the table in place; a larger one has its next table built
  // while the frame is written and synced, which a failure must throw away: built on the write
  // set when the table is small, or as a copy of a table many times larger than the write set,
  // which takes the write set's values over and must hand them back.
  struct Case {
    int extra;  // writes of the failing commit besides its first
    int table;  // entries the table holds before it
  };
  for (const Case c : {Case{0, 0}, Case{200, 0}, Case{200, 1000}}) {
    for (Op op : {Op::kWrite, Op::kSync}) {
      SCOPED_TRACE((op == Op::kWrite ? "torn write, " : "failed sync, ") +
                   std::to_string(c.extra + 1) + " writes over " + std::to_string(c.table));
      std::vector<Write> first = {{"a", "1", "one"}};
      for (int i = 0; i < c.table; ++i) {
        first.push_back({"a", "p" + std::to_string(i), std::string(20, 'p')});
      }
      std::vector<Write> second = {{"a", "2", "two"}};
      for (int i = 0; i < c.extra; ++i) {
        second.push_back({"b", "k" + std::to_string(i), std::string(30, 'v')});
      }
      FaultFileSystem fs;
      auto store = open_ok(fs, "db");
      ASSERT_TRUE(commit(*store, first));
      Contents before;
      testing::apply(before, first);
      const std::string good = *fs.contents("db");
      fs.inject(op, 1, Action::kFail, 12);
      auto failed = commit(*store, second);
      ASSERT_FALSE(failed);
      EXPECT_EQ(*fs.contents("db"), good);
      EXPECT_EQ(*fs.durable_contents("db"), good);
      EXPECT_EQ(contents_of(*store, kSpaces), before);
      ASSERT_TRUE(commit(*store, {{"a", "3", "three"}}));
      // Retrying the failed commit writes it once.
      ASSERT_TRUE(commit(*store, second));
      Contents expected = before;
      testing::apply(expected, {{"a", "3", "three"}});
      testing::apply(expected, second);
      EXPECT_EQ(contents_of(*store, kSpaces), expected);
      store.reset();
      fs.crash();
      fs.restart();
      store = open_ok(fs, "db");
      EXPECT_EQ(contents_of(*store, kSpaces), expected);
      EXPECT_EQ(lsm_verify_integrity(*store)->wal_records, 3u);
    }
  }
}

TEST(LsmFailure, StreamedFrameFailingOrCrashingAnywhereLosesNothing) {
  // A commit this large writes its frame a piece at a time and its header last: a failure at any
  // of those writes or at the sync leaves the file as it was, and a crash leaves the commit out
  // unless its header reached the file behind every piece.
  const std::vector<Write> first = {{"a", "1", "one"}};
  std::vector<Write> large;
  for (int i = 0; i < 6000; ++i) {
    std::optional<std::string> value;
    if (i % 11) value = std::string(250 + i % 50, static_cast<char>('a' + i % 26));
    large.push_back({i % 3 ? "a" : "b", "k" + std::to_string(i * 7919 % 6000), std::move(value)});
  }
  Contents before, after;
  testing::apply(before, first);
  after = before;
  testing::apply(after, large);
  std::uint64_t writes = 0, syncs = 0;
  {
    FaultFileSystem clean;
    auto store = open_ok(clean, "db");
    ASSERT_TRUE(commit(*store, first));
    const std::uint64_t w = clean.writes(), s = clean.syncs();
    ASSERT_TRUE(commit(*store, large));
    writes = clean.writes() - w;
    syncs = clean.syncs() - s;
    ASSERT_GE(writes, 3u);  // two pieces or more, and the header
    ASSERT_EQ(syncs, 1u);
  }
  std::vector<std::pair<Op, std::uint64_t>> points;
  for (std::uint64_t n = 1; n <= writes; ++n) points.emplace_back(Op::kWrite, n);
  points.emplace_back(Op::kSync, 1);
  for (const auto& [op, n] : points) {
    for (const Action action : {Action::kFail, Action::kCrash}) {
      for (const auto unsynced :
           {FaultFileSystem::Unsynced::kLost, FaultFileSystem::Unsynced::kKept}) {
        SCOPED_TRACE((op == Op::kWrite ? "write " : "sync ") + std::to_string(n) +
                     (action == Action::kFail ? ", failed" : ", crash") +
                     (unsynced == FaultFileSystem::Unsynced::kKept ? ", unsynced kept" : ""));
        FaultFileSystem fs;
        auto store = open_ok(fs, "db");
        ASSERT_TRUE(commit(*store, first));
        const std::string good = *fs.contents("db");
        fs.inject(op, n, action, 100);
        ASSERT_FALSE(commit(*store, large));
        if (action == Action::kFail) {
          EXPECT_EQ(*fs.contents("db"), good);
          EXPECT_EQ(*fs.durable_contents("db"), good);
          EXPECT_EQ(contents_of(*store, kSpaces), before);
          ASSERT_TRUE(commit(*store, large));  // a retry writes it once
          EXPECT_EQ(contents_of(*store, kSpaces), after);
          store.reset();
          fs.crash();
        } else {
          store.reset();
        }
        fs.restart(unsynced);
        store = open_ok(fs, "db");
        ASSERT_TRUE(store);
        const Contents found = contents_of(*store, kSpaces);
        if (action == Action::kFail) {
          EXPECT_EQ(found, after);
        } else if (unsynced == FaultFileSystem::Unsynced::kKept &&
                   !(op == Op::kWrite && n < writes)) {
          // The header (the last write) may have reached the file behind every piece.
          EXPECT_TRUE(found == before || found == after);
        } else {
          EXPECT_EQ(found, before);
        }
        ASSERT_TRUE(lsm_verify_integrity(*store));
      }
    }
  }
}

// A failed commit whose frame cannot be cut off again may come back at the next open, so the
// commit itself fails as every later write then does: the file is in an unknown state, named after
// the failure the cut could not undo and the cut's own.
TEST(LsmFailure, UnrestorableFileRefusesWritesUntilReopened) {
  struct Case {
    std::string what;
    Op cut_fault;  // the frame's sync fails, then this operation of the cut
    std::uint64_t nth;
    bool frame_kept;  // the cut left the frame in the file
    std::string cut_failure;
  };
  const Case cases[] = {
      {"the cut fails", Op::kSetLength, 1, true, "injected set_length failure"},
      {"the cut's sync fails", Op::kSync, 2, false, "injected sync failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CoreError refused = CoreError::backend(
        "database file is in an unknown state after a failed write (storage backend error: "
        "injected sync failure; cutting the file back failed: storage backend error: " +
        c.cut_failure + "); reopen the database");
    FaultFileSystem fs;
    auto store = open_ok(fs, "db");
    ASSERT_TRUE(commit(*store, {{"a", "1", "one"}}));
    fs.inject(Op::kSync, 1, Action::kFail);
    fs.inject(c.cut_fault, c.nth, Action::kFail);
    auto failed = commit(*store, {{"a", "2", "two"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), refused);
    auto again = commit(*store, {{"a", "3", "three"}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), refused);
    EXPECT_EQ(lsm_compact(*store).error(), refused);
    EXPECT_EQ(lsm_verify_integrity(*store).error(), refused);
    EXPECT_EQ(contents_of(*store, kSpaces), (Contents{{{"a", "1"}, "one"}}));  // reads go on

    // Opened again without a crash, the file holds the failed commit whole where the cut failed.
    store.reset();
    store = open_ok(fs, "db");
    Contents expected = {{{"a", "1"}, "one"}};
    if (c.frame_kept) expected[{"a", "2"}] = "two";
    EXPECT_EQ(contents_of(*store, kSpaces), expected);
    EXPECT_TRUE(lsm_verify_integrity(*store));
    ASSERT_TRUE(commit(*store, {{"a", "3", "three"}}));
  }
}

// A flush changes no contents, so one that fails and cannot be cut off again leaves no outcome in
// doubt: the commit behind it stands, later writes are refused, and the file opened again holds
// every acknowledged commit and nothing else.
TEST(LsmFailure, FlushWhoseCutFailsKeepsEveryCommit) {
  FaultFileSystem fs;
  auto store = open_ok(fs, "db", options_with(0, 100));  // every commit flushes
  ASSERT_TRUE(commit(*store, {{"a", "1", "one"}}));
  // The commit's frame is the next write; the flush's segment the one after.
  fs.inject(Op::kWrite, 2, Action::kFail, 10);
  fs.inject(Op::kSetLength, 1, Action::kFail);
  ASSERT_TRUE(commit(*store, {{"a", "2", "two"}}));
  const Contents acknowledged = {{{"a", "1"}, "one"}, {{"a", "2"}, "two"}};
  EXPECT_EQ(commit(*store, {{"a", "3", "three"}}).error(),
            CoreError::backend("database file is in an unknown state after a failed write "
                               "(storage backend error: injected write failure; cutting the file "
                               "back failed: storage backend error: injected set_length failure); "
                               "reopen the database"));
  EXPECT_EQ(contents_of(*store, kSpaces), acknowledged);

  store.reset();
  store = open_ok(fs, "db");
  EXPECT_EQ(contents_of(*store, kSpaces), acknowledged);
  EXPECT_TRUE(lsm_verify_integrity(*store));
}

// A read that fails while a database is opened fails the open; it is never taken for the end of
// the log, which would cut the frames behind it off the file.
TEST(LsmFailure, EveryReadFailingAtOpenLosesNothing) {
  FaultFileSystem fs;
  const auto commits = script();
  Contents model;
  // Two segments of a commit each, then ten commits in the log.
  for (const auto& [first, last, flush] : {std::tuple{0, 2, 0}, std::tuple{2, 12, 1 << 20}}) {
    auto store = open_ok(fs, "db", options_with(flush, 100, 64));
    for (int i = first; i < last; ++i) {
      ASSERT_TRUE(commit(*store, commits[i]));
      apply(model, commits[i]);
    }
  }
  const std::string bytes = *fs.contents("db");
  const std::uint64_t before = fs.reads();
  auto store = open_ok(fs, "db");
  const std::uint64_t reads = fs.reads() - before;
  EXPECT_EQ(*lsm_verify_integrity(*store), (IntegrityReport{2, 2, 0, 4, 10}));
  store.reset();
  ASSERT_GT(reads, 3u);
  for (std::uint64_t n = 1; n <= reads; ++n) {
    SCOPED_TRACE("read " + std::to_string(n));
    fs.inject(Op::kRead, n, Action::kFail);
    EXPECT_FALSE(open_lsm_store(fs, "db", {}));
    fs.clear_faults();
    EXPECT_EQ(*fs.contents("db"), bytes);
    store = open_ok(fs, "db");
    EXPECT_EQ(contents_of(*store, kSpaces), model);
    store.reset();
  }
}

// Every cut of the log region keeps exactly the frames that lie whole before the cut.
TEST(LsmTornLog, EveryCutKeepsTheWholeFramesBeforeIt) {
  FaultFileSystem fs;
  const auto commits = script();
  const auto models = models_of(commits);
  std::vector<std::uint64_t> ends;
  {
    auto store = open_ok(fs, "db", options_with(1 << 20, 100));
    ends.push_back(fs.contents("db")->size());
    for (std::size_t i = 0; i < 6; ++i) {
      ASSERT_TRUE(commit(*store, commits[i]));
      ends.push_back(fs.contents("db")->size());
    }
  }
  const std::string full = *fs.contents("db");
  for (std::uint64_t cut = ends.front(); cut <= ends.back(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    FaultFileSystem torn;
    torn.set_contents("db", full.substr(0, cut));
    const auto whole = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), cut) -
                                                ends.begin() - 1);
    auto store = open_ok(torn, "db");
    ASSERT_EQ(contents_of(*store, kSpaces), models[whole]);
    EXPECT_EQ(torn.contents("db")->size(), ends[whole]);
    EXPECT_EQ(lsm_verify_integrity(*store)->wal_records, whole);
  }
}

// Damage anywhere in a file is found by the integrity check of the open store, which rereads
// the file: a block by its checksum, the header slot, the manifest, a log frame. The filter and
// index of a segment are read when it is opened, so damage there fails the open.
TEST(LsmDamage, EveryFlippedByteIsFoundWithItsText) {
  TempDir dir;
  const std::string path = dir.file("db");
  auto store = open_ok(os::real_file_system(), path, options_with(1 << 20, 100, 64));
  for (int i = 0; i < 30; ++i) {
    const std::string v = i % 2 ? std::string(30, 'r') : value::fmt("value {} of a row", i * 7919);
    ASSERT_TRUE(commit(*store, {{"t", "key" + std::to_string(i), v}}));
  }
  ASSERT_TRUE(commit(*store, {{"t", "key3", std::nullopt}}));
  ASSERT_TRUE(lsm_compact(*store));  // one segment, the manifest in slot 0, slot 1 blank
  std::vector<std::uint64_t> frame_starts;
  for (int i = 0; i < 3; ++i) {
    frame_starts.push_back(lsm_storage_stats(*store)->file_bytes);
    ASSERT_TRUE(commit(*store, {{"u", std::to_string(i), "after"}}));
  }
  const std::uint64_t file_end = lsm_storage_stats(*store)->file_bytes;

  auto file = std::shared_ptr<os::File>(*os::real_file_system().open(path, os::OpenMode::kCreate));
  auto header = *read_database_header(*file);
  const Manifest manifest = *decode_manifest(*read_manifest_bytes(*file, *header));
  const SstableRef ref = manifest.sstables.at(0);
  auto sst = *sstable_open(file, ref.generation, ref.offset, ref.length);
  ASSERT_GT(sst->blocks.size(), 5u);
  const std::uint64_t data_end =
      ref.offset + sst->blocks.back().offset + sst->blocks.back().stored_len;
  const std::uint64_t segment_end = ref.offset + ref.length;
  const std::uint64_t footer = segment_end - 40;
  const std::string gen = std::to_string(ref.generation);
  ASSERT_EQ(frame_starts.front(), segment_end + header->manifest_len);

  for (std::uint64_t at = 0; at < file_end; ++at) {
    if ((at >= 44 && at < 128) || (at >= footer + 28 && at < footer + 32)) continue;  // never read
    SCOPED_TRACE("byte " + std::to_string(at));
    char byte;
    ASSERT_EQ(*file->read_at(at, std::span(&byte, 1)), 1u);
    ASSERT_TRUE(file->write_at(at, std::string(1, static_cast<char>(byte ^ 0x55))));

    auto report = lsm_verify_integrity(*store);
    std::optional<CoreError> expected;
    if (at < 44) {
      if (at >= 8 && at < 12) {
        char version[4];
        ASSERT_EQ(*file->read_at(8, std::span(version, 4)), 4u);
        std::uint32_t v = 0;
        for (char c : version) v = (v << 8) | static_cast<unsigned char>(c);
        expected = CoreError::backend(
            value::fmt("unsupported .vekdb format version {}, expected 2 (or 1)", v));
      } else {
        expected =
            CoreError::backend("corrupt or unrecognized .vekdb header: neither slot is valid");
      }
    } else if (at < data_end) {
      std::size_t block = 0;
      while (ref.offset + sst->blocks[block].offset + sst->blocks[block].stored_len <= at) ++block;
      expected = CoreError::corruption(
          value::fmt("sstable generation {} block {}: checksum mismatch", gen, block));
    } else if (at < segment_end) {
      // Read at open only: the open store's check passes, a fresh open of the segment fails.
      auto reopened = sstable_open(file, ref.generation, ref.offset, ref.length);
      ASSERT_FALSE(reopened);
      if (at < footer) {
        EXPECT_EQ(reopened.error(),
                  CoreError::corruption(
                      value::fmt("sstable generation {}: bloom/index checksum mismatch", gen)));
      } else {
        EXPECT_EQ(reopened.error().kind, CoreError::Kind::Corruption);
        EXPECT_NE(reopened.error().message.find("sstable generation " + gen), std::string::npos);
      }
    } else if (at < frame_starts[0]) {
      expected = CoreError::corruption("manifest checksum mismatch");
    } else {
      const std::uint64_t start =
          *std::prev(std::upper_bound(frame_starts.begin(), frame_starts.end(), at));
      expected = CoreError::corruption(value::fmt(
          "write-ahead log has {} trailing bytes that are not a valid frame", file_end - start));
    }
    if (expected) {
      ASSERT_FALSE(report);
      EXPECT_EQ(report.error(), *expected);
    } else {
      EXPECT_TRUE(report) << error_text(report.error());
    }
    ASSERT_TRUE(file->write_at(at, std::string(1, byte)));
  }
  auto report = lsm_verify_integrity(*store);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->sstables_checked, 1u);
  EXPECT_EQ(report->blocks_verified, sst->blocks.size());
  EXPECT_EQ(report->entries, 29u);
  EXPECT_EQ(report->wal_records, 3u);
}

// Looking several keys up at once answers, key by key, what single lookups answer in the order
// the keys are given, also when a block on the way is damaged: the answers before the first key
// that fails, then its error, whatever order the keys are read in underneath.
TEST(LsmDamage, LookupsOfSeveralKeysFailAtTheFirstKeyThatFails) {
  TempDir dir;
  const std::string path = dir.file("db");
  auto store = open_ok(os::real_file_system(), path, options_with(1 << 20, 100, 64));
  for (int i = 10; i < 40; ++i) {
    ASSERT_TRUE(commit(*store, {{"t", "key" + std::to_string(i), "value " + std::to_string(i)}}));
  }
  ASSERT_TRUE(commit(*store, {{"t", "key13", std::nullopt}}));
  ASSERT_TRUE(lsm_compact(*store));  // one segment of many blocks

  auto file = std::shared_ptr<os::File>(*os::real_file_system().open(path, os::OpenMode::kCreate));
  const Manifest manifest =
      *decode_manifest(*read_manifest_bytes(*file, **read_database_header(*file)));
  const SstableRef ref = manifest.sstables.at(0);
  auto sst = *sstable_open(file, ref.generation, ref.offset, ref.length);
  ASSERT_GT(sst->blocks.size(), 5u);
  // The block holding "key20", and another key of it, "key20"'s neighbour.
  std::size_t block = 0;
  while (block + 1 < sst->blocks.size() && sst->blocks[block + 1].first_key <= "\x01tkey20") {
    ++block;
  }
  const bool last = block + 1 == sst->blocks.size();
  const std::string neighbour =
      !last && sst->blocks[block + 1].first_key == "\x01tkey21" ? "key19" : "key21";
  // Newer versions in the memory table: one over the neighbour, so that it is answered without
  // the damaged block, and a deletion.
  ASSERT_TRUE(commit(*store, {{"t", neighbour, "newer"}, {"t", "key30", std::nullopt}}));
  // Damage the block before anything reads it.
  const std::uint64_t at = ref.offset + sst->blocks[block].offset;
  char byte;
  ASSERT_EQ(*file->read_at(at, std::span(&byte, 1)), 1u);
  ASSERT_TRUE(file->write_at(at, std::string(1, static_cast<char>(byte ^ 0x55))));
  ASSERT_FALSE(store->kv_begin_read().value()->kv_get("t", "key20"));

  const std::vector<std::vector<std::string>> cases = {
      {"key11", "key20", "key35"},           // the damaged key between two good ones
      {"key35", "key39", "key12", "key20"},  // good keys after it in key order come first
      {"key20", "key11"},
      {neighbour, "key30", "key13", "key99", "key11", "key11"},  // answered without the block
      {},
  };
  for (const auto& keys : cases) {
    SCOPED_TRACE(::testing::PrintToString(keys));
    auto snapshot = std::move(*store->kv_begin_read());
    auto txn = std::move(*store->kv_begin_write());
    ASSERT_TRUE(txn->kv_put("t", "key39", "pending"));
    for (const kv::KvRead* view : {static_cast<const kv::KvRead*>(snapshot.get()),
                                   static_cast<const kv::KvRead*>(txn.get())}) {
      std::vector<std::optional<std::string>> expected;
      std::optional<CoreError> expected_error;
      for (const std::string& k : keys) {
        auto one = view->kv_get("t", k);
        if (!one) {
          expected_error = one.error();
          break;
        }
        expected.push_back(*one);
      }
      const std::vector<std::string_view> views(keys.begin(), keys.end());
      std::vector<std::optional<std::string>> got = {"left over"};
      auto all = view->kv_get_each("t", views, got);
      EXPECT_EQ(got, expected);
      if (expected_error) {
        ASSERT_FALSE(all);
        EXPECT_EQ(all.error(), *expected_error);
        EXPECT_EQ(all.error(),
                  CoreError::corruption(value::fmt(
                      "sstable generation {} block {}: checksum mismatch", ref.generation, block)));
      } else {
        EXPECT_TRUE(all) << error_text(all.error());
      }
      // Visited in place: the same values up to the same failure.
      std::vector<std::optional<std::string>> visited;
      auto visit = kv::visit_each(
          *view, "t", views, [&](std::size_t, std::optional<std::string_view> stored) {
            visited.push_back(stored ? std::optional<std::string>(*stored) : std::nullopt);
          });
      EXPECT_EQ(visited, expected);
      EXPECT_EQ(visit.has_value(), all.has_value());
      if (!visit && !all) {
        EXPECT_EQ(visit.error(), all.error());
      }
    }
  }
}

}  // namespace
}  // namespace vekdb::lsm
