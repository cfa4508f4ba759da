/*
 * Turns a declared table schema into a shared, immutable definition and offers small lookups on
 * that definition. validate_table_schema checks names, columns, defaults, the key and the indexes
 * in a fixed order, so the first failure is the one reported. It then clears the key column's
 * flags and merges the explicit and UNIQUE indexes into one list without duplicates, and
 * table_handle_from_def wraps the result. The table_schema_with/without builders edit a schema by
 * value and check nothing, so their result has to go through validate_table_schema again. Reserved
 * names are matched by a switch on length, which a compile-time assertion ties to the name list
 * used in messages.
 */
#include "relational/schema.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "kv/keyspace.h"
#include "value/text_format.h"
#include "value/value_compare.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;
using value::fmt;
using value::fmt_value_kind;

namespace {

// The byte is taken as unsigned char, so every non-ASCII byte, such as each byte of a multi-byte
// UTF-8 letter, fails.
bool is_name_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

template <class List>
void erase_name(List& names, std::string_view name) {
  std::erase_if(names, [&](const std::string& n) { return n == name; });
}

bool contains_name(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Two absent values are equal and an absent value never equals a present one. Only two present
// values go to prop_value_eq.
bool optional_value_eq(const std::optional<PropValue>& a, const std::optional<PropValue>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a.has_value() || value::prop_value_eq(*a, *b);
}

// Compares name, kind, nullability, the UNIQUE flag and the default, so two columns differing only
// in their default are unequal.
bool column_eq(const ColumnSchema& a, const ColumnSchema& b) {
  return a.name == b.name && a.kind == b.kind && a.nullable == b.nullable && a.unique == b.unique &&
         optional_value_eq(a.default_value, b.default_value);
}

}  // namespace

bool is_sortable_kind(ValueKind kind) {
  return kind == ValueKind::Int || kind == ValueKind::Str || kind == ValueKind::Timestamp ||
         kind == ValueKind::Uuid;
}

// Checks length, then bytes, then "__". For example "" fails on length, "a-b" on bytes and "a__b"
// passes both of those and fails only the last check.
std::optional<std::string> validate_name(std::string_view what, std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) {
    return fmt("{} name must be 1..={} bytes, got '{}'", what, kMaxNameBytes, name);
  }
  for (unsigned char c : name) {
    if (!is_name_byte(c)) {
      return fmt("{} name '{}' may only contain ASCII letters, digits and '_'", what, name);
    }
  }
  if (name.find("__") != std::string_view::npos) {
    return fmt("{} name '{}' may not contain '__'", what, name);
  }
  return std::nullopt;
}

namespace {

// The key spaces of the store's own records. Every open of a table asks this, twice: the length
// settles most names, and each compare with a name of known length is a load or two.
constexpr bool reserved_by_length(std::string_view name) {
  // Switching on length first means most names are settled by that alone, and each case compares
  // against only one or two literals.
  switch (name.size()) {
    case 4:
      return name == "meta";
    case 5:
      return name == "nodes" || name == "edges";
    case 6:
      return name == "adj_in";
    case 7:
      return name == "adj_out";
    case 10:
      return name == "node_props";
    case 11:
      return name == "node_labels";
    default:
      return false;
  }
}

// The list above is the one messages give: a name added there must be added here.
static_assert(std::ranges::all_of(value::kReservedTableNames,
                                  [](const char* name) { return reserved_by_length(name); }));

}  // namespace

bool is_reserved_table_name(std::string_view name) {
  return reserved_by_length(name);
}

Result<void> check_reserved_table_name(std::string_view name) {
  if (is_reserved_table_name(name)) return fail(CoreError::reserved_table_name(std::string(name)));
  return {};
}

// The schema is taken by value because its columns are changed in place below and then moved into
// the definition.
Result<TableHandle> validate_table_schema(TableSchema schema) {
  const std::string& table = schema.name;
  auto mismatch = [&](std::string message) {
    return fail(CoreError::schema_mismatch(table, std::move(message)));
  };

  if (auto msg = validate_name("table", table)) return mismatch(std::move(*msg));
  if (is_reserved_table_name(table)) return fail(CoreError::reserved_table_name(table));

  // The set holds views into the column names; the loop never changes schema.columns, so the views
  // stay valid.
  std::unordered_set<std::string_view> seen;
  for (const ColumnSchema& col : schema.columns) {
    if (auto msg = validate_name("column", col.name)) return mismatch(std::move(*msg));
    if (!seen.insert(col.name).second) return mismatch(fmt("duplicate column '{}'", col.name));
    if (col.kind == ValueKind::Null) {
      return mismatch(fmt("column '{}' cannot have kind Null", col.name));
    }
    if (col.unique && !is_sortable_kind(col.kind)) {
      return mismatch(
          fmt("UNIQUE column '{}' must be Int or Str, got {}", col.name, fmt_value_kind(col.kind)));
    }
    // Defaults are checked on every column, the key included, so a bad default on the key fails
    // here before the key's default is dropped below.
    if (col.default_value) {
      const PropValue& d = *col.default_value;
      if (d.is_null()) {
        if (!col.nullable) {
          return mismatch(fmt("NOT NULL column '{}' cannot default to null", col.name));
        }
      } else if (d.kind() != col.kind) {
        return mismatch(fmt("default for column '{}' must be {}, got {}", col.name,
                            fmt_value_kind(col.kind), fmt_value_kind(d.kind())));
      }
    }
  }

  // The key is looked up only after every column has passed, so a schema with a bad column and a
  // missing key reports the column.
  if (!schema.primary_key) return mismatch("no primary key declared");
  const std::string& pk = *schema.primary_key;
  auto pk_col = std::find_if(schema.columns.begin(), schema.columns.end(),
                             [&](const ColumnSchema& c) { return c.name == pk; });
  if (pk_col == schema.columns.end()) {
    return mismatch(fmt("primary key '{}' is not a declared column", pk));
  }
  if (!is_sortable_kind(pk_col->kind)) {
    return mismatch(
        fmt("primary key '{}' must be Int or Str, got {}", pk, fmt_value_kind(pk_col->kind)));
  }
  if (schema.auto_increment_pk && pk_col->kind != ValueKind::Int) {
    return mismatch(fmt("auto-increment primary key '{}' must be Int", pk));
  }
  // Key columns are implicitly NOT NULL and unique through the row key itself; flags and a
  // default declared on them are dropped rather than refused.
  pk_col->nullable = false;
  // pk_col is a mutable iterator into schema.columns, so these writes change the column that ends
  // up in the definition. Clearing unique keeps the UNIQUE loop below from adding the key as a
  // candidate.
  pk_col->unique = false;
  pk_col->default_value.reset();

  // Explicit indexes come first, then UNIQUE columns in column order. The key and repeats are
  // skipped, and each name keeps its first position. For example, with indexed_columns {b, id},
  // key id and UNIQUE columns a and b, the candidates are b, id, a, b and the result is b, a.
  std::vector<std::string> candidates = schema.indexed_columns;
  for (const ColumnSchema& col : schema.columns) {
    if (col.unique) candidates.push_back(col.name);
  }
  std::vector<std::string> indexed;
  for (std::string& name : candidates) {
    if (name == pk || contains_name(indexed, name)) continue;
    auto col = std::find_if(schema.columns.begin(), schema.columns.end(),
                            [&](const ColumnSchema& c) { return c.name == name; });
    if (col == schema.columns.end()) {
      return mismatch(fmt("indexed column '{}' is not a declared column", name));
    }
    if (!is_sortable_kind(col->kind)) {
      return mismatch(
          fmt("indexed column '{}' must be Int or Str, got {}", name, fmt_value_kind(col->kind)));
    }
    // Moving out of candidates is fine because the list is not read again.
    indexed.push_back(std::move(name));
  }

  TableDef def;
  def.name = std::move(schema.name);
  def.columns = std::move(schema.columns);
  // pk refers to this string, and it is not used after the move.
  def.primary_key = std::move(*schema.primary_key);
  def.auto_increment_pk = schema.auto_increment_pk;
  def.indexed_columns = std::move(indexed);
  return table_handle_from_def(std::move(def));
}

// Checks nothing, so the caller gives it a definition that already holds the invariants. The key
// space is interned under the table name itself.
TableHandle table_handle_from_def(TableDef def) {
  TableHandle handle;
  handle.keyspace = kv::intern_keyspace_name(def.name);
  handle.def = std::make_shared<const TableDef>(std::move(def));
  handle.by_name = false;
  return handle;
}

// Removing by name before appending means a replaced column moves to the end of the column order.
TableSchema table_schema_with_column(TableSchema schema, ColumnSchema column) {
  std::erase_if(schema.columns, [&](const ColumnSchema& c) { return c.name == column.name; });
  schema.columns.push_back(std::move(column));
  return schema;
}

TableSchema table_schema_without_column(TableSchema schema, std::string_view name) {
  std::erase_if(schema.columns, [&](const ColumnSchema& c) { return c.name == name; });
  erase_name(schema.indexed_columns, name);
  return schema;
}

TableSchema table_schema_with_index(TableSchema schema, std::string_view name) {
  if (!contains_name(schema.indexed_columns, name)) schema.indexed_columns.emplace_back(name);
  return schema;
}

// Clearing UNIQUE matters because validation would otherwise list the column as an index again.
TableSchema table_schema_without_index(TableSchema schema, std::string_view name) {
  erase_name(schema.indexed_columns, name);
  for (ColumnSchema& col : schema.columns) {
    if (col.name == name) col.unique = false;
  }
  return schema;
}

TableSchema table_def_to_schema(const TableDef& def) {
  TableSchema schema;
  schema.name = def.name;
  schema.columns = def.columns;
  schema.primary_key = def.primary_key;
  schema.auto_increment_pk = def.auto_increment_pk;
  schema.indexed_columns = def.indexed_columns;
  return schema;
}

// The four-iterator std::equal makes different column counts unequal. Column order and index-list
// order both count, so a reordered but otherwise equal table compares unequal.
bool table_def_eq(const TableDef& a, const TableDef& b) {
  return a.name == b.name && a.auto_increment_pk == b.auto_increment_pk &&
         a.primary_key == b.primary_key && a.indexed_columns == b.indexed_columns &&
         std::equal(a.columns.begin(), a.columns.end(), b.columns.begin(), b.columns.end(),
                    column_eq);
}

// Linear scan. The pointer is into def.columns and stays valid only as long as def does.
const ColumnSchema* find_column(const TableDef& def, std::string_view name) {
  for (const ColumnSchema& col : def.columns) {
    if (col.name == name) return &col;
  }
  return nullptr;
}

bool table_def_has_index(const TableDef& def, std::string_view name) {
  return contains_name(def.indexed_columns, name);
}

// The invariants make this throw only for a definition that did not come through validation.
const ColumnSchema& primary_key_column(const TableDef& def) {
  if (const ColumnSchema* col = find_column(def, def.primary_key)) return *col;
  throw std::logic_error("TableSchema.primary_key must name one of its columns");
}

}  // namespace vekdb::relational
