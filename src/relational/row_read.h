// Row reads: every row of a table, one row by key, and the rows reached through a secondary index.
//
// All of them are read-only and work on any store view; inside a write transaction they see its
// pending writes. List results are all or nothing. Index readers verify each entry against its
// row: an entry yields a row only when the row's current value for the column re-encodes to the
// entry's key, so entries left behind by a changed or deleted row are skipped without error.
// Index results come in entry order: by the value's sortable bytes, then by primary key.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kv/kv_store.h"
#include "relational/row_iter.h"
#include "relational/table_handle.h"
#include "value/bound.h"

namespace vekdb::relational {

using ValueBound = value::Bound<PropValue>;

// Every row, ascending by primary key.
Result<std::vector<Row>> read_all_rows(const kv::KvRead& view, const TableHandle& table);

// The row stored under `pk`. A key that cannot be encoded (a kind without a key form, a Str with a
// NUL byte) finds nothing and touches no store. The row carries `pk` exactly as given.
Result<std::optional<Row>> get_row(const kv::KvRead& view, const TableHandle& table,
                                   const PropValue& pk);

// get_row for a reader that takes the row where the view keeps its bytes, which live only for
// the call: a row of scalar values (value::is_flat_prop_map) goes to stored(pk, values), any
// other to decoded(row). Neither is called when no row has the key; the failures are get_row's.
class RowVisitor {
 public:
  virtual ~RowVisitor() = default;
  virtual void stored(const PropValue& pk, std::string_view values) = 0;
  virtual void decoded(const Row& row) = 0;
};
Result<void> visit_row(const kv::KvRead& view, const TableHandle& table, const PropValue& pk,
                       RowVisitor& visitor);

Result<std::vector<Row>> index_lookup_eq(const kv::KvRead& view, const TableHandle& table,
                                         std::string_view column, const PropValue& value);
Result<std::vector<Row>> index_lookup_range(const kv::KvRead& view, const TableHandle& table,
                                            std::string_view column, const ValueBound& lower,
                                            const ValueBound& upper);
// Only on Str columns; the prefix is matched as raw bytes (an empty one reaches the whole index).
Result<std::vector<Row>> index_lookup_prefix(const kv::KvRead& view, const TableHandle& table,
                                             std::string_view column, std::string_view prefix);

// Turns index entries of `column` into their rows, dropping stale entries.
Result<std::vector<Row>> index_entries_to_rows(const kv::KvRead& view, const TableHandle& table,
                                               std::string_view column,
                                               std::vector<kv::KvPair> entries);

// A lazily decoding stream over a range of the row key space. A store error ends the stream after
// it is passed on as an error item (the store iterator cannot go on past one); an undecodable
// entry is an error item and the stream continues.
std::unique_ptr<RowIter> rows_from_scan(const TableHandle& table, std::unique_ptr<kv::KvIter> scan);

// Which rows an index stream gives for entries that match their rows: all, or only those whose
// value of the column has the column's kind (a Timestamp under an Int column has a form like an
// Int's, so it matches an entry of the Int of the same number).
enum class IndexValues : std::uint8_t { kAny, kColumnKindOnly };

// A lazily verifying stream over a range of the index key space of `column`: the same rows, in
// the same order, as index_entries_to_rows over the same entries, fetched one entry at a time so
// that a consumer that stops early reads no further. Failures become error items.
Result<std::unique_ptr<RowIter>> index_rows_from_scan(const kv::KvRead& view,
                                                      const TableHandle& table,
                                                      std::string_view column,
                                                      std::unique_ptr<kv::KvIter> scan,
                                                      IndexValues values = IndexValues::kAny);

// Streaming forms of index_lookup_prefix and index_lookup_range, for the access plans: the same
// rows in the same order and the same up-front failures; per-entry failures become error items.
Result<std::unique_ptr<RowIter>> index_prefix_stream(const kv::KvRead& view,
                                                     const TableHandle& table,
                                                     std::string_view column,
                                                     std::string_view prefix);
Result<std::unique_ptr<RowIter>> index_range_stream(
    const kv::KvRead& view, const TableHandle& table, std::string_view column,
    const ValueBound& lower, const ValueBound& upper, IndexValues values = IndexValues::kAny);

Result<Row> decode_row_entry(ValueKind pk_kind, const kv::KvPair& entry);

// The range of sortable key bytes between two value bounds, for the row key space (keys are the
// sortable primary keys) as for an index (keys begin with the sortable value). A bound whose value
// has no key form fails with its Encoding error, the lower one first.
Result<std::pair<kv::Bound, kv::Bound>> value_key_range(const ValueBound& lower,
                                                        const ValueBound& upper);

// The column's value as the index and the UNIQUE checks see it: the key for the key column, else
// the values entry; none when absent or Null.
const PropValue* row_index_value(const Row& row, const TableDef& def, std::string_view column);

// The interned name of a column's index key space.
std::string_view column_index_keyspace(const TableDef& def, std::string_view column);

}  // namespace vekdb::relational
