// The runnable examples of a markdown document, read from its fenced code blocks.
//
// An example is a block fenced as ```sql or ```match, holding one statement or query exactly as it
// is sent; the next fenced block must be a ```text block with its result. Comment lines inside the
// example give its parameters, written as literals of the languages:
//   -- positional: [30, 'Oslo']        (or // positional: ..., the graph language's comment)
//   -- named: {city: 'Oslo'}
// A ```call block holds one call of a method that has no statement, written as
// method(argument, ...) with each argument a literal of the SQL notation, and is followed by its
// ```text result block as a statement is.
// A ```graph block lists nodes and edges to create before the examples that follow it, one per
// line, in the pattern notation of MATCH: a node as (variable:Label {properties}), an edge as
// (from)-[:TYPE {properties}]->(to) or (to)<-[:TYPE]-(from) between variables of earlier nodes.
//
// The result block is written as the SQL scripts' results are (lang/sql_script.h): "columns: a, b"
// when the result has columns; one line per row with each value's debug text, joined by ", ";
// "affected: N" when N is not 0; "ok" when there is none of these. A failure is "error: " and the
// interface error as vek_print_failure of vekdb_wire.h prints it: the variant's name and its text
// fields, "Kind (field: field)".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ffi/ffi_error_wire.h"
#include "ffi/record_wire.h"
#include "lang/query_result.h"

namespace vekdb::ffi::testing {

struct DocExample {
  int line = 0;
  std::string language;  // "sql", "match" or "call"
  std::string text;      // sent as it stands, parameter comments included
  lang::QueryParams params;
  std::vector<std::string> expected;
  std::string method;         // a call's
  value::PropList arguments;  // a call's, in order
};

// One line of a ```graph block: a node (variable, label) or an edge (from, to, type).
struct DocGraphItem {
  bool is_edge = false;
  std::string variable;  // a node's
  std::string label;     // a node's label, or an edge's type
  std::string from;      // an edge's ends: variables of earlier nodes
  std::string to;
  value::PropMap properties;
};

// One step of a document, in document order: a graph to create, or an example to run.
struct DocStep {
  int line = 0;
  std::vector<DocGraphItem> graph;
  std::optional<DocExample> example;
};

// Throws std::runtime_error, naming the line, on an example without a result block, a parameter
// comment or a call that does not parse, or a graph line that is neither a node nor an edge.
std::vector<DocStep> doc_steps(const std::string& markdown);

// A result or a failure in the form of a result block.
std::vector<std::string> doc_result_lines(const engine::FfiResult<engine::FfiQueryResult>& result);

}  // namespace vekdb::ffi::testing
