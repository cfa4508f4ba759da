// The seam between row writes and the table's search indexes (full-text and vector).
//
// Row writes, ensure_table and drop_table call the functions below inside their own write
// transaction, at fixed points. A table's search indexes are listed in "meta" under "relfts:{}"
// and "relann:{}" (a stored list of column names, in creation order; an absent key is the empty
// list, and an empty list is never stored); while both lists are empty the upkeep reads them and
// does nothing else. The index work proper (sync_vector_indexes_on_row_write,
// drop_vector_indexes_on_schema_change, fulltext_index_document) belongs to the search indexes
// (relational/search/).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "relational/table_handle.h"

namespace vekdb::relational {

// The "meta" keys of a table's two lists are these prefixes followed by the table's name.
inline constexpr std::string_view kFulltextListPrefix = "relfts:";
inline constexpr std::string_view kVectorListPrefix = "relann:";

// A stored list of indexed column names at `key` in "meta"; an absent key gives the empty list.
// An undecodable list fails with Encoding and the decoder's text.
Result<std::vector<std::string>> load_search_index_list(const kv::KvRead& view,
                                                        std::string_view key);
// Puts the list at `key` in "meta"; an empty list deletes the key instead.
Result<void> store_search_index_list(kv::KvWrite& view, std::string_view key,
                                     const std::vector<std::string>& columns);

std::string vector_list_key(std::string_view table);
Result<std::vector<std::string>> load_vector_index_list(const kv::KvRead& view,
                                                        std::string_view table);
// Puts the list under "relann:{}", or deletes that key when the list is empty, so that the key
// exists exactly while the table has a vector index.
Result<void> store_vector_index_list(kv::KvWrite& view, std::string_view table,
                                     const std::vector<std::string>& columns);

// An index list split for a schema change: the columns whose index stays and those whose index
// goes, each in list order.
struct IndexColumnPartition {
  std::vector<std::string> kept;
  std::vector<std::string> dropped;
};

// Splits `columns` by `qualifies(def, column)` under `new_def`; without a definition (the table
// is being dropped) every column goes.
template <class Qualifies>
IndexColumnPartition partition_index_columns(const std::vector<std::string>& columns,
                                             const TableDef* new_def, Qualifies qualifies) {
  IndexColumnPartition out;
  for (const std::string& name : columns) {
    const bool keep = new_def != nullptr && qualifies(*new_def, name);
    (keep ? out.kept : out.dropped).push_back(name);
  }
  return out;
}

// The column's text when `values` is given and holds a Str there; none otherwise.
std::optional<std::string_view> text_column_value(const PropMap* values, std::string_view column);

class FulltextWriteBatch;

// A table's two search index lists, read at most once for a batch of row writes: row writes never
// change them, so each row of a batch would read the same lists again. Between batches they are
// kept in the memo of the store's committed state (kv/state_memo.h).
//
// `held_fulltext`: where the batch holds back its full-text document changes
// (fulltext_write_batch.h), if anywhere; the batch applies them once its rows are written.
struct SearchIndexLists {
  std::optional<std::vector<std::string>> fulltext;
  std::optional<std::vector<std::string>> vector;
  FulltextWriteBatch* held_fulltext = nullptr;
};

// Called after every row change with the old values (none for a fresh row) and the new values
// (none for a delete). Vector indexes first, then each full-text column whose text changed. With
// `lists`, the lists are read into it on first use and taken from it afterwards.
Result<void> update_search_indexes_for_row(kv::KvWrite& view, const TableHandle& table,
                                           const PropValue& pk, const PropMap* old_values,
                                           const PropMap* new_values,
                                           SearchIndexLists* lists = nullptr);

// The schema hook, run by drop_table (after the table's rows and catalog entry are gone) with no
// definition, and by ensure_table (after the new definition is stored) with it. With no
// definition every search index of the table goes; with one, those whose column no longer
// qualifies. The vector indexes are pruned first (drop_vector_indexes_on_schema_change), then the
// full-text ones; nothing is written when every indexed column still qualifies.
Result<void> prune_search_indexes(kv::KvWrite& view, std::string_view table,
                                  const TableHandle* new_def);

// --- Provided by the vector indexes (relational/search/vector_upkeep.cc, vector_lifecycle.cc). ---

// Reloads the vector list itself. For each listed column whose value differs between the old and
// the new values (absent and present differ; present values compare with prop_value_eq) the row's
// node is removed and, when the new value is a vector, inserted again under a new id; the index's
// AnnMeta is then stored. A listed column without AnnMeta fails with Corruption
// "vector index '{}.{}' has no metadata". `doc_key` is the row's sortable primary-key bytes.
Result<void> sync_vector_indexes_on_row_write(kv::KvWrite& view, const TableHandle& table,
                                              std::string_view doc_key, const PropMap* old_values,
                                              const PropMap* new_values);
// The vector half of prune_search_indexes, with the same arguments.
Result<void> drop_vector_indexes_on_schema_change(kv::KvWrite& view, std::string_view table,
                                                  const TableHandle* new_def);

}  // namespace vekdb::relational
