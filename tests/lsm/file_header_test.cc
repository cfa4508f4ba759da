/*
 * Tests the on-disk header of a database file, which holds two 64-byte slots and then a manifest.
 * Each slot points at a manifest by offset and length and carries a sequence number. The reader
 * keeps the valid slot with the higher number, and a writer fills the other slot after writing the
 * new manifest. A fault file system holds the bytes, so each case starts from exact contents and
 * the test can look at what reached durable storage.
 */
#include <gtest/gtest.h>

#include "lsm/checksum.h"
#include "lsm/file_header.h"
#include "lsm/manifest.h"
#include "lsm_test_util.h"
#include "os/fault_file_system.h"

namespace vekdb::lsm {
namespace {

using os::FaultFileSystem;
using namespace testing;

// A version-1 slot as an earlier format wrote it.
std::string v1_slot(std::uint64_t seq, std::uint64_t offset, std::uint64_t len) {
  // A version-1 slot has no manifest checksum, so its slot checksum sits at byte 36, right after
  // the length.
  std::string s = "VEKDBLS1" + be32(1) + be64(seq) + be64(offset) + be64(len);
  s += be32(crc32(s));
  s.resize(64, '\0');
  return s;
}

TEST(Manifest, FirstManifestBytesAndRoundTrip) {
  // The encoder places the WAL region right after the manifest: 128 plus 24 bytes gives 152.
  const std::string first = encode_manifest_at(Manifest{1, {}, 0}, 128);
  EXPECT_EQ(first, le64(1) + le64(0) + le64(152));
  EXPECT_EQ(first.size(), 24u);

  Manifest m{7, {{3, 128, 96}, {5, 224, 300}}, 0};
  const std::string bytes = encode_manifest_at(m, 524);
  EXPECT_EQ(bytes.size(), manifest_encoded_size(2));
  // Two entries of three u64s each add 48 bytes to the 24-byte empty form, so the region starts at
  // 524 + 72.
  m.wal_region_start = 524 + 72;
  EXPECT_EQ(*decode_manifest(bytes), m);
  EXPECT_EQ(*decode_manifest(bytes + "extra"), m);
  // Cutting the bytes to 70, below the full 72, must fail as a short read and not as a partial
  // manifest.
  EXPECT_EQ(decode_manifest(bytes.substr(0, 70)).error(),
            CoreError::encoding("io error: unexpected end of file"));
  // A damaged count fails on the bytes present, not with a huge reservation.
  EXPECT_EQ(decode_manifest(le64(1) + le64(~0ULL) + le64(0)).error(),
            CoreError::encoding("io error: unexpected end of file"));
}

TEST(HeaderSlot, LayoutAndParse) {
  const std::string manifest = le64(1) + le64(0) + le64(152);
  const std::string slot = encode_header_slot(9, 128, manifest);
  ASSERT_EQ(slot.size(), 64u);
  // Bytes 0 to 36 hold the magic, version 2 and three big-endian fields: seq, manifest offset and
  // manifest length.
  EXPECT_EQ(slot.substr(0, 36), "VEKDBLS1" + be32(2) + be64(9) + be64(128) + be64(24));
  EXPECT_EQ(slot.substr(36, 4), be32(crc32(manifest)));
  EXPECT_EQ(slot.substr(40, 4), be32(crc32(slot.substr(0, 40))));
  EXPECT_EQ(slot.substr(44), std::string(20, '\0'));
  EXPECT_EQ(**parse_header_slot(slot, 1), (HeaderSlot{crc32(manifest), 9, 128, 24, 1}));

  // The slot checksum covers the manifest checksum.
  std::string bad = slot;
  // Flipping one bit of the stored manifest checksum must invalidate the slot, because the slot
  // checksum at byte 40 covers bytes 0 to 40.
  bad[36] ^= 1;
  EXPECT_FALSE(*parse_header_slot(bad, 0));
  EXPECT_FALSE(*parse_header_slot(std::string(64, '\0'), 0));
  // A version-1 slot parses with no manifest checksum.
  EXPECT_EQ(**parse_header_slot(v1_slot(4, 200, 24), 0), (HeaderSlot{std::nullopt, 4, 200, 24, 0}));

  std::string v3 = slot;
  // An unknown version is an error, not just an invalid slot, so the reader cannot fall back to
  // the other slot.
  v3.replace(8, 4, be32(3));
  EXPECT_EQ(parse_header_slot(v3, 0).error(),
            CoreError::backend("unsupported .vekdb format version 3, expected 2 (or 1)"));
}

TEST(DatabaseHeader, SlotChoice) {
  const std::string m = le64(1) + le64(0) + le64(152);
  const std::string s1 = encode_header_slot(1, 128, m);
  const std::string s2 = encode_header_slot(2, 128, m);
  std::string broken = s2;
  // Byte 20 is inside the manifest offset, so this slot fails its checksum and is skipped.
  broken[20] ^= 1;
  std::string v3 = s1;
  v3.replace(8, 4, be32(3));
  const std::string zero(64, '\0');
  struct Case {
    std::string slot0, slot1;
    std::optional<std::pair<std::uint64_t, int>> want;  // seq, slot
    std::string error;
  };
  // The valid slot with the higher seq wins, and on a tie slot 0 wins. An unsupported version in
  // either slot fails the open even when the other slot is valid.
  const Case cases[] = {
      {s1, s2, std::pair{2, 1}, ""},
      {s2, s1, std::pair{2, 0}, ""},
      {s1, s1, std::pair{1, 0}, ""},  // equal seq: slot 0
      {broken, s1, std::pair{1, 1}, ""},
      {s2, broken, std::pair{2, 0}, ""},
      {s2, zero, std::pair{2, 0}, ""},
      {zero, s1, std::pair{1, 1}, ""},
      {broken, broken, std::nullopt,
       "corrupt or unrecognized .vekdb header: neither slot is valid"},
      {v3, s2, std::nullopt, "unsupported .vekdb format version 3, expected 2 (or 1)"},
      {s2, v3, std::nullopt, "unsupported .vekdb format version 3, expected 2 (or 1)"},
  };
  for (const Case& c : cases) {
    FaultFileSystem fs;
    fs.set_contents("db", c.slot0 + c.slot1 + m);
    auto f = fs.open("db", os::OpenMode::kCreate);
    auto got = read_database_header(**f);
    if (c.want) {
      ASSERT_TRUE(got && *got) << c.slot0.size();
      EXPECT_EQ((*got)->seq, c.want->first);
      EXPECT_EQ((*got)->slot, c.want->second);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), CoreError::backend(c.error));
    }
  }
}

TEST(DatabaseHeader, ShortAndBlankFilesAreNewDatabases) {
  struct Case {
    std::string bytes;
    bool blank;
  };
  const std::string m = le64(1) + le64(0) + le64(152);
  // Slot 0 cut short after 40 of its 64 bytes: magic, version and fields, but no slot checksum.
  const std::string torn = encode_header_slot(1, 128, m).substr(0, 40) + std::string(24, '\0');
  // A file counts as new only if it is short, or its slots are zero or torn and at most the first
  // manifest follows them. Any extra byte makes it corrupt.
  const Case cases[] = {
      {"", true},
      {std::string(127, 'x'), true},
      {std::string(128, '\0'), true},
      // A crash between the first manifest and its slot: zero slots, the manifest after them.
      {std::string(128, '\0') + m, true},
      // The same crash in the middle of the slot's write.
      {torn + std::string(64, '\0') + m, true},
      {std::string(128, 'x'), false},
      {std::string(128, '\0') + m + "x", false},
      {std::string(127, '\0') + "x" + m, false},
      {torn + std::string(64, '\0') + m + "x", false},
  };
  for (const Case& c : cases) {
    FaultFileSystem fs;
    fs.set_contents("db", c.bytes);
    auto got = read_database_header(**fs.open("db", os::OpenMode::kCreate));
    if (c.blank) {
      ASSERT_TRUE(got);
      EXPECT_FALSE(*got);
    } else {
      EXPECT_EQ(got.error(),
                CoreError::backend("corrupt or unrecognized .vekdb header: neither slot is valid"));
    }
  }
}

TEST(DatabaseHeader, WriteSlotAndReadManifest) {
  FaultFileSystem fs;
  // Filling the file with 0x55 lets the check at 344 show that writing slot 0 leaves slot 1's
  // bytes untouched.
  fs.set_contents("db", std::string(128, '\x55'));
  auto f = *fs.open("db", os::OpenMode::kCreate);
  const std::string m = encode_manifest_at(Manifest{1, {}, 0}, 128);
  // The manifest is written before the slot that points at it, the same order a crash can
  // interrupt in the blank-file cases.
  ASSERT_TRUE(write_at_offset(*f, 128, m));
  auto slot = write_header_slot(*f, 0, 1, 128, m);
  ASSERT_TRUE(slot);
  EXPECT_EQ(*slot, (std::pair<std::uint64_t, std::uint8_t>{1, 0}));
  EXPECT_EQ(fs.durable_contents("db")->substr(64, 64), std::string(64, '\x55'));
  // Each write returns the sequence it used, one more than the one passed in, together with the
  // slot it filled.
  auto next = write_header_slot(*f, 1, 0, 128, m);
  EXPECT_EQ(*next, (std::pair<std::uint64_t, std::uint8_t>{2, 1}));

  auto header = read_database_header(*f);
  ASSERT_TRUE(header && *header);
  EXPECT_EQ((*header)->seq, 2u);
  EXPECT_EQ(*read_manifest_bytes(*f, **header), m);

  HeaderSlot h = **header;
  h.manifest_crc = *h.manifest_crc ^ 1;
  EXPECT_EQ(read_manifest_bytes(*f, h).error(),
            CoreError::corruption("manifest checksum mismatch"));
  h.manifest_crc.reset();  // a version-1 slot is read without a comparison
  EXPECT_EQ(*read_manifest_bytes(*f, h), m);

  const std::string past_end = "manifest unreadable: storage backend error: unexpected end of file";
  // The first case reads 24 bytes at offset 140, past the 152-byte end. The other two use a length
  // or offset near the u64 limit, which must fail as a short read rather than overflow or
  // allocate.
  for (auto [offset, len] : {std::pair<std::uint64_t, std::uint64_t>{140, 24},
                             {128, ~0ULL - 64},  // a damaged length is not allocated
                             {~0ULL, 24}}) {
    h.manifest_offset = offset;
    h.manifest_len = len;
    EXPECT_EQ(read_manifest_bytes(*f, h).error(), CoreError::corruption(past_end));
  }
}

TEST(DatabaseHeader, VersionOneSlotIsAccepted) {
  FaultFileSystem fs;
  const std::string m = le64(3) + le64(0) + le64(152);
  // The version-1 slot sits in slot 0 and slot 1 is zeros, so slot 0 is chosen even though it has
  // no manifest checksum.
  fs.set_contents("db", v1_slot(5, 128, 24) + std::string(64, '\0') + m);
  auto f = *fs.open("db", os::OpenMode::kCreate);
  auto header = read_database_header(*f);
  ASSERT_TRUE(header && *header);
  EXPECT_FALSE((*header)->manifest_crc);
  EXPECT_EQ(decode_manifest(*read_manifest_bytes(*f, **header))->next_sstable_id, 3u);
}

TEST(DatabaseFile, OpenAndLock) {
  FaultFileSystem fs;
  auto a = open_database_file(fs, "dir/db.vekdb");
  auto b = open_database_file(fs, "dir/db.vekdb");
  ASSERT_TRUE(a && b);
  // Opening the file twice succeeds, but the lock lets only one of the two handles hold the file.
  EXPECT_TRUE(lock_database_file(**a, "dir/db.vekdb"));
  EXPECT_EQ(lock_database_file(**b, "dir/db.vekdb").error(),
            CoreError::database_locked("dir/db.vekdb"));
}

}  // namespace
}  // namespace vekdb::lsm
