// Sstable: an open segment of the database file (format in sstable_format.h), and the three
// questions the store asks of it: one key's value (sstable_get), the entries of a key range in
// order (SstableIter) and whether every block still matches its checksum and the index's entry
// count (sstable_verify).
//
// Opening reads the footer, filter and index with positioned reads, after checking every length
// it uses against the segment and the file; afterwards each block is read with one positioned
// read, bounds and checksum checked before anything is decompressed. Nothing of the file is
// mapped, so a file cut short or changed under an open segment gives read errors, never a fault,
// and only the blocks read take memory.
//
// An Sstable never changes after it is built and is shared (shared_ptr<const Sstable>) by the
// store state, snapshots and iterators. Lookups, iterators and verification may run on any number
// of threads at once. Decompressed blocks are kept in the process-wide block cache
// (block_cache.h), which spares a repeated read the decompression; the checksum of a block is
// checked on its first read only.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lsm/bloom.h"
#include "lsm/sstable_format.h"
#include "os/file_system.h"
#include "value/bound.h"
#include "value/core_error.h"

namespace vekdb::lsm {

using KeyBound = value::Bound<std::string>;

struct BlockInfo {
  std::string first_key;
  std::optional<std::uint32_t> crc;  // absent for legacy blocks
  std::uint64_t offset = 0;          // from the segment's first byte
  std::uint64_t stored_len = 0;
  std::uint64_t raw_len = 0;
  bool compressed = false;
};

// The bytes of one block, kept alive by `owner` for as long as the caller holds them. A block
// an iterator put in the block cache, or one found there again, also carries where each of its
// entries starts (when every entry decodes and the block is shorter than 64 KiB), so that readers
// can search it by halves. Where its entries are few for its size (rows rather than index
// entries), it also carries each key's head: the eight bytes past the prefix every key of the
// block shares, as kv::BytesOrder::probe gives them, so that a lookup searches those few lines
// and decodes only the entry it lands on instead of one entry per halving.
struct BlockBytes {
  BlockBytes() = default;
  BlockBytes(std::string_view b, std::shared_ptr<const void> o,
             std::span<const std::uint16_t> starts = {})
      : bytes(b), owner(std::move(o)), entry_starts(starts) {}

  std::string_view bytes;
  std::shared_ptr<const void> owner;
  std::span<const std::uint16_t> entry_starts;  // empty: walk the entries from the first
  std::span<const std::uint64_t> entry_heads;   // empty, or one per entry start
  std::string_view entry_prefix;                // what every key shares, where heads are kept
};

// Which blocks of one segment have passed their checksum once, so that later reads of those
// blocks skip it (verification never does).
class CheckedBlocks {
 public:
  // Sizes the flags for a segment of `blocks` blocks, all unchecked.
  void reset(std::size_t blocks);
  bool checked(std::size_t block) const;
  void mark_checked(std::size_t block) const;

 private:
  std::unique_ptr<std::atomic<bool>[]> checked_;
  std::size_t size_ = 0;
};

// The first 32 bytes of a key, zero-padded, as four big-endian words: keys in ascending order have
// ascending or equal heads. Long enough to reach past the name of a key space into the key.
struct KeyHead {
  std::array<std::uint64_t, 4> words{};
  friend auto operator<=>(const KeyHead&, const KeyHead&) = default;
};
KeyHead key_head(std::string_view key);

struct Sstable {
  std::optional<std::uint64_t> entry_count;  // absent for a legacy segment
  BloomFilter bloom;
  std::vector<BlockInfo> blocks;  // in segment order
  // The heads of the blocks' first keys, in block order (set_block_heads): the search for a key's
  // block runs over this compact array and reads a first key only where the heads are equal.
  std::vector<KeyHead> block_heads;
  std::string min_key;
  std::string max_key;
  std::shared_ptr<os::File> file;
  // The file's length when the segment was opened or written: a block must lie within it.
  std::uint64_t file_length = 0;
  std::uint64_t offset = 0;  // absolute offset of the first byte
  std::uint64_t length = 0;
  std::uint64_t generation = 0;
  // Names this segment in the shared cache of decoded blocks (block_cache.h); unique in the
  // process.
  std::uint64_t identity = 0;
  CheckedBlocks checked;

  bool is_legacy() const { return !entry_count.has_value(); }
  // Fills block_heads from blocks.
  void set_block_heads();
};

// Reads the stored bytes of one segment's blocks in ascending order for an iterator or a
// verification, several blocks per read of the file: each read takes the block asked for and the
// ones after it, up to twice as many bytes as the read before (a cap bounds it), so a scan of a
// few blocks reads little more than they hold and a long one makes few calls. Blocks handed out
// stay valid while their BlockBytes is held. One reader per iterator; not thread-safe.
class BlockReadAhead {
 public:
  // The stored (possibly compressed) bytes of block `index`, which lies within the file length
  // the segment was opened with. Corruption "sstable generation {} truncated: {}" when the file
  // no longer holds it in full, Backend when the read fails. With `leave_cached`, blocks at the
  // end of a read that the block cache holds are left out of it: the reader finds them there,
  // and their bytes would be copied out of the page cache for nothing.
  Result<BlockBytes> stored(const Sstable& sst, std::size_t index, bool leave_cached = false);
  // Whether the reader goes on past the block it asks for first (its range reaches the next
  // one): the first read then takes the blocks after it too, as the second would.
  void set_past_first(bool past) { past_first_ = past; }

 private:
  std::shared_ptr<std::string> window_;  // the bytes of the last read
  std::uint64_t window_start_ = 0;       // its absolute offset
  std::uint64_t last_read_ = 0;          // its requested length
  bool past_first_ = false;
};

// Opens the segment at [offset, offset + length) of `file`. Fails with the Corruption texts of the
// format ("sstable generation {} ...") or Backend for a failed file service.
Result<std::shared_ptr<const Sstable>> sstable_open(std::shared_ptr<os::File> file,
                                                    std::uint64_t generation, std::uint64_t offset,
                                                    std::uint64_t length);

// The bytes of block `index` (below blocks.size()), from the shared block cache when it has them;
// a block read here is put there when `fill_cache`. Read through `ahead` when given (blocks read in
// order), else by itself. A block that the file no longer holds in full (cut short since) fails
// with Corruption "sstable generation {} truncated: {}", a failed read with Backend.
Result<BlockBytes> sstable_read_block(const Sstable& sst, std::size_t index, bool fill_cache = true,
                                      BlockReadAhead* ahead = nullptr);

enum class GetKind : std::uint8_t {
  kAbsent,     // the segment says nothing about the key
  kTombstone,  // the segment records the key's deletion
  kValue,
};
struct SstableGet {
  GetKind kind = GetKind::kAbsent;
  std::string value;
};

// Point lookup: decodes at most one block, and none when the key range or the filter rules the key
// out.
Result<SstableGet> sstable_get(const Sstable& sst, std::string_view key);
// The same for a key looked up in segment after segment: its filter hashes are taken from
// `hashes`, or computed there by the first segment whose key range holds the key.
Result<SstableGet> sstable_get(const Sstable& sst, std::string_view key,
                               std::optional<BloomHashes>& hashes);

// One key of SstableLookup::get_views: the key and its filter hashes in, the answer out.
struct KeyLookup {
  std::string_view key;
  BloomHashes hashes;
  std::size_t tag = 0;  // the caller's
  GetKind kind = GetKind::kAbsent;
  std::string_view value;  // for kValue: where it lies in its block
};

// Point lookups of several keys in one segment, each answered as sstable_get answers it. The
// block of the last lookup is kept, so keys asked in ascending order that fall in one block read
// it once; a key's filter hashes are given, computed once for all the segments it is looked up
// in. One object per thread; the segment must outlive it.
class SstableLookup {
 public:
  explicit SstableLookup(const Sstable& sst) : sst_(sst) {}
  Result<SstableGet> get(std::string_view key, const BloomHashes& hashes);
  // The same answer with the value left where it lies: `value` views the block last read, which
  // stays alive while its owner (block_owner) is held.
  Result<GetKind> get_view(std::string_view key, const BloomHashes& hashes,
                           std::string_view& value);
  const std::shared_ptr<const void>& block_owner() const { return block_.owner; }
  // The answers for `keys` (fastest in ascending order of key), each as get_view gives it (for a
  // key that fails: its place in `keys` and the error, pushed to `errors`). The blocks the values
  // lie in are pushed to `owners` (each once for keys in ascending order), to be held while the
  // values are read. The keys' blocks are looked up in the cache a few at a time, so that their
  // lookups wait for memory together.
  void get_views(std::span<KeyLookup> keys, std::vector<std::shared_ptr<const void>>& owners,
                 std::vector<std::pair<std::size_t, CoreError>>& errors);

 private:
  const Sstable& sst_;
  std::size_t block_index_ = SIZE_MAX;  // of block_, SIZE_MAX while none is kept
  BlockBytes block_;
};

// One item of an iterator: a tombstone has no value.
struct SstableItem {
  std::string key;
  std::optional<std::string> value;
  friend bool operator==(const SstableItem&, const SstableItem&) = default;
};

// The entries of one segment within [lower, upper], ascending, tombstones included. Decodes one
// block at a time; a block is checked whole before any of its entries is handed out.
class SstableIter {
 public:
  // `fill_cache` as for sstable_read_block.
  SstableIter(std::shared_ptr<const Sstable> sst, KeyBound lower, KeyBound upper,
              bool fill_cache = true);

  // The next item into `out` and true; false at the end; or the error met, after which the
  // iterator is exhausted.
  Result<bool> next(SstableItem& out);
  // The same, as views into the block it lies in, valid until the iterator is next asked or
  // destroyed (`size`: the entry's length in the block). At the end or on an error, `out` holds
  // nothing of use.
  Result<bool> next_view(EntryView& out) {
    // The step a merge takes for nearly every entry, inline where it calls: the block at hand
    // has more entries, and no entry of the segment lies above the range.
    if (!rest_.empty() && !upper_cuts_) [[likely]] {
      take_front(out);
      return true;
    }
    return next_view_checked(out);
  }
  // Calls next up to n times, counting errors as steps; returns how many steps the end cut off.
  std::size_t advance(std::size_t n);
  // Takes entries as next would until `n` live ones (not tombstones) have been taken or the end
  // comes, without copying them out; returns how many live ones were taken, or the error met.
  Result<std::size_t> skip_live(std::size_t n);

 private:
  // next_view for every case: the upper bound checked, the next block loaded at the end of one.
  Result<bool> next_view_checked(EntryView& out);
  // Hands out the entry at the front of rest_ (checked when its block was loaded).
  void take_front(EntryView& out) {
    decode_checked_entry(rest_.data(), out);
    step_past(out);
  }
  // Moves rest_ past `front`, its first entry, and asks for the lines of the entry after it: in
  // a merge that one is parked next, and read as soon as it is.
  void step_past(const EntryView& front) {
    rest_.remove_prefix(static_cast<std::size_t>(front.size));
    // As numbers: the lines may lie past the block, where no pointer may point.
    const auto at = reinterpret_cast<std::uintptr_t>(rest_.data());
    __builtin_prefetch(reinterpret_cast<const void*>(at + 64));
    __builtin_prefetch(reinterpret_cast<const void*>(at + 128));
  }
  bool above_upper(std::string_view key) const;
  bool below_lower(std::string_view key) const;
  Result<void> load_block();

  std::shared_ptr<const Sstable> sst_;
  KeyBound lower_;
  KeyBound upper_;
  // Ends the iteration, letting go of the block.
  void finish();

  std::size_t next_block_ = 0;
  BlockBytes block_;
  // The entries of block_ not handed out yet, decoded as they are reached: the whole block was
  // checked when it was loaded.
  std::string_view rest_;
  bool loaded_any_ = false;
  bool exhausted_ = false;
  bool fill_cache_ = true;
  bool upper_cuts_ = true;  // whether some entry of the segment may lie above the upper bound
  BlockReadAhead ahead_;
};

SstableIter sstable_iter_new(std::shared_ptr<const Sstable> sst, KeyBound lower, KeyBound upper);

struct SstableVerify {
  std::uint64_t blocks_verified = 0;
  std::uint64_t legacy_blocks_unchecked = 0;
  std::uint64_t entries = 0;
  friend bool operator==(const SstableVerify&, const SstableVerify&) = default;
};

// Re-reads every block (never from the cache), checks its checksum where it has one, decodes every
// entry and compares the count with the index's.
Result<SstableVerify> sstable_verify(const Sstable& sst);

}  // namespace vekdb::lsm
