// The on-disk store through its public surface: opening and the new-file layout, the lock, log
// replay and torn tails, what the views read over every layer, flush, compaction, backup, and the
// figures of the integrity check and the statistics.
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/stat.h>
#endif

#include "lsm/checksum.h"
#include "lsm/file_header.h"
#include "lsm/lsm_compaction.h"
#include "lsm/lsm_integrity.h"
#include "lsm/lsm_store.h"
#include "lsm/manifest.h"
#include "lsm/wal.h"
#include "lsm_store_test_util.h"
#include "os/fault_file_system.h"
#include "value/text_format.h"

namespace vekdb::lsm {
namespace {

using namespace testing;
using kv::Bound;
using kv::KvPair;
using Pairs = std::vector<KvPair>;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes, bool append = false) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out << bytes;
}

std::uint64_t file_size(const std::string& path) {
  return std::filesystem::file_size(path);
}

// The manifest a database file's current header slot names.
Manifest current_manifest(const std::string& path) {
  auto file = *os::real_file_system().open(path, os::OpenMode::kCreate);
  auto header = read_database_header(*file);
  EXPECT_TRUE(header && *header);
  auto bytes = read_manifest_bytes(*file, **header);
  EXPECT_TRUE(bytes);
  return *decode_manifest(*bytes);
}

// A version-1 header slot, as an earlier format wrote it: no manifest checksum.
std::string v1_slot(std::uint64_t seq, std::uint64_t offset, std::uint64_t len) {
  std::string s = "VEKDBLS1" + be32(1) + be64(seq) + be64(offset) + be64(len);
  s += be32(crc32(s));
  s.resize(64, '\0');
  return s;
}

// The frame a commit of `records` appends.
std::uint64_t frame_size(const std::vector<WalRecordView>& records) {
  return kWalFrameHeaderSize + wal_payload_size(records);
}

TEST(LsmStoreOpen, NewDatabaseInMissingDirectories) {
  TempDir dir;
  const std::string path = dir.file("a/b/db.vekdb");
  {
    auto store = open_ok(os::real_file_system(), path);
    ASSERT_TRUE(store);
    const std::string bytes = read_file(path);
    ASSERT_EQ(bytes.size(), 152u);
    // The first manifest {next id 1, no segments, log from 152} right after the header zone.
    EXPECT_EQ(bytes.substr(128), le64(1) + le64(0) + le64(152));
    auto slot = parse_header_slot(std::string_view(bytes).substr(0, 64), 0);
    ASSERT_TRUE(slot && *slot);
    EXPECT_EQ((*slot)->seq, 1u);
    EXPECT_EQ((*slot)->manifest_offset, 128u);
    EXPECT_EQ((*slot)->manifest_len, 24u);
    EXPECT_EQ(bytes.substr(64, 64), std::string(64, '\0'));

    auto report = lsm_verify_integrity(*store);
    ASSERT_TRUE(report) << value::fmt_core_error(report.error());
    EXPECT_EQ(*report, IntegrityReport{});
    LsmStats expected;
    expected.file_bytes = 152;
    EXPECT_EQ(*lsm_storage_stats(*store), expected);

    // Damage to the only slot is found, although an open would set such a file up afresh.
    auto other = *os::real_file_system().open(path, os::OpenMode::kCreate);
    ASSERT_TRUE(other->write_at(20, "x"));
    EXPECT_EQ(lsm_verify_integrity(*store).error(), CoreError::backend(kNoValidSlot));
    ASSERT_TRUE(other->write_at(20, bytes.substr(20, 1)));
    EXPECT_TRUE(lsm_verify_integrity(*store));
  }
  auto again = open_ok(os::real_file_system(), path);
  EXPECT_TRUE(contents_of(*again, {"t"}).empty());
  EXPECT_EQ(file_size(path), 152u);
}

TEST(LsmStoreOpen, LockedWhileTheStoreOrAnyViewLives) {
  TempDir dir;
  const std::string path = dir.file("db");
  auto store = open_ok(os::real_file_system(), path);
  auto second = open_lsm_store(path, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), CoreError::database_locked(path));

  // A snapshot keeps the store, and with it the lock, after the engine lets go.
  auto snap = std::move(*store->kv_begin_read());
  auto txn = std::move(*store->kv_begin_write());
  store.reset();
  EXPECT_FALSE(open_lsm_store(path, {}));
  snap.reset();
  EXPECT_FALSE(open_lsm_store(path, {}));
  ASSERT_TRUE(txn->kv_put("t", "k", "v"));
  ASSERT_TRUE(txn->kv_commit());
  txn.reset();

  auto reopened = open_lsm_store(path, {});
  ASSERT_TRUE(reopened);
  EXPECT_EQ(contents_of(**reopened, {"t"}), (Contents{{{"t", "k"}, "v"}}));
}

TEST(LsmStoreOpen, ReopenReplaysTheLogAndCutsATornFrame) {
  TempDir dir;
  const std::string path = dir.file("db");
  const std::vector<std::vector<Write>> commits = {
      {{"t", "a", "1"}, {"t", "b", "2"}, {"u", "a", "x"}},
      {{"t", "a", std::nullopt}, {"t", "c", "3"}},
      {{"t", "b", "22"}},
  };
  std::vector<Contents> models(1);
  std::vector<std::uint64_t> ends = {152};
  {
    auto store = open_ok(os::real_file_system(), path);
    for (const auto& c : commits) {
      ASSERT_TRUE(commit(*store, c));
      models.push_back(models.back());
      apply(models.back(), c);
      ends.push_back(file_size(path));
    }
    EXPECT_EQ(lsm_verify_integrity(*store)->wal_records, 3u);
  }
  {
    auto store = open_ok(os::real_file_system(), path);
    EXPECT_EQ(contents_of(*store, {"t", "u"}), models[3]);
    EXPECT_EQ(lsm_verify_integrity(*store)->wal_records, 3u);
  }
  // The last frame loses its final bytes: it is dropped and the file cut after the second.
  std::filesystem::resize_file(path, ends[3] - 3);
  {
    auto store = open_ok(os::real_file_system(), path);
    EXPECT_EQ(contents_of(*store, {"t", "u"}), models[2]);
    EXPECT_EQ(file_size(path), ends[2]);
    // New frames follow the last good one.
    ASSERT_TRUE(commit(*store, {{"t", "z", "9"}}));
  }
  auto store = open_ok(os::real_file_system(), path);
  Contents expected = models[2];
  expected[{"t", "z"}] = "9";
  EXPECT_EQ(contents_of(*store, {"t", "u"}), expected);
}

TEST(LsmStoreOpen, GarbageAfterTheLogFailsTheCheckAndIsCutAtOpen) {
  TempDir dir;
  const std::string path = dir.file("db");
  {
    auto store = open_ok(os::real_file_system(), path);
    ASSERT_TRUE(commit(*store, {{"t", "k", "v"}}));
    write_file(path, "garbage", /*append=*/true);
    auto report = lsm_verify_integrity(*store);
    ASSERT_FALSE(report);
    EXPECT_EQ(
        report.error(),
        CoreError::corruption("write-ahead log has 7 trailing bytes that are not a valid frame"));
  }
  auto store = open_ok(os::real_file_system(), path);
  EXPECT_EQ(contents_of(*store, {"t"}), (Contents{{{"t", "k"}, "v"}}));
  EXPECT_TRUE(lsm_verify_integrity(*store));
}

// A file without a header is set up as a new database only when that destroys nothing: empty,
// all zero bytes, or what an interrupted set-up leaves. Anyone else's file is refused unchanged.
TEST(LsmStoreOpen, OnlyABlankOrHalfSetUpFileBecomesANewDatabase) {
  const std::string m = le64(1) + le64(0) + le64(152);
  const std::string slot = encode_header_slot(1, 128, m);
  const std::string zeros(64, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    bool settable;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"all zero", std::string(100, '\0'), true},
      {"all zero, header size", std::string(128, '\0'), true},
      {"set-up cut after the manifest", zeros + zeros + m, true},
      {"set-up cut inside the manifest", zeros + zeros + m.substr(0, 9), true},
      {"set-up cut inside slot 0", slot.substr(0, 40) + std::string(24, '\0') + zeros + m, true},
      {"set-up cut inside the magic", slot.substr(0, 3) + std::string(61, '\0') + zeros + m, true},
      {"a short text", "a note, not a database", false},
      {"100 bytes", std::string(64, 'x') + std::string(36, 'y'), false},
      {"one non-zero byte", std::string(99, '\0') + "x", false},
      {"text, zeros at 64-127", std::string(64, 't') + zeros + std::string(12, 't'), false},
      {"zero header, text after", zeros + zeros + std::string(12, 't'), false},
      {"slot 0 of ours, text after", slot.substr(0, 40) + std::string(88, '\0') + "text", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("db");
    write_file(path, c.bytes);
    write_file(path + ".compact.tmp", "half a compaction");
    auto store = open_lsm_store(path, {});
    if (!c.settable) {
      ASSERT_FALSE(store);
      EXPECT_EQ(store.error(), CoreError::backend(kNoValidSlot));
      EXPECT_EQ(read_file(path), c.bytes);
      continue;
    }
    ASSERT_TRUE(store) << value::fmt_core_error(store.error());
    EXPECT_FALSE(std::filesystem::exists(path + ".compact.tmp"));
    EXPECT_EQ(read_file(path), slot + zeros + m);
    ASSERT_TRUE(commit(**store, {{"t", "k", "v"}}));
    store->reset();
    auto again = open_ok(os::real_file_system(), path);
    EXPECT_EQ(contents_of(*again, {"t"}), (Contents{{{"t", "k"}, "v"}}));
  }
}

TEST(LsmStoreOpen, DamagedManifestFailsTheOpen) {
  TempDir dir;
  const std::string path = dir.file("db");
  { open_ok(os::real_file_system(), path); }
  std::string bytes = read_file(path);
  bytes[140] ^= 1;
  write_file(path, bytes);
  auto store = open_lsm_store(path, {});
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), CoreError::corruption("manifest checksum mismatch"));
}

// A manifest whose log region starts inside what it names (a damaged one behind a version-1
// slot, which has no manifest checksum, or a faulty writer) must not make the open cut the file
// there: the open fails and the file stays as it was.
TEST(LsmStoreOpen, LogStartInsideTheNamedDataFailsTheOpenAndCutsNothing) {
  os::FaultFileSystem fs;
  {
    auto store = open_ok(fs, "db", options_with(0, 100));
    ASSERT_TRUE(commit(*store, {{"t", "k", "v"}}));  // one segment, the manifest after it
  }
  auto file = *fs.open("db", os::OpenMode::kCreate);
  const HeaderSlot header = **read_database_header(*file);
  Manifest m = *decode_manifest(*read_manifest_bytes(*file, header));
  const SstableRef seg = m.sstables.at(0);
  const std::uint64_t manifest_end = header.manifest_offset + header.manifest_len;
  struct Case {
    std::uint64_t wal_start, data_end;
  };
  for (const Case& c :
       {Case{0, manifest_end}, Case{kHeaderSize, manifest_end},
        Case{seg.offset + seg.length - 1, manifest_end}, Case{manifest_end - 1, manifest_end}}) {
    SCOPED_TRACE(c.wal_start);
    m.wal_region_start = c.wal_start;
    std::string bytes = *fs.contents("db");
    bytes.replace(header.manifest_offset, header.manifest_len, encode_manifest(m));
    bytes.replace(0, 64, v1_slot(header.seq + 1, header.manifest_offset, header.manifest_len));
    fs.set_contents("db", bytes);
    auto store = open_lsm_store(fs, "db", {});
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(),
              CoreError::corruption(value::fmt(
                  "manifest places the write-ahead log at offset {}, inside the data it names "
                  "(which ends at offset {})",
                  c.wal_start, c.data_end)));
    EXPECT_EQ(*fs.contents("db"), bytes);
  }
}

// A store whose data lies in two segments and the active memory table: the first commits are
// flushed one segment each, the later ones stay in memory.
class LayeredStore : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      auto store = open_ok(fs_, "db", options_with(0, 100));
      ASSERT_TRUE(commit(*store, {{"ab", "a", "old"},
                                  {"ab", "b", "b0"},
                                  {"ab", "gone", "g"},
                                  {"abc", "a", "other space"},
                                  {"dead", "x", "1"}}));
      ASSERT_TRUE(commit(*store, {{"ab", "b", "b1"}, {"dead", "y", "2"}}));
      ASSERT_EQ(lsm_storage_stats(*store)->sstable_count, 2u);
    }
    store_ = open_ok(fs_, "db", options_with(1 << 20, 100));
    ASSERT_TRUE(commit(*store_, {{"ab", "gone", std::nullopt},
                                 {"ab", std::string("a\0", 2), "a0"},
                                 {"ab", "ab", "a-b"},
                                 {"dead", "x", std::nullopt},
                                 {"dead", "y", std::nullopt}}));
    ASSERT_EQ(lsm_storage_stats(*store_)->memtable_entries, 5u);
  }

  os::FaultFileSystem fs_;
  std::shared_ptr<LsmStore> store_;
};

Pairs drain(kv::KvIter& it) {
  Pairs out;
  KvPair item;
  for (;;) {
    auto more = it.next(item);
    EXPECT_TRUE(more);
    if (!more.value_or(false)) return out;
    out.push_back(item);
  }
}

TEST_F(LayeredStore, ReadsSeeTheNewestVersionOfEveryLayer) {
  const std::string a0("a\0", 2);
  const Pairs ab = {{"a", "old"}, {a0, "a0"}, {"ab", "a-b"}, {"b", "b1"}};
  struct Case {
    Bound lower, upper;
    Pairs expected;
  };
  const Case cases[] = {
      {Bound::unbounded(), Bound::unbounded(), ab},
      {Bound::included("a"), Bound::excluded("a"), {}},
      {Bound::excluded("a"), Bound::included("a"), {}},
      {Bound::included("a"), Bound::included("a"), {ab[0]}},
      {Bound::included("b"), Bound::included("a"), {}},
      {Bound::excluded("a"), Bound::unbounded(), {ab[1], ab[2], ab[3]}},
      {Bound::unbounded(), Bound::excluded("b"), {ab[0], ab[1], ab[2]}},
      {Bound::included(a0), Bound::included("ab"), {ab[1], ab[2]}},
  };
  auto snap = std::move(*store_->kv_begin_read());
  auto txn = std::move(*store_->kv_begin_write());
  for (const kv::KvRead* view :
       {static_cast<const kv::KvRead*>(snap.get()), static_cast<const kv::KvRead*>(txn.get())}) {
    for (const Case& c : cases) {
      EXPECT_EQ(*view->kv_scan("ab", c.lower, c.upper), c.expected);
      EXPECT_EQ(drain(**view->kv_iter("ab", c.lower, c.upper)), c.expected);
    }
    // Names that are prefixes of each other never share keys.
    EXPECT_EQ(*view->kv_scan("abc", Bound::unbounded(), Bound::unbounded()),
              (Pairs{{"a", "other space"}}));
    EXPECT_EQ(*view->kv_get("abc", "b"), std::nullopt);
    EXPECT_EQ(*view->kv_get("ab", "b"), "b1");
    // Deleted in memory, still valued in an older segment.
    EXPECT_EQ(*view->kv_get("ab", "gone"), std::nullopt);
    // Every newest version a tombstone; a space never written.
    EXPECT_TRUE(view->kv_scan("dead", Bound::unbounded(), Bound::unbounded())->empty());
    EXPECT_TRUE(view->kv_scan("never", Bound::unbounded(), Bound::unbounded())->empty());
    EXPECT_EQ(*view->kv_get("never", "a"), std::nullopt);
    // An empty range reads nothing and says so.
    auto empty = std::move(*view->kv_iter("ab", Bound::included("b"), Bound::included("a")));
    EXPECT_EQ(empty->size_hint().upper, std::optional<std::size_t>(0));
    KvPair item;
    EXPECT_FALSE(*empty->next(item));
  }
}

TEST_F(LayeredStore, TransactionReadsItsOwnWritesOverEveryLayer) {
  auto before = std::move(*store_->kv_begin_read());
  auto txn = std::move(*store_->kv_begin_write());
  ASSERT_TRUE(txn->kv_delete("ab", "b"));  // hides a segment value
  ASSERT_TRUE(txn->kv_put("ab", "aa", "new"));
  ASSERT_TRUE(txn->kv_put("ab", "gone", "back"));
  ASSERT_TRUE(txn->kv_delete("ab", "zz"));  // deleting an absent key is no error
  EXPECT_EQ(*txn->kv_get("ab", "b"), std::nullopt);
  EXPECT_EQ(*txn->kv_get("ab", "gone"), "back");
  const Pairs expected = {
      {"a", "old"}, {std::string("a\0", 2), "a0"}, {"aa", "new"}, {"ab", "a-b"}, {"gone", "back"}};
  EXPECT_EQ(*txn->kv_scan("ab", Bound::unbounded(), Bound::unbounded()), expected);

  // An open iterator keeps the writes as they were when it was made.
  auto it = std::move(*txn->kv_iter("ab", Bound::unbounded(), Bound::unbounded()));
  ASSERT_TRUE(txn->kv_put("ab", "ac", "late"));
  ASSERT_TRUE(txn->kv_delete("ab", "a"));
  EXPECT_EQ(drain(*it), expected);

  ASSERT_TRUE(txn->kv_commit());
  EXPECT_EQ(*before->kv_get("ab", "b"), "b1");  // a snapshot never changes
  auto after = std::move(*store_->kv_begin_read());
  EXPECT_EQ(*after->kv_get("ab", "b"), std::nullopt);
  EXPECT_EQ(*after->kv_get("ab", "ac"), "late");
  EXPECT_EQ(*after->kv_get("ab", "a"), std::nullopt);
}

// Skipping passes entries as next would, also once one source is left and that source holds
// tombstones: the older segment ends before the newer one, whose deletes must not be counted.
TEST(LsmStoreScan, SkipCountsOnlyLiveEntriesAlsoFromTheLastSource) {
  os::FaultFileSystem fs;
  auto store = open_ok(fs, "db", options_with(0, 100));  // every commit becomes a segment
  ASSERT_TRUE(commit(*store, {{"s", "a0", "1"}, {"s", "a1", "1"}, {"s", "a2", "1"}}));
  std::vector<Write> newer = {{"s", "a1", std::nullopt}};
  for (char c = '0'; c <= '9'; ++c) {
    const std::string key = std::string("b") + c;
    newer.push_back({"s", key, c == '2' || c == '5' ? std::nullopt : std::optional("1")});
  }
  ASSERT_TRUE(commit(*store, newer));
  const std::vector<std::string> live = {"a0", "a2", "b0", "b1", "b3",
                                         "b4", "b6", "b7", "b8", "b9"};
  auto snap = std::move(*store->kv_begin_read());
  for (std::size_t n = 0; n <= live.size() + 2; ++n) {
    auto it = std::move(*snap->kv_iter("s", Bound::unbounded(), Bound::unbounded()));
    ASSERT_EQ(*it->skip(n), n > live.size() ? n - live.size() : 0u) << n;
    KvPair item;
    const bool more = *it->next(item);
    ASSERT_EQ(more, n < live.size()) << n;
    if (more) {
      EXPECT_EQ(item.key, live[n]);
    }
  }
  // Two skips in a row, the second starting inside the run of the last source.
  auto it = std::move(*snap->kv_iter("s", Bound::included("a2"), Bound::excluded("b8")));
  EXPECT_EQ(*it->skip(3), 0u);  // a2, b0, b1
  EXPECT_EQ(*it->skip(2), 0u);  // b3, b4
  KvPair item;
  ASSERT_TRUE(*it->next(item));
  EXPECT_EQ(item.key, "b6");
  EXPECT_EQ(*it->skip(5), 4u);  // b7 only, then the end
}

TEST(LsmStoreCommit, TransactionWithoutWritesTouchesNoFile) {
  os::FaultFileSystem fs;
  auto store = open_ok(fs, "db");
  const auto writes = fs.writes();
  const auto syncs = fs.syncs();
  ASSERT_TRUE(commit(*store, {}));
  {
    auto txn = std::move(*store->kv_begin_write());
    ASSERT_TRUE(txn->kv_put("t", "k", "v"));  // dropped: rolled back
  }
  EXPECT_EQ(fs.writes(), writes);
  EXPECT_EQ(fs.syncs(), syncs);
  EXPECT_TRUE(contents_of(*store, {"t"}).empty());
  // One commit is one write and one sync.
  ASSERT_TRUE(commit(*store, {{"t", "k", "v"}}));
  EXPECT_EQ(fs.writes(), writes + 1);
  EXPECT_EQ(fs.syncs(), syncs + 1);
}

#ifdef __linux__
// The log's space is set aside past the end of the file while the store is open. It never shows:
// the length stays what the frames, segments and manifests make it (the check compares it with
// the log's end) through small commits, commits larger than the space set aside, a flush into it
// and a compaction into a fresh file, where space is set aside again. The close gives it back.
TEST(LsmStoreCommit, LogSpaceSetAsideNeverShowsAndIsGivenBackAtClose) {
  TempDir dir;
  const std::string path = dir.file("db");
  const auto allocated = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
  };
  constexpr std::uint64_t kSome = 512 << 10;
  Contents model;
  auto store = open_ok(os::real_file_system(), path, options_with(256 << 10, 2));
  const auto step = [&](const std::vector<Write>& writes) {
    ASSERT_TRUE(commit(*store, writes));
    apply(model, writes);
    auto report = lsm_verify_integrity(*store);
    EXPECT_TRUE(report) << value::fmt_core_error(report.error());
  };
  step({{"t", "a", "1"}});
  // Whether this file system sets space aside at all.
  const bool sets_aside = allocated() >= file_size(path) + kSome;
  step({{"t", "big", std::string(3 << 19, 'b')}});  // past the space set aside; flushed
  for (int i = 0; i < 100; ++i) step({{"t", "k" + std::to_string(i), std::string(i, 'v')}});
  step({{"t", "a", std::nullopt}, {"t", "big2", std::string(300 << 10, 'c')}});  // compacted
  EXPECT_EQ(lsm_storage_stats(*store)->sstable_count, 1u);
  step({{"t", "after", "x"}});
  if (sets_aside) {
    EXPECT_GE(allocated(), file_size(path) + kSome);
  }
  store.reset();
  EXPECT_LT(allocated(), file_size(path) + (64 << 10));
  store = open_ok(os::real_file_system(), path);
  EXPECT_EQ(contents_of(*store, {"t"}), model);
}
#endif

// The storage key records a key-space name's length in one byte: 255 bytes is the longest name.
TEST(LsmStoreCommit, KeySpaceNamesUpTo255Bytes) {
  os::FaultFileSystem fs;
  auto store = open_ok(fs, "db");
  const std::string longest(255, 'n');
  auto txn = std::move(*store->kv_begin_write());
  EXPECT_THROW((void)txn->kv_put(longest + "n", "k", "v"), std::length_error);
  EXPECT_THROW((void)txn->kv_get(longest + "n", "k"), std::length_error);
  ASSERT_TRUE(txn->kv_put(longest, "k", "v"));
  ASSERT_TRUE(txn->kv_commit());
  txn.reset();
  store.reset();
  store = open_ok(fs, "db");
  EXPECT_EQ(contents_of(*store, {longest}), (Contents{{{longest, "k"}, "v"}}));
}

// Bulk write sets replacing each other: what the store and a reader hold of them stays whole, also
// when the reader outlives the caller's handle on the store.
TEST(LsmStoreCommit, BulkWriteSetStaysReadableAfterItsCommit) {
  os::FaultFileSystem fs;
  auto store = open_ok(fs, "db");
  constexpr int kKeys = 5000;
  for (int round = 0; round < 2; ++round) {
    auto txn = std::move(*store->kv_begin_write());
    for (int i = 0; i < kKeys; ++i) {
      ASSERT_TRUE(txn->kv_put("t", value::fmt("k{}", i), value::fmt("v{}-{}", round, i)));
    }
    ASSERT_TRUE(txn->kv_commit());
  }
  auto snap = std::move(*store->kv_begin_read());
  store.reset();  // the snapshot keeps the store open
  auto all = snap->kv_scan("t", Bound::unbounded(), Bound::unbounded());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), static_cast<std::size_t>(kKeys));
  EXPECT_EQ(*snap->kv_get("t", "k4999"), "v1-4999");
  snap.reset();
  store = open_ok(fs, "db");
  EXPECT_EQ(*std::move(*store->kv_begin_read())->kv_get("t", "k0"), "v1-0");
}

// A finished transaction asked whether it has pending writes says no, and takes nothing from the
// transaction open after it, whose writes wait in the same store.
TEST(LsmStoreCommit, AFinishedTransactionLeavesTheNextOnesWritesAlone) {
  os::FaultFileSystem fs;
  auto store = open_ok(fs, "db");
  auto first = std::move(*store->kv_begin_write());
  ASSERT_TRUE(first->kv_put("t", "a", "1"));
  ASSERT_TRUE(first->kv_commit());
  auto second = std::move(*store->kv_begin_write());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(second->kv_put("t", value::fmt("k{}", i), "2"));
  EXPECT_FALSE(first->kv_has_pending_write("t", "k1"));
  EXPECT_FALSE(first->kv_state_memo().pending_writes);
  EXPECT_TRUE(second->kv_has_pending_write("t", "k1"));
  ASSERT_TRUE(second->kv_commit());
  EXPECT_EQ(*std::move(*store->kv_begin_read())->kv_get("t", "k99"), "2");
}

// Writes of one transaction that rewrite keys across many tens of thousands of writes between:
// each key holds the last one, in the transaction, once committed and once the log is replayed.
TEST(LsmStoreCommit, AHugeTransactionKeepsTheLastWriteOfEveryKey) {
  os::FaultFileSystem fs;
  auto store = open_ok(fs, "db");
  constexpr int kKeys = 60000;
  auto key = [](int i) { return value::fmt("k{}", (i * 7919) % kKeys); };
  std::map<std::string, std::string> model;
  auto txn = std::move(*store->kv_begin_write());
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kKeys; ++i) {
      if (round == 1 && i % 5 == 0) {
        ASSERT_TRUE(txn->kv_delete("t", key(i)));
        model.erase(key(i));
      } else if (round < 2 || i % 3 == 0) {
        const std::string v = value::fmt("v{}-{}", round, i);
        ASSERT_TRUE(txn->kv_put("t", key(i), v));
        model[key(i)] = v;
      }
    }
  }
  Pairs expected;
  for (const auto& [k, v] : model) expected.push_back({k, v});
  EXPECT_EQ(*txn->kv_scan("t", Bound::unbounded(), Bound::unbounded()), expected);
  ASSERT_TRUE(txn->kv_commit());
  txn.reset();
  EXPECT_EQ(
      *std::move(*store->kv_begin_read())->kv_scan("t", Bound::unbounded(), Bound::unbounded()),
      expected);
  store.reset();
  store = open_ok(fs, "db");
  EXPECT_EQ(
      *std::move(*store->kv_begin_read())->kv_scan("t", Bound::unbounded(), Bound::unbounded()),
      expected);
}

// A large commit's table takes the write set's values over unless a walk of the write set may
// still hold part of it: an iterator kept past the commit reads the write set as it was made,
// values included, beside the table the commit installed.
TEST(LsmStoreCommit, WriteSetIteratorKeptPastALargeCommitKeepsItsValues) {
  auto key = [](int i) {
    const std::string n = std::to_string(i);
    return "k" + std::string(4 - n.size(), '0') + n;
  };
  os::FaultFileSystem fs;
  auto store = open_ok(fs, "db");
  std::vector<Write> table;
  for (int i = 0; i < 1000; ++i) table.push_back({"t", key(i), "old"});
  ASSERT_TRUE(commit(*store, table));

  auto txn = std::move(*store->kv_begin_write());
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(txn->kv_put("t", key(i), "mid"));
  auto it = std::move(*txn->kv_iter("t", Bound::unbounded(), Bound::unbounded()));
  // Later writes copy the path to each key they change; the rest of the write set's nodes stay
  // shared with the iterator's version.
  for (int i = 0; i < 200; i += 10) ASSERT_TRUE(txn->kv_put("t", key(i), "new"));
  ASSERT_TRUE(txn->kv_commit());
  txn.reset();

  Pairs seen = drain(*it);
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(seen[i].value, i < 200 ? "mid" : "old") << i;
  }
  auto after = std::move(*store->kv_begin_read());
  for (int i = 0; i < 1000; ++i) {
    const std::string want = i < 200 ? (i % 10 == 0 ? "new" : "mid") : "old";
    ASSERT_EQ(*after->kv_get("t", key(i)), want) << i;
  }
}

TEST(LsmStoreFlush, EveryCommitFlushesAtThresholdZero) {
  os::FaultFileSystem fs;
  auto store = open_ok(fs, "db", options_with(0, 100));
  const std::vector<WalRecordView> first = {{"\x01t"
                                             "a",
                                             "1"},
                                            {"\x01t"
                                             "b",
                                             std::nullopt}};
  ASSERT_TRUE(commit(*store, {{"t", "a", "1"}, {"t", "b", std::nullopt}}));
  LsmStats s = *lsm_storage_stats(*store);
  EXPECT_EQ(s.sstable_count, 1u);
  EXPECT_EQ(s.sstable_entries, 2u);  // the tombstone is written too
  EXPECT_EQ(s.memtable_entries, 0u);
  EXPECT_EQ(s.wal_bytes, 0u);
  // The old manifest and the frame of the commit are dead space now.
  EXPECT_EQ(s.reclaimable_bytes, 24 + frame_size(first));
  EXPECT_EQ(s.file_bytes, 128 + s.sstable_bytes + 48 + s.reclaimable_bytes);

  ASSERT_TRUE(commit(*store, {{"t", "c", "3"}}));
  s = *lsm_storage_stats(*store);
  EXPECT_EQ(s.sstable_count, 2u);
  auto report = lsm_verify_integrity(*store);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->sstables_checked, 2u);
  EXPECT_EQ(report->entries, 3u);
  EXPECT_EQ(report->wal_records, 0u);
  EXPECT_EQ(*(*store->kv_begin_read())->kv_get("t", "b"), std::nullopt);
}

TEST(LsmStoreFlush, OverwritesCountTowardsTheThreshold) {
  os::FaultFileSystem fs;
  // Each entry of key space "t" and a one-byte key is 3 bytes of key plus its value.
  auto store = open_ok(fs, "db", options_with(30, 100));
  ASSERT_TRUE(commit(*store, {{"t", "a", std::string(10, 'v')}, {"t", "b", std::string(10, 'v')}}));
  LsmStats s = *lsm_storage_stats(*store);
  EXPECT_EQ(s.sstable_count, 0u);
  EXPECT_EQ(s.memtable_bytes, 26u);
  EXPECT_EQ(s.memtable_entries, 2u);
  ASSERT_TRUE(commit(*store, {{"t", "a", std::string(14, 'v')}}));  // 30 bytes now
  s = *lsm_storage_stats(*store);
  EXPECT_EQ(s.sstable_count, 1u);
  EXPECT_EQ(s.memtable_entries, 0u);
  EXPECT_EQ(lsm_verify_integrity(*store)->wal_records, 0u);
}

TEST(LsmStoreCompaction, TriggerMergesEverySegmentIntoAFreshFile) {
  TempDir dir;
  const std::string path = dir.file("db");
  auto store = open_ok(os::real_file_system(), path, options_with(0, 3));
  ASSERT_TRUE(commit(*store, {{"t", "secret-key", "1"}, {"t", "b", "2"}, {"t", "c", "3"}}));
  auto before = std::move(*store->kv_begin_read());
  ASSERT_TRUE(commit(*store, {{"t", "secret-key", std::nullopt}}));
  EXPECT_EQ(lsm_storage_stats(*store)->sstable_count, 2u);
  ASSERT_TRUE(commit(*store, {{"t", "c", "33"}}));  // the third segment triggers the compaction

  const LsmStats s = *lsm_storage_stats(*store);
  EXPECT_EQ(s.sstable_count, 1u);
  EXPECT_EQ(s.sstable_entries, 2u);
  EXPECT_EQ(s.reclaimable_bytes, 0u);
  EXPECT_EQ(s.file_bytes, 128 + s.sstable_bytes + 48);
  EXPECT_EQ(read_file(path).find("secret-key"), std::string::npos);
  const Manifest m = current_manifest(path);
  ASSERT_EQ(m.sstables.size(), 1u);
  EXPECT_EQ(m.sstables[0].generation, 4u);  // generations go on from the old file
  EXPECT_EQ(m.next_sstable_id, 5u);

  // A snapshot from before keeps reading the old file.
  EXPECT_EQ(*before->kv_get("t", "secret-key"), "1");
  EXPECT_EQ(contents_of(*store, {"t"}), (Contents{{{"t", "b"}, "2"}, {{"t", "c"}, "33"}}));
  before.reset();
  store.reset();
  store = open_ok(os::real_file_system(), path, options_with(0, 3));
  EXPECT_EQ(contents_of(*store, {"t"}), (Contents{{{"t", "b"}, "2"}, {{"t", "c"}, "33"}}));
  EXPECT_EQ(lsm_verify_integrity(*store)->entries, 2u);
}

TEST(LsmStoreCompaction, ExplicitCompaction) {
  TempDir dir;
  const std::string path = dir.file("db");
  // Nothing to compact: the file stays as it is.
  auto store = open_ok(os::real_file_system(), path, options_with(0, 100));
  ASSERT_TRUE(lsm_compact(*store));
  EXPECT_EQ(file_size(path), 152u);
  EXPECT_EQ(current_manifest(path).next_sstable_id, 1u);

  // One segment holding a tombstone is rewritten anyway, without it.
  ASSERT_TRUE(commit(*store, {{"t", "a", "1"}, {"t", "z", std::nullopt}}));
  EXPECT_EQ(lsm_storage_stats(*store)->sstable_entries, 2u);
  ASSERT_TRUE(lsm_compact(*store));
  LsmStats s = *lsm_storage_stats(*store);
  EXPECT_EQ(s.sstable_count, 1u);
  EXPECT_EQ(s.sstable_entries, 1u);
  EXPECT_EQ(s.reclaimable_bytes, 0u);

  // The memory table is flushed first and merged with the segments.
  store.reset();
  store = open_ok(os::real_file_system(), path, options_with(1 << 20, 100));
  ASSERT_TRUE(commit(*store, {{"t", "a", std::nullopt}, {"t", "b", "2"}}));
  ASSERT_TRUE(lsm_compact(*store));
  s = *lsm_storage_stats(*store);
  EXPECT_EQ(s.sstable_count, 1u);
  EXPECT_EQ(s.sstable_entries, 1u);
  EXPECT_EQ(s.memtable_entries, 0u);
  EXPECT_EQ(contents_of(*store, {"t"}), (Contents{{{"t", "b"}, "2"}}));
  // Commits after a compaction go to the fresh file's log.
  ASSERT_TRUE(commit(*store, {{"t", "c", "3"}}));
  store.reset();
  store = open_ok(os::real_file_system(), path);
  EXPECT_EQ(contents_of(*store, {"t"}), (Contents{{{"t", "b"}, "2"}, {{"t", "c"}, "3"}}));
}

// The files a compaction replaced are closed off the committing thread once nobody reads them,
// but by the store's close at the latest: none is left open behind it. Where the system lists the
// process's open files (/proc/self/fd), a replaced one shows as its path plus " (deleted)".
TEST(LsmStoreCompaction, ReplacedFilesAreClosedByTheStoresClose) {
#ifdef _WIN32
  // No list of a process's open files (under wine the Linux one shows through). Where the system
  // cannot replace a file still open elsewhere (wine), the second compaction here is refused while
  // the snapshot still reads the file the first one replaced.
  GTEST_SKIP() << "no list of open files";
#endif
  const std::filesystem::path fds = "/proc/self/fd";
  if (!std::filesystem::exists(fds)) GTEST_SKIP() << "no list of open files";
  TempDir dir;
  const std::string path = dir.file("db");
  auto replaced_open = [&] {
    int n = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
      if (std::filesystem::read_symlink(fd.path(), ec).string() == path + " (deleted)") ++n;
    }
    return n;
  };
  auto store = open_ok(os::real_file_system(), path, options_with(0, 100));
  ASSERT_TRUE(commit(*store, {{"t", "a", "1"}}));
  auto snap = std::move(*store->kv_begin_read());
  ASSERT_TRUE(lsm_compact(*store));
  ASSERT_TRUE(commit(*store, {{"t", "b", "2"}}));
  ASSERT_TRUE(lsm_compact(*store));
  // The first file stays open for the snapshot that reads it.
  EXPECT_GE(replaced_open(), 1);
  EXPECT_EQ(contents_of(*snap, {"t"}), (Contents{{{"t", "a"}, "1"}}));
  // The snapshot holds the store: it is closed when both are gone.
  store.reset();
  snap.reset();
  EXPECT_EQ(replaced_open(), 0);
}

// The bytes of the file that a fixed history of commits, flushes and a compaction leaves: the
// format is a promise, so a faster writer must produce exactly what the plain one did. Segments
// of both kinds (flushed, compacted), with and without compression, keys of several lengths,
// values that compress and values that do not, overwrites and deletes across segments.
TEST(LsmStoreCompaction, WrittenBytesStayTheSame) {
  struct Case {
    std::size_t block_size;
    bool compression;
    std::uint32_t flushed_crc;    // the file before the compaction
    std::uint32_t compacted_crc;  // and after it
    std::uint64_t compacted_len;
  };
  const Case cases[] = {
      {4096, false, 854924629u, 3472782347u, 1271820},
      {4096, true, 3753682653u, 565413682u, 515684},
      // Small blocks: many of them, so a compaction merges its ranges apart.
      {256, true, 3603091247u, 2394742761u, 748623},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.block_size << (c.compression ? " lz4" : " raw"));
    TempDir dir;
    const std::string path = dir.file("db");
    auto store = open_ok(os::real_file_system(), path,
                         options_with(48 << 10, 100, c.block_size, c.compression));
    std::uint64_t x = 88172645463325252ull;  // xorshift64: the same history every run
    auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      return x;
    };
    for (int round = 0; round < 40; ++round) {
      std::vector<Write> writes;
      for (int i = 0; i < 300; ++i) {
        const std::uint64_t r = next();
        std::string key = "k" + std::to_string(r % 5000) + std::string(r % 23, 'k');
        if (r % 11 == 0) {
          writes.push_back({r % 2 ? "rows" : "index", std::move(key), std::nullopt});
          continue;
        }
        std::string value(static_cast<std::size_t>(r % 180), 'v');
        if (r % 3 == 0) {  // incompressible
          for (char& ch : value) ch = static_cast<char>(next());
        }
        writes.push_back({r % 2 ? "rows" : "index", std::move(key), std::move(value)});
      }
      ASSERT_TRUE(commit(*store, writes));
    }
    ASSERT_GT(lsm_storage_stats(*store)->sstable_count, 3u);
    const std::string flushed = read_file(path);
    EXPECT_EQ(crc32(flushed), c.flushed_crc);
    ASSERT_TRUE(lsm_compact(*store));
    const std::string compacted = read_file(path);
    EXPECT_EQ(crc32(compacted), c.compacted_crc);
    EXPECT_EQ(compacted.size(), c.compacted_len);
  }
}

// A compaction large enough to merge its key range in parts on several threads meets a damaged
// block in the middle: it fails with that block's error, as one merge would, and leaves the
// database as it was.
TEST(LsmStoreCompaction, DamagedBlockFailsACompactionMergedInParts) {
  TempDir dir;
  const std::string path = dir.file("db");
  auto store = open_ok(os::real_file_system(), path, options_with(16 << 10, 100, 256));
  Contents model;
  for (int round = 0; round < 30; ++round) {
    std::vector<Write> writes;
    for (int i = 0; i < 100; ++i) {
      writes.push_back({"t", "key" + std::to_string(10000 + (i * 31 + round * 7) % 3000),
                        value::fmt("value {} of round {}, written out at length", i, round)});
    }
    ASSERT_TRUE(commit(*store, writes));
    testing::apply(model, writes);
  }
  ASSERT_TRUE(lsm_compact(*store));
  ASSERT_TRUE(commit(*store, {{"t", "key10001", "newer"}}));
  model[{"t", "key10001"}] = "newer";

  auto file = std::shared_ptr<os::File>(*os::real_file_system().open(path, os::OpenMode::kCreate));
  const SstableRef ref = current_manifest(path).sstables.at(0);
  auto sst = *sstable_open(file, ref.generation, ref.offset, ref.length);
  ASSERT_GT(sst->blocks.size(), 2 * 256u);  // merged in several parts
  const std::size_t block = sst->blocks.size() / 2;
  const std::uint64_t at = ref.offset + sst->blocks[block].offset + 1;
  char byte;
  ASSERT_EQ(*file->read_at(at, std::span(&byte, 1)), 1u);
  ASSERT_TRUE(file->write_at(at, std::string(1, static_cast<char>(byte ^ 0x55))));

  auto compacted = lsm_compact(*store);
  ASSERT_FALSE(compacted);
  EXPECT_EQ(compacted.error(),
            CoreError::corruption(value::fmt("sstable generation {} block {}: checksum mismatch",
                                             ref.generation, block)));
  EXPECT_FALSE(std::filesystem::exists(path + ".compact.tmp"));
  ASSERT_TRUE(file->write_at(at, std::string(1, byte)));
  EXPECT_EQ(contents_of(*store, {"t"}), model);
}

TEST(LsmStoreBackup, CopiesEveryLayerAndNeverReplacesAFile) {
  TempDir dir;
  const std::string path = dir.file("db");
  {
    auto store = open_ok(os::real_file_system(), path, options_with(0, 100));
    ASSERT_TRUE(commit(*store, {{"t", "a", "1"}, {"t", "b", "2"}}));
    ASSERT_TRUE(commit(*store, {{"t", "a", std::nullopt}}));
  }
  auto store = open_ok(os::real_file_system(), path, options_with(1 << 20, 100));
  ASSERT_TRUE(commit(*store, {{"t", "c", "3"}, {"u", "d", "4"}}));  // in memory only
  const Contents expected = {{{"t", "b"}, "2"}, {{"t", "c"}, "3"}, {{"u", "d"}, "4"}};

  const std::string dest = dir.file("backups/one.vekdb");
  ASSERT_TRUE(lsm_backup(*store, dest));
  EXPECT_FALSE(std::filesystem::exists(dest + ".backup.tmp"));
  const Manifest m = current_manifest(dest);
  ASSERT_EQ(m.sstables.size(), 1u);
  EXPECT_EQ(m.sstables[0].generation, 1u);
  EXPECT_EQ(m.next_sstable_id, 2u);
  {
    auto copy = open_ok(os::real_file_system(), dest);
    EXPECT_EQ(contents_of(*copy, {"t", "u"}), expected);
    EXPECT_EQ(lsm_storage_stats(*copy)->sstable_entries, 3u);
    EXPECT_EQ(lsm_verify_integrity(*copy)->entries, 3u);
  }
  EXPECT_EQ(contents_of(*store, {"t", "u"}), expected);  // the store is unchanged

  // An existing destination is refused and left alone.
  const std::string taken = dir.file("taken");
  write_file(taken, "precious");
  auto refused = lsm_backup(*store, taken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::backend("backup target '" + taken + "' already exists"));
  EXPECT_EQ(read_file(taken), "precious");
  EXPECT_FALSE(std::filesystem::exists(taken + ".backup.tmp"));

  // A temporary file left by an earlier failed backup is overwritten.
  const std::string second = dir.file("two.vekdb");
  write_file(second + ".backup.tmp", std::string(5000, 'g'));
  ASSERT_TRUE(lsm_backup(*store, second));
  auto copy = open_ok(os::real_file_system(), second);
  EXPECT_EQ(contents_of(*copy, {"t", "u"}), expected);
  EXPECT_TRUE(lsm_verify_integrity(*copy));
}

TEST(LsmStoreBackup, TemporaryFileInUseByAnotherBackupIsLeftAlone) {
  os::FaultFileSystem fs;
  auto store = open_ok(fs, "db");
  ASSERT_TRUE(commit(*store, {{"t", "a", "1"}}));
  auto other = *fs.open("dest.backup.tmp", os::OpenMode::kCreate);
  ASSERT_TRUE(other->write_at(0, "being written"));
  ASSERT_TRUE(*other->try_lock_exclusive());
  auto refused = lsm_backup(*store, "dest");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            CoreError::backend("backup target 'dest' is being written by another backup"));
  EXPECT_EQ(fs.contents("dest.backup.tmp"), "being written");
  EXPECT_FALSE(fs.contents("dest"));
}

TEST(LsmStoreBackup, ConcurrentBackupsToOneDestination) {
  TempDir dir;
  auto store = open_ok(os::real_file_system(), dir.file("db"), options_with(256, 4));
  Contents expected;
  for (int i = 0; i < 40; ++i) {
    const std::vector<Write> c = {{"t", "k" + std::to_string(i), std::string(20, 'a' + i % 26)}};
    ASSERT_TRUE(commit(*store, c));
    apply(expected, c);
  }
  for (int round = 0; round < 10; ++round) {
    const std::string dest = dir.file("b" + std::to_string(round));
    std::atomic<int> ok{0};
    std::vector<std::string> errors(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        auto r = lsm_backup(*store, dest);
        if (r) {
          ++ok;
        } else {
          errors[t] = r.error().message;
        }
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(ok.load(), 1) << errors[0] << " / " << errors[1];
    for (const std::string& e : errors) {
      if (e.empty()) continue;
      EXPECT_TRUE(e == "backup target '" + dest + "' already exists" ||
                  e == "backup target '" + dest + "' is being written by another backup")
          << e;
    }
    auto copy = open_ok(os::real_file_system(), dest);
    EXPECT_EQ(contents_of(*copy, {"t"}), expected);
    EXPECT_TRUE(lsm_verify_integrity(*copy));
  }
}

// Readers never see part of a commit while a writer commits, flushes and compacts beside them;
// the statistics, the integrity check and backups run meanwhile too, over the real file system,
// whose mappings of the old file outlive the compactions that replace it.
TEST(LsmStoreConcurrency, ReadersSeeWholeCommits) {
  TempDir dir;
  auto store = open_ok(os::real_file_system(), dir.file("db"), options_with(200, 3));
  constexpr int kCommits = 80;
  // A whole commit state: "a" and "b" hold the same count, and "c" that many rows.
  auto check_whole = [](const kv::KvRead& view) {
    auto a = *view.kv_get("a", "n");
    auto b = *view.kv_get("b", "n");
    ASSERT_EQ(a, b);
    const std::size_t rows = view.kv_scan("c", Bound::unbounded(), Bound::unbounded())->size();
    ASSERT_EQ(rows, a ? std::stoul(*a) : 0);
  };
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= kCommits; ++i) {
      const std::string v = std::to_string(i);
      EXPECT_TRUE(commit(*store, {{"a", "n", v}, {"b", "n", v}, {"c", v, v}}));
    }
    done = true;
  });
  std::vector<std::thread> threads;
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!done) check_whole(**store->kv_begin_read());
    });
  }
  std::vector<std::string> backups;
  threads.emplace_back([&] {
    do {
      auto stats = lsm_storage_stats(*store);
      ASSERT_TRUE(stats);
      EXPECT_GE(stats->file_bytes, 128 + stats->sstable_bytes + stats->wal_bytes);
      auto report = lsm_verify_integrity(*store);
      ASSERT_TRUE(report) << value::fmt_core_error(report.error());
      if (backups.size() < 4) {
        backups.push_back(dir.file("backup" + std::to_string(backups.size())));
        ASSERT_TRUE(lsm_backup(*store, backups.back()));
      }
    } while (!done);
  });
  writer.join();
  for (auto& t : threads) t.join();
  EXPECT_EQ(contents_of(*store, {"c"}).size(), static_cast<std::size_t>(kCommits));
  for (const std::string& path : backups) {
    auto copy = open_ok(os::real_file_system(), path);
    check_whole(**copy->kv_begin_read());
  }
}

// The same beside commits of more than a few writes, whose next memory table is built on the
// store's side thread while the frame is synced: from the write set when the table is small,
// merged with it when near its size, or as a copy of a larger table with the writes applied.
// Large and small commits alternate, so each build starts from a table that small commits changed
// in place, and the small ones add keys of their own, so the table goes through all three sizes
// before each flush; flushes and compactions replace the table and the file under the readers.
// Each reader keeps its last few snapshots across later commits and checks them again before
// letting them go: the tables they hold stay whole while newer copies are built from them.
TEST(LsmStoreConcurrency, ReadersSeeWholeLargeCommits) {
  TempDir dir;
  const std::string path = dir.file("db");
  auto store = open_ok(os::real_file_system(), path, options_with(16 << 10, 2));
  constexpr int kCommits = 500;
  constexpr int kLargeWrites = 80;
  // Commit i writes "c" 0.. (kLargeWrites keys if i is odd, else 2) and "a" "n" with its number,
  // a key of its own to "log", six more to "s" if even, and every seventh deletes a key never
  // written.
  auto writes_of = [](int i) {
    const std::string v = std::to_string(i);
    std::vector<Write> w;
    const int n = i % 2 == 1 ? kLargeWrites : 2;
    for (int k = 0; k < n; ++k) w.push_back({"c", std::to_string(k), v});
    w.push_back({"a", "n", v});
    w.push_back({"log", std::string(4 - v.size(), '0') + v, v});
    if (i % 2 == 0) {
      for (int k = 0; k < 6; ++k) {
        w.push_back({"s", v + "." + std::to_string(k), std::string(40, 's')});
      }
    }
    if (i % 7 == 0) w.push_back({"c", "gone" + v, std::nullopt});
    return w;
  };
  // Commit i whole: every key it wrote to "c" holds its number, and "log" has a key per commit up
  // to it.
  auto check_whole = [](const kv::KvRead& view) {
    auto a = *view.kv_get("a", "n");
    if (!a) return;
    const int i = std::stoi(*a);
    const int n = i % 2 == 1 ? kLargeWrites : 2;
    for (int k = 0; k < n; ++k) ASSERT_EQ(*view.kv_get("c", std::to_string(k)), a) << k;
    ASSERT_EQ(view.kv_scan("log", Bound::unbounded(), Bound::unbounded())->size(),
              static_cast<std::size_t>(i));
    ASSERT_EQ(view.kv_scan("c", Bound::unbounded(), Bound::unbounded())->size(),
              static_cast<std::size_t>(kLargeWrites));
  };
  Contents expected;
  for (int i = 1; i <= kCommits; ++i) testing::apply(expected, writes_of(i));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= kCommits; ++i) EXPECT_TRUE(commit(*store, writes_of(i)));
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      std::deque<std::unique_ptr<kv::KvRead>> kept;
      while (!done) {
        kept.push_back(std::move(*store->kv_begin_read()));
        check_whole(*kept.back());
        if (kept.size() > static_cast<std::size_t>(2 + r)) {
          check_whole(*kept.front());
          kept.pop_front();
        }
      }
      for (const auto& view : kept) check_whole(*view);
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  const std::vector<std::string> spaces = {"a", "c", "log", "s"};
  EXPECT_EQ(contents_of(*store, spaces), expected);
  store.reset();
  auto again = open_ok(os::real_file_system(), path);
  EXPECT_EQ(contents_of(*again, spaces), expected);
}

}  // namespace
}  // namespace vekdb::lsm
