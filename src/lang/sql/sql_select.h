// SELECT execution against one store view (a snapshot or a write transaction alike; nothing is
// written).
//
// Two forms. The plain form (no GROUP BY, no aggregate item) hands the WHERE filter, ORDER BY,
// OFFSET and LIMIT to select_rows, so a scan that needs no sort stops once the window is full, and
// projects each row onto the selected columns itself: '*' expands to the primary key first, then
// the other columns in declared order; a missing field reads Null; ORDER BY names table columns
// (or paths into them), never aliases. The aggregate form hands the WHERE filter alone to
// aggregate_rows, maps each group onto the output columns, then sorts by output columns (stably,
// so ties keep ascending group order) and only then applies OFFSET and LIMIT.
//
// Checks run in this order: the table, the WHERE translation, LIMIT, OFFSET, the items, the GROUP
// BY paths, the relational layer's own checks, and last (aggregate form) the ORDER BY keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kv/kv_store.h"
#include "lang/literal.h"
#include "lang/query_result.h"
#include "lang/sql/sql_statement.h"
#include "relational/query_types.h"
#include "value/core_error.h"

namespace vekdb::lang::sql {

value::Result<QueryResult> execute_sql_select(const kv::KvRead& view,
                                              const SqlStatement::Select& select,
                                              const QueryParams& params);

// None for an absent literal; the count for an Int of 0 or more; otherwise InvalidQuery "{} must
// be a non-negative integer, got {}" with `clause` (LIMIT or OFFSET) and the value's debug text.
value::Result<std::optional<std::uint64_t>> resolve_limit_or_offset(
    const std::optional<Literal>& literal, const QueryParams& params, std::string_view clause);

// COUNT(*) is Count, COUNT(column) CountColumn; the others take their column.
relational::Agg sql_aggregate_spec(SqlAggregateFunc func,
                                   const std::optional<std::string>& argument);
// The function in lower case with its argument, "*" when there is none: count(*), sum(price).
std::string sql_aggregate_output_name(SqlAggregateFunc func,
                                      const std::optional<std::string>& argument);

}  // namespace vekdb::lang::sql
