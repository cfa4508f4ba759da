// VekDbEngine: full-text and vector indexes and searches.
#include "ffi/conversions.h"
#include "ffi/engine.h"

namespace vekdb::ffi {

// Creating and dropping full-text or vector indexes are writes; listing either kind is a read.
FfiResult<bool> VekDbEngine::create_fulltext_index(std::string /*table*/, std::string /*column*/) {
  return not_available_yet(MethodAccess::kWrite, "create_fulltext_index");
}

// The vector index, unlike the full-text one, also takes a metric, m and ef_construction.
FfiResult<bool> VekDbEngine::create_vector_index(std::string /*table*/, std::string /*column*/,
                                                 FfiVectorMetric /*metric*/, std::uint32_t /*m*/,
                                                 std::uint32_t /*ef_construction*/) {
  return not_available_yet(MethodAccess::kWrite, "create_vector_index");
}

FfiResult<bool> VekDbEngine::drop_fulltext_index(std::string /*table*/, std::string /*column*/) {
  return not_available_yet(MethodAccess::kWrite, "drop_fulltext_index");
}

FfiResult<bool> VekDbEngine::drop_vector_index(std::string /*table*/, std::string /*column*/) {
  return not_available_yet(MethodAccess::kWrite, "drop_vector_index");
}

FfiResult<std::vector<std::string>> VekDbEngine::list_fulltext_indexes(std::string /*table*/) {
  return not_available_yet(MethodAccess::kRead, "list_fulltext_indexes");
}

FfiResult<std::vector<FfiVectorIndexInfo>> VekDbEngine::list_vector_indexes(std::string /*table*/) {
  return not_available_yet(MethodAccess::kRead, "list_vector_indexes");
}

FfiResult<std::vector<FfiScoredRow>> VekDbEngine::search_text(
    std::string /*table*/, std::string /*column*/, std::string /*query*/, std::uint32_t /*limit*/,
    bool /*match_all*/, std::vector<FfiExprNode> filter) {
  // The filter expression nodes are converted first, so a malformed filter is reported as the
  // conversion's error before the read outcome.
  auto converted = filter_from_ffi(std::move(filter));
  if (!converted) return ffi_fail(std::move(converted.error()));
  return not_available_yet(MethodAccess::kRead, "search_text");
}

FfiResult<std::vector<FfiScoredRow>> VekDbEngine::search_vector(
    std::string /*table*/, std::string /*column*/, std::vector<float> /*vector*/,
    std::uint32_t /*limit*/, FfiVectorMetric /*metric*/, std::vector<FfiExprNode> filter,
    bool /*exact*/, std::optional<std::uint32_t> /*ef_search*/) {
  // Only the filter is converted here; the query vector, limit, metric, exact and ef_search go
  // through no check in this body.
  auto converted = filter_from_ffi(std::move(filter));
  if (!converted) return ffi_fail(std::move(converted.error()));
  return not_available_yet(MethodAccess::kRead, "search_vector");
}

}  // namespace vekdb::ffi
