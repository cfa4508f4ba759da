// Multi-row writes: key assignment (explicit keys or auto-increment ids), batches of rows, and the
// insert operations of a table view.
//
// Auto-increment counter: key "relnext:{table}" in "meta", 8 bytes big-endian unsigned, the next
// id to hand out (absent = 1). It only grows; an explicit Int key k >= 1 raises it past k. Ids
// are Int values, so no id above 9223372036854775807 is ever handed out: a batch that would need
// one fails with ConstraintViolation before any row is written.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kv/kv_store.h"
#include "relational/row_write.h"
#include "relational/table_handle.h"

namespace vekdb::relational {

// The rows of a batch handed over one at a time, so that a large batch need not be held decoded
// whole. A batch may be walked more than once, each walk in order from the first row.
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual std::size_t size() const = 0;
  // Starts a walk again from the first row.
  virtual void rewind() = 0;
  // The next row of the walk, valid until the next call of next or rewind; at most size() times
  // per walk.
  virtual const PropMap& next() = 0;
  // The walks are over (no call follows): the source may let go of what it holds, before the
  // batch's last writes.
  virtual void done() {}
  // The row next() last returned, when the source reads it no more and its write may take its
  // entries over instead of copying them; null when the source keeps it.
  virtual PropMap* take_last() { return nullptr; }
};

// Writes the rows in order (ids reserved once for the rows without a key) and returns the key of
// each row in input order. The first failing row ends the batch. A source is walked once, or
// twice for an auto-increment table (first to count the rows without a key).
Result<std::vector<PropValue>> insert_rows(kv::KvWrite& view, const TableHandle& table,
                                           std::span<const PropMap> rows, bool upsert);
Result<std::vector<PropValue>> insert_rows(kv::KvWrite& view, const TableHandle& table,
                                           RowSource& rows, bool upsert);

// Takes a batch's keys in input order, each as its row is written.
class KeySink {
 public:
  virtual ~KeySink() = default;
  virtual void add(PropValue key) = 0;
};
// insert_rows handing each key to `keys` instead of keeping the list: on success it took one key
// per row.
Result<void> insert_rows(kv::KvWrite& view, const TableHandle& table, RowSource& rows, bool upsert,
                         KeySink& keys);
Result<PropValue> insert_row_map(kv::KvWrite& view, const TableHandle& table, const PropMap& row,
                                 bool upsert);
// The same, taking the row's entries over.
Result<PropValue> insert_row_map(kv::KvWrite& view, const TableHandle& table, PropMap&& row,
                                 bool upsert);

// Reserves n consecutive ids and returns the first (0 for n = 0, nothing read).
Result<std::uint64_t> reserve_auto_increment_ids(kv::KvWrite& view, const TableHandle& table,
                                                 std::uint64_t n);
// Raises the counter past an explicit key k >= 1; smaller keys leave it alone.
Result<void> bump_auto_increment_counter(kv::KvWrite& view, const TableHandle& table,
                                         std::int64_t k);

// Table-view operations: resolve the definition in the view first, then write through it.
Result<PropValue> table_insert(const TableWriteView& tv, const PropMap& row);
Result<PropValue> table_upsert(const TableWriteView& tv, const PropMap& row);
Result<std::vector<PropValue>> table_insert_many(const TableWriteView& tv,
                                                 std::span<const PropMap> rows);
Result<std::vector<PropValue>> table_upsert_many(const TableWriteView& tv,
                                                 std::span<const PropMap> rows);

}  // namespace vekdb::relational
