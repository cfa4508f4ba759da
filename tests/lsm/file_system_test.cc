#include <filesystem>

#include <gtest/gtest.h>

#include "lsm/os/fault_file_system.h"
#include "lsm/os/file_system.h"
#include "lsm_test_util.h"

namespace vekdb::lsm::os {
namespace {

using testing::TempDir;

TEST(PosixFileSystem, FileServices) {
  TempDir dir;
  FileSystem& fs = posix_file_system();
  const std::string path = dir.file("a/b/data");
  ASSERT_TRUE(fs.create_directories(parent_directory(path)));
  EXPECT_FALSE(*fs.exists(path));
  auto f = fs.open(path, OpenMode::kCreate);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->write_at(4, "data"));
  EXPECT_EQ(*(*f)->length(), 8u);
  std::string buf(16, 'x');
  EXPECT_EQ(*(*f)->read_at(0, buf), 8u);
  EXPECT_EQ(buf.substr(0, 8), std::string(4, '\0') + "data");
  EXPECT_EQ(read_exact_at(**f, 6, buf).error(), CoreError::backend("unexpected end of file"));
  ASSERT_TRUE((*f)->set_length(2));
  ASSERT_TRUE((*f)->sync());
  ASSERT_TRUE(fs.sync_parent_directory(path));
  EXPECT_EQ(*(*f)->length(), 2u);

  EXPECT_TRUE(*fs.exists(path));
  auto other = fs.open(dir.file("other"), OpenMode::kCreate);
  ASSERT_TRUE(other);
  EXPECT_FALSE(fs.rename_no_replace(dir.file("other"), path));
  ASSERT_TRUE(fs.rename_no_replace(dir.file("other"), dir.file("moved")));
  ASSERT_TRUE(fs.rename(dir.file("moved"), path));
  EXPECT_EQ(*(*fs.open(path, OpenMode::kCreate))->length(), 0u);
  ASSERT_TRUE(fs.remove(path));
  EXPECT_FALSE(*fs.exists(path));
  EXPECT_FALSE(fs.remove(path));
  EXPECT_FALSE(fs.open(dir.file("missing/x"), OpenMode::kCreate));
}

// The lock must conflict between two opens in one process (a record lock would not), be shared by
// a duplicate, and go with the last handle.
template <class Fs>
void check_lock(Fs& fs, const std::string& path) {
  auto a = fs.open(path, OpenMode::kCreate);
  auto b = fs.open(path, OpenMode::kCreate);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(*(*a)->try_lock_exclusive());
  EXPECT_FALSE(*(*b)->try_lock_exclusive());
  auto dup = (*a)->duplicate();
  ASSERT_TRUE(dup);
  a->reset();
  EXPECT_FALSE(*(*b)->try_lock_exclusive());
  dup->reset();
  EXPECT_TRUE(*(*b)->try_lock_exclusive());
}

TEST(FileLock, ExclusiveBetweenHandlesOfOneProcess) {
  TempDir dir;
  check_lock(posix_file_system(), dir.file("db"));
  FaultFileSystem mem;
  check_lock(mem, "db");
}

// A handle keeps its file's identity through renames; the path tells whether it still leads there.
template <class Fs>
void check_identity(Fs& fs, const std::string& path, const std::string& other) {
  auto f = fs.open(path, OpenMode::kCreate);
  ASSERT_TRUE(f);
  EXPECT_TRUE(*path_names_file(fs, path, **f));
  EXPECT_FALSE(*path_names_file(fs, other, **f));  // nothing there
  ASSERT_TRUE(fs.rename(path, other));
  EXPECT_TRUE(*path_names_file(fs, other, **f));
  EXPECT_FALSE(*path_names_file(fs, path, **f));
  // Another file renamed over it: the handle's file has no name any more.
  auto g = fs.open(path, OpenMode::kCreate);
  ASSERT_TRUE(g);
  ASSERT_TRUE(fs.rename(path, other));
  EXPECT_FALSE(*path_names_file(fs, other, **f));
  EXPECT_EQ(*(*f)->identity(), std::nullopt);
  EXPECT_TRUE(*path_names_file(fs, other, **g));
  ASSERT_TRUE(fs.remove(other));
  EXPECT_FALSE(*path_names_file(fs, other, **g));
  EXPECT_EQ(*fs.identity(other), std::nullopt);

  // A private file is its owner's alone until it is given a mode.
  auto p = fs.open(path, OpenMode::kCreatePrivate);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->access()->mode, 0600u);
  ASSERT_TRUE((*p)->set_mode(0640));
  EXPECT_EQ((*p)->access()->mode, 0640u);
}

TEST(FileIdentity, FollowsTheFileNotThePath) {
  TempDir dir;
  check_identity(posix_file_system(), dir.file("a"), dir.file("b"));
  FaultFileSystem mem;
  check_identity(mem, "a", "b");
}

TEST(PosixFileSystem, ResolveLinksFollowsTheLastComponent) {
  TempDir dir;
  FileSystem& fs = posix_file_system();
  std::filesystem::create_directory(dir.file("real"));
  std::filesystem::create_symlink("real/db", dir.file("hop"));  // relative to its directory
  std::filesystem::create_symlink(dir.file("hop"), dir.file("link"));
  std::filesystem::create_symlink("loop", dir.file("loop"));
  // The target need not exist yet: an open through the link creates it.
  EXPECT_EQ(*fs.resolve_links(dir.file("link")), dir.file("real/db"));
  EXPECT_EQ(*fs.resolve_links(dir.file("plain")), dir.file("plain"));
  EXPECT_EQ(*fs.resolve_links("relative-name"), "relative-name");
  auto loop = fs.resolve_links(dir.file("loop"));
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().message.find("(os error 40)"), std::string::npos);
}

TEST(FaultFileSystem, CrashKeepsOnlySyncedBytes) {
  FaultFileSystem fs;
  auto f = fs.open("db", OpenMode::kCreate);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->write_at(0, "synced"));
  ASSERT_TRUE((*f)->sync());
  ASSERT_TRUE((*f)->write_at(6, "+lost"));
  EXPECT_EQ(*fs.contents("db"), "synced+lost");
  fs.crash();
  EXPECT_FALSE((*f)->write_at(0, "x"));
  EXPECT_FALSE(fs.open("db", OpenMode::kCreate));
  fs.restart();
  EXPECT_FALSE((*f)->length());  // handles from before the crash stay dead
  auto g = fs.open("db", OpenMode::kCreate);
  ASSERT_TRUE(g);
  EXPECT_EQ(*(*g)->length(), 6u);
  EXPECT_TRUE(*(*g)->try_lock_exclusive());  // the dead handle's lock is gone
}

TEST(FaultFileSystem, InjectedFaults) {
  FaultFileSystem fs;
  auto f = fs.open("db", OpenMode::kCreate);
  ASSERT_TRUE(f);
  fs.inject(FaultFileSystem::Op::kWrite, 2, FaultFileSystem::Action::kFail, 3);
  fs.inject(FaultFileSystem::Op::kSync, 1, FaultFileSystem::Action::kFail);
  EXPECT_TRUE((*f)->write_at(0, "first"));
  EXPECT_FALSE((*f)->write_at(5, "second"));  // torn: three bytes land
  EXPECT_EQ(*fs.contents("db"), "firstsec");
  EXPECT_FALSE((*f)->sync());
  EXPECT_EQ(*fs.durable_contents("db"), "");
  EXPECT_TRUE((*f)->sync());
  EXPECT_EQ(*fs.durable_contents("db"), "firstsec");

  // A crash at the next sync: the sync fails and so does everything after it.
  fs.inject(FaultFileSystem::Op::kSync, 1, FaultFileSystem::Action::kCrash);
  EXPECT_TRUE((*f)->write_at(8, "!"));
  EXPECT_FALSE((*f)->sync());
  EXPECT_TRUE(fs.crashed());
  fs.restart();
  EXPECT_EQ(*fs.contents("db"), "firstsec");
  EXPECT_EQ(fs.writes(), 3u);
}

}  // namespace
}  // namespace vekdb::lsm::os
