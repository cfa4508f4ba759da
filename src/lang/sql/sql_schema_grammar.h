// The grammar of the SQL statements that change table definitions: CREATE TABLE, CREATE INDEX,
// DROP TABLE, DROP INDEX, and ALTER TABLE ... ADD [COLUMN] / DROP [COLUMN]. The statement parser
// (sql_parser.h) hands over the cursor after the word CREATE, DROP or ALTER.
//
// Settled here rather than when the statement runs: a column's DEFAULT literal is resolved (with no
// parameters bound), and CREATE TABLE is assembled into a TableSchema and validated by
// validate_table_schema, whose error (without a position) becomes the statement's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lang/sql/sql_statement.h"
#include "lang/token_cursor.h"
#include "relational/table_handle.h"
#include "value/core_error.h"

namespace vekdb::lang::sql {

// One column definition as read; CREATE TABLE turns the flags into table-level facts, ADD COLUMN
// refuses them.
struct SqlColumnDef {
  relational::ColumnSchema column;
  bool primary_key = false;
  bool auto_increment = false;
};

// The kind a column type word (already upper-cased) names: INT, TEXT, DECIMAL, JSON, ...; none for
// a word that is not a type word.
std::optional<value::ValueKind> column_kind_from_type_word(std::string_view upper_word);

// IF [NOT] EXISTS: when the current word is IF, consumes it and then NOT (with_not) and EXISTS, and
// answers true; otherwise consumes nothing and answers false.
value::Result<bool> parse_if_exists(TokenCursor& c, bool with_not);

struct IndexTarget {
  std::string table;
  std::string column;
};
// table ( column ): exactly one plain column name.
value::Result<IndexTarget> parse_index_target(TokenCursor& c);
// ( column ): exactly one plain column name.
value::Result<std::string> parse_parenthesized_column(TokenCursor& c);

// name type [( size [, size] )] and then PRIMARY KEY, AUTOINCREMENT, AUTO_INCREMENT, NOT NULL,
// NULL, UNIQUE and DEFAULT literal in any order and number. Sizes are read and ignored.
value::Result<SqlColumnDef> parse_column_def(TokenCursor& c);

// [IF NOT EXISTS] table ( element, ... ) after CREATE TABLE; an element is a column definition or
// one of the table constraints PRIMARY KEY (column), UNIQUE (column), INDEX (column).
value::Result<SqlStatement::CreateTable> parse_create_table(TokenCursor& c);

// The rest of a statement after its first word CREATE, DROP or ALTER.
value::Result<SqlStatement> parse_create_statement(TokenCursor& c);
value::Result<SqlStatement> parse_drop_statement(TokenCursor& c);
value::Result<SqlStatement> parse_alter_statement(TokenCursor& c);

}  // namespace vekdb::lang::sql
