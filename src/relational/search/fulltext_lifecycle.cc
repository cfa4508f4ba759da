/*
 * Creates, drops and clears full-text indexes on one Str column of a table, writing only through
 * the caller's KvWrite view. Creation checks the column, clears any data left under that table and
 * column, adds the column to the stored index list and then backfills the index. The backfill
 * tokenizes each row's text into one FulltextWriteBatch, which is applied once after every row is
 * recorded. Dropping takes the column out of the list and deletes its postings, document lengths
 * and statistics record. partition_fulltext_columns decides which listed columns keep their index
 * across a schema change.
 */
#include "relational/search/fulltext_lifecycle.h"

#include <algorithm>
#include <utility>

#include "relational/catalog.h"
#include "relational/query.h"
#include "relational/row_read.h"
#include "relational/schema.h"
#include "relational/search/fulltext_layout.h"
#include "relational/search/fulltext_write_batch.h"
#include "relational/search_upkeep.h"
#include "value/sortable_key.h"
#include "value/text_format.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;

Result<bool> create_fulltext_index(kv::KvWrite& view, std::string_view table,
                                   std::string_view column) {
  auto handle = get_table_def(view, table);
  if (!handle) return fail(std::move(handle.error()));
  const TableDef& def = *handle->def;
  const ColumnSchema* col = find_column(def, column);
  if (col == nullptr) return fail(unknown_column_error(def, column));
  // The primary key cannot be indexed because its encoded value is each posting's document key
  // (see the backfill below).
  if (col->kind != ValueKind::Str || col->name == def.primary_key) {
    return fail(CoreError::schema_mismatch(
        def.name,
        value::fmt("full-text indexes need a non-key Str column; '{}' isn't one", column)));
  }

  auto columns = load_fulltext_index_list(view, def.name);
  if (!columns) return fail(std::move(columns.error()));
  // A column that is already listed means the index exists, so a repeated create returns false
  // before writing anything.
  if (std::ranges::find(*columns, column) != columns->end()) return false;
  // Data left behind by an earlier index of the same pair would count twice.
  if (auto r = delete_fulltext_index_data(view, def.name, column); !r) {
    return fail(std::move(r.error()));
  }
  // The column is listed before the backfill runs, so the list already names the index while its
  // data is being written.
  columns->emplace_back(column);
  if (auto r = store_fulltext_index_list(view, def.name, *columns); !r) {
    return fail(std::move(r.error()));
  }

  auto rows = read_all_rows(view, *handle);
  if (!rows) return fail(std::move(rows.error()));
  // Nothing reads the new index before the backfill ends, so its writes are held back and made
  // in key order.
  FulltextWriteBatch batch;
  for (const Row& row : *rows) {
    const auto text = text_column_value(&row.values, column);
    // A row whose column holds no text is skipped: it gets no posting and no length, and the batch
    // does not count it in the statistics.
    if (!text) continue;
    auto doc_key = value::encode_sortable_value(row.pk);
    if (!doc_key) return fail(std::move(doc_key.error()));
    // A delta of +1 records the row as an added document.
    if (auto r = batch.record(view, def.name, column, *doc_key, *text, +1); !r) {
      return fail(std::move(r.error()));
    }
  }
  // Nothing reaches the store until this call, which sorts the batch and writes postings, lengths
  // and statistics.
  if (auto r = batch.apply(view); !r) return fail(std::move(r.error()));
  return true;
}

Result<bool> drop_fulltext_index(kv::KvWrite& view, std::string_view table,
                                 std::string_view column) {
  auto columns = load_fulltext_index_list(view, table);
  if (!columns) return fail(std::move(columns.error()));
  const auto at = std::ranges::find(*columns, column);
  if (at == columns->end()) return false;
  columns->erase(at);
  // The data is deleted before the shortened list is stored.
  if (auto r = delete_fulltext_index_data(view, table, column); !r) {
    return fail(std::move(r.error()));
  }
  if (auto r = store_fulltext_index_list(view, table, *columns); !r) {
    return fail(std::move(r.error()));
  }
  return true;
}

Result<void> delete_fulltext_index_data(kv::KvWrite& view, std::string_view table,
                                        std::string_view column) {
  if (auto r = kv::delete_keyspace_entries(view, fts_postings_keyspace(table, column)); !r) {
    return r;
  }
  if (auto r = kv::delete_keyspace_entries(view, fts_doc_keyspace(table, column)); !r) return r;
  // The statistics record lives in the meta key space rather than in either of the index's own key
  // spaces, so it is deleted separately.
  return view.kv_delete(kMetaKeyspace, fts_stat_key(table, column));
}

IndexColumnPartition partition_fulltext_columns(const std::vector<std::string>& columns,
                                                const TableDef* new_def) {
  // A listed column keeps its index only while the new definition still has a Str column of that
  // name. For example, a column retyped to Int loses its index.
  return partition_index_columns(columns, new_def, [](const TableDef& def, std::string_view name) {
    const ColumnSchema* col = find_column(def, name);
    return col != nullptr && col->kind == ValueKind::Str;
  });
}

}  // namespace vekdb::relational
