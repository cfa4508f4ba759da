// The records of a table as every relational operation takes it: column and table definitions,
// the handle that pairs a shared definition with its row key space, a row, and a table view (a
// store view together with a handle).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "value/prop_value.h"

namespace vekdb::relational {

using value::PropMap;
using value::PropValue;
using value::Result;
using value::ValueKind;

struct ColumnSchema {
  std::string name;
  ValueKind kind = ValueKind::Str;
  bool nullable = true;
  bool unique = false;
  std::optional<PropValue> default_value;  // given to rows that lack the column
};

// A table as somebody declared it; not yet checked.
struct TableSchema {
  std::string name;
  std::vector<ColumnSchema> columns;
  std::optional<std::string> primary_key;
  bool auto_increment_pk = false;
  std::vector<std::string> indexed_columns;
};

// A validated, registered table definition (invariants in schema.h).
struct TableDef {
  std::string name;
  std::vector<ColumnSchema> columns;
  std::string primary_key;
  bool auto_increment_pk = false;
  std::vector<std::string> indexed_columns;  // declared indexes, then undeclared UNIQUE columns
};

struct TableHandle {
  std::shared_ptr<const TableDef> def;
  // The interned name of the row key space (the definition's name); lives as long as the process.
  std::string_view keyspace;
  // True when opened by name: the registered definition is authoritative. False for a caller's
  // own definition, which resolve_table_def checks against the registered one.
  bool by_name = false;
};

// Interns the definition's name and shares the definition; by_name false.
TableHandle table_handle_from_def(TableDef def);

// One row: the primary key, and the other columns' values (never the key column). A column the
// row lacks has no entry; a Null stays a Null entry.
struct Row {
  PropValue pk;
  PropMap values;
};

// A store view together with the handle that table_named opened on it. The view is borrowed.
template <class View>
struct BasicTableView {
  View* view = nullptr;
  TableHandle table;
};
using TableReadView = BasicTableView<const kv::KvRead>;
using TableWriteView = BasicTableView<kv::KvWrite>;

}  // namespace vekdb::relational
