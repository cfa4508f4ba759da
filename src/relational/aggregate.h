// Aggregates (COUNT, COUNT(column), SUM, MIN, MAX, AVG) over the rows that match a query,
// optionally grouped by columns or dotted paths.
//
// Without GROUP BY the result is exactly one row, also when no row matches; with GROUP BY one row
// per distinct combination of group values (rows group together exactly when their group values
// have the same stored encoding), ordered ascending by the group values with order_prop_values,
// stably (so Null groups come first and tied groups keep their order of first appearance). The
// query's order, window and projection do not shape the result, but their names are checked.
// An integer SUM is exact in 128 bits and only its final value must fit 64 bits.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "kv/kv_store.h"
#include "relational/query_types.h"
#include "relational/table_handle.h"

namespace vekdb::relational {

Result<std::vector<AggregateRow>> aggregate_rows(const kv::KvRead& view, const TableHandle& table,
                                                 const Query& query,
                                                 std::span<const std::string> group_by,
                                                 std::span<const Agg> aggs);
// Resolves the table view's handle first, then aggregates on its view.
Result<std::vector<AggregateRow>> view_aggregate(const TableReadView& tv, const Query& query,
                                                 std::span<const std::string> group_by,
                                                 std::span<const Agg> aggs);
// SUM and AVG need an Int or Float column.
Result<void> check_aggregate_column(const Agg& agg, const TableDef& def);

}  // namespace vekdb::relational
