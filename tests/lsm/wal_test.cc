/*
 * Tests the write-ahead log's frames and their replay over a fault-injecting file system. As the
 * expectations show, a frame is a 4-byte big-endian payload length, a 4-byte big-endian CRC32 of
 * the payload, then the payload: a little-endian 64-bit record count and, per record, a
 * length-prefixed key, a presence byte (1 put, 0 delete) and, for a put, a length-prefixed value.
 * Replay reads frames from a start offset, returns their batches and the offset where the valid
 * log ends, and stops at the first frame that is cut short or fails its checksum or decoding. The
 * fixture puts kStart bytes before the log so every offset here is absolute in the file.
 */
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lsm/checksum.h"
#include "lsm/wal.h"
#include "lsm_test_util.h"
#include "os/fault_file_system.h"

namespace vekdb::lsm {
namespace {

using os::FaultFileSystem;
using namespace testing;

constexpr std::uint64_t kStart = 152;  // the log region of a new database

std::string frame(const std::string& payload) {
  return be32(static_cast<std::uint32_t>(payload.size())) + be32(crc32(payload)) + payload;
}

std::string empty_list() {
  return le64(0);
}

class WalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Filling the first kStart bytes makes the file end exactly where the log region begins.
    fs_.set_contents("db", std::string(kStart, 'h'));
    file_ = *fs_.open("db", os::OpenMode::kCreate);
  }
  // Dereferences the result, so it is only for replays expected to succeed.
  WalReplay replay() { return *wal_replay(*file_, kStart); }
  void append_raw(const std::string& bytes) {
    ASSERT_TRUE(file_->write_at(*file_->length(), bytes));
  }

  FaultFileSystem fs_;
  std::unique_ptr<os::File> file_;
};

TEST_F(WalTest, FrameBytesOfOnePut) {
  const std::vector<WalRecordView> recs = {{"k", "v"}};
  const std::string payload = encode_wal_payload(recs);
  // 8 (count) + 8 (key length) + 1 ("k") + 1 (presence) + 8 (value length) + 1 ("v") = 27 bytes.
  EXPECT_EQ(payload, le64(1) + le64(1) + "k" + bytes_of({1}) + le64(1) + "v");
  EXPECT_EQ(payload.size(), 27u);
  EXPECT_EQ(wal_payload_size(recs), 27u);
  auto end = wal_append_frame(*file_, recs);
  ASSERT_TRUE(end);
  // The 8-byte frame header plus the 27-byte payload gives 35.
  EXPECT_EQ(*end, kStart + 35);
  EXPECT_EQ(fs_.durable_contents("db")->substr(kStart), frame(payload));
  // The length field is big-endian: 27 is 0x1B in the last of its four bytes.
  EXPECT_EQ(fs_.durable_contents("db")->substr(kStart, 4), bytes_of({0, 0, 0, 0x1B}));
}

TEST_F(WalTest, AppendAndReplayRoundTrip) {
  const std::vector<WalRecordView> first = {{"a", "1"}, {"b", std::nullopt}, {"", ""}};
  const std::string big(20000, 'x');
  const std::vector<WalRecordView> second = {{"c", big}};
  ASSERT_TRUE(wal_append_frame(*file_, first));
  // An empty record list still makes a frame, replayed as an empty batch.
  ASSERT_TRUE(wal_append_frame(*file_, {}));
  auto end = wal_append_frame(*file_, second);
  ASSERT_TRUE(end);
  const WalReplay r = replay();
  ASSERT_EQ(r.batches.size(), 3u);
  EXPECT_EQ(r.batches[0], (WalBatch{{"a", "1"}, {"b", std::nullopt}, {"", ""}}));
  EXPECT_TRUE(r.batches[1].empty());
  EXPECT_EQ(r.batches[2], (WalBatch{{"c", std::string(20000, 'x')}}));
  EXPECT_EQ(r.end, *end);
  // A delete is the key and the single byte 0.
  EXPECT_EQ(encode_wal_payload(std::vector<WalRecordView>{{"b", std::nullopt}}),
            le64(1) + le64(1) + "b" + bytes_of({0}));
}

// A frame streamed a piece at a time holds the bytes of the frame written whole, for record lists
// that end inside a piece, exactly at its end, or hold a record larger than a piece.
TEST_F(WalTest, StreamedFrameHoldsTheBytesOfTheWholeOne) {
  const std::string big(3 << 20, 'b');
  // With the 8-byte record count, this one record totals exactly 1 << 20 bytes, so the list ends
  // on a piece boundary.
  const std::string piece_sized((1 << 20) - 8 - 8 - 1 - 1 - 8, 'p');  // fills the first piece
  std::vector<std::vector<WalRecordView>> cases = {
      {},
      {{"k", "v"}, {"gone", std::nullopt}, {"", ""}},
      {{"p", piece_sized}, {"q", "after"}},
      {{"a", "small"}, {"big", big}, {"c", std::nullopt}},
  };
  // The keys live in this vector because each WalRecordView only refers to its key and value
  // bytes.
  std::vector<std::string> keys;
  for (int i = 0; i < 40000; ++i) keys.push_back("key" + std::to_string(100000 + i));
  std::vector<WalRecordView> many;
  for (int i = 0; i < 40000; ++i) {
    // Every seventh record (i % 7 == 0) is a delete; the rest put the key as its own value.
    many.push_back({keys[i], i % 7 ? std::optional<std::string_view>(keys[i]) : std::nullopt});
  }
  cases.push_back(many);
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    const auto& recs = cases[c];
    FaultFileSystem whole_fs;
    whole_fs.set_contents("db", std::string(kStart, 'h'));
    auto whole_file = *whole_fs.open("db", os::OpenMode::kCreate);
    std::string frame_buffer;
    auto whole_end = wal_append_frame_at(*whole_file, kStart, recs, frame_buffer);
    ASSERT_TRUE(whole_end);

    // Resetting the contents lets the one open file_ start each case from an empty log again.
    fs_.set_contents("db", std::string(kStart, 'h'));
    std::string piece;
    auto stream = WalFrameStream::open(*file_, kStart, recs.size(), wal_payload_size(recs), piece);
    ASSERT_TRUE(stream);
    for (const WalRecordView& r : recs) ASSERT_TRUE(stream->add(r));
    auto end = stream->finish();
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, *whole_end);
    EXPECT_EQ(fs_.durable_contents("db"), whole_fs.durable_contents("db"));
  }
  // Refused before anything is written, as the whole frame is.
  std::string piece;
  // A payload of 2^32 bytes does not fit the 32-bit length field, so the stream is refused at
  // open.
  auto huge = WalFrameStream::open(*file_, kStart, 1, std::uint64_t{1} << 32, piece);
  ASSERT_FALSE(huge);
  EXPECT_EQ(
      huge.error(),
      CoreError::backend("transaction too large for one WAL frame (4294967296 bytes, max 4 GiB)"));
}

TEST_F(WalTest, ReplayStopsAtTheFirstBadFrame) {
  const std::string good = frame(le64(1) + le64(1) + "k" + bytes_of({1}) + le64(1) + "v");
  struct Case {
    std::string tail;          // appended after one good frame
    std::size_t batches;       // frames replayed in all
    std::uint64_t end_offset;  // relative to the log start
  };
  const std::string flipped = [&] {
    std::string f = good;
    // Byte 20 lies in the payload (after the 8 header bytes), so the checksum no longer matches.
    f[20] ^= 1;
    return f;
  }();
  // The end offsets count 8 header bytes plus the payload: an empty list is 8 + 8 = 16, and the
  // list with five trailing bytes is 8 + 8 + 5 = 21, which is still replayed as a batch.
  const Case cases[] = {
      {"", 1, good.size()},
      {std::string(7, '\x01'), 1, good.size()},          // a header cut short
      {frame(le64(0)).substr(0, 10), 1, good.size()},    // a payload cut short
      {std::string(8, '\0'), 1, good.size()},            // length 0, checksum 0: no record count
      {frame(empty_list()), 2, good.size() + 16},        // a valid empty list
      {frame(le64(0) + "extra"), 2, good.size() + 21},   // bytes after the last record
      {flipped + good, 1, good.size()},                  // damage stops even before intact frames
      {frame(le64(5) + le64(1) + "k"), 1, good.size()},  // count too large
      {frame(le64(1) + le64(1) + "k" + bytes_of({2})), 1, good.size()},  // bad presence byte
      {frame(le64(1) + le64(9) + "k" + bytes_of({0})), 1, good.size()},  // key runs past the end
      {be32(0xFFFFFFF0u) + be32(0) + "tiny", 1, good.size()},  // a length far beyond the file
  };
  for (const Case& c : cases) {
    fs_.set_contents("db", std::string(kStart, 'h') + good + c.tail);
    const WalReplay r = replay();
    EXPECT_EQ(r.batches.size(), c.batches) << c.tail.size();
    EXPECT_EQ(r.end, kStart + c.end_offset) << c.tail.size();
  }
}

TEST_F(WalTest, EmptyRegionAndRegionPastTheEnd) {
  EXPECT_TRUE(replay().batches.empty());
  EXPECT_EQ(replay().end, kStart);
  // A start past the end of the file replays nothing and reports that start as the end.
  auto beyond = wal_replay(*file_, 10000);
  EXPECT_TRUE(beyond->batches.empty());
  EXPECT_EQ(beyond->end, 10000u);
}

TEST_F(WalTest, FailedReadFailsTheReplay) {
  const std::vector<WalRecordView> recs = {{"k", "v"}};
  ASSERT_TRUE(wal_append_frame(*file_, recs));
  ASSERT_TRUE(wal_append_frame(*file_, recs));
  // Only the first read fails, so the replay after it, with the fault spent, sees both frames.
  fs_.inject(FaultFileSystem::Op::kRead, 1, FaultFileSystem::Action::kFail);
  auto r = wal_replay(*file_, kStart);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::backend("injected read failure"));
  EXPECT_EQ(replay().batches.size(), 2u);
}

TEST_F(WalTest, FlippedByteInTheSecondOfThreeFrames) {
  const std::vector<WalRecordView> recs = {{"key", "value"}};
  auto e1 = *wal_append_frame(*file_, recs);
  auto e2 = *wal_append_frame(*file_, recs);
  ASSERT_TRUE(wal_append_frame(*file_, recs));
  std::string bytes = *fs_.contents("db");
  // e1 + 12 is byte 4 of the second frame's payload, so its checksum fails and replay ends at e1
  // even though the third frame is intact.
  bytes[e1 + 12] ^= 0x40;
  fs_.set_contents("db", bytes);
  const WalReplay r = replay();
  EXPECT_EQ(r.batches.size(), 1u);
  EXPECT_EQ(r.end, e1);
  EXPECT_LT(e1, e2);
}

TEST_F(WalTest, TornAppendIsCutAtReplayAndUnsyncedFramesVanishInACrash) {
  const std::vector<WalRecordView> recs = {{"key", "value"}};
  auto e1 = *wal_append_frame(*file_, recs);
  fs_.inject(FaultFileSystem::Op::kWrite, 1, FaultFileSystem::Action::kFail, 11);
  EXPECT_FALSE(wal_append_frame(*file_, recs));
  // Whatever the failed append left after e1 is not replayed.
  EXPECT_EQ(replay().end, e1);
  EXPECT_EQ(replay().batches.size(), 1u);

  // Cuts off what the failed append left, so the crash round starts from one whole frame.
  ASSERT_TRUE(file_->set_length(e1));
  fs_.inject(FaultFileSystem::Op::kSync, 1, FaultFileSystem::Action::kCrash);
  EXPECT_FALSE(wal_append_frame(*file_, recs));
  // The crash at sync loses the unsynced second frame, so after restart the file is back to e1.
  fs_.restart();
  file_ = *fs_.open("db", os::OpenMode::kCreate);
  EXPECT_EQ(*file_->length(), e1);
  EXPECT_EQ(replay().batches.size(), 1u);
}

// Address space that is reserved but never backed: any read of it faults.
class UntouchedSpace {
 public:
  // Reserves with no access and no backing; if the reservation fails p_ is null and ok() reports
  // it.
  explicit UntouchedSpace(std::size_t size) : size_(size) {
#ifdef _WIN32
    p_ = ::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
#else
    p_ = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p_ == MAP_FAILED) p_ = nullptr;
#endif
  }
  // Frees only a reservation that was made.
  ~UntouchedSpace() {
    if (p_ == nullptr) return;
#ifdef _WIN32
    ::VirtualFree(p_, 0, MEM_RELEASE);
#else
    ::munmap(p_, size_);
#endif
  }
  std::string_view bytes() const {
    return {static_cast<const char*>(p_), size_};
  }
  bool ok() const {
    return p_ != nullptr;
  }

 private:
  void* p_;
  std::size_t size_;
};

TEST_F(WalTest, OversizedCommitIsRefusedBeforeWriting) {
  // 4 GiB of address space that is never touched: sizing the payload reads no byte of it.
  UntouchedSpace huge(std::size_t{1} << 32);
  ASSERT_TRUE(huge.ok());
  // The value refers to 2^32 bytes that cannot be read, so the append must size the payload
  // without touching them.
  const std::vector<WalRecordView> recs = {{"k", huge.bytes()}};
  auto got = wal_append_frame(*file_, recs);
  ASSERT_FALSE(got);
  // 2^32 value bytes plus 8 (count) + 8 (key length) + 1 ("k") + 1 (presence) + 8 (value length)
  // gives 4294967322.
  EXPECT_EQ(
      got.error(),
      CoreError::backend("transaction too large for one WAL frame (4294967322 bytes, max 4 GiB)"));
  EXPECT_EQ(*file_->length(), kStart);
  // Refusing before writing leaves the file at kStart with no write issued.
  EXPECT_EQ(fs_.writes(), 0u);
}

}  // namespace
}  // namespace vekdb::lsm
