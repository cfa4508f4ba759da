/*
 * Parses SQL test scripts into cases and renders query results in the same line form, so a test
 * can compare the two line by line. parse_sql_script runs a three-state line machine (between
 * cases, inside a statement, inside a result) and fills one ScriptCase per statement.
 * script_params turns a case's parameter texts into QueryParams through script_literal, which
 * lexes, parses and resolves exactly one SQL literal. script_lines renders a result or an error as
 * the expected lines.
 */
#include "sql_script.h"

#include <sstream>
#include <stdexcept>

#include "lang/lexer.h"
#include "lang/literal.h"
#include "lang/token_cursor.h"
#include "value/value_debug.h"

namespace vekdb::lang::testing {

namespace {

// Comparing at most prefix.size() characters from position 0 never throws, so a line shorter than
// the prefix simply compares unequal.
bool starts_with(const std::string& line, std::string_view prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

value::PropValue script_literal(const std::string& text) {
  auto tokens = tokenize(text, LexMode::Sql);
  if (!tokens) throw std::runtime_error("parameters do not lex: " + text);
  TokenCursor cursor{std::move(*tokens), text};
  auto literal = parse_literal(cursor);
  // Requiring the cursor at its end makes a text such as "1 2" throw instead of yielding its first
  // literal.
  if (!literal || !at_end(cursor)) throw std::runtime_error("parameters do not parse: " + text);
  // Resolved with an empty QueryParams, since a script literal is given no parameters.
  auto value = resolve_literal(*literal, QueryParams{});
  if (!value) throw std::runtime_error("parameters do not resolve: " + text);
  return std::move(*value);
}

std::vector<ScriptCase> parse_sql_script(const std::string& text) {
  std::vector<ScriptCase> cases;
  enum class State { kBetween, kStatement, kResult } state = State::kBetween;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  // Captures number by reference, so each error names the line being read when it is thrown.
  auto bad = [&number](const char* what) {
    return std::runtime_error("line " + std::to_string(number) + ": " + what);
  };
  while (std::getline(in, line)) {
    ++number;
    if (starts_with(line, "> ")) {
      if (state == State::kStatement) {
        // Continuation is refused once params or named is set: "> SELECT a", "params: 1", "> FROM
        // t" throws.
        if (!cases.back().params.empty() || !cases.back().named.empty()) {
          throw bad("statement text after the parameters");
        }
        // Appended in place: GCC 12 at -O3 warns falsely (-Wrestrict) on "\n" + line.substr(2).
        cases.back().statement.append("\n").append(line, 2);
      } else {
        // Reached from kBetween or kResult, so a new "> " line also closes the previous case
        // without a blank line.
        ScriptCase c;
        c.line = number;
        c.statement = line.substr(2);
        cases.push_back(std::move(c));
        state = State::kStatement;
      }
    } else if (line.empty() || starts_with(line, "#")) {
      // A statement with no result lines before a blank or comment line is an error.
      if (state == State::kStatement) throw bad("a case without a result");
      state = State::kBetween;
    } else if (state == State::kBetween) {
      throw bad("a result without a statement");
    } else if (state == State::kStatement && starts_with(line, "params: ")) {
      // Only in kStatement; in kResult a "params: " line is kept as an expected line. A repeated
      // line overwrites the earlier text.
      cases.back().params = line.substr(8);
    } else if (state == State::kStatement && starts_with(line, "named: ")) {
      cases.back().named = line.substr(7);
    } else {
      cases.back().expected.push_back(line);
      // Any later "> " line now starts a new case rather than continuing this one.
      state = State::kResult;
    }
  }
  // Empty input gives an empty vector and no error.
  if (state == State::kStatement) throw bad("a case without a result");
  return cases;
}

QueryParams script_params(const ScriptCase& c) {
  QueryParams params;
  // The bracket wrap lets "1, 'x', NULL" parse as one list literal.
  if (!c.params.empty()) params.positional = script_literal("[" + c.params + "]").as_list();
  // The named text must itself be a whole map literal.
  if (!c.named.empty()) params.named = script_literal(c.named).as_map();
  return params;
}

std::vector<std::string> script_lines(const value::Result<QueryResult>& result) {
  // An error always gives exactly one line.
  if (!result) return {"error: " + value::fmt_core_error(result.error())};
  std::vector<std::string> lines;
  if (!result->columns.empty()) {
    std::string columns;
    for (const std::string& c : result->columns) columns += (columns.empty() ? "" : ", ") + c;
    lines.push_back("columns: " + columns);
  }
  for (const auto& row : result->rows) {
    std::string text;
    for (const value::PropValue& v : row) {
      text += (text.empty() ? "" : ", ") + value::debug_prop_value(v);
    }
    lines.push_back(text);
  }
  if (result->affected != 0) lines.push_back("affected: " + std::to_string(result->affected));
  // A result with columns but no rows yields only its columns line, never "ok".
  if (lines.empty()) lines.push_back("ok");
  return lines;
}

}  // namespace vekdb::lang::testing
