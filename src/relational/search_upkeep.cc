#include "relational/search_upkeep.h"

#include <utility>

#include "relational/catalog.h"
#include "relational/search/fulltext_document.h"
#include "relational/search/fulltext_layout.h"
#include "relational/table_def_codec.h"
#include "value/sortable_key.h"

namespace vekdb::relational {

using value::fail;

Result<std::vector<std::string>> load_search_index_list(const kv::KvRead& view,
                                                        std::string_view key) {
  auto stored = view.kv_get(kMetaKeyspace, key);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return std::vector<std::string>{};
  return decode_text_list(**stored);
}

Result<void> store_search_index_list(kv::KvWrite& view, std::string_view key,
                                     const std::vector<std::string>& columns) {
  if (columns.empty()) return view.kv_delete(kMetaKeyspace, key);
  return view.kv_put(kMetaKeyspace, key, encode_text_list(columns));
}

std::string vector_list_key(std::string_view table) {
  std::string key = "relann:";
  key.append(table);
  return key;
}

Result<std::vector<std::string>> load_vector_index_list(const kv::KvRead& view,
                                                        std::string_view table) {
  return load_search_index_list(view, vector_list_key(table));
}

Result<void> store_vector_index_list(kv::KvWrite& view, std::string_view table,
                                     const std::vector<std::string>& columns) {
  return store_search_index_list(view, vector_list_key(table), columns);
}

std::optional<std::string_view> text_column_value(const PropMap* values, std::string_view column) {
  if (values == nullptr) return std::nullopt;
  const PropValue* v = values->find(column);
  if (v == nullptr || v->kind() != ValueKind::Str) return std::nullopt;
  return std::string_view(v->as_str());
}

Result<void> update_search_indexes_for_row(kv::KvWrite& view, const TableHandle& table,
                                           const PropValue& pk, const PropMap* old_values,
                                           const PropMap* new_values, SearchIndexLists* lists) {
  const std::string& name = table.def->name;
  SearchIndexLists own;
  if (lists == nullptr) lists = &own;
  if (!lists->fulltext) {
    auto loaded = load_fulltext_index_list(view, name);
    if (!loaded) return fail(std::move(loaded.error()));
    lists->fulltext = std::move(*loaded);
  }
  if (!lists->vector) {
    auto loaded = load_vector_index_list(view, name);
    if (!loaded) return fail(std::move(loaded.error()));
    lists->vector = std::move(*loaded);
  }
  const std::vector<std::string>* fulltext = &*lists->fulltext;
  const std::vector<std::string>* vector = &*lists->vector;
  if (fulltext->empty() && vector->empty()) return {};

  auto doc_key = value::encode_sortable_value(pk);
  if (!doc_key) return fail(std::move(doc_key.error()));
  if (!vector->empty()) {
    auto r = sync_vector_indexes_on_row_write(view, table, *doc_key, old_values, new_values);
    if (!r) return r;
  }
  for (const std::string& column : *fulltext) {
    auto old_text = text_column_value(old_values, column);
    auto new_text = text_column_value(new_values, column);
    if (old_text) {
      if (new_text && *new_text == *old_text) continue;
      auto r = fulltext_index_document(view, name, column, *doc_key, *old_text, -1);
      if (!r) return r;
    }
    if (new_text) {
      auto r = fulltext_index_document(view, name, column, *doc_key, *new_text, +1);
      if (!r) return r;
    }
  }
  return {};
}

}  // namespace vekdb::relational
