/*
 * Runs the parsed schema statements against a write view of the key-value store. CREATE TABLE and
 * DROP TABLE act on the table catalog directly. The index and column edits load the current
 * definition, reject a duplicate or missing target, and convert the definition to a schema. They
 * then change that schema with one builder call and hand it to apply_schema, which validates it
 * and migrates the table with ensure_table. Every success returns an empty QueryResult.
 */
#include "lang/sql/sql_schema_statements.h"

#include <string>
#include <utility>

#include "relational/catalog.h"
#include "relational/query.h"
#include "relational/schema.h"
#include "relational/table_lifecycle.h"
#include "value/text_format.h"

namespace vekdb::lang::sql {

namespace {

using relational::TableSchema;
using value::CoreError;
using value::fail;
using value::fmt;
using value::Result;

constexpr std::string_view kTableExists = "table '{}' already exists";
constexpr std::string_view kAlreadyIndexed = "column '{}' of '{}' is already indexed";
constexpr std::string_view kNotIndexed = "column '{}' of '{}' is not indexed";
constexpr std::string_view kColumnExists = "column '{}' already exists in '{}'";
constexpr std::string_view kDropPrimaryKey = "cannot drop the primary key column";

// Validates the edited schema and migrates the table to it.
Result<QueryResult> apply_schema(kv::KvWrite& view, TableSchema schema) {
  // Validation comes before any write, so an invalid edited schema fails without ensure_table
  // running.
  auto def = relational::validate_table_schema(std::move(schema));
  if (!def) return fail(std::move(def.error()));
  if (auto ensured = relational::ensure_table(view, *def); !ensured) {
    return fail(std::move(ensured.error()));
  }
  return QueryResult{};
}

}  // namespace

Result<QueryResult> execute_sql_create_table(kv::KvWrite& view,
                                             const SqlStatement::CreateTable& create) {
  const std::string& name = create.table.def->name;
  // load_table_def answers with an optional definition; only a present one counts as an existing
  // table.
  auto existing = relational::load_table_def(view, name);
  if (!existing) return fail(std::move(existing.error()));
  if (*existing) {
    // IF NOT EXISTS turns an existing table into a no-op, without comparing the two definitions.
    if (create.if_not_exists) return QueryResult{};
    return fail(CoreError::invalid_query(fmt(kTableExists, name)));
  }
  auto created = relational::create_table(view, create.table);
  if (!created) return fail(std::move(created.error()));
  return QueryResult{};
}

Result<QueryResult> execute_sql_drop_table(kv::KvWrite& view, const SqlStatement::DropTable& drop) {
  // drop_table answers whether a table was removed; false without IF EXISTS becomes a
  // table-not-found error.
  auto dropped = relational::drop_table(view, drop.table);
  if (!dropped) return fail(std::move(dropped.error()));
  if (!*dropped && !drop.if_exists) return fail(CoreError::table_not_found(drop.table));
  return QueryResult{};
}

Result<QueryResult> execute_sql_create_index(kv::KvWrite& view,
                                             const SqlStatement::CreateIndex& create) {
  auto table = relational::get_table_def(view, create.table);
  if (!table) return fail(std::move(table.error()));
  const relational::TableDef& def = *table->def;
  // Fails only when the column is already indexed and IF NOT EXISTS is absent. Every other case
  // goes on to apply the schema with the index added.
  if (relational::table_def_has_index(def, create.column) && !create.if_not_exists) {
    return fail(CoreError::invalid_query(fmt(kAlreadyIndexed, create.column, create.table)));
  }
  return apply_schema(view, relational::table_schema_with_index(
                                relational::table_def_to_schema(def), create.column));
}

Result<QueryResult> execute_sql_drop_index(kv::KvWrite& view, const SqlStatement::DropIndex& drop) {
  auto table = relational::get_table_def(view, drop.table);
  if (!table) return fail(std::move(table.error()));
  const relational::TableDef& def = *table->def;
  if (!relational::table_def_has_index(def, drop.column)) {
    // With IF EXISTS, a missing index succeeds with nothing changed.
    if (drop.if_exists) return QueryResult{};
    return fail(CoreError::invalid_query(fmt(kNotIndexed, drop.column, drop.table)));
  }
  return apply_schema(view, relational::table_schema_without_index(
                                relational::table_def_to_schema(def), drop.column));
}

Result<QueryResult> execute_sql_add_column(kv::KvWrite& view, const SqlStatement::AddColumn& add) {
  auto table = relational::get_table_def(view, add.table);
  if (!table) return fail(std::move(table.error()));
  const relational::TableDef& def = *table->def;
  // A name that is already defined fails here, before the schema builder sees it.
  if (relational::find_column(def, add.column.name) != nullptr) {
    return fail(CoreError::invalid_query(fmt(kColumnExists, add.column.name, add.table)));
  }
  return apply_schema(
      view, relational::table_schema_with_column(relational::table_def_to_schema(def), add.column));
}

Result<QueryResult> execute_sql_drop_column(kv::KvWrite& view,
                                            const SqlStatement::DropColumn& drop) {
  auto table = relational::get_table_def(view, drop.table);
  if (!table) return fail(std::move(table.error()));
  const relational::TableDef& def = *table->def;
  // The unknown-column check comes before the primary key check, so dropping an undefined name
  // reports an unknown column.
  if (relational::find_column(def, drop.column) == nullptr) {
    return fail(relational::unknown_column_error(def, drop.column));
  }
  // Compared with the definition's primary key name by exact match.
  if (drop.column == def.primary_key) {
    return fail(CoreError::invalid_query(std::string(kDropPrimaryKey)));
  }
  return apply_schema(view, relational::table_schema_without_column(
                                relational::table_def_to_schema(def), drop.column));
}

}  // namespace vekdb::lang::sql
