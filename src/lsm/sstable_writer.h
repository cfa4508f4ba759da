// Writing segments (format in sstable_format.h): entries in ascending key order become blocks of
// about block_size_bytes, each compressed with LZ4 when that makes it strictly smaller, then the
// Bloom filter, the IndexV2 and the footer. The segment goes at the current end of the file;
// nothing is synced here (the caller syncs after writing the manifest that names it).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lsm/bloom.h"
#include "lsm/sstable.h"
#include "lsm/sstable_format.h"
#include "os/file_system.h"
#include "os/worker_thread.h"
#include "value/core_error.h"

namespace vekdb::lsm {

struct SstableWriteOptions {
  std::size_t block_size_bytes =
      4096;  // a block is cut once its raw bytes reach this (0 acts as 1)
  bool compression = true;
};

// What a finished segment consists of, before it is opened: its filter and what its index says.
struct SstableParts {
  BloomFilter bloom;
  std::string min_key;
  std::string max_key;
  std::uint64_t entry_count = 0;
  std::vector<BlockInfo> blocks;
  std::uint64_t length = 0;  // D + B + I + 40
};

// The streaming writer behind both ways of writing a segment; useful on its own to write from any
// ordered source without an adapter.
//
// The caller's thread encodes entries into raw blocks. Storing a block (compression, checksum, the
// hashing of its keys and the placing of their bits in the filter) is the larger half of the work,
// and once the blocks cut fill more than one chunk (kChunkBytes of raw bytes) it runs on threads
// of the writer's own, each storing a whole chunk, while the caller goes on; the stored chunks are
// written into the file strictly in order by one thread at a time, so each block lands where
// storing the blocks one by one would put it, and their keys' bits are set in the filter, in any
// order, by one thread at a time beside that writing. Each block is
// compressed on its own and the filter's bits do not depend on the order of insertion, so the
// bytes written are exactly those of the one-by-one way. A small segment never starts a thread.
// The threads are gone when finish returns or the writer is destroyed: no write reaches the file
// after that.
class SstableWriter {
 public:
  // Raw bytes of blocks handed over at once.
  static constexpr std::size_t kChunkBytes = 256 << 10;

  // Writes at `segment_offset` of `file`; the filter is sized for `expected_entries`.
  SstableWriter(os::File& file, std::uint64_t segment_offset, std::uint64_t expected_entries,
                SstableWriteOptions options);
  SstableWriter(const SstableWriter&) = delete;
  SstableWriter& operator=(const SstableWriter&) = delete;
  // Stops the storing threads (if any) and waits for them.
  ~SstableWriter();

  // Adds one entry; keys must ascend strictly (a broken order throws std::logic_error, since it
  // would corrupt the segment). An absent value is a tombstone. Fails with Backend when writing
  // fails or "sstable block too large ({} bytes)": the first failure, in block order, of storing
  // the blocks cut before, reported by a later add or by finish.
  Result<void> add(std::string_view key, std::optional<std::string_view> value);
  // Adds the entries of `run`, encoded one after the other as a block holds them, as adding each
  // would (the same checks; a damaged entry throws std::logic_error).
  Result<void> add_encoded(std::string_view run);
  // Stores the last block, the filter, the index and the footer, and hands every byte to the file.
  Result<SstableParts> finish();

 private:
  // Blocks cut and handed over together, and what storing them gives.
  struct Chunk {
    std::string raw;                      // the raw bytes of the blocks, one after the other
    std::vector<std::string> first_keys;  // one per block
    std::vector<std::size_t> ends;        // where each block ends in raw
    std::string stored;                   // their stored bytes, one after the other
    std::vector<BlockMeta> metas;         // offsets counted from the chunk's first stored byte
    std::vector<BloomHashes> hashes;      // of the keys of the blocks stored (scratch)
    std::vector<std::uint32_t> bloom_positions;  // of their bits in the filter
    std::optional<CoreError> error;              // storing failed at the block after the last meta
    std::uint64_t written_at = 0;                // where in the segment its stored bytes went
    bool started = false;
    bool stored_all = false;
    void clear();
  };

  void cut_block();
  // Passes the chunk being filled to the storing threads.
  Result<void> hand_over();
  // Compresses, checks and checksums every block of `chunk`, and works out where its keys' bits go
  // in the filter.
  void store(Chunk& chunk);
  // Records the blocks of a written chunk as the next ones of the segment (at its written_at):
  // their places into the index.
  void place(Chunk& chunk);
  // Places the chunks written since the last call, in order, and keeps them for reuse. On the
  // caller's thread: the index grows to its full size there, so that the memory it lives in (for
  // as long as the segment does) is not taken from the heap of a storing thread, which would keep
  // the freed memory around it for good.
  void place_written();
  // Writes the chunks at the front that are stored, in order; with mu_ held by `lock`, which it
  // releases while writing. One thread at a time writes (writing_).
  void write_stored(std::unique_lock<std::mutex>& lock);
  void run_storing_thread();
  // Waits for the storing threads to store and write what they were handed, and ends them.
  void stop();
  std::unique_ptr<Chunk> spare_chunk();

  os::File& file_;
  const std::uint64_t segment_offset_;
  std::size_t block_size_;
  const bool compression_;

  // The caller's side.
  std::unique_ptr<Chunk> open_;  // its last block, from block_start_ on, is the open one
  std::size_t block_start_ = 0;
  std::string min_key_;
  std::string max_key_;
  std::uint64_t entry_count_ = 0;
  std::vector<BlockInfo> blocks_;
  value::RecordWriter index_blocks_;  // the index's encoding of blocks_

  // Its bits are set by one storing thread at a time (bits_mu_), or by the caller once the threads
  // are gone; its size is only read meanwhile.
  std::mutex bits_mu_;
  BloomFilter bloom_;
  // Changed only by the thread that writes (writing_), or by the caller once the threads are gone.
  std::uint64_t written_ = 0;         // bytes of the segment written so far
  std::uint64_t writeback_from_ = 0;  // bytes before this were handed to start_writeback

  mutable std::mutex mu_;
  std::condition_variable work_;                        // a chunk was handed over, or the end came
  std::condition_variable room_;                        // a chunk was written
  std::deque<std::unique_ptr<Chunk>> in_flight_;        // handed over and not yet written, in order
  std::vector<std::unique_ptr<Chunk>> written_chunks_;  // written, not yet placed, in order
  std::vector<std::unique_ptr<Chunk>> spare_;  // placed (or dropped), kept for their allocations
  std::optional<CoreError> failed_;            // the first failure, in block order
  bool writing_ = false;
  bool closing_ = false;
  std::vector<os::WorkerThread> threads_;
};

// Threads that a segment writer (or a merge feeding one) starts for its work: enough to keep up
// with the caller, while leaving cores to the rest of the process and to a busy machine.
std::size_t segment_worker_threads();

// A source of entries in ascending key order.
class SstableEntrySource {
 public:
  virtual ~SstableEntrySource() = default;
  // The next entry into `key` and `value` (views valid until the next call) and true; false at
  // the end; or the source's error, which ends the write.
  virtual Result<bool> next(std::string_view& key, std::optional<std::string_view>& value) = 0;
  // Whether the source also hands out its entries already encoded (sstable_format.h), several at
  // once, through next_run: a source that keeps them so spares the writer decoding and encoding
  // each. A source reads its entries one way only.
  virtual bool gives_runs() const { return false; }
  // The next entries, encoded one after the other (a view valid until the next call); empty at
  // the end; or the source's error, which ends the write. Only when gives_runs.
  virtual Result<std::string_view> next_run() { return std::string_view(); }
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
