// Table schemas: the declared form (TableSchema), its validation into the registered form
// (TableDef), the name rules, the reserved table names and the small lookups on a definition.
//
// Every TableDef that validate_table_schema produces keeps these invariants, and every other part
// of the relational layer relies on them:
//  1. the table name passes validate_name and is not reserved;
//  2. column names pass validate_name and are pairwise different;
//  3. no column has kind Null;
//  4. every UNIQUE column has a sortable kind (Int, Str, Timestamp, Uuid);
//  5. a default is absent, Null on a nullable column, or of exactly the column's kind;
//  6. primary_key names a sortable column that is NOT NULL, not UNIQUE and has no default;
//  7. auto_increment_pk only on an Int key;
//  8. indexed_columns has no duplicates, never the key, only sortable declared columns, and holds
//     every UNIQUE column.
// A TableDef is immutable once built; handles share it by reference count.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relational/table_handle.h"
#include "value/core_error.h"
#include "value/prop_value.h"

namespace vekdb::relational {

// Table and column names are at most this many bytes, so no key-space name built from them grows
// past what a store accepts.
inline constexpr std::size_t kMaxNameBytes = 100;

// Only these kinds have an order-preserving key form, so only they may be keys or be indexed.
bool is_sortable_kind(value::ValueKind kind);

// The message text of the first rule `name` breaks, or none. `what` is "table" or "column".
std::optional<std::string> validate_name(std::string_view what, std::string_view name);

bool is_reserved_table_name(std::string_view name);
value::Result<void> check_reserved_table_name(std::string_view name);

// Checks the schema in its fixed order (the first failure wins) and builds the definition. The
// handle it returns is a declared one (by_name false).
value::Result<TableHandle> validate_table_schema(TableSchema schema);

// Builders: take the schema by value, check nothing (validation comes after).
// Replaces every column of the same name; the new column goes to the end.
TableSchema table_schema_with_column(TableSchema schema, ColumnSchema column);
// Removes the column and its index entries; the primary key is left as it is.
TableSchema table_schema_without_column(TableSchema schema, std::string_view name);
// Appends the index name unless it is already listed.
TableSchema table_schema_with_index(TableSchema schema, std::string_view name);
// Removes the index name and clears the column's UNIQUE flag (otherwise validation would put the
// index straight back).
TableSchema table_schema_without_index(TableSchema schema, std::string_view name);

TableSchema table_def_to_schema(const TableDef& def);

// Field-by-field equality; defaults compare with prop_value_eq, so a NaN default never equals.
bool table_def_eq(const TableDef& a, const TableDef& b);

const ColumnSchema* find_column(const TableDef& def, std::string_view name);
bool table_def_has_index(const TableDef& def, std::string_view name);
// The key column. A definition without one breaks invariant 6; that only a damaged catalog entry
// can do, and it throws std::logic_error.
const ColumnSchema& primary_key_column(const TableDef& def);

}  // namespace vekdb::relational
