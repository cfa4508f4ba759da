// SQL behaviour written as data: a script of statements, each followed by the result it must give.
//
// Format, one case after another:
//   # a comment line (also allowed between cases)
//   > SELECT name FROM t         the statement; further "> " lines continue it
//   params: 1, 'x', NULL         optional: positional parameters, written as SQL literals
//   named: {lo: 1, hi: 5}        optional: named parameters, as an SQL map literal
//   columns: name                the expected result: the column line (when there are columns),
//   Str("ann")                   one line per row with the values' debug texts joined by ", ",
//   affected: 1                  the affected count (when not 0),
//   ok                           or "ok" for no columns, no rows and affected 0,
//   error: <text>                or the error as fmt_core_error shows it.
// A case ends at a blank line or at the next statement.
#pragma once

#include <string>
#include <vector>

#include "lang/query_result.h"
#include "value/core_error.h"

namespace vekdb::lang::testing {

struct ScriptCase {
  int line = 0;  // of the statement's first line
  std::string statement;
  std::string params;  // the text after "params:", empty when absent
  std::string named;   // the text after "named:", empty when absent
  std::vector<std::string> expected;
};

// Throws std::runtime_error on a line the format does not allow.
std::vector<ScriptCase> parse_sql_script(const std::string& text);

// The value of one literal of the SQL notation, without parameters; a text that is not one throws
// std::runtime_error.
value::PropValue script_literal(const std::string& text);

// The parameters of a case; a malformed parameter text throws std::runtime_error.
QueryParams script_params(const ScriptCase& c);

// A result or an error in the expected-lines form.
std::vector<std::string> script_lines(const value::Result<QueryResult>& result);

}  // namespace vekdb::lang::testing
