/*
 * Converts vector metrics and vector-index descriptions between the interface records and the
 * search layer's types, and runs text and vector searches against a store view. Each search
 * resolves the table definition by name with get_table_def in the given view and passes it, with
 * the caller's column, query, limit and optional filter, to the search layer. Nothing is stored
 * between calls.
 */
#include "engine/search_ops.h"

#include <stdexcept>
#include <utility>

#include "engine/conversions.h"
#include "relational/catalog.h"
#include "relational/search/fulltext_search.h"

namespace vekdb::engine {

using value::fail;
using value::Result;

// Maps each interface metric to the core metric of the same name; the throw after the switch is
// reached only by a value outside the three enumerators.
relational::VectorMetric vector_metric_from_ffi(FfiVectorMetric metric) {
  switch (metric) {
    case FfiVectorMetric::Cosine:
      return relational::VectorMetric::Cosine;
    case FfiVectorMetric::Dot:
      return relational::VectorMetric::Dot;
    case FfiVectorMetric::Euclidean:
      return relational::VectorMetric::Euclidean;
  }
  // The byte reader admits only the three variants.
  throw std::logic_error("FfiVectorMetric out of range");
}

// The reverse mapping; a core metric outside the three cases ends in logic_error rather than a
// default.
FfiVectorMetric vector_metric_to_ffi(relational::VectorMetric metric) {
  switch (metric) {
    case relational::VectorMetric::Cosine:
      return FfiVectorMetric::Cosine;
    case relational::VectorMetric::Dot:
      return FfiVectorMetric::Dot;
    case relational::VectorMetric::Euclidean:
      return FfiVectorMetric::Euclidean;
  }
  // Stored metric bytes are checked when an index is opened.
  throw std::logic_error("VectorMetric out of range");
}

// Takes the infos by value so each column name can be moved into its record instead of copied.
std::vector<FfiVectorIndexInfo> vector_index_infos_to_ffi(
    std::vector<relational::VectorIndexInfo> infos) {
  std::vector<FfiVectorIndexInfo> out;
  out.reserve(infos.size());
  for (relational::VectorIndexInfo& info : infos) {
    out.push_back(FfiVectorIndexInfo{.column = std::move(info.column),
                                     .metric = vector_metric_to_ffi(info.metric),
                                     .m = info.m,
                                     .ef_construction = info.ef_construction,
                                     .dimensions = info.dimensions,
                                     .vectors = info.vectors});
  }
  return out;
}

Result<std::vector<relational::ScoredRow>> search_text_in_view(
    const kv::KvRead& view, std::string_view table, std::string_view column, std::string_view query,
    std::uint32_t limit, bool match_all, const relational::Filter* filter) {
  // get_table_def yields the definition itself rather than a table handle, and the search layer
  // takes that definition.
  auto def = relational::get_table_def(view, table);
  if (!def) return fail(std::move(def.error()));
  return relational::fulltext_search(view, *def, column, query, limit, match_all, filter);
}

Result<std::vector<relational::ScoredRow>> search_vector_in_view(
    const kv::KvRead& view, std::string_view table, std::string_view column,
    std::span<const float> vector, std::uint64_t limit, relational::VectorMetric metric,
    const relational::Filter* filter, const relational::VectorSearchOptions& options) {
  auto def = relational::get_table_def(view, table);
  if (!def) return fail(std::move(def.error()));
  return relational::vector_search(view, *def, column, vector, limit, metric, filter, options);
}

}  // namespace vekdb::engine
