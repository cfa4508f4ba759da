/*
 * Turns a markdown document into an ordered list of steps for the document tests, and turns an
 * engine result back into the lines a result block shows. fenced_blocks splits the text into
 * blocks, each keeping the line number of its opening fence. doc_steps walks those blocks, pairing
 * each sql, match or call block with the text block right after it, reading parameters from
 * comment lines through the SQL literal parser, and reading graph blocks one line at a time
 * through the graph query parser. Every parse failure becomes a std::runtime_error that names the
 * document line it came from.
 */
#include "doc_examples.h"

#include <sstream>
#include <stdexcept>
#include <string_view>

#include "engine/conversions.h"
#include "engine/for_each.h"
#include "lang/graph/graph_parser.h"
#include "lang/literal.h"
#include "lang/sql_script.h"

namespace vekdb::ffi::testing {

using engine::FfiPropValue;
using engine::FfiQueryResult;
using engine::FfiResult;
using engine::FfiVekError;
using engine::prop_value_from_ffi;

namespace {

// Every error of this file goes through here, so each message reads "line N: ..." with N a line of
// the markdown document.
std::runtime_error error_at(int line, const std::string& what) {
  return std::runtime_error("line " + std::to_string(line) + ": " + what);
}

// Strips spaces and tabs at both ends; a string made only of them gives an empty view. For "  ab
// \t", first is 2 and the last kept index is 3, so the length is 3 + 1 - 2 = 2, giving "ab".
std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") + 1 - first);
}

struct DocBlock {
  int line = 0;      // of the opening fence
  std::string info;  // the word after the opening fence
  std::string body;  // the lines between the fences, each ending in a line feed
};

// Every fenced block of a markdown text, in order.
std::vector<DocBlock> fenced_blocks(const std::string& markdown) {
  std::vector<DocBlock> blocks;
  std::istringstream in(markdown);
  std::string l;
  bool inside = false;
  // Counting starts at 1, so each block's line is the 1-based line of its fence in the document.
  for (int at = 1; std::getline(in, l); ++at) {
    // Only a fence at the very start of a line counts, so an indented ``` is body text; lines
    // outside any block are prose and are dropped.
    if (!l.starts_with("```")) {
      if (inside) blocks.back().body += l + "\n";
    } else if (inside) {
      inside = false;
    } else {
      // The info word is whatever follows the three backticks, trimmed, so "```sql" gives "sql"
      // and a bare fence gives an empty word.
      blocks.push_back(DocBlock{at, std::string(trimmed(std::string_view(l).substr(3))), ""});
      inside = true;
    }
  }
  // inside is only set just after a push_back, so blocks is not empty here.
  if (inside) throw error_at(blocks.back().line, "a fence that is never closed");
  return blocks;
}

// A literal of the SQL notation, with no parameters of its own.
value::PropValue literal_value(std::string_view text, int line) {
  try {
    return lang::testing::script_literal(std::string(text));
  } catch (const std::runtime_error& e) {
    throw error_at(line, e.what());
  }
}

// The parameters that the example's comment lines give.
lang::QueryParams example_params(const std::string& text, int line) {
  lang::QueryParams params;
  std::istringstream in(text);
  std::string l;
  // Starting one past the fence makes at the document line of each body line.
  for (int at = line + 1; std::getline(in, l); ++at) {
    std::string_view t = trimmed(l);
    // Only comment lines count, "--" for SQL and "//" for the graph language; both markers are two
    // characters long, so substr(2) fits either.
    if (!t.starts_with("--") && !t.starts_with("//")) continue;
    t = trimmed(t.substr(2));
    if (t.starts_with("positional:")) {
      // 11 is the length of "positional:". A later comment of the same kind replaces an earlier
      // one, and comments with any other prefix are ignored.
      value::PropValue v = literal_value(t.substr(11), at);
      if (v.kind() != value::ValueKind::List) {
        throw error_at(at, "positional parameters are a list");
      }
      params.positional = v.as_list();
    } else if (t.starts_with("named:")) {
      value::PropValue v = literal_value(t.substr(6), at);
      if (v.kind() != value::ValueKind::Map) throw error_at(at, "named parameters are a map");
      params.named = v.as_map();
    }
  }
  return params;
}

// The method and the arguments of a ```call block: method(argument, ...).
void read_call(DocExample& example) {
  std::string joined = example.text;
  // Line feeds become spaces so that a call may span several lines.
  for (char& c : joined) c = c == '\n' ? ' ' : c;
  const std::string_view text = trimmed(joined);
  const auto open = text.find('(');
  if (open == std::string_view::npos || !text.ends_with(")")) {
    throw error_at(example.line, "a call is method(argument, ...)");
  }
  example.method = std::string(trimmed(text.substr(0, open)));
  // The arguments lie between the first '(' and the final ')'. For "f(1, 2)", the size is 7 and
  // open is 1, so the length is 7 - 1 - 2 = 4, giving "1, 2".
  const std::string_view arguments = text.substr(open + 1, text.size() - open - 2);
  // Wrapping the arguments in brackets lets the list-literal parser read them all at once; "f()"
  // gives "[]", which is an empty argument list.
  example.arguments = literal_value("[" + std::string(arguments) + "]", example.line).as_list();
}

value::PropMap inline_properties(const lang::graph::InlineProperties& properties, int line) {
  lang::Literal map;
  map.node = properties;
  // The properties are resolved as a map literal against empty parameters, and a failure is
  // reported at the graph line.
  auto value = lang::resolve_literal(map, lang::QueryParams{});
  if (!value) throw error_at(line, "properties do not resolve");
  return value->as_map();
}

// One line of a ```graph block, read as the pattern of a query.
DocGraphItem graph_item(std::string_view text, int line) {
  // The line is wrapped into a whole query because the parser only reads complete queries.
  auto query = lang::graph::parse_graph_query("MATCH " + std::string(text) + " RETURN *");
  if (!query) {
    throw error_at(line, "not a node or an edge: " + value::fmt_core_error(query.error()));
  }
  DocGraphItem item;
  const auto& nodes = query->nodes;
  // A node needs exactly one node pattern with both a variable and a label; its properties are
  // optional.
  if (nodes.size() == 1 && nodes[0].variable && nodes[0].label) {
    item.variable = *nodes[0].variable;
    item.label = *nodes[0].label;
    item.properties = inline_properties(nodes[0].properties, line);
    return item;
  }
  // An edge needs exactly two bare variables at its ends, with no label and no properties on
  // either node.
  if (nodes.size() == 2 && nodes[0].variable && nodes[1].variable && !nodes[0].label &&
      !nodes[1].label && nodes[0].properties.empty() && nodes[1].properties.empty()) {
    const lang::graph::RelPattern& rel = query->relationships[0];
    const bool out = rel.direction == lang::graph::Direction::Out;
    // The edge must have exactly one type, no hop range, no variable of its own, and a direction.
    // With an In direction the ends swap, so "(b)<-[:T]-(a)" gives from a and to b.
    if (rel.types.size() == 1 && !rel.hops && !rel.variable &&
        rel.direction != lang::graph::Direction::Both) {
      item.is_edge = true;
      item.from = *nodes[out ? 0 : 1].variable;
      item.to = *nodes[out ? 1 : 0].variable;
      item.label = rel.types[0];
      item.properties = inline_properties(rel.properties, line);
      return item;
    }
  }
  throw error_at(line, "neither (variable:Label {...}) nor (a)-[:TYPE {...}]->(b)");
}

std::vector<DocGraphItem> graph_items(const DocBlock& block) {
  std::vector<DocGraphItem> items;
  std::istringstream in(block.body);
  std::string l;
  for (int at = block.line + 1; std::getline(in, l); ++at) {
    // Blank lines are skipped, and every other line must be a node or an edge.
    if (!trimmed(l).empty()) items.push_back(graph_item(l, at));
  }
  return items;
}

std::vector<std::string> lines_of(const std::string& body) {
  std::vector<std::string> lines;
  std::istringstream in(body);
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

// Builds "error: Kind (f1: f2)". The macro expands to one switch case per interface error variant;
// each case records the variant's name and the addresses of its text fields, in the order they are
// listed.
std::string error_line(const FfiVekError& e) {
  std::string name;
  std::vector<const std::string*> fields;
#define VEKDB_DOC_ERROR_FIELD(field) fields.push_back(&e.field);
#define VEKDB_DOC_ERROR_CASE(variant, ...)             \
  case FfiVekError::Kind::variant:                     \
    name = #variant;                                   \
    VEKDB_FOR_EACH(VEKDB_DOC_ERROR_FIELD, __VA_ARGS__) \
    break;
  switch (e.kind) { VEKDB_FFI_ERROR_VARIANTS(VEKDB_DOC_ERROR_CASE) }
#undef VEKDB_DOC_ERROR_CASE
#undef VEKDB_DOC_ERROR_FIELD
  std::string line = "error: " + name;
  // The first field opens " (" and later ones are joined with ": ". Fields "a" and "b" give
  // "error: Kind (a: b)", and a variant with no fields gives just "error: Kind".
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? ": " : " (") + *fields[i];
  return fields.empty() ? line : line + ")";
}

}  // namespace

std::vector<DocStep> doc_steps(const std::string& markdown) {
  std::vector<DocStep> steps;
  const std::vector<DocBlock> blocks = fenced_blocks(markdown);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const DocBlock& b = blocks[i];
    // Blocks with any other info word, including a text block not directly after an example, are
    // skipped.
    if (b.info == "graph") {
      steps.push_back(DocStep{b.line, graph_items(b), std::nullopt});
    } else if (b.info == "sql" || b.info == "match" || b.info == "call") {
      // The result block must come directly after the example, with no other fence in between.
      if (i + 1 == blocks.size() || blocks[i + 1].info != "text") {
        throw error_at(b.line, "an example without a ```text block of its result after it");
      }
      DocExample example;
      example.line = b.line;
      example.language = b.info;
      example.text = b.body;
      example.params = example_params(b.body, b.line);
      example.expected = lines_of(blocks[i + 1].body);
      // A call's method and arguments are parsed after its parameters, and errors in them name the
      // fence line.
      if (b.info == "call") read_call(example);
      steps.push_back(DocStep{b.line, {}, std::move(example)});
      // Skips the text block that this example has just consumed.
      ++i;
    }
  }
  return steps;
}

std::vector<std::string> doc_result_lines(const FfiResult<FfiQueryResult>& result) {
  // A failure prints as a single error line.
  if (!result) return {error_line(result.error())};
  // The columns and the affected count are copied over, and each value is converted back from its
  // interface form, so that script_lines prints it exactly as the SQL scripts' results are
  // printed.
  lang::QueryResult core{result->columns, {}, result->affected};
  for (const auto& row : result->rows) {
    auto& values = core.rows.emplace_back();
    for (const FfiPropValue& v : row) values.push_back(prop_value_from_ffi(v));
  }
  return lang::testing::script_lines(std::move(core));
}

}  // namespace vekdb::ffi::testing
