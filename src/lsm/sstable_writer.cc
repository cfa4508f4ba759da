#include "lsm/sstable_writer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "lsm/block_cache.h"
#include "lsm/checksum.h"
#include "lsm/lz4_block.h"
#include "os/thread_name.h"
#include "os/usable_cores.h"
#include "value/text_format.h"

namespace vekdb::lsm {

namespace {

constexpr std::uint64_t kMaxBlockLen = 0xFFFFFFFFULL;
constexpr std::uint64_t kWritebackBytes = 8 << 20;

}  // namespace

std::size_t segment_worker_threads() {
  // The cores the process may run on, not those of the machine: more threads than cores only take
  // turns, and each turn they take is one a reader of the same process waits for.
  const std::size_t cores = os::usable_cores();
  return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 3);
}

void SstableWriter::Chunk::clear() {
  raw.clear();
  first_keys.clear();
  ends.clear();
  stored.clear();
  metas.clear();
  hashes.clear();
  bloom_positions.clear();
  error.reset();
  started = false;
  stored_all = false;
}

SstableWriter::SstableWriter(os::File& file, std::uint64_t segment_offset,
                             std::uint64_t expected_entries, SstableWriteOptions options)
    : file_(file),
      segment_offset_(segment_offset),
      block_size_(options.block_size_bytes == 0 ? 1 : options.block_size_bytes),
      compression_(options.compression),
      open_(std::make_unique<Chunk>()),
      bloom_(bloom_new(expected_entries)) {
  open_->raw.reserve(block_size_ + 64);
}

SstableWriter::~SstableWriter() {
  stop();
}

Result<void> SstableWriter::add(std::string_view key, std::optional<std::string_view> value) {
  if (entry_count_ > 0 && !(max_key_ < key)) {
    throw std::logic_error("segment entries must be added in strictly ascending key order");
  }
  if (entry_count_ == 0) min_key_.assign(key);
  std::string& raw = open_->raw;
  if (raw.size() == block_start_) open_->first_keys.emplace_back(key);
  append_entry(raw, key, value);
  max_key_.assign(key);
  ++entry_count_;
  if (raw.size() - block_start_ >= block_size_) {
    cut_block();
    if (raw.size() >= kChunkBytes) return hand_over();
  }
  return {};
}

Result<void> SstableWriter::add_encoded(std::string_view run) {
  // Keys are compared as views while the run lasts; max_key_ takes the last one at the end.
  std::string_view last = max_key_;
  EntryView e;
  for (std::size_t at = 0; at < run.size(); at += static_cast<std::size_t>(e.size)) {
    if (!try_decode_entry(run.substr(at), e)) {
      throw std::logic_error("a run of encoded entries holds a damaged entry");
    }
    if (entry_count_ > 0 && !(last < e.key)) {
      throw std::logic_error("segment entries must be added in strictly ascending key order");
    }
    if (entry_count_ == 0) min_key_.assign(e.key);
    std::string& raw = open_->raw;
    if (raw.size() == block_start_) open_->first_keys.emplace_back(e.key);
    raw.append(run.data() + at, static_cast<std::size_t>(e.size));
    last = e.key;
    ++entry_count_;
    if (raw.size() - block_start_ >= block_size_) {
      cut_block();
      if (raw.size() >= kChunkBytes) {
        if (auto r = hand_over(); !r) {
          max_key_.assign(last);
          return r;
        }
      }
    }
  }
  if (!run.empty()) max_key_.assign(last);
  return {};
}

void SstableWriter::cut_block() {
  open_->ends.push_back(open_->raw.size());
  block_start_ = open_->raw.size();
}

std::unique_ptr<SstableWriter::Chunk> SstableWriter::spare_chunk() {
  if (spare_.empty()) return std::make_unique<Chunk>();
  std::unique_ptr<Chunk> c = std::move(spare_.back());
  spare_.pop_back();
  return c;
}

Result<void> SstableWriter::hand_over() {
  if (threads_.empty()) {
    // More than a chunk: worth threads of their own.
    const std::size_t n = segment_worker_threads();
    std::string error;
    threads_ = os::start_workers(
        n, [this] { run_storing_thread(); }, error);
    if (threads_.empty()) {
      // Failed for good: a later finish must not make a segment of part of the entries.
      failed_ = CoreError::backend(value::fmt("cannot start segment thread: {}", error));
      return value::fail(*failed_);
    }
  }
  place_written();
  // Enough chunks ahead that every thread has one and the next is ready, little memory.
  const std::size_t max_in_flight = 2 * threads_.size() + 1;
  std::unique_lock lock(mu_);
  room_.wait(lock, [&] { return in_flight_.size() < max_in_flight || failed_; });
  if (failed_) return value::fail(*failed_);
  in_flight_.push_back(std::exchange(open_, spare_chunk()));
  block_start_ = 0;
  lock.unlock();
  work_.notify_one();
  return {};
}

void SstableWriter::run_storing_thread() {
  os::set_current_thread_name("vekdb-segment");
  std::unique_lock lock(mu_);
  for (;;) {
    Chunk* next = nullptr;
    work_.wait(lock, [&] {
      for (auto& c : in_flight_) {
        if (!c->started) {
          next = c.get();
          return true;
        }
      }
      return closing_;
    });
    if (!next) return;
    next->started = true;
    // After a failure nothing more is written, so nothing more needs storing.
    const bool wanted = !failed_;
    lock.unlock();
    if (wanted) {
      store(*next);
      // Here rather than where the chunk is written: the filter's bits do not depend on the order
      // they are set in, so they are set beside the writing of earlier chunks, one chunk at a time.
      std::lock_guard bits(bits_mu_);
      bloom_set_positions(bloom_, next->bloom_positions);
    }
    lock.lock();
    next->stored_all = true;
    write_stored(lock);
  }
}

void SstableWriter::write_stored(std::unique_lock<std::mutex>& lock) {
  if (writing_) return;  // the thread writing now takes this chunk too when it is next
  writing_ = true;
  while (!in_flight_.empty() && in_flight_.front()->stored_all) {
    std::unique_ptr<Chunk> c = std::move(in_flight_.front());
    in_flight_.pop_front();
    const bool wanted = !failed_;
    lock.unlock();
    std::optional<CoreError> error;
    bool placed = false;
    if (wanted) {
      if (auto r = file_.write_at(segment_offset_ + written_, c->stored); !r) {
        error = std::move(r.error());
      } else {
        c->written_at = written_;
        placed = true;
        written_ += c->stored.size();
        error = std::move(c->error);
        // The disk starts on what is written as it goes, so that the sync after a large segment
        // does not wait for all of it.
        if (written_ - writeback_from_ >= kWritebackBytes) {
          file_.start_writeback(segment_offset_ + writeback_from_, written_ - writeback_from_);
          writeback_from_ = written_;
        }
      }
    }
    lock.lock();
    if (error && !failed_) failed_ = std::move(error);
    if (placed) {
      written_chunks_.push_back(std::move(c));
    } else {
      c->clear();
      spare_.push_back(std::move(c));
    }
    room_.notify_all();
  }
  writing_ = false;
}

void SstableWriter::place_written() {
  std::vector<std::unique_ptr<Chunk>> chunks;
  {
    std::lock_guard lock(mu_);
    chunks.swap(written_chunks_);
  }
  for (auto& c : chunks) {
    place(*c);
    c->clear();
  }
  std::lock_guard lock(mu_);
  for (auto& c : chunks) spare_.push_back(std::move(c));
}

void SstableWriter::place(Chunk& c) {
  // Blocks stored before a failing one still went into the file, as they would one by one.
  for (BlockMeta& m : c.metas) {
    m.offset += c.written_at;
    encode_block_meta(index_blocks_, m);
    blocks_.push_back(
        BlockInfo{std::move(m.first_key), m.crc, m.offset, m.stored_len, m.raw_len, m.compressed});
  }
}

void SstableWriter::stop() {
  if (threads_.empty()) return;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  work_.notify_all();
  for (os::WorkerThread& t : threads_) t.join();
  threads_.clear();
}

void SstableWriter::store(Chunk& chunk) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < chunk.ends.size(); ++i) {
    const std::string_view raw = std::string_view(chunk.raw).substr(start, chunk.ends[i] - start);
    start = chunk.ends[i];
    // Stored straight after the blocks before it (taken back should it be too large).
    const std::size_t at = chunk.stored.size();
    const bool packed = compression_ && lz4_append_if_smaller(raw, chunk.stored);
    if (!packed) chunk.stored.append(raw);
    const std::string_view stored = std::string_view(chunk.stored).substr(at);
    for (std::uint64_t len :
         {static_cast<std::uint64_t>(stored.size()), static_cast<std::uint64_t>(raw.size())}) {
      if (len > kMaxBlockLen) {
        chunk.error = CoreError::backend(value::fmt("sstable block too large ({} bytes)", len));
        chunk.stored.resize(at);
        return;
      }
    }
    chunk.metas.push_back(BlockMeta{std::move(chunk.first_keys[i]), at,
                                    static_cast<std::uint32_t>(stored.size()),
                                    static_cast<std::uint32_t>(raw.size()), packed, crc32(stored)});
    EntryView e;
    for (std::string_view rest = raw; !rest.empty();
         rest.remove_prefix(static_cast<std::size_t>(e.size))) {
      if (!try_decode_entry(rest, e)) throw std::logic_error("a block this writer cut is damaged");
      chunk.hashes.push_back(bloom_hashes(e.key));
    }
  }
  // The divisions that place a key's bits are done here, beside the other storing threads; the
  // thread that writes only sets the bits.
  bloom_positions(bloom_, chunk.hashes, chunk.bloom_positions);
}

Result<SstableParts> SstableWriter::finish() {
  if (open_->raw.size() > block_start_) cut_block();
  // The bytes from written_ on that are not in the file yet: all of a small segment, which goes
  // in with one write.
  std::string out;
  if (!threads_.empty()) {
    if (auto r = hand_over(); !r) return value::fail(r.error());
    stop();
    place_written();
  } else {
    store(*open_);
    bloom_set_positions(bloom_, open_->bloom_positions);
    open_->written_at = written_;
    place(*open_);
    out = std::move(open_->stored);
    if (open_->error) failed_ = std::move(open_->error);
  }
  auto write_out = [&]() -> Result<void> {
    if (auto r = file_.write_at(segment_offset_ + written_, out); !r) return r;
    written_ += out.size();
    out.clear();
    return {};
  };
  if (failed_) {
    (void)write_out();
    return value::fail(*failed_);
  }

  // The filter's header, its bits (written from where they are when large), the index (its blocks
  // encoded as they were placed) and the footer, the checksum covering the filter and the index.
  const std::uint64_t bloom_offset = written_ + out.size();
  value::RecordWriter head(16);
  head.put_u32(bloom_.m);
  head.put_u32(bloom_.k);
  head.put_u64(bloom_.bits.size());
  out += head.take();
  const std::uint32_t head_crc = crc32(std::string_view(out).substr(out.size() - 16));
  value::RecordWriter index_head(32 + min_key_.size() + max_key_.size());
  encode_index_v2_head(index_head, min_key_, max_key_, entry_count_, blocks_.size());
  const std::string& index_blocks = index_blocks_.bytes();
  const std::uint64_t index_len = index_head.size() + index_blocks.size();
  const std::uint64_t index_offset = bloom_offset + 16 + bloom_.bits.size();
  const std::uint32_t crc = crc32_extend(
      crc32_extend(crc32_extend(head_crc, bloom_.bits), index_head.bytes()), index_blocks);
  // Large parts are written from where they are, not copied into fresh memory.
  constexpr std::size_t kCopyBytes = 1 << 20;
  if (bloom_.bits.size() <= kCopyBytes) {
    out += bloom_.bits;
  } else {
    if (auto r = write_out(); !r) return value::fail(r.error());
    out = std::move(bloom_.bits);  // lent to the write, given back below
    auto r = write_out();
    bloom_.bits = std::move(out);
    out.clear();
    if (!r) return value::fail(r.error());
  }
  out += index_head.bytes();
  if (index_blocks.size() <= kCopyBytes) {
    out += index_blocks;
  } else {
    if (auto r = write_out(); !r) return value::fail(r.error());
    if (auto r = file_.write_at(segment_offset_ + written_, index_blocks); !r) {
      return value::fail(r.error());
    }
    written_ += index_blocks.size();
  }
  out += encode_footer(bloom_offset, index_offset, index_len, crc);
  if (auto r = write_out(); !r) return value::fail(r.error());
  return SstableParts{std::move(bloom_), std::move(min_key_), std::move(max_key_),
                      entry_count_,      std::move(blocks_),  written_};
}

Result<bool> SpanEntrySource::next(std::string_view& key, std::optional<std::string_view>& value) {
  if (pos_ == entries_.size()) return false;
  key = entries_[pos_].key;
  value = entries_[pos_].value;
  ++pos_;
  return true;
}

Result<std::shared_ptr<const Sstable>> sstable_write(std::shared_ptr<os::File> file,
                                                     std::uint64_t generation,
                                                     SstableEntrySource& source,
                                                     std::uint64_t expected_entries,
                                                     SstableWriteOptions options) {
  auto offset = file->length();
  if (!offset) return value::fail(offset.error());
  SstableWriter writer(*file, *offset, expected_entries, options);
  while (source.gives_runs()) {
    auto run = source.next_run();
    if (!run) return value::fail(run.error());
    if (run->empty()) break;
    if (auto r = writer.add_encoded(*run); !r) return value::fail(r.error());
  }
  for (;;) {
    std::string_view key;
    std::optional<std::string_view> value;
    auto more = source.next(key, value);
    if (!more) return value::fail(more.error());
    if (!*more) break;
    if (auto r = writer.add(key, value); !r) return value::fail(r.error());
  }
  auto parts = writer.finish();
  if (!parts) return value::fail(parts.error());

  auto sst = std::make_shared<Sstable>();
  sst->entry_count = parts->entry_count;
  sst->bloom = std::move(parts->bloom);
  sst->blocks = std::move(parts->blocks);
  sst->min_key = std::move(parts->min_key);
  sst->max_key = std::move(parts->max_key);
  sst->file = std::move(file);
  sst->offset = *offset;
  sst->file_length = *offset + parts->length;
  sst->length = parts->length;
  sst->generation = generation;
  sst->set_block_heads();
  sst->checked.reset(sst->blocks.size());
  sst->identity = next_segment_identity();
  return std::shared_ptr<const Sstable>(std::move(sst));
}

}  // namespace vekdb::lsm
