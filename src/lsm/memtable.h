// MemTable: the on-disk store's in-memory table of recent commits, storage key -> value or
// tombstone, kept in key order until a flush writes it out as a segment.
//
// It sits on a persistent map (kv/persistent_map.h), so copying a table is O(1) and a copy never
// changes: a snapshot shares the table it reads while later commits write their own version, and
// a commit costs O(writes x log n) whatever the table's size. The entry count and the byte total
// (storage-key length plus value length per entry, a tombstone counting its key only; the figure
// the flush threshold and the statistics use) are kept up to date by every write, never recounted.
//
// Keys and values are immutable (kv/shared_bytes.h): short keys live in the nodes, values are
// shared, so a commit installs the write set's own values and a path copy of a node copies no
// string. A null value is a tombstone.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kv/persistent_map.h"
#include "kv/shared_bytes.h"
#include "lsm/sstable_writer.h"

namespace vekdb::lsm {

using kv::BytesOrder;
using kv::MemKey;
using kv::SharedBytes;

using MemValue = SharedBytes;  // null: tombstone (or a pending delete)
using MemMap = kv::PersistentMap<MemKey, MemValue, BytesOrder>;

struct MemTable {
  MemMap map;
  std::uint64_t bytes = 0;

  std::size_t entries() const { return map.size(); }
  bool empty() const { return map.empty(); }

  // Stores a put or (null value) a tombstone, replacing what the key held.
  void apply(const MemKey& key, MemValue value) {
    const std::uint64_t size = value.size();
    MemValue old;
    if (map.insert_or_assign(key, std::move(value), &old)) {
      bytes += key.size() + size;
    } else {
      bytes = bytes - old.size() + size;
    }
  }
  // Writes every entry of `writes` (a write set) within a takeover batch on a copy of a table that
  // stays in use (see kv::PersistentMap::Takeover), as apply of each in key order would, in one
  // walk down the table. `applied` counts the writes made, also when the walk fails (it throws
  // before it changes the table any further): they are the first entries of `writes`.
  void apply_all_taking_over(const MemMap& writes, MemMap::Takeover& takeover,
                             std::size_t& applied) {
    apply_all<false>(writes, takeover, applied);
  }
  // The same, the table taking over the references the write set's values hold instead of
  // counting the strings once more: from here on each of the first `applied` values of `writes`
  // still points at its string but no longer holds a count of it, and whoever holds the write set
  // lets go of them without counting them down. Nothing is taken by a write that fails.
  void apply_all_taking_over_references(const MemMap& writes, MemMap::Takeover& takeover,
                                        std::size_t& applied) {
    apply_all<true>(writes, takeover, applied);
  }

 private:
  template <bool kLent>
  void apply_all(const MemMap& writes, MemMap::Takeover& takeover, std::size_t& applied) {
    auto value_of = [](const MemMap::value_type& e) -> MemValue {
      if constexpr (kLent) {
        union Loan {
          Loan() {}
          ~Loan() {}  // never lets go: the table holds the reference once the write went through
          MemValue value;
        } loan;
        std::memcpy(static_cast<void*>(&loan.value), static_cast<const void*>(&e.second),
                    sizeof e.second);
        return std::move(loan.value);
      } else {
        return e.second;
      }
    };
    auto written = [this, &applied](const MemMap::value_type& e, const MemValue* old) {
      const std::uint64_t size = e.second.size();
      if (old) {
        bytes = bytes - old->size() + size;
      } else {
        bytes += e.first.size() + size;
      }
      ++applied;
    };
    map.assign_all_taking_over(writes, takeover, value_of, written);
  }
};

// A memory table taken out of service by a flush: it stays readable (newer than every segment)
// until the segment written from it is installed. Its generation was assigned when it was frozen.
struct FrozenTable {
  MemTable table;
  std::uint64_t generation = 0;
};

// The entries of one table version in key order, tombstones included: what a flush writes. The
// values of the entries a few places ahead are fetched while the current one is written out.
class MemTableEntrySource final : public SstableEntrySource {
 public:
  explicit MemTableEntrySource(const MemMap& map);
  Result<bool> next(std::string_view& key, std::optional<std::string_view>& value) override;

 private:
  static constexpr int kAhead = 8;

  MemMap::const_iterator it_;
  MemMap::const_iterator ahead_;  // kAhead entries past it_, or the end
  std::size_t ahead_left_;        // entries from ahead_ to the end
};

}  // namespace vekdb::lsm
