// The database file and its path: the lock holds against an open that meets a compaction's rename,
// a compaction never replaces a file it does not own, the rights of the file and a symbolic link
// to it survive compaction and backup, and a file changed from outside gives errors, not a crash.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lsm/lsm_compaction.h"
#include "lsm/lsm_integrity.h"
#include "lsm/lsm_store.h"
#include "lsm_store_test_util.h"
#include "os/fault_file_system.h"
#include "value/text_format.h"

namespace vekdb::lsm {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

std::string moved_away_text(const std::string& path) {
  return "the database file '" + path +
         "' was moved, replaced or removed while open; compaction leaves that path alone";
}

// Another process's open of "db" reaches the file the path names, and its lock call comes only
// after the engine holding the database has compacted it (renaming a fresh file over the path)
// and, in one case, closed. It must never run a second store beside the holder.
TEST(LsmFileLock, OpenThatMeetsACompactionNeverRunsBesideTheHolder) {
  for (const bool holder_closes : {false, true}) {
    SCOPED_TRACE(holder_closes ? "the holder closes after compacting" : "the holder stays open");
    os::FaultFileSystem mem;
    auto holder = open_ok(mem, "db", options_with(1 << 20, 100));
    ASSERT_TRUE(commit(*holder, {{"t", "a", "1"}}));
    int locks = 0;
    mem.on_lock([&] {
      if (++locks != 1) return;
      ASSERT_TRUE(commit(*holder, {{"t", "b", "2"}}));
      ASSERT_TRUE(lsm_compact(*holder));
      if (holder_closes) holder.reset();
    });
    auto second = open_lsm_store(mem, "db", options_with(1 << 20, 100));
    mem.on_lock({});
    const Contents both = {{{"t", "a"}, "1"}, {{"t", "b"}, "2"}};
    if (holder_closes) {
      ASSERT_TRUE(second) << value::fmt_core_error(second.error());
      EXPECT_EQ(contents_of(**second, {"t"}), both);
      continue;
    }
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), CoreError::database_locked("db"));
    // The holder is undisturbed: its commits and compactions go on and reach the path.
    ASSERT_TRUE(commit(*holder, {{"t", "c", "3"}}));
    ASSERT_TRUE(lsm_compact(*holder));
    holder.reset();
    auto reopened = open_ok(mem, "db");
    EXPECT_EQ(contents_of(*reopened, {"t"}).size(), 3u);
  }
}

TEST(LsmFileLock, PathReplacedAtEveryAttemptIsRefusedAsLocked) {
  os::FaultFileSystem mem;
  mem.on_lock([&] {
    mem.set_contents("elsewhere", "");
    ASSERT_TRUE(mem.rename("elsewhere", "db"));
  });
  auto store = open_lsm_store(mem, "db", {});
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), CoreError::database_locked("db"));
}

// The path is moved away from under an open store, and something else (or nothing) takes its
// place: compaction fails and leaves the path as it is, and the store goes on with its own file.
TEST(LsmFileCompaction, PathThatNoLongerNamesTheFileIsLeftAlone) {
  for (const bool newcomer : {true, false}) {
    SCOPED_TRACE(newcomer ? "another file at the path" : "nothing at the path");
    TempDir dir;
    const std::string path = dir.file("db");
    auto store = open_ok(os::real_file_system(), path, options_with(1 << 20, 100));
    ASSERT_TRUE(commit(*store, {{"t", "a", "1"}}));
    fs::rename(path, dir.file("moved"));
    const std::string other = "someone else's file, not a database";
    if (newcomer) std::ofstream(path, std::ios::binary) << other;

    auto compacted = lsm_compact(*store);
    ASSERT_FALSE(compacted);
    EXPECT_EQ(compacted.error(), CoreError::backend(moved_away_text(path)));
    EXPECT_EQ(fs::exists(path), newcomer);
    if (newcomer) {
      EXPECT_EQ(read_file(path), other);
    }
    EXPECT_FALSE(fs::exists(path + ".compact.tmp"));
    // Writes go on to the store's own file, now under its new name.
    ASSERT_TRUE(commit(*store, {{"t", "b", "2"}}));
    EXPECT_EQ(contents_of(*store, {"t"}).size(), 2u);
    store.reset();
    auto moved = open_ok(os::real_file_system(), dir.file("moved"));
    EXPECT_EQ(contents_of(*moved, {"t"}).size(), 2u);
  }
}

// Compaction writes a fresh file in the database's place and backup a copy of it: both get the
// database file's mode exactly (not the creation default less the process's mask), and the
// compacted file its owner as well.
TEST(LsmFileCompaction, CompactionAndBackupKeepTheFileMode) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0664}}) {
    SCOPED_TRACE(value::fmt("mode {:o}", mode));
    TempDir dir;
    const std::string path = dir.file("db");
    open_ok(os::real_file_system(), path).reset();
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    const bool root = ::geteuid() == 0;  // only root may give a file to another owner
    if (root) {
      ASSERT_EQ(::chown(path.c_str(), 4242, 4243), 0);
    }

    auto store = open_ok(os::real_file_system(), path, options_with(1 << 20, 100));
    ASSERT_TRUE(commit(*store, {{"t", "a", "1"}}));
    ASSERT_TRUE(lsm_compact(*store));
    const struct stat compacted = stat_of(path);
    EXPECT_EQ(compacted.st_mode & 07777, mode);
    if (root) {
      EXPECT_EQ(compacted.st_uid, 4242u);
      EXPECT_EQ(compacted.st_gid, 4243u);
    }
    ASSERT_TRUE(lsm_backup(*store, dir.file("copy")));
    EXPECT_EQ(stat_of(dir.file("copy")).st_mode & 07777, mode);
  }
}

// A database path that is a symbolic link: the link is followed once at open, so compaction
// replaces the file it leads to and the link stays a link to a file that holds the data and is
// locked. Messages name the path the caller gave.
TEST(LsmFileCompaction, SymbolicLinkStaysALinkToTheLockedFile) {
  TempDir dir;
  fs::create_directory(dir.file("real"));
  const std::string target = dir.file("real/db.vekdb");
  const std::string link = dir.file("db.vekdb");
  fs::create_symlink("real/db.vekdb", link);
  std::ofstream(target + ".compact.tmp") << "left by an interrupted compaction";

  auto store = open_ok(os::real_file_system(), link, options_with(1 << 20, 100));
  EXPECT_FALSE(fs::exists(target + ".compact.tmp"));
  ASSERT_TRUE(commit(*store, {{"t", "a", "1"}}));
  ASSERT_TRUE(lsm_compact(*store));
  ASSERT_TRUE(commit(*store, {{"t", "b", "2"}}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "real/db.vekdb");
  EXPECT_FALSE(fs::exists(link + ".compact.tmp"));

  for (const std::string& path : {link, target}) {
    auto again = open_lsm_store(path, {});
    ASSERT_FALSE(again) << path;
    EXPECT_EQ(again.error(), CoreError::database_locked(path));
  }
  store.reset();
  auto reopened = open_ok(os::real_file_system(), target);
  EXPECT_EQ(contents_of(*reopened, {"t"}).size(), 2u);
}

// Another process cuts the file short under an open store: reads and the integrity check that
// reach the lost blocks fail with the truncation error, and the process carries on.
TEST(LsmFileOutsideChange, FileCutShortGivesErrorsNotACrash) {
  TempDir dir;
  const std::string path = dir.file("db");
  {
    auto store = open_ok(os::real_file_system(), path, options_with(0, 100));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(commit(*store, {{"t", "k" + std::to_string(i), std::string(3000, 'v')}}));
    }
  }
  auto store = open_ok(os::real_file_system(), path, options_with(0, 100));
  fs::resize_file(path, 200);

  const CoreError cut =
      CoreError::corruption("sstable generation 3 truncated: unexpected end of file");
  auto snap = std::move(*store->kv_begin_read());
  auto got = snap->kv_get("t", "k2");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), cut);
  auto scanned = snap->kv_scan("t", kv::Bound::unbounded(), kv::Bound::unbounded());
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error(), cut);
  auto report = lsm_verify_integrity(*store);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(),
            CoreError::corruption("sstable generation 1 truncated: unexpected end of file"));
}

}  // namespace
}  // namespace vekdb::lsm
