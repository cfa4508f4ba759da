#include "relational/search_upkeep.h"

#include <utility>

#include "relational/catalog.h"
#include "relational/search/fulltext_document.h"
#include "relational/search/fulltext_layout.h"
#include "relational/search_list_cache.h"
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
  std::string key(kVectorListPrefix);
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

namespace {

// Both lists of `table` into `lists`, the full-text one read first: from the store's cache when it
// holds them for the view's committed state and the view has no pending write of either, else
// read from the view (and offered to the cache when the view may fill it).
Result<void> load_both_lists(const kv::KvRead& view, std::string_view table,
                             SearchIndexLists& lists) {
  std::string fulltext_key(kFulltextListPrefix);
  fulltext_key.append(table);
  std::string vector_key(kVectorListPrefix);
  vector_key.append(table);
  SearchListCache* cache = nullptr;
  if (kv::StoreCaches* caches = view.kv_store_caches();
      caches != nullptr && !view.kv_has_pending_write(kMetaKeyspace, fulltext_key) &&
      !view.kv_has_pending_write(kMetaKeyspace, vector_key)) {
    cache = &caches->get<SearchListCache>();
    SearchListCache::Lists kept;
    if (cache->find_into(table, view.kv_commit_number(), kept)) {
      lists.fulltext = std::move(kept.fulltext);
      lists.vector = std::move(kept.vector);
      return {};
    }
  }
  auto fulltext = load_search_index_list(view, fulltext_key);
  if (!fulltext) return fail(std::move(fulltext.error()));
  auto vector = load_search_index_list(view, vector_key);
  if (!vector) return fail(std::move(vector.error()));
  if (cache != nullptr) {
    cache->offer(table, view.kv_commit_number(), SearchListCache::Lists{*fulltext, *vector});
  }
  lists.fulltext = std::move(*fulltext);
  lists.vector = std::move(*vector);
  return {};
}

}  // namespace

Result<void> update_search_indexes_for_row(kv::KvWrite& view, const TableHandle& table,
                                           const PropValue& pk, const PropMap* old_values,
                                           const PropMap* new_values, SearchIndexLists* lists) {
  const std::string& name = table.def->name;
  SearchIndexLists own;
  if (lists == nullptr) lists = &own;
  if (!lists->fulltext || !lists->vector) {
    if (auto loaded = load_both_lists(view, name, *lists); !loaded) return loaded;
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
