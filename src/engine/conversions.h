// Conversions between the interface records and the core types. Every conversion consumes its
// input and touches no store. The conversions of queries, filters and aggregates are the only
// ones that can fail: with FfiVekError InvalidArgument and the texts below, before any engine state
// is looked at.
//
// Values convert by kind name (the two sides order the kinds differently); a Uuid's halves are its
// first and last 8 bytes read big-endian; an interface map becomes a PropMap in key order. The
// recursive value conversions rely on interface values nesting at most value::kMaxValueDepth deep,
// which the byte reader enforces.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/ffi_error.h"
#include "engine/records.h"
#include "graph/graph_types.h"
#include "lang/query_result.h"
#include "relational/query_types.h"
#include "relational/table_handle.h"
#include "value/prop_value.h"

namespace vekdb::engine {

value::PropValue prop_value_from_ffi(FfiPropValue v);
// A Uuid's bytes from its two halves, and back.
value::Uuid uuid_from_ffi(const FfiUuid& u);
FfiUuid uuid_to_ffi(const value::Uuid& bytes);
FfiPropValue prop_value_to_ffi(value::PropValue v);
// Sorted by key whatever order the entries arrived in.
value::PropMap props_from_ffi(FfiPropMap m);
FfiPropMap props_to_ffi(value::PropMap m);
std::vector<FfiPropValue> prop_values_to_ffi(std::vector<value::PropValue> values);

// A filter list in post-order (each node's children are indexes of earlier nodes, the last node is
// the root, every node used exactly once) to none (an empty list) or one filter tree. A tree
// deeper than value::kMaxValueDepth is refused, so no later walk over it can exhaust the stack.
FfiResult<std::optional<relational::Filter>> filter_from_ffi(std::vector<FfiExprNode> nodes);
FfiResult<relational::Query> query_from_ffi(FfiQuery query);
FfiResult<relational::Agg> agg_from_ffi(FfiAgg agg);

// The operator and function names as messages print them ("Eq", ..., "ILike"; "Count", ...).
std::string_view fmt_expr_op(FfiExprOp op);
std::string_view fmt_agg_func(FfiAggFunc func);

// A declared schema validated into a declared table handle. Every failure is the validation's own
// (SchemaMismatch or ReservedTableName), carried over by index; of two columns with one name the
// later wins, and a repeated index name counts once.
FfiResult<relational::TableHandle> table_schema_from_ffi(FfiTableSchema schema);
// A registered definition as the interface reports it; its indexed columns include every UNIQUE
// column. Fails only through column_to_ffi.
FfiResult<FfiTableSchema> table_schema_to_ffi(const relational::TableDef& def);
// InvalidArgument "a column cannot have kind Null", which only a damaged catalog entry can hold.
FfiResult<FfiColumn> column_to_ffi(const relational::ColumnSchema& column);

lang::QueryParams query_params_from_ffi(std::vector<FfiPropValue> positional,
                                        std::optional<FfiPropMap> named);
FfiQueryResult query_result_to_ffi(lang::QueryResult result);
// A path (start first) to its steps, every step's node id, and every present via-edge id.
FfiPathResult path_to_ffi(std::vector<graph::PathStep> path);

}  // namespace vekdb::engine
