// The search operations behind the engine's text and vector search methods, written once against
// the store views like relational_ops.h, with the conversions between the search layer's types and
// the interface records.
//
// A search resolves its table by name in the view it is given (get_table_def: a reserved name
// fails with ReservedTableName, an unregistered one with TableNotFound) and hands the definition to
// the search layer, which runs every check of its own (columns, query, filter columns) and ranks.
// Nothing is kept between calls. The hits come back in core form, so that a caller holding a lock
// can convert them after letting go of it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/records.h"
#include "kv/kv_store.h"
#include "relational/query_types.h"
#include "relational/search/scored_row.h"
#include "relational/search/vector_lifecycle.h"
#include "relational/search/vector_metric.h"
#include "relational/search/vector_search.h"

namespace vekdb::engine {

// Cosine, Dot and Euclidean on both sides, in the same order.
relational::VectorMetric vector_metric_from_ffi(FfiVectorMetric metric);
FfiVectorMetric vector_metric_to_ffi(relational::VectorMetric metric);

// Field by field, in the order given.
std::vector<FfiVectorIndexInfo> vector_index_infos_to_ffi(
    std::vector<relational::VectorIndexInfo> infos);

// The text search of `column` for `query` on the table named `table`; no filter when `filter` is
// null.
value::Result<std::vector<relational::ScoredRow>> search_text_in_view(
    const kv::KvRead& view, std::string_view table, std::string_view column, std::string_view query,
    std::uint32_t limit, bool match_all, const relational::Filter* filter);

// The vector search of `column` for `vector` on the table named `table`; no filter when `filter`
// is null.
value::Result<std::vector<relational::ScoredRow>> search_vector_in_view(
    const kv::KvRead& view, std::string_view table, std::string_view column,
    std::span<const float> vector, std::uint64_t limit, relational::VectorMetric metric,
    const relational::Filter* filter, const relational::VectorSearchOptions& options);

}  // namespace vekdb::engine
