// The schema hook of the search indexes (declared with the row hook in search_upkeep.h).
#include <utility>

#include "relational/search/fulltext_layout.h"
#include "relational/search/fulltext_lifecycle.h"
#include "relational/search_upkeep.h"

namespace vekdb::relational {

using value::fail;

Result<void> prune_search_indexes(kv::KvWrite& view, std::string_view table,
                                  const TableHandle* new_def) {
  // Vector indexes go first; a failure there returns before the full-text list is read.
  if (auto r = drop_vector_indexes_on_schema_change(view, table, new_def); !r) return r;
  auto columns = load_fulltext_index_list(view, table);
  if (!columns) return fail(std::move(columns.error()));
  auto parts =
      partition_fulltext_columns(*columns, new_def != nullptr ? new_def->def.get() : nullptr);
  // With no column dropped the stored list is not rewritten.
  if (parts.dropped.empty()) return {};
  for (const std::string& column : parts.dropped) {
    if (auto r = delete_fulltext_index_data(view, table, column); !r) return r;
  }
  // The kept list is stored only after every dropped column's data is deleted; a failed deletion
  // returns early and leaves the list unwritten.
  return store_fulltext_index_list(view, table, parts.kept);
}

}  // namespace vekdb::relational
