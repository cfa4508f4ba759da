/*
 * Creates, migrates and drops relational tables inside the caller's write transaction, keeping
 * rows, column indexes, the id counter, the catalog entry and the search indexes in step.
 * create_table and ensure_table both start from load_table_def. When no table is found,
 * register_new_table indexes whatever rows the key space already holds and then stores the
 * definition. ensure_table checks that only allowed changes are made and rewrites the rows through
 * migrate_rows. It then clears indexes that are no longer declared, builds indexes that are new or
 * newly UNIQUE, stores the definition and prunes the search indexes. drop_table removes the rows,
 * each column index, the counter and the catalog entry, then the search indexes.
 */
#include "relational/table_lifecycle.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "relational/catalog.h"
#include "relational/row_read.h"
#include "relational/row_write.h"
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

namespace {

// Walks both maps side by side: true only when the sizes match and each position holds an equal
// key and an equal value.
bool prop_map_eq(const PropMap& a, const PropMap& b) {
  if (a.size() != b.size()) return false;
  auto ia = a.begin();
  for (auto ib = b.begin(); ib != b.end(); ++ia, ++ib) {
    if (ia->key != ib->key || !value::prop_value_eq(ia->value, ib->value)) return false;
  }
  return true;
}

// True when the column is UNIQUE in new_def and was either absent or not UNIQUE in old_def; a
// column missing from new_def gives false.
bool became_unique(const TableDef& old_def, const TableDef& new_def, std::string_view column) {
  const ColumnSchema* now = find_column(new_def, column);
  if (now == nullptr || !now->unique) return false;
  const ColumnSchema* before = find_column(old_def, column);
  return before == nullptr || !before->unique;
}

// Rewrites each row for the new column set (dropped columns removed, new columns defaulted),
// validates it and puts it back when it changed. Index entries are left to the caller.
Result<void> migrate_rows(kv::KvWrite& view, const TableHandle& old_table,
                          const TableHandle& new_table, std::vector<Row>& rows) {
  const TableDef& old_def = *old_table.def;
  const TableDef& new_def = *new_table.def;
  for (Row& row : rows) {
    // A copy of the values as they were, used at the end to skip writing rows that the migration
    // left unchanged.
    PropMap before = row.values;
    PropMap kept;
    // Values of columns that new_def still has are moved into kept; the others are left behind
    // with the old map, which is replaced just below.
    for (auto& entry : row.values) {
      if (find_column(new_def, entry.key) != nullptr) {
        kept.insert(std::move(entry.key), std::move(entry.value));
      }
    }
    row.values = std::move(kept);
    for (const ColumnSchema& col : new_def.columns) {
      // Only columns new to the table get their default; an existing column that a row lacks stays
      // absent.
      if (find_column(old_def, col.name) != nullptr) continue;
      if (col.default_value && !row.values.contains(col.name)) {
        row.values.insert(col.name, *col.default_value);
      }
    }
    // Every row is validated, changed or not, so a rule tightened on an existing column (for
    // example one made non-nullable) fails the migration even for rows that are not rewritten.
    if (auto r = validate_row(new_table, row.pk, row.values); !r) return r;
    if (prop_map_eq(before, row.values)) continue;
    auto key = value::encode_sortable_value(row.pk);
    if (!key) return fail(std::move(key.error()));
    auto bytes = value::encode_prop_map(row.values);
    if (!bytes) return fail(std::move(bytes.error()));
    // The key is the sortable encoding of the unchanged primary key, so the put overwrites the row
    // where it already is.
    if (auto r = view.kv_put(new_table.keyspace, *key, *bytes); !r) return r;
  }
  return {};
}

}  // namespace

Result<void> rebuild_column_index(kv::KvWrite& view, const TableHandle& table,
                                  std::string_view column, std::span<const Row> rows) {
  const TableDef& def = *table.def;
  const std::string_view keyspace = column_index_keyspace(def, column);
  // All existing entries are cleared first, so afterwards the index holds entries only for `rows`.
  if (auto r = kv::delete_keyspace_entries(view, keyspace); !r) return r;
  const ColumnSchema* col = find_column(def, column);
  const bool unique = col != nullptr && col->unique;
  // For a UNIQUE column, this holds the sortable encodings already indexed; a second row with the
  // same encoding fails the rebuild, and the entries written so far are left for the caller to
  // drop with the transaction.
  std::unordered_set<std::string> seen;
  for (const Row& row : rows) {
    const PropValue* v = row_index_value(row, def, column);
    // A row for which row_index_value gives no value gets no entry.
    if (v == nullptr) continue;
    if (unique) {
      auto bytes = value::encode_sortable_value(*v);
      if (!bytes) return fail(std::move(bytes.error()));
      if (!seen.insert(std::move(*bytes)).second) {
        return fail(CoreError::constraint_violation(
            def.name, fmt("cannot make '{}' UNIQUE: value {} appears more than once", column,
                          value::debug_prop_value(*v))));
      }
    }
    // The key joins the value with the row's primary key and the stored value is empty, so equal
    // values in different rows make distinct entries.
    auto key = value::composite_index_key(*v, row.pk);
    if (!key) return fail(std::move(key.error()));
    if (auto r = view.kv_put(keyspace, *key, ""); !r) return r;
  }
  return {};
}

Result<void> register_new_table(kv::KvWrite& view, const TableHandle& table) {
  // Rows can already be there when they were written through the caller's own definition
  // before registration; their indexes are built now.
  auto rows = read_all_rows(view, table);
  if (!rows) return fail(std::move(rows.error()));
  // With no rows there is nothing to index, and the index key spaces are not touched.
  if (!rows->empty()) {
    for (const std::string& column : table.def->indexed_columns) {
      if (auto r = rebuild_column_index(view, table, column, *rows); !r) return r;
    }
  }
  return store_table_def(view, *table.def);
}

Result<bool> create_table(kv::KvWrite& view, const TableHandle& table) {
  if (auto r = check_reserved_table_name(table.def->name); !r) return fail(std::move(r.error()));
  auto old = load_table_def(view, table.def->name);
  if (!old) return fail(std::move(old.error()));
  if (*old) {
    // An equal definition makes this a no-op returning false; a different one fails instead of
    // migrating.
    if (table_def_eq(*(*old)->def, *table.def)) return false;
    return fail(schema_mismatch_error(
        table,
        "table already exists with a different definition (use ensure_table to migrate it)"));
  }
  if (auto r = register_new_table(view, table); !r) return fail(std::move(r.error()));
  return true;
}

Result<void> ensure_table(kv::KvWrite& view, const TableHandle& table) {
  const TableDef& new_def = *table.def;
  if (auto r = check_reserved_table_name(new_def.name); !r) return r;
  auto loaded = load_table_def(view, new_def.name);
  if (!loaded) return fail(std::move(loaded.error()));
  if (!*loaded) return register_new_table(view, table);
  const TableHandle& old = **loaded;
  const TableDef& old_def = *old.def;
  if (table_def_eq(old_def, new_def)) return {};

  // The primary key's column name, its kind and the auto-increment flag must all stay the same;
  // any other column may be added, dropped or changed, but not in kind.
  if (old_def.primary_key != new_def.primary_key ||
      primary_key_column(old_def).kind != primary_key_column(new_def).kind ||
      old_def.auto_increment_pk != new_def.auto_increment_pk) {
    return fail(schema_mismatch_error(
        table, "the primary key and auto-increment setting cannot be changed"));
  }
  for (const ColumnSchema& col : new_def.columns) {
    const ColumnSchema* before = find_column(old_def, col.name);
    if (before != nullptr && before->kind != col.kind) {
      return fail(schema_mismatch_error(
          table, fmt("column '{}' cannot change kind from {} to {}", col.name,
                     value::fmt_value_kind(before->kind), value::fmt_value_kind(col.kind))));
    }
  }

  // Rows are read through the old handle before any is rewritten. migrate_rows changes this list
  // in place, so the rebuilds below index the migrated values.
  auto rows = read_all_rows(view, old);
  if (!rows) return fail(std::move(rows.error()));
  if (auto r = migrate_rows(view, old, table, *rows); !r) return r;

  for (const std::string& column : old_def.indexed_columns) {
    if (table_def_has_index(new_def, column)) continue;
    if (auto r = kv::delete_keyspace_entries(view, column_index_keyspace(old_def, column)); !r) {
      return r;
    }
  }
  for (const std::string& column : new_def.indexed_columns) {
    // An index kept from the old definition is reused, unless its column just became UNIQUE; then
    // it is rebuilt, and the rebuild checks the existing values for repeats.
    if (table_def_has_index(old_def, column) && !became_unique(old_def, new_def, column)) continue;
    if (auto r = rebuild_column_index(view, table, column, *rows); !r) return r;
  }
  // The definition is stored only after every row and index write has succeeded;
  // prune_search_indexes is then given the new handle.
  if (auto r = store_table_def(view, new_def); !r) return r;
  return prune_search_indexes(view, new_def.name, &table);
}

Result<bool> drop_table(kv::KvWrite& view, std::string_view name) {
  if (auto r = check_reserved_table_name(name); !r) return fail(std::move(r.error()));
  auto loaded = load_table_def(view, name);
  if (!loaded) return fail(std::move(loaded.error()));
  if (!*loaded) return false;
  const TableHandle& table = **loaded;
  if (auto r = kv::delete_keyspace_entries(view, table.keyspace); !r) {
    return fail(std::move(r.error()));
  }
  for (const std::string& column : table.def->indexed_columns) {
    if (auto r = kv::delete_keyspace_entries(view, column_index_keyspace(*table.def, column)); !r) {
      return fail(std::move(r.error()));
    }
  }
  // Once the rows and indexes are gone, the id counter and then the catalog entry are deleted;
  // prune_search_indexes gets no handle here.
  if (auto r = view.kv_delete(kMetaKeyspace, value::relnext_key(name)); !r) {
    return fail(std::move(r.error()));
  }
  if (auto r = view.kv_delete(kMetaKeyspace, catalog_key(name)); !r) {
    return fail(std::move(r.error()));
  }
  if (auto r = prune_search_indexes(view, name, nullptr); !r) return fail(std::move(r.error()));
  return true;
}

}  // namespace vekdb::relational
