#include "lsm/partitioned_merge.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "lsm/sstable_format.h"
#include "os/thread_name.h"

namespace vekdb::lsm {

namespace {

// Block indexes are sampled every so many blocks: fine enough to cut even partitions, few enough
// samples to sort at once.
constexpr std::size_t kSampleEvery = 16;

}  // namespace

PartitionedMerge::PartitionedMerge(LsmReadView view) : view_(std::move(view)) {
  expected_ = view_.active.entries();
  for (const auto& t : view_.frozen) expected_ += t->table.entries();
  std::size_t blocks = 0;
  std::vector<std::string_view> samples;
  for (const auto& s : view_.segments) {
    expected_ += segment_entry_figure(*s);
    blocks += s->blocks.size();
    for (std::size_t i = kSampleEvery; i < s->blocks.size(); i += kSampleEvery) {
      samples.push_back(s->blocks[i].first_key);
    }
  }
  std::sort(samples.begin(), samples.end());
  samples.erase(std::unique(samples.begin(), samples.end()), samples.end());
  const std::size_t wanted = std::min(blocks / kPartitionBlocks, samples.size() + 1);

  if (wanted < 2) {
    merge_here();
    return;
  }
  // Partition i holds [split i - 1, split i): the first from the start, the last to the end.
  KeyBound lower = KeyBound::unbounded();
  for (std::size_t i = 1; i < wanted; ++i) {
    const std::string split(samples[i * samples.size() / wanted]);
    if (!lower.is_unbounded() && !(lower.value < split)) continue;
    parts_.push_back(Part{lower, KeyBound::excluded(split), {}, {}, false});
    lower = KeyBound::included(split);
  }
  parts_.push_back(Part{lower, KeyBound::unbounded(), {}, {}, false});
  const std::size_t n = std::min(segment_worker_threads(), parts_.size());
  // Partitions merged and not yet handed out: each worker has one, and the next is ready.
  window_ = 2 * n + 1;
  std::string error;
  workers_ = os::start_workers(
      n, [this] { run_worker(); }, error);
  if (workers_.empty()) {
    // No thread to merge on: the caller merges the whole range itself, as for a small one.
    merge_here();
  }
}

void PartitionedMerge::merge_here() {
  parts_.assign(1, Part{KeyBound::unbounded(), KeyBound::unbounded(), {}, {}, false});
  single_.emplace(merge_of(KeyBound::unbounded(), KeyBound::unbounded()));
  single_source_.emplace(*single_);
}

PartitionedMerge::~PartitionedMerge() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  started_.notify_all();
  for (os::WorkerThread& t : workers_) t.join();
}

MergeIter PartitionedMerge::merge_of(const KeyBound& lower, const KeyBound& upper) const {
  // Newest first: the memory tables, then the segments. Blocks read here are read once: they
  // would only push out of the shared cache the blocks readers use.
  std::vector<std::unique_ptr<MergeSource>> sources;
  if (!view_.active.empty()) sources.push_back(memmap_source(view_.active.map, lower, upper));
  for (auto it = view_.frozen.rbegin(); it != view_.frozen.rend(); ++it) {
    sources.push_back(memmap_source((*it)->table.map, lower, upper));
  }
  for (auto it = view_.segments.rbegin(); it != view_.segments.rend(); ++it) {
    sources.push_back(segment_source(*it, lower, upper, /*fill_cache=*/false));
  }
  return MergeIter(std::move(sources));
}

void PartitionedMerge::run_worker() {
  os::set_current_thread_name("vekdb-merge");
  std::unique_lock lock(mu_);
  for (;;) {
    started_.wait(lock, [&] {
      return stopping_ || next_start_ == parts_.size() || next_start_ < current_ + window_;
    });
    if (stopping_ || next_start_ == parts_.size()) return;
    Part& part = parts_[next_start_++];
    if (!spare_.empty()) {
      part.entries = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    MergeIter merge = merge_of(part.lower, part.upper);
    SstableItem item;
    for (;;) {
      auto more = merge.next(item);
      if (!more) {
        part.error = std::move(more.error());
        break;
      }
      if (!*more) break;
      append_entry(part.entries, item.key, *item.value);
    }
    lock.lock();
    part.done = true;
    // An error ends the stream: nothing after it is wanted.
    if (part.error) next_start_ = parts_.size();
    done_.notify_all();
  }
}

Result<PartitionedMerge::Part*> PartitionedMerge::current_part() {
  for (;;) {
    if (current_ == parts_.size()) return nullptr;
    Part& part = parts_[current_];
    if (!current_done_) {
      std::unique_lock lock(mu_);
      done_.wait(lock, [&] { return part.done; });
      current_done_ = true;
    }
    if (pos_ < part.entries.size()) return &part;
    if (part.error) {
      CoreError error = std::move(*part.error);
      part.error.reset();
      std::lock_guard lock(mu_);
      current_ = parts_.size();
      return value::fail(std::move(error));
    }
    // Handed out: its buffer goes to a later partition, and a worker may start one more.
    part.entries.clear();
    pos_ = 0;
    current_done_ = false;
    {
      std::lock_guard lock(mu_);
      spare_.push_back(std::move(part.entries));
      ++current_;
    }
    started_.notify_one();
  }
}

Result<bool> PartitionedMerge::next(std::string_view& key, std::optional<std::string_view>& value) {
  if (single_source_) return single_source_->next(key, value);
  auto part = current_part();
  if (!part) return value::fail(std::move(part.error()));
  if (!*part) return false;
  EntryView e;
  if (!try_decode_entry(std::string_view((*part)->entries).substr(pos_), e)) {
    throw std::logic_error("a merged partition holds a damaged entry");
  }
  pos_ += static_cast<std::size_t>(e.size);
  key = e.key;
  value = e.value;
  return true;
}

Result<std::string_view> PartitionedMerge::next_run() {
  auto part = current_part();
  if (!part) return value::fail(std::move(part.error()));
  if (!*part) return std::string_view();
  const std::string_view run = std::string_view((*part)->entries).substr(pos_);
  pos_ = (*part)->entries.size();
  return run;
}

}  // namespace vekdb::lsm
