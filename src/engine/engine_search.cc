// VekDbEngine: full-text and vector indexes and searches.
//
// The four index writes run their service in one write transaction; the listings and the searches
// read one snapshot and never look at transaction_open, so they answer beside an open explicit
// transaction, from the last committed state. A search converts its filter before every check
// but the process one (a malformed filter is InvalidArgument even on a closed engine), and its
// hits are converted after the engine lock is released.
#include <span>
#include <utility>

#include "engine/conversions.h"
#include "engine/engine.h"
#include "engine/search_ops.h"
#include "relational/search/fulltext_layout.h"
#include "relational/search/fulltext_lifecycle.h"
#include "relational/search/vector_lifecycle.h"

namespace vekdb::engine {

FfiResult<bool> VekDbEngine::create_fulltext_index(std::string table, std::string column) {
  return write(
      [&](kv::KvWrite& txn) { return relational::create_fulltext_index(txn, table, column); });
}

FfiResult<bool> VekDbEngine::create_vector_index(std::string table, std::string column,
                                                 FfiVectorMetric metric, std::uint32_t m,
                                                 std::uint32_t ef_construction) {
  // m and ef_construction are the service's to check.
  const relational::VectorIndexParams params{
      .m = m, .ef_construction = ef_construction, .metric = vector_metric_from_ffi(metric)};
  return write([&](kv::KvWrite& txn) {
    return relational::create_vector_index(txn, table, column, params);
  });
}

FfiResult<bool> VekDbEngine::drop_fulltext_index(std::string table, std::string column) {
  return write(
      [&](kv::KvWrite& txn) { return relational::drop_fulltext_index(txn, table, column); });
}

FfiResult<bool> VekDbEngine::drop_vector_index(std::string table, std::string column) {
  return write([&](kv::KvWrite& txn) { return relational::drop_vector_index(txn, table, column); });
}

FfiResult<std::vector<std::string>> VekDbEngine::list_fulltext_indexes(std::string table) {
  // The table is not looked up: a missing or reserved one simply has no indexes.
  return read([&](const kv::KvRead& snapshot) {
    return relational::load_fulltext_index_list(snapshot, table);
  });
}

FfiResult<std::vector<FfiVectorIndexInfo>> VekDbEngine::list_vector_indexes(std::string table) {
  auto infos = read(
      [&](const kv::KvRead& snapshot) { return relational::list_vector_indexes(snapshot, table); });
  if (!infos) return ffi_fail(std::move(infos.error()));
  return vector_index_infos_to_ffi(std::move(*infos));
}

FfiResult<void> VekDbEngine::search_text(std::string table, std::string column, std::string query,
                                         std::uint32_t limit, bool match_all,
                                         std::vector<FfiExprNode> filter,
                                         ResultSink<std::vector<FfiScoredRow>>& out) {
  if (in_forked_child()) return ffi_fail(opened_by_another_process());
  auto converted = filter_from_ffi(std::move(filter));
  if (!converted) return ffi_fail(std::move(converted.error()));
  const relational::Filter* f = *converted ? &**converted : nullptr;
  auto hits = read([&](const kv::KvRead& snapshot) {
    return search_text_in_view(snapshot, table, column, query, limit, match_all, f);
  });
  if (!hits) return ffi_fail(std::move(hits.error()));
  out.rows(*hits);
  return {};
}

FfiResult<void> VekDbEngine::search_vector(std::string table, std::string column,
                                           std::vector<float> vector, std::uint32_t limit,
                                           FfiVectorMetric metric, std::vector<FfiExprNode> filter,
                                           bool exact, std::optional<std::uint32_t> ef_search,
                                           ResultSink<std::vector<FfiScoredRow>>& out) {
  if (in_forked_child()) return ffi_fail(opened_by_another_process());
  auto converted = filter_from_ffi(std::move(filter));
  if (!converted) return ffi_fail(std::move(converted.error()));
  const relational::Filter* f = *converted ? &**converted : nullptr;
  // By name: the interface gives exact before ef_search, the options hold them the other way.
  relational::VectorSearchOptions options;
  options.exact = exact;
  if (ef_search) options.ef_search = *ef_search;
  options.stored_rows = true;  // the sink writes a stored row out as it would the decoded one
  const relational::VectorMetric core_metric = vector_metric_from_ffi(metric);
  auto hits = read([&](const kv::KvRead& snapshot) {
    return search_vector_in_view(snapshot, table, column, std::span<const float>(vector), limit,
                                 core_metric, f, options);
  });
  if (!hits) return ffi_fail(std::move(hits.error()));
  out.rows(*hits);
  return {};
}

}  // namespace vekdb::engine
