#include "relational/row_write.h"

#include <array>
#include <utility>

#include "relational/index_write_batch.h"
#include "relational/joined_key.h"
#include "relational/row_read.h"
#include "relational/schema.h"
#include "relational/search_upkeep.h"
#include "value/prop_codec.h"
#include "value/sortable_key.h"
#include "value/text_format.h"
#include "value/value_compare.h"
#include "value/value_debug.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;
using value::fmt;
using value::fmt_value_kind;

namespace {

// Puts (or deletes) the row's entry in each of the table's indexes, or records it in `held` when
// that index's writes are held back. `pk_key` is the row key, the sortable form of row.pk: an
// entry's key is the column value's sortable form followed by it (composite_index_key).
Result<void> write_index_entries(kv::KvWrite& view, const TableDef& def, const Row& row,
                                 std::string_view pk_key, bool put, IndexWriteBatch* held) {
  for (const std::string& column : def.indexed_columns) {
    const PropValue* v = row_index_value(row, def, column);
    if (v == nullptr) continue;
    auto key = value::encode_sortable_value(*v);
    if (!key) return fail(std::move(key.error()));
    if (held != nullptr && held->holds(column)) {
      put ? held->put(column, *key, pk_key) : held->erase(column, *key, pk_key);
      continue;
    }
    // Spelled on the stack where it fits (an integer or a short text before an integer key does).
    const JoinedKey entry(*key, pk_key);
    const std::string_view keyspace = column_index_keyspace(def, column);
    const std::string_view spelled = entry.view();
    if (auto r = put ? view.kv_put(keyspace, spelled, "") : view.kv_delete(keyspace, spelled); !r) {
      return r;
    }
  }
  return {};
}

Result<void> put_row(kv::KvWrite& view, const TableHandle& table, std::string_view key,
                     const PropMap& values) {
  // A row of scalars of common size is encoded on the stack: the store copies the bytes anyway.
  std::array<char, 512> room;
  if (auto size = value::encode_flat_prop_map_into(values, room)) {
    return view.kv_put(table.keyspace, key, std::string_view(room.data(), *size));
  }
  auto bytes = value::encode_prop_map(values);
  if (!bytes) return fail(std::move(bytes.error()));
  return view.kv_put(table.keyspace, key, *bytes);
}

}  // namespace

CoreError schema_mismatch_error(const TableHandle& table, std::string message) {
  return CoreError::schema_mismatch(table.def->name, std::move(message));
}

Result<void> check_column_value(const TableDef& def, std::string_view column,
                                const PropValue& value) {
  const ColumnSchema* col = find_column(def, column);
  if (col == nullptr) {
    return fail(CoreError::schema_mismatch(
        def.name, fmt("column '{}' is not declared in the schema", column)));
  }
  if (value.is_null() || value.kind() == col->kind) return {};
  return fail(CoreError::schema_mismatch(
      def.name, fmt("column '{}' expects {}, got {}", column, fmt_value_kind(col->kind),
                    fmt_value_kind(value.kind()))));
}

Result<void> validate_row(const TableHandle& table, const PropValue& pk, const PropMap& values) {
  const TableDef& def = *table.def;
  if (pk.is_null()) {
    return fail(
        schema_mismatch_error(table, fmt("primary key '{}' cannot be null", def.primary_key)));
  }
  const ColumnSchema* key_column = find_column(def, def.primary_key);
  if (key_column == nullptr || pk.kind() != key_column->kind) {
    return check_column_value(def, def.primary_key, pk);
  }
  // The NOT NULL columns the entries fill are counted as the entries are checked: keys are
  // distinct, so when every such column is counted none can be missing, and the walk of the
  // columns that finds the first one missing is needed only when one is.
  std::size_t filled = 0;
  for (const auto& entry : values) {
    const ColumnSchema* col = find_column(def, entry.key);
    if (col == nullptr || (!entry.value.is_null() && entry.value.kind() != col->kind)) {
      return check_column_value(def, entry.key, entry.value);
    }
    filled += !col->nullable && !entry.value.is_null() && col != key_column;
  }
  std::size_t required = 0;
  for (const ColumnSchema& col : def.columns) {
    required += !col.nullable && &col != key_column;
  }
  if (filled == required) return {};
  for (const ColumnSchema& col : def.columns) {
    if (col.nullable || col.name == def.primary_key) continue;
    const PropValue* v = values.find(col.name);
    if (v == nullptr || v->is_null()) {
      return fail(
          CoreError::constraint_violation(def.name, fmt("column '{}' is NOT NULL", col.name)));
    }
  }
  return {};
}

namespace {

// check_unique_columns for one UNIQUE column. Out of line: a table without such a column runs only
// the walk of its columns, and this code would otherwise sit among the lines every write runs.
[[gnu::noinline]] Result<void> check_unique_column(const kv::KvRead& view,
                                                   const TableHandle& table,
                                                   const ColumnSchema& col, const Row& new_row,
                                                   const Row* old_row) {
  const TableDef& def = *table.def;
  const PropValue* v = row_index_value(new_row, def, col.name);
  if (v == nullptr) return {};
  if (old_row != nullptr) {
    const PropValue* old =
        col.name == def.primary_key ? &old_row->pk : old_row->values.find(col.name);
    if (old != nullptr && value::prop_value_eq(*old, *v)) return {};
  }
  auto holders = index_lookup_eq(view, table, col.name, *v);
  if (!holders) return fail(std::move(holders.error()));
  for (const Row& holder : *holders) {
    if (!value::prop_value_eq(holder.pk, new_row.pk)) {
      return fail(CoreError::constraint_violation(
          def.name,
          fmt("UNIQUE column '{}' already has value {}", col.name, value::debug_prop_value(*v))));
    }
  }
  return {};
}

}  // namespace

Result<void> check_unique_columns(const kv::KvRead& view, const TableHandle& table,
                                  const Row& new_row, const Row* old_row) {
  for (const ColumnSchema& col : table.def->columns) {
    if (!col.unique) continue;
    if (auto r = check_unique_column(view, table, col, new_row, old_row); !r) return r;
  }
  return {};
}

Result<void> insert_row(kv::KvWrite& view, const TableHandle& table, const PropValue& pk,
                        const PropMap& values, bool upsert, SearchIndexLists* search_lists,
                        IndexWriteBatch* held_indexes, Row* scratch, std::string* previous_key) {
  const TableDef& def = *table.def;
  // The row's values without its key column, copied in order (each entry appended after the
  // last), rather than copied whole and the key then erased from the middle. A batch lends the
  // same row for each of its rows, so that its entries' room is taken once.
  Row own;
  Row& row = scratch != nullptr ? *scratch : own;
  row.pk = pk;
  if (&values == &row.values) {
    // Handed over in the scratch row itself: only the key column goes, the rest stays in order.
    row.values.erase(def.primary_key);
  } else {
    row.values.clear();
    row.values.reserve(values.size());
    for (const auto& [column, v] : values) {
      if (column != def.primary_key) row.values.emplace_last(column, [&v] { return v; });
    }
  }
  for (const ColumnSchema& col : def.columns) {
    if (col.default_value && col.name != def.primary_key && !row.values.contains(col.name)) {
      row.values.insert(col.name, *col.default_value);
    }
  }
  if (auto r = validate_row(table, row.pk, row.values); !r) return r;
  auto key = value::encode_sortable_value(row.pk);
  if (!key) return fail(std::move(key.error()));

  // Rows of a batch mostly come in key order, and a search that follows it then costs less.
  const bool ascending = previous_key != nullptr && *previous_key < *key;
  if (previous_key != nullptr) *previous_key = *key;
  auto stored =
      ascending ? view.kv_get_in_order(table.keyspace, *key) : view.kv_get(table.keyspace, *key);
  if (!stored) return fail(std::move(stored.error()));
  std::optional<Row> old;
  if (*stored) {
    if (!upsert) return fail(CoreError::duplicate_key(def.name, key_text(row.pk)));
    auto old_values = value::decode_prop_map(**stored);
    if (!old_values) return fail(std::move(old_values.error()));
    old = Row{row.pk, std::move(*old_values)};
  }
  if (auto r = check_unique_columns(view, table, row, nullptr); !r) return r;

  if (old) {
    if (auto r = write_index_entries(view, def, *old, *key, false, held_indexes); !r) return r;
  }
  if (auto r = put_row(view, table, *key, row.values); !r) return r;
  if (auto r = write_index_entries(view, def, row, *key, true, held_indexes); !r) return r;
  return update_search_indexes_for_row(view, table, row.pk, old ? &old->values : nullptr,
                                       &row.values, search_lists);
}

Result<bool> update_row(kv::KvWrite& view, const TableHandle& table, const PropValue& pk,
                        std::span<const UpdatePair> pairs) {
  const TableDef& def = *table.def;
  auto found = get_row(view, table, pk);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return false;
  const Row& old = **found;

  Row row{pk, old.values};
  for (const auto& [column, v] : pairs) row.values.insert(column, v);
  row.values.erase(def.primary_key);
  if (auto r = validate_row(table, row.pk, row.values); !r) return fail(std::move(r.error()));
  if (auto r = check_unique_columns(view, table, row, &old); !r) return fail(std::move(r.error()));

  for (const std::string& column : def.indexed_columns) {
    const PropValue* before = row_index_value(old, def, column);
    const PropValue* after = row_index_value(row, def, column);
    if (before != nullptr && after != nullptr && value::prop_value_eq(*before, *after)) continue;
    const std::string_view keyspace = column_index_keyspace(def, column);
    if (before != nullptr) {
      auto key = value::composite_index_key(*before, old.pk);
      if (!key) return fail(std::move(key.error()));
      if (auto r = view.kv_delete(keyspace, *key); !r) return fail(std::move(r.error()));
    }
    if (after != nullptr) {
      auto key = value::composite_index_key(*after, row.pk);
      if (!key) return fail(std::move(key.error()));
      if (auto r = view.kv_put(keyspace, *key, ""); !r) return fail(std::move(r.error()));
    }
  }
  auto key = value::encode_sortable_value(row.pk);
  if (!key) return fail(std::move(key.error()));
  if (auto r = put_row(view, table, *key, row.values); !r) return fail(std::move(r.error()));
  if (auto r = update_search_indexes_for_row(view, table, row.pk, &old.values, &row.values); !r) {
    return fail(std::move(r.error()));
  }
  return true;
}

Result<bool> delete_row(kv::KvWrite& view, const TableHandle& table, const PropValue& pk) {
  auto found = get_row(view, table, pk);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return false;
  if (auto r = delete_read_row(view, table, **found); !r) return fail(std::move(r.error()));
  return true;
}

Result<void> delete_read_row(kv::KvWrite& view, const TableHandle& table, const Row& row,
                             SearchIndexLists* search_lists) {
  auto key = value::encode_sortable_value(row.pk);
  if (!key) return fail(std::move(key.error()));
  if (auto r = view.kv_delete(table.keyspace, *key); !r) return r;
  if (auto r = write_index_entries(view, *table.def, row, *key, false, nullptr); !r) return r;
  return update_search_indexes_for_row(view, table, row.pk, &row.values, nullptr, search_lists);
}

std::string key_text(const PropValue& pk) {
  switch (pk.kind()) {
    case ValueKind::Int:
      return std::to_string(pk.as_int());
    case ValueKind::Str:
      return value::debug_quoted_str(pk.as_str());
    default:
      return value::debug_prop_value(pk);
  }
}

std::optional<PropValue> row_primary_key_value(const TableHandle& table, const PropMap& row) {
  const PropValue* v = row.find(table.def->primary_key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return *v;
}

bool row_needs_auto_key(const TableHandle& table, const PropMap& row) {
  return table.def->auto_increment_pk && !row_primary_key_value(table, row);
}

}  // namespace vekdb::relational
