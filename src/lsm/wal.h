// The write-ahead log: one frame per commit, appended at the end of the database file and synced
// before the commit becomes visible. The log region runs from the current manifest's
// wal_region_start to the end of the file.
//
// Frame (big-endian framing):
//   0  4  payload length L (u32)
//   4  4  CRC-32 of the payload
//   8  L  payload
// Payload (stored record encoding, little-endian): u64 record count, then per record the key
// (u64 length and bytes) and the value as an optional byte string (tag 0 = delete; tag 1, u64
// length and bytes = put). Bytes after the last record are ignored.
//
// Replay reads frames in order and stops at the first that is short, fails its checksum or does
// not decode; that marks the end of the log, not an error (a failed read is one). A frame whose
// stated length runs past the end of the file is short: nothing is allocated for it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_system.h"
#include "value/core_error.h"

namespace vekdb::lsm {

using value::CoreError;
using value::Result;

// One write of a commit: a put when the value is present, a delete when absent.
struct WalRecord {
  std::string key;
  std::optional<std::string> value;
  friend bool operator==(const WalRecord&, const WalRecord&) = default;
};
using WalBatch = std::vector<WalRecord>;

// The same, borrowed: what a commit hands to the log without copying its write set.
struct WalRecordView {
  std::string_view key;
  std::optional<std::string_view> value;
};

inline constexpr std::uint64_t kWalFrameHeaderSize = 8;

// The bytes one record takes in a payload.
inline std::uint64_t wal_record_size(const WalRecordView& r) {
  return 8 + r.key.size() + 1 + (r.value ? 8 + r.value->size() : 0);
}
// The exact payload size of `records`.
std::uint64_t wal_payload_size(std::span<const WalRecordView> records);
std::string encode_wal_payload(std::span<const WalRecordView> records);
// Fails with Encoding carrying the record decoder's text.
Result<WalBatch> decode_wal_payload(std::string_view payload);

// Appends one frame holding `records` at the end of the file and syncs it; returns the file
// offset just past the frame. The sync may cover the frame alone: every earlier write to the file
// must be durable already (the store syncs each commit, flush, and the cut that undoes a failed
// one). A payload of 2^32 bytes or more fails with Backend "transaction too
// large for one WAL frame ({} bytes, max 4 GiB)" before anything is written.
Result<std::uint64_t> wal_append_frame(os::File& file, std::span<const WalRecordView> records);
// The same at a known end of the log, building the frame in `frame` (cleared first), so that a
// writer appending frame after frame reuses one buffer and asks the file nothing.
Result<std::uint64_t> wal_append_frame_at(os::File& file, std::uint64_t end,
                                          std::span<const WalRecordView> records,
                                          std::string& frame);

// One frame written out while its payload is still being encoded, for a commit too large to
// hold a second time in a frame buffer: the payload goes to the file a piece of about a
// megabyte at a time, then the header, then one sync covers it all. The bytes are those
// wal_append_frame_at writes for the same records. Until the sync nothing is promised, as with a
// single write: the header goes last, so a frame cut short anywhere reads as the end of the log
// (a header never written reads as zeros, which no payload decodes from).
class WalFrameStream {
 public:
  // A frame at `end` of `count` records whose payload takes `payload_size` bytes. Fails with
  // Backend "transaction too large for one WAL frame ..." before anything is written.
  static Result<WalFrameStream> open(os::File& file, std::uint64_t end, std::uint64_t count,
                                     std::uint64_t payload_size, std::string& buffer);

  // The next record; writes out the piece it completes.
  Result<void> add(const WalRecordView& record);
  // Writes the rest and the header, and syncs; returns the file offset just past the frame. The
  // records added must be the `count` announced, of `payload_size` bytes in all (a caller's
  // broken promise throws before the header is written).
  Result<std::uint64_t> finish();

 private:
  WalFrameStream(os::File& file, std::uint64_t end, std::uint64_t count, std::uint64_t payload_size,
                 std::string& buffer);
  Result<void> write_piece();

  os::File* file_;
  std::uint64_t end_;                 // where the frame starts
  std::uint64_t count_;               // records announced
  std::uint64_t size_;                // payload bytes announced
  std::string* buffer_;               // the piece being encoded
  std::uint64_t added_ = 0;           // records encoded so far
  std::uint64_t written_ = 0;         // payload bytes written so far
  std::uint64_t writeback_from_ = 0;  // payload bytes before this were handed to start_writeback
  std::uint32_t crc_ = 0;             // of the payload written so far
};

struct WalReplay {
  std::vector<WalBatch> batches;  // every good frame's records, in file order
  std::uint64_t end = 0;          // just past the last good frame (wal_region_start if none)
};

// Reads the frames from `wal_region_start`. Fails with Backend when the file's length cannot be
// read or a read fails: a failed read is not the end of the log, and taking it for one would have
// the open cut off every frame behind it.
Result<WalReplay> wal_replay(os::File& file, std::uint64_t wal_region_start);

}  // namespace vekdb::lsm
