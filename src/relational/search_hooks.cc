// Placeholder definitions of the search-index work that row writes and table migrations call.
// The search indexes replace this file with the real upkeep. Until then no search index can be
// created, so the lists these functions would act on are always empty and none of the failures
// below is reachable on data this system wrote.
#include <utility>

#include "relational/search_upkeep.h"
#include "value/core_error.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;

namespace {

constexpr const char* kUnavailable = "search indexes are not available in this build";

}  // namespace

Result<void> sync_vector_indexes_on_row_write(kv::KvWrite&, const TableHandle&, std::string_view,
                                              const PropMap*, const PropMap*) {
  return fail(CoreError::backend(kUnavailable));
}

Result<void> fulltext_index_document(kv::KvWrite&, std::string_view, std::string_view,
                                     std::string_view, std::string_view, int) {
  return fail(CoreError::backend(kUnavailable));
}

Result<void> prune_search_indexes(kv::KvWrite& view, std::string_view table, const TableHandle*) {
  auto fulltext = load_fulltext_index_list(view, table);
  if (!fulltext) return fail(std::move(fulltext.error()));
  auto vector = load_vector_index_list(view, table);
  if (!vector) return fail(std::move(vector.error()));
  if (fulltext->empty() && vector->empty()) return {};
  return fail(CoreError::backend(kUnavailable));
}

}  // namespace vekdb::relational
