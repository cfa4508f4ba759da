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
  // The same within a takeover batch on a copy of a table that stays in use (see
  // kv::PersistentMap::Takeover).
  void apply_taking_over(const MemKey& key, MemValue value, MemMap::Takeover& takeover) {
    apply_moving(key, std::move(value), takeover);
  }
  // The same, the table taking over the reference `lent` holds instead of counting the string
  // once more: from here on `lent` still points at the string but no longer holds a count of it,
  // and whoever holds `lent` lets go of it without counting it down. Nothing is taken when the
  // write fails (it throws before it changes the table).
  void apply_taking_over_reference(const MemKey& key, const MemValue& lent,
                                   MemMap::Takeover& takeover) {
    union Loan {
      Loan() {}
      ~Loan() {}  // never lets go: the table holds the reference once the write went through
      MemValue value;
    } loan;
    std::memcpy(static_cast<void*>(&loan.value), static_cast<const void*>(&lent), sizeof lent);
    apply_moving(key, std::move(loan.value), takeover);
  }

 private:
  // `value` is moved into the table only once the write can no longer fail.
  void apply_moving(const MemKey& key, MemValue&& value, MemMap::Takeover& takeover) {
    const std::uint64_t size = value.size();
    if (const MemValue* old = map.assign_taking_over(key, std::move(value), takeover)) {
      bytes = bytes - old->size() + size;
    } else {
      bytes += key.size() + size;
    }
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
