#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/stat.h>
#endif

#include "lsm_test_util.h"
#include "os/fault_file_system.h"
#include "os/file_system.h"

namespace vekdb::os {
namespace {

using lsm::testing::TempDir;

std::string read_all(File& f) {
  std::string out(static_cast<std::size_t>(*f.length()), '\0');
  EXPECT_EQ(*f.read_at(0, out), out.size());
  return out;
}

std::string contents(FileSystem& fs, const std::string& path) {
  auto f = fs.open(path, OpenMode::kCreate);
  EXPECT_TRUE(f);
  return f ? read_all(**f) : "";
}

TEST(RealFileSystem, PositionedReadsWritesAndLength) {
  TempDir dir;
  FileSystem& fs = real_file_system();
  const std::string path = dir.file("a/b/data");
  ASSERT_TRUE(fs.create_directories(parent_directory(path)));
  ASSERT_TRUE(fs.create_directories(parent_directory(path)));  // existing: no error
  EXPECT_FALSE(*fs.exists(path));
  auto f = fs.open(path, OpenMode::kCreate);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->write_at(4, "data"));
  EXPECT_EQ(*(*f)->length(), 8u);
  std::string buf(16, 'x');
  EXPECT_EQ(*(*f)->read_at(0, buf), 8u);
  EXPECT_EQ(buf.substr(0, 8), std::string(4, '\0') + "data");
  EXPECT_EQ(*(*f)->read_at(100, buf), 0u);
  EXPECT_EQ(read_exact_at(**f, 6, buf).error(), CoreError::backend("unexpected end of file"));
  ASSERT_TRUE((*f)->set_length(2));
  ASSERT_TRUE((*f)->sync());
  ASSERT_TRUE(fs.sync_parent_directory(path));
  EXPECT_EQ(*(*f)->length(), 2u);
  EXPECT_TRUE(*fs.exists(path));

  // Truncating open cuts the file; a plain open keeps it.
  ASSERT_TRUE((*f)->write_at(0, "kept"));
  EXPECT_EQ(contents(fs, path), "kept");
  ASSERT_TRUE(fs.open(path, OpenMode::kCreateTruncate));
  EXPECT_EQ(*(*f)->length(), 0u);

  f->reset();  // a file still open elsewhere keeps its name on some Windows file systems
  ASSERT_TRUE(fs.remove(path));
  EXPECT_FALSE(*fs.exists(path));
  EXPECT_FALSE(fs.remove(path));
}

// The one-call durable write lands as write_at would: past the end it grows the file (the gap
// reads as zeros), across a page boundary and inside the file it writes every byte, and an empty
// one changes nothing.
TEST(RealFileSystem, DurableWriteLandsAsAPlainWrite) {
  TempDir dir;
  auto f = real_file_system().open(dir.file("log"), OpenMode::kCreate);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->write_at_durable(2, "frame"));
  ASSERT_TRUE((*f)->write_at_durable(7, std::string(5000, 'y')));
  ASSERT_TRUE((*f)->write_at_durable(3, "R"));
  ASSERT_TRUE((*f)->write_at_durable(5007, ""));
  EXPECT_EQ(read_all(**f), std::string(2, '\0') + "fRame" + std::string(5000, 'y'));
}

// Space set aside is never seen: the length stays what the writes make it, across writes into
// the space and past it, inside the file and beyond, and giving the space back keeps every byte.
// Where the system sets space aside (Linux), the space given back is freed.
TEST(RealFileSystem, SpaceSetAsideChangesNoLengthOrByte) {
  TempDir dir;
  const std::string path = dir.file("log");
  auto f = real_file_system().open(path, OpenMode::kCreate);
  ASSERT_TRUE(f);
  File& file = **f;
  ASSERT_TRUE(file.write_at(0, "head"));
  constexpr std::uint64_t kSetAside = 1 << 20;
  file.reserve(2, kSetAside);  // overlapping what is written, and past the end
  EXPECT_EQ(*file.length(), 4u);
  EXPECT_EQ(read_all(file), "head");
  ASSERT_TRUE(file.write_at_durable(4, "frame"));
  ASSERT_TRUE(file.write_at_durable(5000, "far"));
  ASSERT_TRUE(file.write_at(kSetAside + 10, "beyond"));
  ASSERT_TRUE(file.sync());
  const std::string expected = "headframe" + std::string(4991, '\0') + "far" +
                               std::string(kSetAside + 10 - 5003, '\0') + "beyond";
  EXPECT_EQ(read_all(file), expected);
  ASSERT_TRUE(file.set_length(5003));
  file.reserve(5003, kSetAside);
#ifdef __linux__
  const auto allocated = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
  };
  const bool set_aside = allocated() >= kSetAside;
#endif
  file.release_reserved();
  EXPECT_EQ(read_all(file), expected.substr(0, 5003));
#ifdef __linux__
  if (set_aside) {
    EXPECT_LT(allocated(), kSetAside);
  }
#endif
  file.release_reserved();  // nothing left to give back
  EXPECT_EQ(*file.length(), 5003u);
}

// A failure names the system's own description and error number.
TEST(RealFileSystem, ErrorsCarryTheSystemText) {
  TempDir dir;
  auto missing = real_file_system().open(dir.file("missing/x"), OpenMode::kCreate);
  ASSERT_FALSE(missing);
  const std::string& text = missing.error().message;
  EXPECT_EQ(missing.error().kind, CoreError::Kind::Backend);
  const std::size_t at = text.rfind(" (os error ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_GT(at, 0u) << text;
  EXPECT_EQ(text.back(), ')') << text;
}

// What backup relies on: an existing target is never replaced, and both files stay as they were.
TEST(RealFileSystem, RenameWithoutReplaceRefusesAnExistingTarget) {
  TempDir dir;
  FileSystem& fs = real_file_system();
  const std::string from = dir.file("from"), to = dir.file("to");
  ASSERT_TRUE((*fs.open(from, OpenMode::kCreate))->write_at(0, "new"));
  ASSERT_TRUE((*fs.open(to, OpenMode::kCreate))->write_at(0, "old"));
  EXPECT_FALSE(fs.rename_no_replace(from, to));
  EXPECT_EQ(contents(fs, from), "new");
  EXPECT_EQ(contents(fs, to), "old");

  // Moving a file that is open elsewhere, to a free name, is allowed.
  auto held = fs.open(from, OpenMode::kCreate);
  ASSERT_TRUE(held);
  ASSERT_TRUE(fs.rename_no_replace(from, dir.file("moved")));
  EXPECT_FALSE(*fs.exists(from));
  EXPECT_EQ(contents(fs, dir.file("moved")), "new");
  EXPECT_EQ(read_all(**held), "new");
}

// What compaction relies on: the fresh file replaces the database while the old one is still
// open and locked, and the old handle goes on reading the old bytes.
TEST(RealFileSystem, RenameReplacesATargetThatIsOpenAndLocked) {
  TempDir dir;
  FileSystem& fs = real_file_system();
  const std::string db = dir.file("db"), fresh = dir.file("db.fresh");
  auto old = fs.open(db, OpenMode::kCreate);
  ASSERT_TRUE(old);
  ASSERT_TRUE((*old)->write_at(0, "old bytes"));
  ASSERT_TRUE(*(*old)->try_lock_exclusive());
  {
    auto f = fs.open(fresh, OpenMode::kCreateTruncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->write_at(0, "fresh"));
    ASSERT_TRUE(*(*f)->try_lock_exclusive());
    ASSERT_TRUE(fs.rename(fresh, db));
    // The name now leads to the fresh file, whose lock the moved handle still holds.
    auto again = fs.open(db, OpenMode::kCreate);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*(*again)->try_lock_exclusive());
  }
  EXPECT_FALSE(*fs.exists(fresh));
  EXPECT_EQ(read_all(**old), "old bytes");
  old->reset();
  EXPECT_EQ(contents(fs, db), "fresh");
}

// Paths are UTF-8 text: any character reaches the file's name unchanged, while a path that holds
// a NUL byte (or, on Windows, is not UTF-8 and so has no UTF-16 form) is refused before the
// system sees it, never cut short or decoded with a code page.
TEST(RealFileSystem, PathsAreUtf8AndNulIsRefused) {
  TempDir dir;
  FileSystem& fs = real_file_system();
  const std::string name = "d\xc3\xa9j\xc3\xa0-\xe6\x97\xa5\xe6\x9c\xac-\xf0\x9f\x98\x80";
  const std::string path = dir.file(name);
  ASSERT_TRUE((*fs.open(path, OpenMode::kCreate))->write_at(0, "x"));
  EXPECT_TRUE(*fs.exists(path));
  std::vector<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(parent_directory(path))) {
    const std::u8string u8 = entry.path().filename().u8string();
    listed.emplace_back(u8.begin(), u8.end());
  }
  EXPECT_EQ(listed, std::vector<std::string>{name});

  std::vector<std::string> refused = {dir.file(std::string("db\0x", 4))};
#ifdef _WIN32
  refused.push_back(dir.file("half-\xed\xa0\x80-surrogate"));  // U+D800 alone
  refused.push_back(dir.file("latin1-\xe9"));
#endif
  for (const std::string& bad : refused) {
    SCOPED_TRACE(bad);
    auto opened = fs.open(bad, OpenMode::kCreate);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, CoreError::Kind::Backend);
    EXPECT_FALSE(fs.exists(bad));
    EXPECT_FALSE(fs.create_directories(bad));
    EXPECT_FALSE(fs.rename(path, bad));
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(parent_directory(path)),
                          std::filesystem::directory_iterator()),
            1);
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
  check_lock(real_file_system(), dir.file("db"));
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
#ifndef _WIN32
  // (Windows without POSIX renames moves the replaced file aside, where it keeps a name until its
  // last handle closes.)
  EXPECT_EQ(*(*f)->identity(), std::nullopt);
#endif
  EXPECT_TRUE(*path_names_file(fs, other, **g));
#ifdef _WIN32
  // Without POSIX deletes (older systems, wine) a removed file keeps its name until its last
  // handle closes.
  g->reset();
  ASSERT_TRUE(fs.remove(other));
#else
  ASSERT_TRUE(fs.remove(other));
  EXPECT_FALSE(*path_names_file(fs, other, **g));
#endif
  EXPECT_EQ(*fs.identity(other), std::nullopt);

#ifndef _WIN32
  // A private file is its owner's alone until it is given a mode. (Windows files take their rights
  // from their folder; see windows_file_system.cc.)
  auto p = fs.open(path, OpenMode::kCreatePrivate);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->access()->mode, 0600u);
  ASSERT_TRUE((*p)->set_mode(0640));
  EXPECT_EQ((*p)->access()->mode, 0640u);
#endif
}

TEST(FileIdentity, FollowsTheFileNotThePath) {
  TempDir dir;
  check_identity(real_file_system(), dir.file("a"), dir.file("b"));
  FaultFileSystem mem;
  check_identity(mem, "a", "b");
}

#ifndef _WIN32
TEST(PosixFileSystem, ResolveLinksFollowsTheLastComponent) {
  TempDir dir;
  FileSystem& fs = real_file_system();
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
#endif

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

// Where the system has no one-call form, a durable write is a write then a sync: a fault in
// either fails it, and only what it wrote whole and synced survives a crash.
TEST(FaultFileSystem, DurableWriteIsAWriteThenASync) {
  FaultFileSystem fs;
  auto f = fs.open("db", OpenMode::kCreate);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->write_at_durable(0, "kept"));
  EXPECT_EQ(*fs.durable_contents("db"), "kept");
  fs.inject(FaultFileSystem::Op::kSync, 1, FaultFileSystem::Action::kFail);
  EXPECT_FALSE((*f)->write_at_durable(4, "+unsynced"));
  EXPECT_EQ(*fs.contents("db"), "kept+unsynced");
  fs.inject(FaultFileSystem::Op::kWrite, 1, FaultFileSystem::Action::kCrash, 2);
  EXPECT_FALSE((*f)->write_at_durable(0, "torn"));
  fs.restart();
  EXPECT_EQ(*fs.contents("db"), "kept");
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
  fs.inject(FaultFileSystem::Op::kSetLength, 1, FaultFileSystem::Action::kFail);
  EXPECT_FALSE((*f)->set_length(5));
  EXPECT_EQ(*fs.contents("db"), "firstsec");  // a failed cut leaves the length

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
}  // namespace vekdb::os
