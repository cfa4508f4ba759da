#include "relational/search_upkeep.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kv/state_memo.h"
#include "relational/catalog.h"
#include "relational/joined_key.h"
#include "relational/search/fulltext_document.h"
#include "relational/search/fulltext_layout.h"
#include "relational/search/fulltext_write_batch.h"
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

// The list of `table` stored under `prefix`: from the memo of the view's committed state when it
// holds it and the view has no pending write of it, else read from the view (and offered to the
// memo when the view may fill it). Out of line: a row write finds both lists kept first, and this
// code would otherwise sit among the lines every write runs.
[[gnu::noinline]] Result<std::vector<std::string>> load_list(const kv::KvRead& view,
                                                             const kv::KvRead::StateMemoRef& memo,
                                                             std::string_view prefix,
                                                             std::string_view table) {
  const JoinedKey key(prefix, table);
  kv::StateMemo* kept = memo.memo;
  if (kept != nullptr && memo.pending_writes &&
      view.kv_has_pending_write(kMetaKeyspace, key.view()))
    kept = nullptr;
  if (kept != nullptr) {
    if (const void* found = kept->find(kMetaKeyspace, prefix, table, memo.commit_number)) {
      return *static_cast<const std::vector<std::string>*>(found);
    }
  }
  auto loaded = load_search_index_list(view, key.view());
  if (loaded && kept != nullptr) {
    kept->offer(kMetaKeyspace, prefix, table, memo.commit_number,
                std::make_shared<const std::vector<std::string>>(*loaded));
  }
  return loaded;
}

// The list of `table` stored under `prefix` as the memo keeps it for the view, or null.
const std::vector<std::string>* kept_list(const kv::KvRead& view,
                                          const kv::KvRead::StateMemoRef& memo,
                                          std::string_view prefix, std::string_view table) {
  if (memo.memo == nullptr) return nullptr;
  const void* found = memo.memo->find(kMetaKeyspace, prefix, table, memo.commit_number);
  if (found == nullptr) return nullptr;
  if (memo.pending_writes &&
      view.kv_has_pending_write(kMetaKeyspace, JoinedKey(prefix, table).view())) {
    return nullptr;
  }
  return static_cast<const std::vector<std::string>*>(found);
}

// Both lists of `table` into `lists`, the full-text one read first; neither when one fails.
Result<void> load_both_lists(const kv::KvRead& view, std::string_view table,
                             SearchIndexLists& lists) {
  const kv::KvRead::StateMemoRef memo = view.kv_state_memo();
  // Nearly every row write finds both kept.
  if (const auto* kept_fulltext = kept_list(view, memo, kFulltextListPrefix, table)) {
    if (const auto* kept_vector = kept_list(view, memo, kVectorListPrefix, table)) {
      lists.fulltext = *kept_fulltext;
      lists.vector = *kept_vector;
      return {};
    }
  }
  auto fulltext = load_list(view, memo, kFulltextListPrefix, table);
  if (!fulltext) return fail(std::move(fulltext.error()));
  auto vector = load_list(view, memo, kVectorListPrefix, table);
  if (!vector) return fail(std::move(vector.error()));
  lists.fulltext = std::move(*fulltext);
  lists.vector = std::move(*vector);
  return {};
}

// The upkeep of a table that has search indexes. Out of line: most tables have none, and the
// write of their rows then runs only the few lines that find both lists empty.
[[gnu::noinline]] Result<void> update_listed_indexes(kv::KvWrite& view, const TableHandle& table,
                                                     const PropValue& pk, const PropMap* old_values,
                                                     const PropMap* new_values,
                                                     const SearchIndexLists& lists) {
  const std::string& name = table.def->name;
  const std::vector<std::string>* fulltext = &*lists.fulltext;
  const std::vector<std::string>* vector = &*lists.vector;
  auto doc_key = value::encode_sortable_value(pk);
  if (!doc_key) return fail(std::move(doc_key.error()));
  if (!vector->empty()) {
    auto r = sync_vector_indexes_on_row_write(view, table, *doc_key, old_values, new_values);
    if (!r) return r;
  }
  auto index_document = [&](std::string_view column, std::string_view text, int delta) {
    if (lists.held_fulltext != nullptr) {
      return lists.held_fulltext->record(view, name, column, *doc_key, text, delta);
    }
    return fulltext_index_document(view, name, column, *doc_key, text, delta);
  };
  for (const std::string& column : *fulltext) {
    auto old_text = text_column_value(old_values, column);
    auto new_text = text_column_value(new_values, column);
    if (old_text) {
      if (new_text && *new_text == *old_text) continue;
      if (auto r = index_document(column, *old_text, -1); !r) return r;
    }
    if (new_text) {
      if (auto r = index_document(column, *new_text, +1); !r) return r;
    }
  }
  return {};
}

}  // namespace

Result<void> update_search_indexes_for_row(kv::KvWrite& view, const TableHandle& table,
                                           const PropValue& pk, const PropMap* old_values,
                                           const PropMap* new_values, SearchIndexLists* lists) {
  SearchIndexLists own;
  if (lists == nullptr) lists = &own;
  if (!lists->fulltext || !lists->vector) {
    if (auto loaded = load_both_lists(view, table.def->name, *lists); !loaded) return loaded;
  }
  if (lists->fulltext->empty() && lists->vector->empty()) return {};
  return update_listed_indexes(view, table, pk, old_values, new_values, *lists);
}

}  // namespace vekdb::relational
