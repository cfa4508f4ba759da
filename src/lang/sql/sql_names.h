// How the SQL parser reads names. Table, column and index names, column paths and bare aliases
// are refused when they are one of the reserved words below (ASCII case-insensitive); a quoted
// identifier is never reserved, and the other statement words (INSERT, TABLE, COUNT, the type
// words, ...) are ordinary names.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "lang/token_cursor.h"
#include "value/core_error.h"

namespace vekdb::lang::sql {

inline constexpr std::array<std::string_view, 26> kSqlReservedWords = {
    "SELECT", "FROM",   "WHERE", "AND", "OR",     "NOT",     "GROUP", "ORDER", "BY",
    "LIMIT",  "OFFSET", "AS",    "IS",  "IN",     "BETWEEN", "LIKE",  "ILIKE", "CONTAINS",
    "NULL",   "TRUE",   "FALSE", "SET", "VALUES", "ASC",     "DESC",  "ON"};

// The kinds of name, as "expected {}" names them.
inline constexpr std::string_view kTableName = "a table name";
inline constexpr std::string_view kColumnName = "a column name";
inline constexpr std::string_view kIndexName = "an index name";

// A name of the given kind that is not a reserved word, or any quoted identifier.
inline value::Result<std::string> parse_sql_name(TokenCursor& c, std::string_view kind) {
  return parse_identifier(c, kind, kSqlReservedWords);
}

// A column path (address.city) whose first part is not a reserved word.
inline value::Result<std::string> parse_sql_path(TokenCursor& c) {
  return parse_column_path(c, kColumnName, kSqlReservedWords);
}

}  // namespace vekdb::lang::sql
