#include "lsm/wal.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "lsm/big_endian.h"
#include "lsm/checksum.h"
#include "value/record_codec.h"
#include "value/text_format.h"

namespace vekdb::lsm {

namespace {

// Smallest encoded record: an empty key and the delete tag.
constexpr std::size_t kMinRecordBytes = 8 + 1;
constexpr std::uint64_t kMaxPayload = 0xFFFFFFFFULL;
constexpr std::size_t kReadBuffer = 8192;

// Reads the log region through one 8 KiB window, so small frames cost no read call each.
class FrameReader {
 public:
  FrameReader(os::File& file, std::uint64_t file_length) : file_(file), file_length_(file_length) {}

  std::uint64_t bytes_after(std::uint64_t pos) const {
    return pos < file_length_ ? file_length_ - pos : 0;
  }

  // Copies `out.size()` bytes at `pos`; false when they cannot all be read, and then error()
  // tells a failed read from the end of the file.
  bool read(std::uint64_t pos, std::span<char> out) {
    if (out.size() > bytes_after(pos)) return false;
    if (out.size() > kReadBuffer) {
      auto n = file_.read_at(pos, out);
      if (!n) error_ = std::move(n.error());
      return n && *n == out.size();
    }
    if (pos < window_pos_ || pos + out.size() > window_pos_ + window_.size()) {
      window_.resize(std::min<std::uint64_t>(kReadBuffer, bytes_after(pos)));
      auto n = file_.read_at(pos, window_);
      if (!n) {
        window_.clear();
        error_ = std::move(n.error());
        return false;
      }
      window_.resize(*n);
      window_pos_ = pos;
      if (out.size() > window_.size()) return false;
    }
    std::memcpy(out.data(), window_.data() + (pos - window_pos_), out.size());
    return true;
  }

  const std::optional<CoreError>& error() const { return error_; }

 private:
  os::File& file_;
  std::uint64_t file_length_;
  std::string window_;
  std::uint64_t window_pos_ = 0;
  std::optional<CoreError> error_;
};

}  // namespace

std::uint64_t wal_payload_size(std::span<const WalRecordView> records) {
  std::uint64_t n = 8;
  for (const WalRecordView& r : records) n += wal_record_size(r);
  return n;
}

namespace {

char* put_le64(char* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<char>(v >> (8 * i));
  return at + 8;
}

char* put_bytes(char* at, std::string_view bytes) {
  if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  return at + bytes.size();
}

// One record's encoding at `at`, which has room for it; returns the end of what it wrote.
char* put_record(char* at, const WalRecordView& r) {
  at = put_le64(at, r.key.size());
  at = put_bytes(at, r.key);
  *at++ = r.value ? 1 : 0;
  if (r.value) {
    at = put_le64(at, r.value->size());
    at = put_bytes(at, *r.value);
  }
  return at;
}

// The stored record encoding of the list (`payload_size`, its wal_payload_size), appended in place:
// the room is taken once and filled through a pointer, and the values, wherever they lie, are asked
// for a few records ahead.
void append_payload(std::string& out, std::span<const WalRecordView> records,
                    std::uint64_t payload_size) {
  constexpr std::size_t kAhead = 8;
  const std::size_t start = out.size();
  const std::size_t size = start + payload_size;
  // Every byte is written: none is cleared first.
  out.resize_and_overwrite(size, [&](char* data, std::size_t) {
    char* at = put_le64(data + start, records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (i + kAhead < records.size() && records[i + kAhead].value) {
        __builtin_prefetch(records[i + kAhead].value->data());
      }
      at = put_record(at, records[i]);
    }
    return size;
  });
}

}  // namespace

std::string encode_wal_payload(std::span<const WalRecordView> records) {
  std::string out;
  append_payload(out, records, wal_payload_size(records));
  return out;
}

Result<WalBatch> decode_wal_payload(std::string_view payload) {
  value::RecordReader r(payload);
  auto n = r.get_size();
  if (!n) return value::fail(n.error());
  WalBatch batch;
  batch.reserve(r.reserve_hint(*n, kMinRecordBytes));
  for (std::uint64_t i = 0; i < *n; ++i) {
    WalRecord rec;
    if (auto k = r.read_fields(rec.key); !k) return value::fail(k.error());
    auto present = r.get_option_tag();
    if (!present) return value::fail(present.error());
    if (*present) {
      rec.value.emplace();
      if (auto v = r.read_fields(*rec.value); !v) return value::fail(v.error());
    }
    batch.push_back(std::move(rec));
  }
  return batch;
}

namespace {

// Out of line and cold: formatting the message would otherwise put its code among the lines every
// commit runs.
[[gnu::cold, gnu::noinline]] CoreError frame_too_large(std::uint64_t size) {
  return CoreError::backend(
      value::fmt("transaction too large for one WAL frame ({} bytes, max 4 GiB)", size));
}

// A piece of a streamed frame is written out once it reaches this size, and the disk is asked to
// start on what was written every kStreamWritebackBytes, so that the sync at the end of a large
// frame does not wait for all of it.
constexpr std::size_t kStreamPieceBytes = std::size_t{1} << 20;
constexpr std::uint64_t kStreamWritebackBytes = std::uint64_t{8} << 20;

}  // namespace

Result<std::uint64_t> wal_append_frame_at(os::File& file, std::uint64_t end,
                                          std::span<const WalRecordView> records,
                                          std::string& frame) {
  // Sized before anything is built, so an oversized commit allocates nothing and writes nothing.
  const std::uint64_t size = wal_payload_size(records);
  if (size > kMaxPayload) return value::fail(frame_too_large(size));
  frame.clear();
  frame.reserve(kWalFrameHeaderSize + size);
  append_be<std::uint32_t>(frame, static_cast<std::uint32_t>(size));
  append_be<std::uint32_t>(frame, 0);  // checksum, filled below
  append_payload(frame, records, size);
  const std::uint32_t crc = crc32(std::string_view(frame).substr(kWalFrameHeaderSize));
  for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<char>(crc >> (24 - 8 * i));

  if (auto r = file.write_at_durable(end, frame); !r) return value::fail(r.error());
  return end + frame.size();
}

WalFrameStream::WalFrameStream(os::File& file, std::uint64_t end, std::uint64_t count,
                               std::uint64_t payload_size, std::string& buffer)
    : file_(&file), end_(end), count_(count), size_(payload_size), buffer_(&buffer) {}

Result<WalFrameStream> WalFrameStream::open(os::File& file, std::uint64_t end, std::uint64_t count,
                                            std::uint64_t payload_size, std::string& buffer) {
  if (payload_size > kMaxPayload) return value::fail(frame_too_large(payload_size));
  buffer.clear();
  buffer.reserve(kStreamPieceBytes + kStreamPieceBytes / 8);
  WalFrameStream stream(file, end, count, payload_size, buffer);
  buffer.resize(8);
  put_le64(buffer.data(), count);
  return stream;
}

Result<void> WalFrameStream::add(const WalRecordView& record) {
  std::string& piece = *buffer_;
  const std::size_t size = wal_record_size(record);
  if (!piece.empty() && piece.size() + size > kStreamPieceBytes) {
    if (auto r = write_piece(); !r) return r;
  }
  const std::size_t at = piece.size();
  // Every byte is written: none is cleared first.
  piece.resize_and_overwrite(at + size, [&](char* data, std::size_t) {
    put_record(data + at, record);
    return at + size;
  });
  ++added_;
  return {};
}

Result<void> WalFrameStream::write_piece() {
  std::string& piece = *buffer_;
  crc_ = crc32_extend(crc_, piece);
  if (auto r = file_->write_at(end_ + kWalFrameHeaderSize + written_, piece); !r) {
    return value::fail(r.error());
  }
  written_ += piece.size();
  piece.clear();
  if (written_ - writeback_from_ >= kStreamWritebackBytes) {
    file_->start_writeback(end_ + kWalFrameHeaderSize + writeback_from_,
                           written_ - writeback_from_);
    writeback_from_ = written_;
  }
  return {};
}

Result<std::uint64_t> WalFrameStream::finish() {
  if (!buffer_->empty()) {
    if (auto r = write_piece(); !r) return value::fail(r.error());
  }
  if (added_ != count_ || written_ != size_) {
    throw std::logic_error("a streamed log frame's records differ from those announced");
  }
  char header[kWalFrameHeaderSize];
  store_be<std::uint32_t>(store_be<std::uint32_t>(header, static_cast<std::uint32_t>(size_)), crc_);
  if (auto r = file_->write_at(end_, std::string_view(header, sizeof header)); !r) {
    return value::fail(r.error());
  }
  if (auto r = file_->sync(); !r) return value::fail(r.error());
  return end_ + kWalFrameHeaderSize + size_;
}

Result<std::uint64_t> wal_append_frame(os::File& file, std::span<const WalRecordView> records) {
  auto end = file.length();
  if (!end) return value::fail(end.error());
  std::string frame;
  return wal_append_frame_at(file, *end, records, frame);
}

Result<WalReplay> wal_replay(os::File& file, std::uint64_t wal_region_start) {
  auto len = file.length();
  if (!len) return value::fail(len.error());
  FrameReader reader(file, *len);
  WalReplay out;
  std::uint64_t p = wal_region_start;
  std::string payload;
  for (;;) {
    char header[kWalFrameHeaderSize];
    if (!reader.read(p, header)) break;
    const std::uint32_t length = load_be<std::uint32_t>(header);
    const std::uint32_t crc = load_be<std::uint32_t>(header + 4);
    if (length > reader.bytes_after(p + kWalFrameHeaderSize)) break;
    payload.resize(length);
    if (!reader.read(p + kWalFrameHeaderSize, payload)) break;
    if (crc32(payload) != crc) break;
    auto batch = decode_wal_payload(payload);
    if (!batch) break;
    out.batches.push_back(std::move(*batch));
    p += kWalFrameHeaderSize + length;
  }
  // A frame that could not be read is not known to be torn: the frames behind it may be good.
  if (reader.error()) return value::fail(*reader.error());
  out.end = p;
  return out;
}

}  // namespace vekdb::lsm
