#include "lsm/sstable_writer.h"

#include <stdexcept>

#include "lsm/block_cache.h"
#include "lsm/checksum.h"
#include "lsm/lz4_block.h"
#include "value/text_format.h"

namespace vekdb::lsm {

namespace {
constexpr std::size_t kWriteBuffer = 65536;
constexpr std::uint64_t kMaxBlockLen = 0xFFFFFFFFULL;
}  // namespace

SstableWriter::SstableWriter(os::File& file, std::uint64_t segment_offset,
                             std::uint64_t expected_entries, SstableWriteOptions options)
    : file_(file),
      segment_offset_(segment_offset),
      options_(options),
      bloom_(bloom_new(expected_entries)) {
  if (options_.block_size_bytes == 0) options_.block_size_bytes = 1;
  block_.reserve(options_.block_size_bytes + 64);
}

Result<void> SstableWriter::add(std::string_view key, std::optional<std::string_view> value) {
  if (index_.entry_count > 0 && !(index_.max_key < key)) {
    throw std::logic_error("segment entries must be added in strictly ascending key order");
  }
  if (index_.entry_count == 0) index_.min_key.assign(key);
  bloom_insert(bloom_, key);
  if (block_.empty()) first_key_.assign(key);
  append_entry(block_, key, value);
  index_.max_key.assign(key);
  ++index_.entry_count;
  if (block_.size() >= options_.block_size_bytes) return finish_block();
  return {};
}

Result<void> SstableWriter::finish_block() {
  if (block_.empty()) return {};
  std::optional<std::string> packed;
  if (options_.compression) packed = lz4_compress_if_smaller(block_);
  const std::string_view stored = packed ? std::string_view(*packed) : std::string_view(block_);
  for (std::uint64_t len :
       {static_cast<std::uint64_t>(stored.size()), static_cast<std::uint64_t>(block_.size())}) {
    if (len > kMaxBlockLen) {
      return value::fail(CoreError::backend(value::fmt("sstable block too large ({} bytes)", len)));
    }
  }
  BlockMeta meta{std::move(first_key_),
                 written_,
                 static_cast<std::uint32_t>(stored.size()),
                 static_cast<std::uint32_t>(block_.size()),
                 packed.has_value(),
                 crc32(stored)};
  if (auto r = write(stored); !r) return r;
  index_.blocks.push_back(std::move(meta));
  first_key_.clear();
  block_.clear();
  return {};
}

Result<void> SstableWriter::write(std::string_view bytes) {
  written_ += bytes.size();
  if (buffer_.size() + bytes.size() <= kWriteBuffer) {
    buffer_.append(bytes);
    return {};
  }
  if (auto r = flush(); !r) return r;
  if (bytes.size() >= kWriteBuffer) {
    auto r = file_.write_at(segment_offset_ + flushed_, bytes);
    if (r) flushed_ += bytes.size();
    return r;
  }
  buffer_.assign(bytes);
  return {};
}

Result<void> SstableWriter::flush() {
  if (buffer_.empty()) return {};
  if (auto r = file_.write_at(segment_offset_ + flushed_, buffer_); !r) return r;
  flushed_ += buffer_.size();
  buffer_.clear();
  return {};
}

Result<SstableParts> SstableWriter::finish() {
  if (auto r = finish_block(); !r) return value::fail(r.error());
  const std::uint64_t bloom_offset = written_;
  std::string meta = encode_bloom(bloom_);
  const std::uint64_t index_offset = bloom_offset + meta.size();
  meta += encode_index_v2(index_);
  const std::uint64_t index_len = bloom_offset + meta.size() - index_offset;
  const std::string footer = encode_footer(bloom_offset, index_offset, index_len, crc32(meta));
  if (auto r = write(meta); !r) return value::fail(r.error());
  if (auto r = write(footer); !r) return value::fail(r.error());
  if (auto r = flush(); !r) return value::fail(r.error());
  return SstableParts{std::move(bloom_), std::move(index_), written_};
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
  sst->entry_count = parts->index.entry_count;
  sst->bloom = std::move(parts->bloom);
  sst->blocks.reserve(parts->index.blocks.size());
  for (BlockMeta& b : parts->index.blocks) {
    sst->blocks.push_back(
        BlockInfo{std::move(b.first_key), b.crc, b.offset, b.stored_len, b.raw_len, b.compressed});
  }
  sst->min_key = std::move(parts->index.min_key);
  sst->max_key = std::move(parts->index.max_key);
  sst->file = std::move(file);
  sst->offset = *offset;
  sst->file_length = *offset + parts->length;
  sst->length = parts->length;
  sst->generation = generation;
  sst->checked.reset(sst->blocks.size());
  sst->identity = next_segment_identity();
  return std::shared_ptr<const Sstable>(std::move(sst));
}

}  // namespace vekdb::lsm
