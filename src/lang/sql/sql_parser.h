// The SQL statement parser: the text of exactly one statement (optionally followed by ';'s) to one
// SqlStatement. A hand-written recursive-descent parser over the SQL-mode token list; it looks at
// no store and no parameter value. Two things are settled while parsing: a column's DEFAULT is
// resolved into a value, and CREATE TABLE is validated into a declared table
// (sql_schema_grammar.h), so an invalid CREATE TABLE fails here.
//
// Every syntax error is an InvalidQuery ending in "(at line {}, column {})" or "(at end of input)";
// the errors of the lexer, the literal parser, the condition parser and validate_table_schema pass
// through unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lang/sql/sql_statement.h"
#include "lang/token_cursor.h"
#include "value/core_error.h"

namespace vekdb::lang::sql {

value::Result<SqlStatement> parse_sql_statement(std::string_view text);

// An alias after a SELECT item: AS and any word or quoted identifier, or a bare word that is not
// reserved, or a quoted identifier; none otherwise (nothing consumed).
value::Result<std::optional<std::string>> parse_select_alias(TokenCursor& c);

// WHERE and a condition, or none (nothing consumed) when the current token is not WHERE.
value::Result<std::optional<SqlCondition>> parse_optional_where(TokenCursor& c);

// INSERT [OR REPLACE] INTO ... or UPSERT INTO ...; the cursor stands on INSERT or UPSERT.
value::Result<SqlStatement::Insert> parse_insert(TokenCursor& c);

}  // namespace vekdb::lang::sql
