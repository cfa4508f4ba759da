// The vector half of the row hook (declared in search_upkeep.h): each vector index of the table
// follows a row write whose value in the indexed column changed, appeared or vanished.
#include <utility>

#include "relational/search/ann_index.h"
#include "relational/search/hnsw_insert.h"
#include "relational/search/hnsw_remove.h"
#include "relational/search/vector_value.h"
#include "relational/search_upkeep.h"
#include "value/text_format.h"
#include "value/value_compare.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;

namespace {

const PropValue* column_entry(const PropMap* values, std::string_view column) {
  return values == nullptr ? nullptr : values->find(column);
}

}  // namespace

Result<void> sync_vector_indexes_on_row_write(kv::KvWrite& view, const TableHandle& table,
                                              std::string_view doc_key, const PropMap* old_values,
                                              const PropMap* new_values) {
  const std::string& name = table.def->name;
  auto columns = load_vector_index_list(view, name);
  if (!columns) return fail(std::move(columns.error()));
  for (const std::string& column : *columns) {
    const PropValue* old_value = column_entry(old_values, column);
    const PropValue* new_value = column_entry(new_values, column);
    if (old_value == nullptr && new_value == nullptr) continue;
    // Values of different kinds are never equal, and NaN never equals itself, so an Int list
    // rewritten as Floats, or a vector holding NaN, moves on every write.
    if (old_value != nullptr && new_value != nullptr &&
        value::prop_value_eq(*old_value, *new_value)) {
      continue;
    }
    auto index = load_ann_meta(view, name, column);
    if (!index) return fail(std::move(index.error()));
    if (!*index) {
      return fail(
          CoreError::corruption(value::fmt("vector index '{}.{}' has no metadata", name, column)));
    }
    AnnIndex& ann = **index;
    if (old_value != nullptr) {
      if (auto r = hnsw_remove_vector(ann, view, doc_key); !r) return r;
    }
    if (new_value != nullptr) {
      if (auto vector = vector_from_value(*new_value)) {
        if (auto r = hnsw_insert_vector(ann, view, doc_key, std::move(*vector)); !r) return r;
      }
    }
    if (auto r = store_ann_meta(ann, view); !r) return r;
  }
  return {};
}

}  // namespace vekdb::relational
