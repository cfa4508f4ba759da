// The translation of a parsed WHERE condition into the filter tree that the relational layer
// evaluates: every literal is resolved against the statement's parameters, in reading order (left
// to right, BETWEEN's low bound before its high one), so the first unbound parameter of the text
// is the one reported.
//
// Shapes a caller may rely on: BETWEEN becomes And(Ge low, Le high), both bounds inclusive; IS NOT
// NULL becomes IsNotNull, never Not(IsNull); the negated forms of IN, BETWEEN and LIKE become Not
// of the plain form; a case-sensitive LIKE whose only wildcard is one final '%' becomes a
// StartsWith (which an index on the column can answer by a prefix scan), every other pattern a
// Like with its text unchanged. Column paths are copied as written; whether they name a column is
// the relational layer's check, not this one's.
//
// The walk keeps its open nodes on a heap stack, so it costs no call stack per nesting level.
#pragma once

#include <optional>

#include "lang/query_result.h"
#include "lang/sql/sql_condition.h"
#include "relational/query_types.h"
#include "value/core_error.h"

namespace vekdb::lang::sql {

// Fails with resolve_literal's unbound-parameter errors, or with InvalidQuery "the LIKE pattern
// for '{}' must be a string" when a LIKE or ILIKE pattern resolves to anything but a Str.
value::Result<relational::Filter> sql_condition_to_filter(const SqlCondition& condition,
                                                          const QueryParams& params);

// The empty query (every row), with the translated condition as its one filter when there is one.
value::Result<relational::Query> sql_where_query(const std::optional<SqlCondition>& where,
                                                 const QueryParams& params);

}  // namespace vekdb::lang::sql
