// The parser of the graph query language: the text of one query to its syntax tree
// (graph_query_ast.h), by recursive descent over the shared lexer (graph mode) and token cursor.
//
//   query     MATCH pattern [WHERE condition] RETURN [DISTINCT] (* | item {, item})
//             [ORDER BY key {, key}] [SKIP|OFFSET literal] [LIMIT literal] (either order) {;}
//   pattern   node {(- | <-) [[ relationship ]] (- | ->) node}
//   node      ( [variable] [: name] [map] )
//   relationship  [variable] [: name {| [:] name}] [* [integer] [. . [integer]]] [map]
//   item      (aggregate | operand) [AS name]
//   operand   (id | type | label | labels) ( variable ) | literal | variable {. (name | integer)}
//   condition OR over AND over NOT and parentheses over one predicate (lang/condition_levels.h)
//
// Keywords are words compared ASCII case-insensitively; a quoted identifier ("..." or `...`) is
// never a keyword. The reserved words below are refused only where a variable is read; labels,
// relationship types, property keys after '.', map keys and aliases take any word.
//
// Every failure is an InvalidQuery: parse errors end in " (at line {}, column {})" of the
// offending token or " (at end of input)"; the variable checks that end the parse carry no
// position. Nothing is read from any store.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lang/graph/graph_query_ast.h"
#include "lang/literal.h"
#include "lang/query_result.h"
#include "lang/token_cursor.h"
#include "value/core_error.h"

namespace vekdb::lang::graph {

inline constexpr std::array<std::string_view, 25> kGraphReservedWords = {
    "MATCH",    "WHERE", "RETURN", "AND",      "OR",     "NOT",   "IN",  "IS",  "NULL",
    "TRUE",     "FALSE", "ORDER",  "BY",       "SKIP",   "LIMIT", "AS",  "ASC", "DESC",
    "DISTINCT", "LIKE",  "ILIKE",  "CONTAINS", "STARTS", "ENDS",  "WITH"};

// What a parse error says was expected ("expected a variable"), in the query's parser and in the
// condition's alike.
inline constexpr std::string_view kVariable = "a variable";
inline constexpr std::string_view kLabel = "a label";

// The whole query: tokenize (graph mode), parse to the end (any number of ';' may follow), then
// check_query_variables. Each "?" takes the next positional index in the order of the text.
value::Result<GraphQuery> parse_graph_query(std::string_view text);

// One node pattern at the cursor, from its '(' to its ')'.
value::Result<NodePattern> parse_node_pattern(TokenCursor& c);

// One operand: a function call id/type/label/labels of a variable, a literal or parameter, or a
// variable with any number of property keys.
value::Result<GraphOperand> parse_graph_operand(TokenCursor& c);

// The WHERE condition (the OR level), one conjunction (the AND level), one predicate level (NOT,
// a parenthesised condition, a label test or an operand and its test).
value::Result<GraphCondition> parse_graph_condition(TokenCursor& c);
value::Result<GraphCondition> parse_graph_and(TokenCursor& c);
value::Result<GraphCondition> parse_graph_predicate(TokenCursor& c);

// A copy with 'A' to 'Z' lowered and every other byte unchanged.
std::string lowercase_ascii(std::string_view text);

// The count a SKIP or LIMIT literal stands for under the parameters: none without a literal, the
// value of an Int >= 0, else InvalidQuery "{clause} must be a non-negative integer, got {debug
// form}" (no position); an unbound parameter fails as resolve_literal does.
value::Result<std::optional<std::uint64_t>> resolve_skip_or_limit(
    const std::optional<Literal>& literal, const QueryParams& params, std::string_view clause);

}  // namespace vekdb::lang::graph
