#include "relational/query_write.h"

#include <utility>

#include "relational/catalog.h"
#include "relational/search_upkeep.h"
#include "relational/select.h"
#include "value/text_format.h"

namespace vekdb::relational {

using value::fail;

namespace {

Query without_projection(const Query& query) {
  Query copy = query;
  copy.columns.reset();
  return copy;
}

}  // namespace

Result<std::uint64_t> delete_rows(kv::KvWrite& view, const TableHandle& table, const Query& query) {
  // The rows wait in their stored bytes and each is decoded on its turn, so that a large delete
  // holds one decoded row at a time rather than all of them. A stream gives each row once, and
  // deleting one row changes no other, so every row read is still there as read when its turn
  // comes.
  auto rows = select_stored_rows(view, table, without_projection(query));
  if (!rows) return fail(std::move(rows.error()));
  SearchIndexLists lists;
  for (StoredRows::Item& item : rows->items) {
    const Row row = rows->take_row(item);
    if (auto r = delete_read_row(view, table, row, &lists); !r) return fail(std::move(r.error()));
  }
  return rows->items.size();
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
