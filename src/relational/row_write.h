// Single-row writes: the one place where a row is checked against its table definition and
// written with its secondary-index entries and search-index upkeep.
//
// Order of checks (so the first reported error is predictable): validation (SchemaMismatch before
// ConstraintViolation for NOT NULL), then the primary key's encoding, then DuplicateKey, then
// UNIQUE conflicts; none of these writes anything. A later failure (an index key or the search
// upkeep) may leave writes pending in the view; callers never commit a view after a failure.
//
// Stored form kept exactly: one row key per row (the key column never in the stored values), and
// one index entry per indexed column whose value is present and not Null.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kv/kv_store.h"
#include "relational/table_handle.h"
#include "value/core_error.h"

namespace vekdb::relational {

// One column assignment of an update; a list of them applies in order.
using UpdatePair = std::pair<std::string, PropValue>;

// Passes when `value` is Null or of exactly the column's kind; no coercion.
Result<void> check_column_value(const TableDef& def, std::string_view column,
                                const PropValue& value);
Result<void> validate_row(const TableHandle& table, const PropValue& pk, const PropMap& values);
// For each UNIQUE column with a new value (unchanged against `old_row` skipped): no other row may
// hold it. Null never conflicts, and a row never conflicts with itself.
Result<void> check_unique_columns(const kv::KvRead& view, const TableHandle& table,
                                  const Row& new_row, const Row* old_row);

struct SearchIndexLists;
class IndexWriteBatch;

// Inserts (or with `upsert` replaces) the row. `values` may hold the key column; it is dropped.
// `search_lists`: the batch's memo of the table's search index lists (search_upkeep.h), if any.
// `held_indexes`: where the batch holds back the writes of some indexes (index_write_batch.h),
// if anywhere; the caller applies them. `scratch`: a row the caller lends to hold the copy of the
// row written (its contents are replaced), so that a batch reuses one row's room; `values` may be
// scratch->values itself, written then without a copy.
// `previous_key`: where a batch keeps the row key of its previous row (replaced by this row's), so
// that a key above it is looked up as one of keys that come in ascending order.
Result<void> insert_row(kv::KvWrite& view, const TableHandle& table, const PropValue& pk,
                        const PropMap& values, bool upsert,
                        SearchIndexLists* search_lists = nullptr,
                        IndexWriteBatch* held_indexes = nullptr, Row* scratch = nullptr,
                        std::string* previous_key = nullptr);
// Merges the pairs into the stored row; false (nothing written) when no row has that key.
Result<bool> update_row(kv::KvWrite& view, const TableHandle& table, const PropValue& pk,
                        std::span<const UpdatePair> pairs);
// False when no row has that key (also for a key that cannot be encoded).
Result<bool> delete_row(kv::KvWrite& view, const TableHandle& table, const PropValue& pk);
// delete_row of a row the caller has just read from `view` (all its values, as stored), so that
// it is not read again; the row must still be there, unchanged. `search_lists` as for insert_row.
Result<void> delete_read_row(kv::KvWrite& view, const TableHandle& table, const Row& row,
                             SearchIndexLists* search_lists = nullptr);

// The key as DuplicateKey shows it: Int as digits, Str quoted, anything else in debug form.
std::string key_text(const PropValue& pk);
// The row map's key-column value; none when absent or Null.
std::optional<PropValue> row_primary_key_value(const TableHandle& table, const PropMap& row);
bool row_needs_auto_key(const TableHandle& table, const PropMap& row);
value::CoreError schema_mismatch_error(const TableHandle& table, std::string message);

}  // namespace vekdb::relational
