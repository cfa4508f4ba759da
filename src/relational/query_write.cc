#include "relational/query_write.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "relational/catalog.h"
#include "relational/search_upkeep.h"
#include "relational/select.h"
#include "value/prop_codec.h"
#include "value/text_format.h"

namespace vekdb::relational {

using value::fail;

namespace {

Query without_projection(const Query& query) {
  Query copy = query;
  copy.columns.reset();
  return copy;
}

// Whether the lists say the table has no full-text or vector index (false until they are read).
bool lists_no_search_index(const SearchIndexLists& lists) {
  return lists.fulltext && lists.vector && lists.fulltext->empty() && lists.vector->empty();
}

// The row of a stored item with the values of the indexed columns only: all a delete looks at
// when no search index needs the rest, read without decoding the others.
Row row_for_index_upkeep(const TableDef& def, StoredRows& rows, StoredRows::Item& item) {
  Row row{std::move(item.row.pk), {}};
  value::FlatPropMapReader reader(rows.values_of(item));
  for (std::size_t i = 0; i < reader.size(); ++i) {
    const value::FlatPropMapReader::Entry entry = reader.next();
    if (std::ranges::find(def.indexed_columns, entry.key) != def.indexed_columns.end()) {
      row.values.insert(std::string(entry.key), value::FlatPropMapReader::value_of(entry));
    }
  }
  return row;
}

}  // namespace

Result<std::uint64_t> delete_rows(kv::KvWrite& view, const TableHandle& table, const Query& query) {
  // Each batch of rows the select hands over is deleted before the next is read, each row decoded
  // on its turn, so that a large delete holds a few dozen rows at a time. Deleting a row changes
  // no other row, so every row read is still there as read when its turn comes.
  //
  // The failure is the one of gathering every row first and then deleting them: a read that fails
  // wins over a delete that failed before it. After a failed delete nothing more is deleted, but
  // the rows are read on to the end of the window.
  std::uint64_t selected = 0;
  std::optional<value::CoreError> delete_failed;
  SearchIndexLists lists;
  auto read = select_stored_batches(view, table, without_projection(query), [&](StoredRows& rows) {
    selected += rows.items.size();
    for (StoredRows::Item& item : rows.items) {
      if (delete_failed) return;
      // The lists are read by the first row's delete, the same for every row after it.
      const Row row = item.stored && lists_no_search_index(lists)
                          ? row_for_index_upkeep(*table.def, rows, item)
                          : rows.take_row(item);
      if (auto r = delete_read_row(view, table, row, &lists); !r) {
        delete_failed = std::move(r.error());
      }
    }
  });
  if (!read) return fail(std::move(read.error()));
  if (delete_failed) return fail(std::move(*delete_failed));
  return selected;
}

Result<std::uint64_t> update_rows(kv::KvWrite& view, const TableHandle& table, const Query& query,
                                  std::span<const UpdatePair> pairs) {
  const TableDef& def = *table.def;
  for (const auto& [column, v] : pairs) {
    if (column == def.primary_key) {
      return fail(schema_mismatch_error(
          table, value::fmt("cannot set primary key column '{}' via update", column)));
    }
  }
  auto rows = select_rows(view, table, without_projection(query));
  if (!rows) return fail(std::move(rows.error()));
  std::uint64_t updated = 0;
  for (const Row& row : *rows) {
    auto r = update_row(view, table, row.pk, pairs);
    if (!r) return fail(std::move(r.error()));
    if (*r) ++updated;
  }
  return updated;
}

Result<std::uint64_t> table_update_rows(const TableWriteView& tv, const Query& query,
                                        std::span<const UpdatePair> pairs) {
  auto table = resolve_table_def(*tv.view, tv.table);
  if (!table) return fail(std::move(table.error()));
  return update_rows(*tv.view, *table, query, pairs);
}

}  // namespace vekdb::relational
