// The relational operations behind the engine's row and index methods, written once against the
// store views so that every caller that holds a view can run them: the engine inside its own
// write transaction or read snapshot, an explicit transaction's worker inside the transaction it
// keeps open, and the graph sync batch for its table rows.
//
// Each operation takes the table name exactly as the caller passed it and opens the table by name
// in the view it is given, every time: the catalog hands out the definition registered in that
// view (a definition changed by an earlier write of the same transaction is always the one used).
// Arguments passed by value are consumed on every path; a query, group_by names and aggregates are
// only lent.
//
// The write operations leave their writes pending in the view and undo nothing on failure: the
// caller drops the transaction, which discards them (an insert_rows_in_txn whose third row fails
// leaves the first two pending until then). Results come back in core form where a caller still
// converts them (primary keys, rows, which the interface writes straight into their bytes) and in
// interface form where none does (aggregate rows).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lifted_args.h"
#include "engine/records.h"
#include "kv/kv_store.h"
#include "relational/query_types.h"
#include "relational/row_iter.h"
#include "relational/row_read.h"
#include "relational/table_handle.h"
#include "relational/table_write.h"
#include "value/prop_value.h"

namespace vekdb::engine {

// ---- In a write transaction ----

// The row's primary key (the generated Int for an auto-increment table given none). Fails with
// ReservedTableName or TableNotFound before the row is looked at, else as the row write does
// (DuplicateKey unless upsert, constraint and schema failures).
value::Result<value::PropValue> insert_row_in_txn(kv::KvWrite& txn, std::string_view table,
                                                  value::PropMap row, bool upsert);
// One primary key per row, in input order; all generated keys are reserved in one counter
// update. The first failing row ends the call. No rows: an empty list once the table is open.
value::Result<std::vector<value::PropValue>> insert_rows_in_txn(kv::KvWrite& txn,
                                                                std::string_view table,
                                                                std::vector<FfiPropMap> rows,
                                                                bool upsert);
// The same for rows still in their argument bytes, read one at a time as they are written, each
// key handed to `keys` as its row is written.
value::Result<void> insert_rows_in_txn(kv::KvWrite& txn, std::string_view table, PropMapRows rows,
                                       bool upsert, relational::KeySink& keys);
// The number of rows the query selects, each updated with `set` (counted also when nothing
// changes). Setting the primary-key column fails before any row is read.
value::Result<std::uint64_t> update_rows_in_txn(kv::KvWrite& txn, std::string_view table,
                                                const relational::Query& query, FfiPropMap set);
// The number of rows the query selects (filter, order, offset and limit honoured), all deleted.
value::Result<std::uint64_t> delete_rows_in_txn(kv::KvWrite& txn, std::string_view table,
                                                const relational::Query& query);
// These three see the transaction's own pending writes.
value::Result<std::optional<relational::Row>> get_row_in_txn(kv::KvWrite& txn,
                                                             std::string_view table,
                                                             value::PropValue pk);
value::Result<std::uint64_t> count_in_txn(kv::KvWrite& txn, std::string_view table,
                                          const relational::Query& query);
// Its rows' flat values stay in their stored bytes (relational::select_stored_rows).
value::Result<relational::StoredRows> select_in_txn(kv::KvWrite& txn, std::string_view table,
                                                    const relational::Query& query);

// Adds (add) or removes the secondary index of `column` by migrating the registered table to its
// own schema with one index more or fewer. Removing also lifts the column's UNIQUE flag. A table
// that is not registered, reserved names included, fails with TableNotFound; the index rules
// (declared column, sortable kind) are the schema validation's.
value::Result<void> alter_index_in_txn(kv::KvWrite& txn, std::string_view table,
                                       std::string_view column, bool add);

// ---- On a read snapshot ----

// None when no row has the key, also for a key of a kind that cannot be a key (Float, Bool, ...,
// or a Str holding a NUL byte). The row's values never hold the primary-key column.
// The row goes to `out` where the snapshot keeps its bytes (relational::visit_row), so that a
// row of scalar values can be written out straight from them.
value::Result<void> visit_row_in_snapshot(const kv::KvRead& snapshot, std::string_view table,
                                          const value::PropValue& pk, relational::RowVisitor& out);
// Every row matching the filter; order, offset, limit and projection do not change the count.
value::Result<std::uint64_t> count_in_snapshot(const kv::KvRead& snapshot, std::string_view table,
                                               const relational::Query& query);
value::Result<relational::StoredRows> select_in_snapshot(const kv::KvRead& snapshot,
                                                         std::string_view table,
                                                         const relational::Query& query);
// Without group_by exactly one row, also when nothing matches; otherwise one row per group, in
// the order of the group values.
value::Result<std::vector<FfiAggregateRow>> aggregate_in_snapshot(
    const kv::KvRead& snapshot, std::string_view table, const relational::Query& query,
    std::span<const std::string> group_by, std::span<const relational::Agg> aggregates);

}  // namespace vekdb::engine
