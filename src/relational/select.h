// Select and count: the read road of the relational layer.
//
// select_rows returns the matching rows ordered by the query's ORDER BY keys (stable: ties keep
// the order in which the access path delivered them), cut to the window [offset, offset + limit)
// (the sum saturating at 2^64 - 1) and projected onto the requested columns (the primary key
// always kept). Without ORDER BY, or when the access path already delivers rows in the requested
// order, rows stream and reading stops once the window is full; otherwise every matching row is
// read, and only offset + limit of them kept while the ORDER BY values read are ones on which the
// value sort order is a strict weak order (value::StrictWeakOrderWatch). A value that is not, met
// after rows were dropped, has the rows read again and kept all, so every window is exactly its
// slice of the one stable sort of all matching rows, whatever the values. count_rows counts every
// matching row: offset, limit, order and projection do not change it, but their names are checked.
// Any error discards every row gathered so far.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "kv/kv_store.h"
#include "relational/query_types.h"
#include "relational/row_iter.h"
#include "relational/table_handle.h"

namespace vekdb::relational {

Result<std::vector<Row>> select_rows(const kv::KvRead& view, const TableHandle& table,
                                     const Query& query);
// select_rows with the rows' values left in their stored bytes where they are flat and the query
// neither sorts nor projects them: the same rows, in the same order, with the same failures.
Result<StoredRows> select_stored_rows(const kv::KvRead& view, const TableHandle& table,
                                      const Query& query);
// select_stored_rows handed to `batch` a few dozen rows at a time (a window the select sorts: all
// at once), in order, each batch dropped when the call returns, so that going through a large
// window holds few rows. A read that fails ends it with its failure, the batches before it handed
// over. `batch` may delete rows it was handed from the view the select reads: the select reads
// each row once, walks its key ranges in versions it holds (later writes do not show through
// them), and looks up only rows it has not handed over yet.
Result<void> select_stored_batches(const kv::KvRead& view, const TableHandle& table,
                                   const Query& query,
                                   const std::function<void(StoredRows&)>& batch);
Result<std::uint64_t> count_rows(const kv::KvRead& view, const TableHandle& table,
                                 const Query& query);
// Stable sort by the query's ORDER BY keys (order_prop_values; absent and Null first ascending).
void sort_rows_for_order_by(std::vector<Row>& rows, const Query& query, const TableHandle& table);

}  // namespace vekdb::relational
