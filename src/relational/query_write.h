// Delete and update over the rows a query selects. The rows are exactly those select_rows returns
// for the query (its filter, order, offset and limit honoured; its projection ignored), changed
// one at a time through the single-row writes.
#pragma once

#include <cstdint>
#include <span>

#include "kv/kv_store.h"
#include "relational/query_types.h"
#include "relational/row_write.h"
#include "relational/table_handle.h"

namespace vekdb::relational {

// The number of rows deleted.
Result<std::uint64_t> delete_rows(kv::KvWrite& view, const TableHandle& table, const Query& query);
// The number of rows updated (every selected row counts, changed or not). A pair naming the key
// column fails before any row is read.
Result<std::uint64_t> update_rows(kv::KvWrite& view, const TableHandle& table, const Query& query,
                                  std::span<const UpdatePair> pairs);
// Resolves the table view's handle first.
Result<std::uint64_t> table_update_rows(const TableWriteView& tv, const Query& query,
                                        std::span<const UpdatePair> pairs);

}  // namespace vekdb::relational
