#include "lsm/sstable.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "kv/shared_bytes.h"
#include "lsm/big_endian.h"
#include "lsm/block_cache.h"
#include "lsm/checksum.h"
#include "lsm/key_order.h"
#include "lsm/lz4_block.h"
#include "value/text_format.h"

namespace vekdb::lsm {

using value::fail;
using value::fmt;

// ---- CheckedBlocks ----

void CheckedBlocks::reset(std::size_t blocks) {
  checked_ = std::make_unique<std::atomic<bool>[]>(blocks);
  size_ = blocks;
}

bool CheckedBlocks::checked(std::size_t block) const {
  return block < size_ && checked_[block].load(std::memory_order_relaxed);
}

void CheckedBlocks::mark_checked(std::size_t block) const {
  if (block < size_) checked_[block].store(true, std::memory_order_relaxed);
}

// ---- open ----

namespace {

CoreError corrupt(std::uint64_t generation, std::string_view what) {
  return CoreError::corruption(fmt("sstable generation {}: {}", generation, what));
}

CoreError truncated(std::uint64_t generation, const CoreError& cause) {
  return CoreError::corruption(
      fmt("sstable generation {} truncated: {}", generation, cause.message));
}

bool key_less(std::string_view a, std::string_view b) {
  return compare_keys(a, b) < 0;
}

// Whether `key` is not above the range's upper bound.
bool within_upper(const KeyBound& upper, std::string_view key) {
  switch (upper.kind) {
    case value::BoundKind::Included:
      return !key_less(upper.value, key);
    case value::BoundKind::Excluded:
      return key_less(key, upper.value);
    case value::BoundKind::Unbounded:
      return true;
  }
  return true;
}

// The error of the entry at the start of `rest`, which try_decode_entry refused.
CoreError entry_error(std::string_view rest) {
  auto e = decode_entry(rest);
  if (e) throw std::logic_error("the two sstable entry decoders disagree");
  return std::move(e.error());
}

}  // namespace

Result<std::shared_ptr<const Sstable>> sstable_open(std::shared_ptr<os::File> file,
                                                    std::uint64_t generation, std::uint64_t offset,
                                                    std::uint64_t length) {
  if (length < kLegacyFooterSize) {
    return fail(CoreError::corruption(
        fmt("sstable generation {} is too small to contain a footer", generation)));
  }
  auto file_len = file->length();
  if (!file_len) return fail(file_len.error());
  // Every read below stays inside [offset, offset + length); that range must be in the file
  // before any length read from it decides an allocation.
  if (offset > *file_len || length > *file_len - offset) {
    return fail(truncated(generation, CoreError::backend(os::short_read_text())));
  }
  auto read = [&](std::uint64_t rel, std::uint64_t n) -> Result<std::string> {
    std::string buf(static_cast<std::size_t>(n), '\0');
    if (auto r = os::read_exact_at(*file, offset + rel, buf); !r) {
      return fail(truncated(generation, r.error()));
    }
    return buf;
  };

  std::uint64_t footer_size = kLegacyFooterSize;
  if (length >= kFooterSize) {
    auto magic = read(length - 8, 8);
    if (!magic) return fail(magic.error());
    if (*magic == kSstableMagic) footer_size = kFooterSize;
  }
  auto footer = read(length - footer_size, footer_size);
  if (!footer) return fail(footer.error());
  const std::uint64_t bloom_offset = load_be64(*footer, 0);
  const std::uint64_t index_offset = load_be64(*footer, 8);
  const std::uint64_t index_len = load_be64(*footer, 16);
  if (index_offset < bloom_offset || index_len > ~0ULL - index_offset ||
      index_offset + index_len > length - footer_size) {
    return fail(
        CoreError::corruption(fmt("sstable generation {} has an inconsistent footer", generation)));
  }
  auto meta = read(bloom_offset, index_offset + index_len - bloom_offset);
  if (!meta) return fail(meta.error());
  if (footer_size == kFooterSize && crc32(*meta) != load_be32(*footer, 24)) {
    return fail(corrupt(generation, "bloom/index checksum mismatch"));
  }

  auto sst = std::make_shared<Sstable>();
  sst->generation = generation;
  sst->offset = offset;
  sst->length = length;
  const std::string_view meta_view(*meta);
  const std::size_t bloom_len = static_cast<std::size_t>(index_offset - bloom_offset);
  value::RecordReader bloom_in(meta_view.substr(0, bloom_len));
  auto bloom = decode_bloom(bloom_in);
  if (!bloom) return fail(corrupt(generation, bloom.error().message));
  sst->bloom = std::move(*bloom);
  // A filter with no bits, fewer stored than it claims, or absurdly many probes per key cannot
  // be consulted; only damage makes one, so the segment is refused rather than read out of
  // bounds, divided by zero or looped over billions of times per lookup.
  if (!bloom_is_sound(sst->bloom)) {
    return fail(corrupt(generation, fmt("unusable bloom filter (m = {}, k = {}, {} bytes of bits)",
                                        sst->bloom.m, sst->bloom.k, sst->bloom.bits.size())));
  }

  value::RecordReader index_in(meta_view.substr(bloom_len));
  if (footer_size == kFooterSize) {
    auto index = decode_index_v2(index_in);
    if (!index) return fail(corrupt(generation, index.error().message));
    sst->min_key = std::move(index->min_key);
    sst->max_key = std::move(index->max_key);
    sst->entry_count = index->entry_count;
    sst->blocks.reserve(index->blocks.size());
    for (BlockMeta& b : index->blocks) {
      sst->blocks.push_back(BlockInfo{std::move(b.first_key), b.crc, b.offset, b.stored_len,
                                      b.raw_len, b.compressed});
    }
  } else {
    auto index = decode_legacy_index(index_in);
    if (!index) return fail(corrupt(generation, index.error().message));
    sst->min_key = std::move(index->min_key);
    sst->max_key = std::move(index->max_key);
    sst->blocks.reserve(index->blocks.size());
    for (std::size_t i = 0; i < index->blocks.size(); ++i) {
      const std::uint64_t start = index->blocks[i].second;
      const std::uint64_t end =
          i + 1 < index->blocks.size() ? index->blocks[i + 1].second : bloom_offset;
      const std::uint64_t len = end - start;  // wraps for out-of-order offsets; reads refuse it
      sst->blocks.push_back(
          BlockInfo{std::move(index->blocks[i].first), std::nullopt, start, len, len, false});
    }
  }
  if (!sst->blocks.empty() &&
      sst->blocks.back().offset + sst->blocks.back().stored_len > bloom_offset) {
    return fail(corrupt(generation, "block index points past the data section"));
  }

  sst->file_length = *file_len;
  sst->file = std::move(file);
  sst->set_block_heads();
  sst->checked.reset(sst->blocks.size());
  sst->identity = next_segment_identity();
  return std::shared_ptr<const Sstable>(std::move(sst));
}

KeyHead key_head(std::string_view key) {
  KeyHead head;
  char bytes[sizeof head.words] = {};
  key.copy(bytes, sizeof bytes);
  const std::string_view b(bytes, sizeof bytes);
  for (std::size_t i = 0; i < head.words.size(); ++i) head.words[i] = load_be64(b, 8 * i);
  return head;
}

void Sstable::set_block_heads() {
  block_heads.clear();
  block_heads.reserve(blocks.size());
  for (const BlockInfo& b : blocks) block_heads.push_back(key_head(b.first_key));
}

// ---- blocks ----

namespace {

// A block's place in the file, once it is known to lie within the length the segment was opened
// with.
Result<std::uint64_t> block_start(const Sstable& sst, std::size_t index) {
  const BlockInfo& b = sst.blocks[index];
  const std::uint64_t start = sst.offset + b.offset;
  if (start < sst.offset || b.stored_len > ~0ULL - start ||
      start + b.stored_len > sst.file_length) {
    return fail(CoreError::corruption(fmt(
        "sstable generation {} block {} lies past the end of the file", sst.generation, index)));
  }
  return start;
}

CoreError cut_short(const Sstable& sst) {
  return truncated(sst.generation, CoreError::backend(os::short_read_text()));
}

// Buffers handed back by whoever lets go of them last (the block cache when it evicts a block, an
// iterator as it moves on) and taken by the next read or decode on that thread. A scan that
// decodes a block for each one the cache evicts, and reads a few windows of each segment, goes
// round the same few buffers, where a fresh allocation of each sorts through the allocator's bins
// of freed blocks and faults in pages the heap gave back. Each thread keeps at most `kKept`
// buffers of at most `kMaxCapacity` bytes of each kind.
template <std::size_t kKept, std::size_t kMaxCapacity>
class BufferPool {
 public:
  // An empty buffer with room for `room` bytes (rounded up to `grain`), given back when its last
  // holder lets go. A buffer kept with room enough, and not more than twice that, is reused; else
  // one is allocated at that size, not at the doubled size a growing string takes, so a block's
  // buffer is little larger than it: the block cache charges a block by its length, and a small
  // block kept in a buffer left by a large one would hold many times that.
  static std::shared_ptr<std::string> take(std::size_t room, std::size_t grain) {
    const std::size_t rounded = std::max(grain, (room + grain - 1) / grain * grain);
    const auto fits = [&](const std::string& b) {
      return b.capacity() >= room && b.capacity() <= 2 * rounded;
    };
    // The buffer lies in one allocation with its holders' count, so that whoever knows where the
    // buffer is (the block cache, about to hand a block out) can ask for the count's line too.
    auto held = std::make_shared<Held>();
    std::string& buf = held->buf;
    if constexpr (kPooled) {
      if (!gone_ && kept_.count > 0) {
        std::size_t at = kept_.count - 1;
        while (at > 0 && !fits(kept_.bufs[at])) --at;
        buf = std::move(kept_.bufs[at]);
        if (at != --kept_.count) kept_.bufs[at] = std::move(kept_.bufs[kept_.count]);
        buf.clear();
      }
    }
    if (!fits(buf)) {
      std::string fresh;
      fresh.reserve(rounded);
      buf = std::move(fresh);
    }
    return std::shared_ptr<std::string>(std::move(held), &buf);
  }

 private:
#ifdef _WIN32
  // With these pools as thread-local objects with destructors, the exit of a process that had
  // run the store's threads hung now and then under the Windows runtime we build with: there a
  // buffer is allocated for each block and freed by its last holder, and the pool's thread-local
  // objects are never made: the code that reaches them is left out at compile time.
  static constexpr bool kPooled = false;
#else
  static constexpr bool kPooled = true;
#endif
  struct Kept {
    std::array<std::string, kKept> bufs{};
    std::size_t count = 0;
    ~Kept() { gone_ = true; }  // a buffer let go of later in the thread's exit is freed at once
  };
  // A buffer, given back by its last holder.
  struct Held {
    std::string buf;
    ~Held() {
      if constexpr (kPooled) {
        if (!gone_ && kept_.count < kKept && buf.capacity() <= kMaxCapacity) {
          kept_.bufs[kept_.count++] = std::move(buf);
        }
      }
    }
  };

  static thread_local bool gone_;  // never destroyed: read after kept_ is
  static thread_local Kept kept_;
};

template <std::size_t kKept, std::size_t kMaxCapacity>
thread_local bool BufferPool<kKept, kMaxCapacity>::gone_ = false;
template <std::size_t kKept, std::size_t kMaxCapacity>
thread_local typename BufferPool<kKept, kMaxCapacity>::Kept BufferPool<kKept, kMaxCapacity>::kept_;

// Decoded blocks (the size of a block), which the block cache holds; the read-ahead windows of
// iterators, a few times larger and held only while an iterator reads them.
using DecodeBuffers = BufferPool<64, 64 << 10>;
using WindowBuffers = BufferPool<16, 64 << 10>;
constexpr std::size_t kBlockGrain = 256;
constexpr std::size_t kWindowGrain = 4096;

// Reads `length` bytes at `start` into `buf`, without first zeroing it; the buffer holds what the
// file had (fewer bytes at its end).
Result<std::shared_ptr<std::string>> read_bytes(os::File& file, std::uint64_t start,
                                                std::size_t length,
                                                std::shared_ptr<std::string> buf) {
  Result<std::size_t> got = 0;
  // `length`, not the size the operation is handed: the standard library of g++ 12 hands it the
  // capacity instead.
  buf->resize_and_overwrite(length, [&](char* p, std::size_t) {
    got = file.read_at(start, std::span<char>(p, length));
    return got ? *got : 0;
  });
  if (!got) return fail(std::move(got.error()));
  return buf;
}

// The stored bytes of block `index`, read by themselves.
Result<BlockBytes> read_stored(const Sstable& sst, std::size_t index) {
  auto start = block_start(sst, index);
  if (!start) return fail(std::move(start.error()));
  const std::size_t len = static_cast<std::size_t>(sst.blocks[index].stored_len);
  auto buf = read_bytes(*sst.file, *start, len, DecodeBuffers::take(len, kBlockGrain));
  if (!buf) return fail(std::move(buf.error()));
  if ((*buf)->size() < len) return fail(cut_short(sst));
  return BlockBytes{**buf, *buf};
}

// Turns stored bytes into the block: checksum (unless `trust_checked` and the block has passed it
// before), then decompression. A block decompressed here lies alone in a fresh buffer, which
// `fresh` (when given) is pointed at.
Result<BlockBytes> decode_block(const Sstable& sst, std::size_t index, BlockBytes stored,
                                bool trust_checked, std::string** fresh = nullptr) {
  const BlockInfo& b = sst.blocks[index];
  if (b.crc && !(trust_checked && sst.checked.checked(index))) {
    if (crc32(stored.bytes) != *b.crc) {
      return fail(CoreError::corruption(
          fmt("sstable generation {} block {}: checksum mismatch", sst.generation, index)));
    }
    sst.checked.mark_checked(index);
  }
  if (!b.compressed) return stored;
  auto buf = DecodeBuffers::take(
      lz4_decode_room(stored.bytes.size(), static_cast<std::size_t>(b.raw_len)), kBlockGrain);
  if (auto err = lz4_decompress_block(stored.bytes, static_cast<std::size_t>(b.raw_len), *buf)) {
    return fail(CoreError::corruption(
        fmt("sstable generation {} block {}: {}", sst.generation, index, *err)));
  }
  if (fresh) *fresh = buf.get();
  return BlockBytes{*buf, buf};
}

}  // namespace

Result<BlockBytes> BlockReadAhead::stored(const Sstable& sst, std::size_t index,
                                          bool leave_cached) {
  // Large enough that a long scan makes few calls, small enough that an iterator of each of many
  // segments (a compaction) holds little.
  constexpr std::uint64_t kMaxRead = 256 << 10;
  // The first read takes one block when the range ends in it, else a few blocks at least, as the
  // next read does: a range that goes on past its first block is likely a scan, and one call
  // for the two reads that would place it and move on spares a scan over several segments a
  // third of its calls. Not many more: in a merge of several segments most of them give a scan
  // a few blocks each, and the bytes a read takes past the end of the scan are copied out of the
  // page cache for nothing (a second read of 16 KiB made no fewer calls in a merge of eight
  // sources, and read 40% more).
  constexpr std::uint64_t kSecondRead = 8 << 10;
  auto start = block_start(sst, index);
  if (!start) return fail(std::move(start.error()));
  const std::uint64_t len = sst.blocks[index].stored_len;
  if (!window_ || *start < window_start_ || *start + len > window_start_ + window_->size()) {
    // From this block on, as far as the next blocks lie in the file one after the other (they do
    // in every segment this store writes) and the read's length allows.
    std::uint64_t end = *start + len;
    const std::uint64_t grown = last_read_ != 0 ? std::max(2 * last_read_, kSecondRead)
                                : past_first_   ? kSecondRead
                                                : 0;
    const std::uint64_t want = std::max(len, std::min(grown, kMaxRead));
    std::size_t last = index;
    for (std::size_t i = index + 1; i < sst.blocks.size(); ++i) {
      const BlockInfo& next = sst.blocks[i];
      if (sst.offset + next.offset != end || next.stored_len > want - (end - *start) ||
          end + next.stored_len > sst.file_length) {
        break;
      }
      end += next.stored_len;
      last = i;
    }
    const std::uint64_t asked = end - *start;
    if (leave_cached) {
      BlockCache& cache = BlockCache::shared();
      for (; last > index && cache.holds(sst.identity, last); --last) {
        end -= sst.blocks[last].stored_len;
      }
    }
    const auto length = static_cast<std::size_t>(end - *start);
    auto buf = read_bytes(*sst.file, *start, length, WindowBuffers::take(length, kWindowGrain));
    if (!buf) return fail(std::move(buf.error()));
    window_ = std::move(*buf);
    window_start_ = *start;
    last_read_ = asked;
    if (window_->size() < len) return fail(cut_short(sst));
  }
  const std::string_view bytes = std::string_view(*window_).substr(
      static_cast<std::size_t>(*start - window_start_), static_cast<std::size_t>(len));
  return BlockBytes{bytes, window_};
}

namespace {

// Where each entry of a block starts, and their heads where kept, beside the block they belong to.
struct IndexedBlock {
  std::shared_ptr<const void> block;
  std::vector<std::uint16_t> starts;
  std::vector<std::uint64_t> heads;
  std::string prefix;
};

// Heads are kept for a block whose entries take this many bytes each on average, or more: they
// then cost at most an eighth of the block's bytes (a block of short index entries is searched by
// its starts alone).
constexpr std::size_t kHeadsFromEntryBytes = 64;
// The longest shared prefix kept beside the heads; a longer one is cut, which only makes the
// heads of keys more alike.
constexpr std::size_t kMaxEntryPrefix = 64;

// The head of `key` past its first `prefix` bytes (which it has).
std::uint64_t entry_head(std::string_view key, std::size_t prefix) {
  return kv::BytesOrder::probe(key.substr(prefix)).head;
}

// Gives `block` the start of each of its entries (and their heads, when they pay), when all of
// them decode and every start fits in 16 bits, and answers true; else leaves it as it is. `own`
// (when given) is the buffer the block's bytes are all of, held by no one else yet: what is known
// of the entries goes in it past the bytes when its room allows, which spares an allocation now
// and a free when the block is let go of.
bool index_entries(BlockBytes& block, std::string* own = nullptr) {
  if (block.bytes.size() > 0xFFFF) return false;
  // One walk, into buffers the thread keeps, then one allocation of the exact size.
  thread_local std::vector<std::uint16_t> starts;
  thread_local std::vector<std::string_view> keys;
  starts.clear();
  keys.clear();
  std::string_view rest = block.bytes;
  EntryView e;
  while (!rest.empty()) {
    if (!try_decode_entry(rest, e)) return false;
    starts.push_back(static_cast<std::uint16_t>(block.bytes.size() - rest.size()));
    keys.push_back(e.key);
    rest.remove_prefix(static_cast<std::size_t>(e.size));
  }
  // Keys ascend, so what the first and the last share, every key between them shares.
  const bool with_heads =
      !starts.empty() && starts.size() * kHeadsFromEntryBytes <= block.bytes.size();
  std::string_view prefix;
  if (with_heads) {
    const std::string_view first = keys.front(), last = keys.back();
    std::size_t shared = 0;
    const std::size_t most = std::min({first.size(), last.size(), kMaxEntryPrefix});
    while (shared < most && first[shared] == last[shared]) ++shared;
    prefix = first.substr(0, shared);
  }
  const std::size_t head_count = with_heads ? starts.size() : 0;
  auto fill_heads = [&](std::uint64_t* heads) {
    for (std::size_t i = 0; i < head_count; ++i) heads[i] = entry_head(keys[i], prefix.size());
  };
  if (own != nullptr) {
    const std::size_t starts_at = (own->size() + 1) & ~std::size_t{1};  // aligned for the starts
    const std::size_t starts_end = starts_at + starts.size() * sizeof(std::uint16_t);
    const std::size_t heads_at = (starts_end + 7) & ~std::size_t{7};  // and for the heads
    const std::size_t heads_end = heads_at + head_count * sizeof(std::uint64_t);
    const std::size_t end = heads_end + prefix.size();
    if (end <= own->capacity()) {
      own->resize(end);  // within its room: the bytes stay where they are
      auto* placed = reinterpret_cast<std::uint16_t*>(own->data() + starts_at);
      std::uninitialized_copy(starts.begin(), starts.end(), placed);
      block.entry_starts = std::span<const std::uint16_t>(placed, starts.size());
      if (with_heads) {
        auto* heads = reinterpret_cast<std::uint64_t*>(own->data() + heads_at);
        fill_heads(heads);
        std::memcpy(own->data() + heads_end, prefix.data(), prefix.size());
        block.entry_heads = std::span<const std::uint64_t>(heads, head_count);
        block.entry_prefix = std::string_view(own->data() + heads_end, prefix.size());
      }
      return true;
    }
  }
  auto indexed = std::make_shared<IndexedBlock>();
  indexed->starts.assign(starts.begin(), starts.end());
  indexed->heads.resize(head_count);
  fill_heads(indexed->heads.data());
  indexed->prefix.assign(prefix);
  indexed->block = std::move(block.owner);
  block.entry_starts = indexed->starts;
  if (with_heads) {
    block.entry_heads = indexed->heads;
    block.entry_prefix = indexed->prefix;
  }
  block.owner = std::move(indexed);
  return true;
}

// A block the cache held (`again`: found there before). One found a second time is likely read
// many times, so it is worth learning where its entries start, once, for every later reader to
// search it by halves; the indexed block takes the plain one's place in the cache.
BlockBytes found_again(const Sstable& sst, std::size_t index, BlockBytes hit, bool again,
                       bool fill_cache) {
  if (!again || !hit.entry_starts.empty() || !fill_cache) return hit;
  BlockBytes indexed = hit;
  if (!index_entries(indexed)) return hit;
  BlockCache::shared().replace(sst.identity, index, hit, indexed);
  return indexed;
}

// A block the cache does not hold, read, decoded and put there when `fill_cache`.
Result<BlockBytes> read_uncached(const Sstable& sst, std::size_t index, bool fill_cache,
                                 BlockReadAhead* ahead) {
  auto stored = ahead ? ahead->stored(sst, index, true) : read_stored(sst, index);
  if (!stored) return fail(std::move(stored.error()));
  std::string* fresh = nullptr;
  auto block = decode_block(sst, index, std::move(*stored), true, &fresh);
  if (!block || !fill_cache) return block;
  if (ahead && !sst.blocks[index].compressed) {
    // A view into the read-ahead buffer would keep all of it alive in the cache: keep a copy.
    auto own = DecodeBuffers::take(block->bytes.size(), kBlockGrain);
    own->assign(block->bytes);
    block = BlockBytes{*own, own};
    fresh = own.get();
  }
  // An iterator decodes every entry of a block it loads anyway, so the starts cost it little and
  // spare later readers of the block the walk; a point lookup's walk stops at its key, and
  // indexing the whole block would cost it more than it saves unless the block is read again.
  if (ahead) index_entries(*block, fresh);
  BlockCache::shared().put(sst.identity, index, *block);
  return block;
}

}  // namespace

Result<BlockBytes> sstable_read_block(const Sstable& sst, std::size_t index, bool fill_cache,
                                      BlockReadAhead* ahead) {
  bool again = false;
  BlockCache& cache = BlockCache::shared();
  if (auto hit = ahead ? cache.find_in_order(sst.identity, index, &again)
                       : cache.find(sst.identity, index, &again)) {
    return found_again(sst, index, std::move(*hit), again, fill_cache);
  }
  return read_uncached(sst, index, fill_cache, ahead);
}

// ---- lookup ----

namespace {

// The last block whose first key is at or below `key`, or blocks.size() when there is none.
std::size_t block_for(const Sstable& sst, std::string_view key) {
  const std::size_t n = sst.blocks.size();
  if (sst.block_heads.size() != n) {
    auto it = std::upper_bound(
        sst.blocks.begin(), sst.blocks.end(), key,
        [](std::string_view k, const BlockInfo& b) { return key_less(k, b.first_key); });
    if (it == sst.blocks.begin()) return n;
    return static_cast<std::size_t>(it - sst.blocks.begin()) - 1;
  }
  // The first block whose first key lies above `key`, by halves.
  const KeyHead head = key_head(key);
  std::size_t lo = 0;
  for (std::size_t count = n; count > 0;) {
    const std::size_t half = count / 2;
    const std::size_t mid = lo + half;
    const KeyHead& h = sst.block_heads[mid];
    const bool above = head != h ? head < h : key_less(key, sst.blocks[mid].first_key);
    if (above) {
      count = half;
    } else {
      lo = mid + 1;
      count -= half + 1;
    }
  }
  return lo == 0 ? n : lo - 1;
}

// The block that may hold `key`, or blocks.size() when the segment's key range or filter rules the
// key out.
std::size_t block_of_key(const Sstable& sst, std::string_view key, const BloomHashes& hashes) {
  if (sst.blocks.empty() || key_less(key, sst.min_key) || key_less(sst.max_key, key)) {
    return sst.blocks.size();
  }
  if (!bloom_might_contain(sst.bloom, hashes)) return sst.blocks.size();
  return block_for(sst, key);
}

// The answer for `key` in `block`, the one block of the segment that may hold it.
Result<GetKind> search_block(const BlockBytes& block, std::string_view key,
                             std::string_view& value) {
  std::string_view rest = block.bytes;
  EntryView e;
  if (!block.entry_heads.empty()) {
    // Every key of the block starts with the prefix: a key that does not equals none of them.
    const std::string_view prefix = block.entry_prefix;
    if (key.substr(0, prefix.size()) != prefix) return GetKind::kAbsent;
    // Keys with lower heads lie below the key, keys with higher ones above it; only the keys with
    // its head are read, in order, up to the first not below it.
    const std::uint64_t head = entry_head(key, prefix.size());
    const auto heads = block.entry_heads;
    for (auto at = std::lower_bound(heads.begin(), heads.end(), head);
         at != heads.end() && *at == head; ++at) {
      try_decode_entry(block.bytes.substr(block.entry_starts[at - heads.begin()]), e);
      const int c = compare_keys(key, e.key);
      if (c < 0) break;
      if (c == 0) {
        if (!e.value) return GetKind::kTombstone;
        value = *e.value;
        return GetKind::kValue;
      }
    }
    return GetKind::kAbsent;
  }
  if (!block.entry_starts.empty()) {
    // Every entry decodes and the keys ascend: the first entry not below the key is the one.
    const auto starts = block.entry_starts;
    const auto at = std::partition_point(starts.begin(), starts.end(), [&](std::uint16_t s) {
      try_decode_entry(block.bytes.substr(s), e);
      return compare_keys(e.key, key) < 0;
    });
    if (at == starts.end()) return GetKind::kAbsent;
    rest.remove_prefix(*at);
  }
  while (!rest.empty()) {
    if (!try_decode_entry(rest, e)) return fail(entry_error(rest));
    const int c = compare_keys(key, e.key);
    if (c == 0) {
      if (!e.value) return GetKind::kTombstone;
      value = *e.value;
      return GetKind::kValue;
    }
    if (c < 0) break;
    rest.remove_prefix(static_cast<std::size_t>(e.size));
  }
  return GetKind::kAbsent;
}

}  // namespace

Result<SstableGet> sstable_get(const Sstable& sst, std::string_view key) {
  std::optional<BloomHashes> hashes;
  return sstable_get(sst, key, hashes);
}

Result<SstableGet> sstable_get(const Sstable& sst, std::string_view key,
                               std::optional<BloomHashes>& hashes) {
  if (sst.blocks.empty() || key_less(key, sst.min_key) || key_less(sst.max_key, key)) {
    return SstableGet{};
  }
  if (!hashes) hashes = bloom_hashes(key);
  return SstableLookup(sst).get(key, *hashes);
}

Result<SstableGet> SstableLookup::get(std::string_view key, const BloomHashes& hashes) {
  std::string_view value;
  auto kind = get_view(key, hashes, value);
  if (!kind) return fail(std::move(kind.error()));
  if (*kind != GetKind::kValue) return SstableGet{*kind, {}};
  return SstableGet{GetKind::kValue, std::string(value)};
}

Result<GetKind> SstableLookup::get_view(std::string_view key, const BloomHashes& hashes,
                                        std::string_view& value) {
  const std::size_t index = block_of_key(sst_, key, hashes);
  if (index == sst_.blocks.size()) return GetKind::kAbsent;
  if (index != block_index_) {
    auto block = sstable_read_block(sst_, index);
    if (!block) {
      block_index_ = SIZE_MAX;
      block_ = {};
      return fail(block.error());
    }
    block_ = std::move(*block);
    block_index_ = index;
  }
  return search_block(block_, key, value);
}

void SstableLookup::get_views(std::span<KeyLookup> keys,
                              std::vector<std::shared_ptr<const void>>& owners,
                              std::vector<std::pair<std::size_t, CoreError>>& errors) {
  const Sstable& sst = sst_;
  const std::size_t none = sst.blocks.size();
  // In rounds of a few keys: the blocks of a round are looked up in the cache together, so that
  // their lookups wait for memory together instead of one after another.
  constexpr std::size_t kRound = 16;
  std::size_t at[kRound];      // each key's block, `none` where the segment rules it out
  std::size_t wanted[kRound];  // the round's blocks other than the one kept, ascending
  std::optional<BlockBytes> found[kRound];
  bool again[kRound];
  for (std::size_t first = 0; first < keys.size(); first += kRound) {
    const std::size_t n = std::min(kRound, keys.size() - first);
    std::size_t w = 0;
    for (std::size_t k = 0; k < n; ++k) {
      KeyLookup& q = keys[first + k];
      q.kind = GetKind::kAbsent;
      at[k] = block_of_key(sst, q.key, q.hashes);
      if (at[k] != none && at[k] != block_index_ && (w == 0 || wanted[w - 1] != at[k])) {
        wanted[w++] = at[k];
      }
    }
    BlockCache::shared().find_each(sst.identity, std::span<const std::size_t>(wanted, w),
                                   std::span<std::optional<BlockBytes>>(found, w),
                                   std::span<bool>(again, w));
    std::size_t next = 0;  // in wanted: not below the block of the key at hand
    for (std::size_t k = 0; k < n; ++k) {
      if (at[k] == none) continue;
      KeyLookup& q = keys[first + k];
      if (at[k] != block_index_) {
        while (next < w && wanted[next] < at[k]) ++next;
        auto block = [&]() -> Result<BlockBytes> {
          // The block kept when the round began, let go of since.
          if (next == w || wanted[next] != at[k]) return sstable_read_block(sst, at[k]);
          if (found[next]) {
            return found_again(sst, at[k], *std::exchange(found[next], std::nullopt), again[next],
                               true);
          }
          // Not in the cache, or it failed for the key before: read (again, as get_view would).
          return read_uncached(sst, at[k], true, nullptr);
        }();
        if (!block) {
          block_index_ = SIZE_MAX;
          block_ = {};
          errors.emplace_back(first + k, std::move(block.error()));
          continue;
        }
        block_ = std::move(*block);
        block_index_ = at[k];
      }
      auto kind = search_block(block_, q.key, q.value);
      if (!kind) {
        errors.emplace_back(first + k, std::move(kind.error()));
        continue;
      }
      q.kind = *kind;
      if (q.kind == GetKind::kValue && (owners.empty() || owners.back() != block_.owner)) {
        owners.push_back(block_.owner);
      }
    }
  }
}

// ---- iteration ----

SstableIter::SstableIter(std::shared_ptr<const Sstable> sst, KeyBound lower, KeyBound upper,
                         bool fill_cache)
    : sst_(std::move(sst)),
      lower_(std::move(lower)),
      upper_(std::move(upper)),
      fill_cache_(fill_cache) {
  if (sst_->blocks.empty() || (!upper_.is_unbounded() && key_less(upper_.value, sst_->min_key)) ||
      (!lower_.is_unbounded() && key_less(sst_->max_key, lower_.value))) {
    exhausted_ = true;
    return;
  }
  if (!lower_.is_unbounded()) {
    const std::size_t at = block_for(*sst_, lower_.value);
    next_block_ = at == sst_->blocks.size() ? 0 : at;
  }
  if (next_block_ + 1 < sst_->blocks.size()) {
    ahead_.set_past_first(within_upper(upper_, sst_->blocks[next_block_ + 1].first_key));
  }
  // A segment whose last key lies within the range (a scan to the end of a key space, say) needs
  // no entry checked against the upper bound. Only where that last key is checksummed with the
  // index: a legacy segment's entries are checked one by one.
  if (!sst_->is_legacy()) upper_cuts_ = !within_upper(upper_, sst_->max_key);
}

bool SstableIter::above_upper(std::string_view key) const {
  return upper_cuts_ && !within_upper(upper_, key);
}

bool SstableIter::below_lower(std::string_view key) const {
  switch (lower_.kind) {
    case value::BoundKind::Included:
      return key_less(key, lower_.value);
    case value::BoundKind::Excluded:
      return !key_less(lower_.value, key);
    case value::BoundKind::Unbounded:
      return false;
  }
  return false;
}

Result<void> SstableIter::load_block() {
  const bool first = !loaded_any_;
  loaded_any_ = true;
  auto block = sstable_read_block(*sst_, next_block_++, fill_cache_, &ahead_);
  if (!block) return fail(block.error());
  rest_ = {};
  // Every entry is checked before any is handed out; a block that knows where its entries start
  // had all of them decoded when it was indexed.
  EntryView e;
  if (block->entry_starts.empty()) {
    std::string_view rest = block->bytes;
    while (!rest.empty()) {
      if (!try_decode_entry(rest, e)) return fail(entry_error(rest));
      rest.remove_prefix(static_cast<std::size_t>(e.size));
    }
  }
  block_ = std::move(*block);
  rest_ = block_.bytes;
  // Keys ascend, so the entries below the lower bound are the first ones of the block the
  // iterator starts in, and no later block holds any.
  if (first && !lower_.is_unbounded()) {
    if (!block_.entry_starts.empty()) {
      const auto starts = block_.entry_starts;
      const auto at = std::partition_point(starts.begin(), starts.end(), [&](std::uint16_t s) {
        try_decode_entry(rest_.substr(s), e);
        return below_lower(e.key);
      });
      rest_.remove_prefix(at == starts.end() ? rest_.size() : *at);
    }
    while (!rest_.empty()) {
      try_decode_entry(rest_, e);
      if (!below_lower(e.key)) break;
      rest_.remove_prefix(static_cast<std::size_t>(e.size));
    }
  }
  return {};
}

void SstableIter::finish() {
  exhausted_ = true;
  rest_ = {};
  block_ = {};
}

Result<bool> SstableIter::next_view_checked(EntryView& out) {
  while (!exhausted_) {
    if (!rest_.empty()) {
      // Decoded straight into `out`: a copy of a decoded entry reads its optional value back
      // whole from the halves just written, which the processor cannot forward and waits for.
      decode_checked_entry(rest_.data(), out);
      if (above_upper(out.key)) break;
      step_past(out);
      return true;
    }
    if (next_block_ >= sst_->blocks.size()) break;
    if (auto r = load_block(); !r) {
      finish();
      return fail(r.error());
    }
  }
  finish();
  return false;
}

Result<bool> SstableIter::next(SstableItem& out) {
  EntryView e;
  auto more = next_view(e);
  if (!more || !*more) return more;
  out.key.assign(e.key);
  if (e.value && out.value) {
    out.value->assign(*e.value);  // reuses the caller's buffer
  } else if (e.value) {
    out.value.emplace(*e.value);
  } else {
    out.value.reset();
  }
  return true;
}

Result<std::size_t> SstableIter::skip_live(std::size_t n) {
  std::size_t taken = 0;
  EntryView e;
  while (taken < n && !exhausted_) {
    if (!rest_.empty()) {
      try_decode_entry(rest_, e);
      if (above_upper(e.key)) break;
      rest_.remove_prefix(static_cast<std::size_t>(e.size));
      if (e.value) ++taken;
      continue;
    }
    if (next_block_ >= sst_->blocks.size()) break;
    if (auto r = load_block(); !r) {
      finish();
      return fail(r.error());
    }
  }
  if (taken < n) finish();  // the end, as next finds it
  return taken;
}

std::size_t SstableIter::advance(std::size_t n) {
  SstableItem item;
  for (std::size_t i = 0; i < n; ++i) {
    auto r = next(item);
    if (r && !*r) return n - i;
  }
  return 0;
}

SstableIter sstable_iter_new(std::shared_ptr<const Sstable> sst, KeyBound lower, KeyBound upper) {
  return SstableIter(std::move(sst), std::move(lower), std::move(upper));
}

// ---- verification ----

Result<SstableVerify> sstable_verify(const Sstable& sst) {
  SstableVerify v;
  BlockReadAhead ahead;
  for (std::size_t i = 0; i < sst.blocks.size(); ++i) {
    auto stored = ahead.stored(sst, i);
    if (!stored) return fail(std::move(stored.error()));
    auto block = decode_block(sst, i, std::move(*stored), false);
    if (!block) return fail(block.error());
    std::string_view rest = block->bytes;
    EntryView e;
    while (!rest.empty()) {
      if (!try_decode_entry(rest, e)) return fail(entry_error(rest));
      rest.remove_prefix(static_cast<std::size_t>(e.size));
      ++v.entries;
    }
    (sst.blocks[i].crc ? v.blocks_verified : v.legacy_blocks_unchecked)++;
  }
  if (sst.entry_count && *sst.entry_count != v.entries) {
    return fail(corrupt(sst.generation, fmt("index records {} entries but the blocks hold {}",
                                            *sst.entry_count, v.entries)));
  }
  return v;
}

}  // namespace vekdb::lsm
