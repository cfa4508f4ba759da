// Writing segments (format in sstable_format.h): entries in ascending key order become blocks of
// about block_size_bytes, each compressed with LZ4 when that makes it strictly smaller, then the
// Bloom filter, the IndexV2 and the footer. The segment goes at the current end of the file;
// nothing is synced here (the caller syncs after writing the manifest that names it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lsm/bloom.h"
#include "lsm/os/file_system.h"
#include "lsm/sstable.h"
#include "lsm/sstable_format.h"
#include "value/core_error.h"

namespace vekdb::lsm {

struct SstableWriteOptions {
  std::size_t block_size_bytes =
      4096;  // a block is cut once its raw bytes reach this (0 acts as 1)
  bool compression = true;
};

// What a finished segment consists of, before it is opened.
struct SstableParts {
  BloomFilter bloom;
  IndexV2 index;
  std::uint64_t length = 0;  // D + B + I + 40
};

// The streaming writer behind both ways of writing a segment; useful on its own to write from any
// ordered source without an adapter.
class SstableWriter {
 public:
  // Writes at `segment_offset` of `file`; the filter is sized for `expected_entries`.
  SstableWriter(os::File& file, std::uint64_t segment_offset, std::uint64_t expected_entries,
                SstableWriteOptions options);

  // Adds one entry; keys must ascend strictly (a broken order throws std::logic_error, since it
  // would corrupt the segment). An absent value is a tombstone. Fails with Backend when writing
  // fails or "sstable block too large ({} bytes)".
  Result<void> add(std::string_view key, std::optional<std::string_view> value);
  // Stores the last block, the filter, the index and the footer, and hands every byte to the file.
  Result<SstableParts> finish();

 private:
  Result<void> finish_block();
  Result<void> write(std::string_view bytes);
  Result<void> flush();

  os::File& file_;
  std::uint64_t segment_offset_;
  SstableWriteOptions options_;
  BloomFilter bloom_;
  IndexV2 index_;
  std::string block_;
  std::string first_key_;
  std::string buffer_;         // bytes not yet handed to the file
  std::uint64_t written_ = 0;  // bytes of the segment so far, buffered ones included
  std::uint64_t flushed_ = 0;  // bytes handed to the file
};

// A source of entries in ascending key order.
class SstableEntrySource {
 public:
  virtual ~SstableEntrySource() = default;
  // The next entry into `key` and `value` (views valid until the next call) and true; false at
  // the end; or the source's error, which ends the write.
  virtual Result<bool> next(std::string_view& key, std::optional<std::string_view>& value) = 0;
};

// Entries already in memory, in ascending order: an absent value is a tombstone.
class SpanEntrySource final : public SstableEntrySource {
 public:
  struct Entry {
    std::string_view key;
    std::optional<std::string_view> value;
  };
  explicit SpanEntrySource(std::span<const Entry> entries) : entries_(entries) {}
  Result<bool> next(std::string_view& key, std::optional<std::string_view>& value) override;

 private:
  std::span<const Entry> entries_;
  std::size_t pos_ = 0;
};

// Writes every entry of `source` as one segment at the end of `file` and returns it opened. Flush
// passes its frozen memory table (expected_entries = its entry count), compaction and backup their
// merge (expected_entries = the upper bound they compute).
Result<std::shared_ptr<const Sstable>> sstable_write(std::shared_ptr<os::File> file,
                                                     std::uint64_t generation,
                                                     SstableEntrySource& source,
                                                     std::uint64_t expected_entries,
                                                     SstableWriteOptions options);

}  // namespace vekdb::lsm
