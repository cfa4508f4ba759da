// Placeholder definitions of the vector-index work that row writes and table migrations call. The
// vector indexes replace this file with the real upkeep. Until then no vector index can be
// created, so the list these functions would act on is always empty: the row hook never reaches
// the failure below on data this system wrote, and pruning has nothing to drop.
#include "relational/search_upkeep.h"
#include "value/core_error.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;

Result<void> sync_vector_indexes_on_row_write(kv::KvWrite&, const TableHandle&, std::string_view,
                                              const PropMap*, const PropMap*) {
  return fail(CoreError::backend("search indexes are not available in this build"));
}

Result<void> drop_vector_indexes_on_schema_change(kv::KvWrite&, std::string_view,
                                                  const TableHandle*) {
  return {};
}

}  // namespace vekdb::relational
