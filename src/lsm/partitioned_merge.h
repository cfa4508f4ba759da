// PartitionedMerge: everything a read view holds, as compaction and backup write it (each key
// once with its newest version, no tombstones, ascending), merged by several threads at once.
//
// The key range is cut into partitions at keys sampled from the segments' block indexes, about
// kPartitionBlocks blocks of data each; worker threads merge the partitions (each over every
// source, bounded to its range) a few ahead of the caller, and next hands the entries out
// partition by partition, so the stream is exactly that of one merge of the whole range. Merging
// is the costly part of writing a fresh file (every entry of every source is compared and moved),
// and this way it runs beside the caller's thread instead of on it. A view with less than two
// partitions' worth of data is merged on the caller's thread, as one merge.
//
// An error met while merging a partition ends the stream there: the entries before it in that
// partition come out, then the error; later partitions are dropped. Memory: a few partitions'
// entries, whatever the view's size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsm/lsm_store.h"
#include "lsm/merge_iter.h"
#include "lsm/sstable_writer.h"
#include "os/worker_thread.h"

namespace vekdb::lsm {

class PartitionedMerge final : public SstableEntrySource {
 public:
  // Blocks of segment data per partition.
  static constexpr std::size_t kPartitionBlocks = 256;

  explicit PartitionedMerge(LsmReadView view);
  PartitionedMerge(const PartitionedMerge&) = delete;
  PartitionedMerge& operator=(const PartitionedMerge&) = delete;
  // Stops the workers and waits for them.
  ~PartitionedMerge() override;

  Result<bool> next(std::string_view& key, std::optional<std::string_view>& value) override;
  // Merged in parts, the entries are kept encoded: handed out a partition's worth at a time.
  bool gives_runs() const override { return !single_source_; }
  Result<std::string_view> next_run() override;

  // The upper bound of the entries it yields that sizes a fresh segment's filter: every entry of
  // every memory table and segment, tombstones and older versions included (16 per block of a
  // legacy segment, which records no count).
  std::uint64_t expected_entries() const { return expected_; }
  // How many partitions the range was cut into (1: merged on the caller's thread).
  std::size_t partitions() const { return parts_.size(); }

 private:
  struct Part {
    KeyBound lower;
    KeyBound upper;
    std::string entries;  // merged entries, encoded as in a block
    std::optional<CoreError> error;
    bool done = false;
  };

  MergeIter merge_of(const KeyBound& lower, const KeyBound& upper) const;
  // The partition next hands out from, merged, with entries left from pos_ on; nullptr at the end;
  // or the error that ends the stream.
  Result<Part*> current_part();
  // One partition of the whole range, merged on the caller's thread by next().
  void merge_here();
  void run_worker();

  const LsmReadView view_;
  std::uint64_t expected_ = 0;
  std::vector<Part> parts_;

  // One partition: merged here.
  std::optional<MergeIter> single_;
  std::optional<MergeEntrySource> single_source_;

  // Several: merged by the workers.
  std::mutex mu_;
  std::condition_variable started_;  // a partition may start (room, or the end)
  std::condition_variable done_;     // a partition is merged
  std::size_t next_start_ = 0;       // the next partition a worker takes
  std::size_t current_ = 0;          // the partition next hands out from
  std::size_t pos_ = 0;              // where in its entries
  bool current_done_ = false;        // the caller has seen it merged
  std::size_t window_ = 0;           // partitions started ahead of current_
  bool stopping_ = false;
  // Buffers of partitions handed out, emptied, for the next partitions: a buffer taken fresh for
  // each partition costs its growth and its first touch of every page again.
  std::vector<std::string> spare_;
  std::vector<os::WorkerThread> workers_;
};

}  // namespace vekdb::lsm
