// MergeIter: the k-way merge behind every range read of the on-disk store, and the entry stream
// that compaction and backup write into a fresh file.
//
// Sources yield (storage key, value or tombstone) in ascending key order; they are listed newest
// first (a write set, the active memory table, the frozen tables newest first, the segments
// newest first). The merge yields ascending keys, each once with its newest version, and drops
// tombstones: for equal keys the source with the smaller index wins and the others' entries are
// consumed.
//
// Each source parks its current entry (views into the source's own storage: a segment's decoded
// block, a memory table's version) and a tree of losers orders the parked keys: each inner node
// keeps the source that lost the match played there, so replacing the smallest entry takes one
// comparison per level on the way from its source up to the top. A source is advanced only
// when the entry handed out from it is done with, at the next call, so nothing is copied until it
// is handed out, and segment blocks are read as the merge moves on. An error met while refilling
// a source is kept and handed out at the next pass through next(); after that the merge ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsm/memtable.h"
#include "lsm/sstable.h"
#include "lsm/sstable_writer.h"
#include "value/core_error.h"

namespace vekdb::lsm {

class MergeSource {
 public:
  virtual ~MergeSource() = default;
  // The next entry into `out` (views valid until the source is asked again or destroyed) and
  // true; false at the end; or an error, after which the source is not asked again.
  virtual Result<bool> next(EntryView& out) = 0;
  // Takes entries until `n` live ones (not tombstones) have been taken or the source ends; returns
  // how many live ones were taken, or the error met. The default takes them through next.
  virtual Result<std::size_t> skip_live(std::size_t n);
};

// The entries of one memory-map version (a memory table or a write set) within a range. Holds the
// version it walks.
std::unique_ptr<MergeSource> memmap_source(const MemMap& map, const KeyBound& lower,
                                           const KeyBound& upper);
// The entries of one segment within a range.
// `fill_cache`: whether blocks this source decodes go into the shared block cache (a merge that
// reads every block once, as a compaction does, would only push out the blocks readers use).
std::unique_ptr<MergeSource> segment_source(std::shared_ptr<const Sstable> sst,
                                            const KeyBound& lower, const KeyBound& upper,
                                            bool fill_cache = true);

class MergeIter {
 public:
  MergeIter() = default;
  // Sources newest first. Every key they yield begins with the same `shared_prefix` bytes (see
  // shared_prefix_of): keys are ordered by the eight bytes after it first.
  explicit MergeIter(std::vector<std::unique_ptr<MergeSource>> sources,
                     std::size_t shared_prefix = 0);

  // The next live entry (its value always present) into `out` and true; false at the end; or an
  // error, after which every call returns false.
  Result<bool> next(SstableItem& out);
  // The same entry as views, valid until the merge is next asked or destroyed: nothing copied.
  Result<bool> next_view(std::string_view& key, std::string_view& value);
  // Passes up to `n` entries as next would yield them and returns how many were passed, or the
  // error next would have returned on the way. Once one source is left, its entries are passed
  // without copying them out or ordering them.
  Result<std::size_t> skip(std::size_t n);

  // Whether the merge may still hand out something: a source with entries in the range, or an
  // error met while looking for them.
  bool has_sources() const { return !sources_.empty() || deferred_.has_value(); }

 private:
  // The steps marked always_inline run once or more per entry handed out: inlined, they spare
  // next a chain of calls per entry.
  // Parks source i's next entry, or marks the source ended; the tree is not touched.
  [[gnu::always_inline]] inline void park(std::uint32_t source);
  // Parks the next entry of the source on top, or takes the source out at its end, and plays its
  // matches again on the way up.
  [[gnu::always_inline]] inline void refill_top();
  // Advances the source on top when its entry was handed out by the last call.
  [[gnu::always_inline]] inline void settle();
  // Whether source a's parked entry comes before source b's: ended sources come after every
  // other, equal keys by the source's index (newest first).
  bool before(std::uint32_t a, std::uint32_t b) const;
  // before, for two sources whose heads are equal.
  bool tied_before(std::uint32_t a, std::uint32_t b) const;
  std::uint64_t head_of(std::string_view key) const;
  [[gnu::always_inline]] inline bool top_has_older_versions() const;
  // Plays the matches on the path from `source`'s leaf to the top again, after its entry changed.
  [[gnu::always_inline]] inline void replay(std::uint32_t source);
  // Takes every source out: the merge yields nothing more.
  void end_all() { live_ = 0; }
  std::uint32_t top() const { return tree_[0]; }

  std::vector<std::unique_ptr<MergeSource>> sources_;
  std::vector<EntryView> parked_;  // each source's current entry, while it has one
  // Per source, the eight bytes of its parked key after the shared prefix (zeros past its end),
  // which decide most comparisons without reaching for the keys.
  std::vector<std::uint64_t> heads_;
  std::vector<std::uint8_t> ended_source_;  // per source: it has no entry left
  std::size_t shared_prefix_ = 0;
  // tree_[0]: the source with the smallest (key, index); tree_[1..n): the losers of the inner
  // nodes, node j's children being 2j and 2j+1, source i's leaf n + i.
  std::vector<std::uint32_t> tree_;
  std::size_t live_ = 0;  // sources not ended
  // The top's entry was handed out (as views into its source): advanced at the next call.
  bool top_handed_out_ = false;
  // The entry handed out when older versions of its key had to be consumed first, which moves
  // the sources on under it: copied here.
  SstableItem kept_;
  std::optional<CoreError> deferred_;
  bool ended_ = false;
};

// How many leading bytes every key within [lower, upper] shares: those of the two bounds, 0 when
// either is unbounded.
std::size_t shared_prefix_of(const KeyBound& lower, const KeyBound& upper);

// The merge as the entry stream of a segment writer (compaction, backup).
class MergeEntrySource final : public SstableEntrySource {
 public:
  explicit MergeEntrySource(MergeIter& merge) : merge_(merge) {}
  Result<bool> next(std::string_view& key, std::optional<std::string_view>& value) override;

 private:
  MergeIter& merge_;
};

}  // namespace vekdb::lsm
