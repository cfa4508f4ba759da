/*
 * Runs the engine's row, count, select, write, index and aggregate operations against a store view
 * by opening the table by name in that view and passing the handle to the relational layer. The
 * read helpers in the anonymous namespace take a kv::KvRead, so the write-transaction entry points
 * pass their transaction to them and the reads see its pending writes, while the snapshot entry
 * points pass the snapshot. Interface-form rows and update sets are converted to core form before
 * writing, and aggregate rows are converted to interface form after. Any failure is returned
 * unchanged through fail.
 */
#include "engine/relational_ops.h"

#include <utility>

#include "engine/conversions.h"
#include "relational/aggregate.h"
#include "relational/catalog.h"
#include "relational/query_write.h"
#include "relational/row_read.h"
#include "relational/schema.h"
#include "relational/select.h"
#include "relational/table_lifecycle.h"
#include "relational/table_write.h"

namespace vekdb::engine {

namespace {

using value::fail;
using value::PropValue;
using value::Result;

// The table opened by name in this view. Its definition is the one registered in this very view,
// which is what resolving the handle again would read back, so the operations below take it as
// resolved and go straight to the relational layer's work.
using relational::open_table;

// Looks up one row by primary key in whatever view it is given; an open failure comes back before
// the key is used.
Result<std::optional<relational::Row>> get_row_in_view(const kv::KvRead& view,
                                                       std::string_view table, PropValue pk) {
  auto handle = open_table(view, table);
  // The error is moved out of the failed handle, which is not used again.
  if (!handle) return fail(std::move(handle.error()));
  return relational::get_row(view, *handle, pk);
}

Result<std::uint64_t> count_in_view(const kv::KvRead& view, std::string_view table,
                                    const relational::Query& query) {
  auto handle = open_table(view, table);
  if (!handle) return fail(std::move(handle.error()));
  return relational::count_rows(view, *handle, query);
}

Result<relational::StoredRows> select_in_view(const kv::KvRead& view, std::string_view table,
                                              const relational::Query& query) {
  auto handle = open_table(view, table);
  if (!handle) return fail(std::move(handle.error()));
  return relational::select_stored_rows(view, *handle, query);
}

}  // namespace

// ---- In a write transaction ----

Result<PropValue> insert_row_in_txn(kv::KvWrite& txn, std::string_view table, value::PropMap row,
                                    bool upsert) {
  auto handle = open_table(txn, table);
  if (!handle) return fail(std::move(handle.error()));
  return relational::insert_row_map(txn, *handle, std::move(row), upsert);
}

// Converts every interface row to a PropMap before any write, so a batch is held once in core form
// and passed to insert_rows as a whole.
Result<std::vector<PropValue>> insert_rows_in_txn(kv::KvWrite& txn, std::string_view table,
                                                  std::vector<FfiPropMap> rows, bool upsert) {
  auto handle = open_table(txn, table);
  if (!handle) return fail(std::move(handle.error()));
  std::vector<value::PropMap> converted;
  converted.reserve(rows.size());
  for (FfiPropMap& row : rows) converted.push_back(props_from_ffi(std::move(row)));
  rows = {};  // the interface form is spent; a large batch should not be held twice
  return relational::insert_rows(txn, *handle, converted, upsert);
}

// This overload does no conversion here: rows.rows() is handed straight to insert_rows, which
// reports each key to `keys`.
Result<void> insert_rows_in_txn(kv::KvWrite& txn, std::string_view table, PropMapRows rows,
                                bool upsert, relational::KeySink& keys) {
  auto handle = open_table(txn, table);
  if (!handle) return fail(std::move(handle.error()));
  return relational::insert_rows(txn, *handle, rows.rows(), upsert, keys);
}

Result<std::uint64_t> update_rows_in_txn(kv::KvWrite& txn, std::string_view table,
                                         const relational::Query& query, FfiPropMap set) {
  // The set pairs are built before the table is opened, so they are converted even when the open
  // then fails, in the map's entry order.
  std::vector<relational::UpdatePair> pairs;
  pairs.reserve(set.size());
  for (FfiPropMap::Entry& entry : set) {
    // Each entry's key and value are moved out of `set`, which is spent after this loop.
    pairs.emplace_back(std::move(entry.key), prop_value_from_ffi(std::move(entry.value)));
  }
  auto handle = open_table(txn, table);
  if (!handle) return fail(std::move(handle.error()));
  return relational::update_rows(txn, *handle, query, pairs);
}

Result<std::uint64_t> delete_rows_in_txn(kv::KvWrite& txn, std::string_view table,
                                         const relational::Query& query) {
  auto handle = open_table(txn, table);
  if (!handle) return fail(std::move(handle.error()));
  return relational::delete_rows(txn, *handle, query);
}

Result<std::optional<relational::Row>> get_row_in_txn(kv::KvWrite& txn, std::string_view table,
                                                      PropValue pk) {
  // The key is moved into the shared read helper; the transaction serves as its read view.
  return get_row_in_view(txn, table, std::move(pk));
}

Result<std::uint64_t> count_in_txn(kv::KvWrite& txn, std::string_view table,
                                   const relational::Query& query) {
  return count_in_view(txn, table, query);
}

Result<relational::StoredRows> select_in_txn(kv::KvWrite& txn, std::string_view table,
                                             const relational::Query& query) {
  return select_in_view(txn, table, query);
}

// Unlike the other operations this reads the catalog entry itself with load_table_def, because it
// needs the stored definition to rebuild the schema.
Result<void> alter_index_in_txn(kv::KvWrite& txn, std::string_view table, std::string_view column,
                                bool add) {
  // Deliberately no reserved-name check: a reserved name has no catalog entry, so it is simply
  // not found.
  auto loaded = relational::load_table_def(txn, table);
  if (!loaded) return fail(std::move(loaded.error()));
  // A load that succeeds but finds no entry becomes TableNotFound carrying a copy of the name.
  if (!*loaded) return fail(value::CoreError::table_not_found(std::string(table)));
  relational::TableSchema schema = relational::table_def_to_schema(*(*loaded)->def);
  // The rebuilt schema is replaced whole: with add true and column "age", it gains an index on
  // "age"; with add false, that index is dropped.
  schema = add ? relational::table_schema_with_index(std::move(schema), column)
               : relational::table_schema_without_index(std::move(schema), column);
  // Validation runs on the changed schema, so a column the index rules reject fails here before
  // anything is written.
  auto declared = relational::validate_table_schema(std::move(schema));
  if (!declared) return fail(std::move(declared.error()));
  // The validated schema is applied to the registered table inside this transaction.
  return relational::ensure_table(txn, *declared);
}

// ---- On a read snapshot ----

Result<void> visit_row_in_snapshot(const kv::KvRead& snapshot, std::string_view table,
                                   const PropValue& pk, relational::RowVisitor& out) {
  auto handle = open_table(snapshot, table);
  if (!handle) return fail(std::move(handle.error()));
  return relational::visit_row(snapshot, *handle, pk, out);
}

Result<std::uint64_t> count_in_snapshot(const kv::KvRead& snapshot, std::string_view table,
                                        const relational::Query& query) {
  return count_in_view(snapshot, table, query);
}

Result<relational::StoredRows> select_in_snapshot(const kv::KvRead& snapshot,
                                                  std::string_view table,
                                                  const relational::Query& query) {
  return select_in_view(snapshot, table, query);
}

Result<std::vector<FfiAggregateRow>> aggregate_in_snapshot(
    const kv::KvRead& snapshot, std::string_view table, const relational::Query& query,
    std::span<const std::string> group_by, std::span<const relational::Agg> aggregates) {
  auto handle = open_table(snapshot, table);
  if (!handle) return fail(std::move(handle.error()));
  auto rows = relational::aggregate_rows(snapshot, *handle, query, group_by, aggregates);
  if (!rows) return fail(std::move(rows.error()));
  std::vector<FfiAggregateRow> out;
  out.reserve(rows->size());
  // Rows are taken by non-const reference so that group and aggregate values can be moved into the
  // interface form instead of copied, keeping row and value order.
  for (relational::AggregateRow& row : *rows) {
    FfiAggregateRow converted;
    converted.group.reserve(row.group.size());
    for (PropValue& v : row.group) converted.group.push_back(prop_value_to_ffi(std::move(v)));
    converted.values.reserve(row.values.size());
    for (PropValue& v : row.values) converted.values.push_back(prop_value_to_ffi(std::move(v)));
    out.push_back(std::move(converted));
  }
  return out;
}

}  // namespace vekdb::engine
