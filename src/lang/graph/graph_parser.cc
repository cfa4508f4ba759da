// The query, its pattern, its RETURN items, ORDER BY keys and paging, and SKIP/LIMIT resolution.
#include "lang/graph/graph_parser.h"

#include "lang/ascii.h"
#include "lang/graph/variable_checks.h"
#include "lang/lexer.h"
#include "lang/white_space.h"
#include "value/text_format.h"
#include "value/value_debug.h"

namespace vekdb::lang::graph {

using value::fail;
using value::fmt;
using value::PropValue;
using value::Result;

namespace {

// Error texts; kHopRange and kNotNonNegative are formatted with the hop ceiling and with the
// clause and value.
constexpr std::string_view kExpectedMatch =
    "expected MATCH (only read queries are supported; use the graph API to write)";
constexpr std::string_view kSinglePath =
    "only a single path pattern is supported (no comma-separated patterns)";
constexpr std::string_view kBothWays = "a relationship can't point both ways";
constexpr std::string_view kHopRange = "hop range must satisfy min <= max <= {}";
constexpr std::string_view kNotNonNegative = "{} must be a non-negative integer, got {}";
constexpr std::string_view kRelationshipType = "a relationship type";
constexpr std::string_view kAlias = "an alias";
constexpr std::string_view kHopCount = "a hop count";

// The text of a Word or QuotedIdent token at the cursor (any word, reserved or not), consumed;
// otherwise "expected {what}" at the current token.
Result<std::string> parse_name(TokenCursor& c, std::string_view what) {
  // The reserved-word list is empty, so labels, types and aliases may be reserved words.
  return parse_identifier(c, what, {});
}

bool at_word_or_quoted(const TokenCursor& c) {
  const Token* t = current_token(c);
  return t != nullptr && (std::holds_alternative<tok::Word>(t->kind) ||
                          std::holds_alternative<tok::QuotedIdent>(t->kind));
}

bool at_int(const TokenCursor& c) {
  const Token* t = current_token(c);
  return t != nullptr && std::holds_alternative<tok::Int>(t->kind);
}

// An inline property map at the cursor (its '{' current).
Result<InlineProperties> parse_inline_properties(TokenCursor& c) {
  // The std::get relies on the current '{' having made parse_literal produce a Map.
  auto map = parse_literal(c);
  if (!map) return fail(std::move(map.error()));
  return std::move(std::get<Literal::Map>(map->node));
}

// The text from `start` to the current token (or the end), without surrounding White_Space:
// comments and inner spacing stay as written.
std::string source_text_since(const TokenCursor& c, std::uint64_t start) {
  const Token* t = current_token(c);
  // Past the last token the end is the source size, so a trailing item takes the rest of the text.
  const std::uint64_t end = t != nullptr ? t->offset : c.source.size();
  const std::string_view raw = c.source.substr(start, end - start);
  // The lexer accepted the whole text, so it is UTF-8 and trimming cannot fail.
  return std::string(trim_white_space(raw).value_or(raw));
}

std::uint64_t current_offset(const TokenCursor& c) {
  const Token* t = current_token(c);
  return t != nullptr ? t->offset : c.source.size();
}

// The bracket of a relationship, its '[' consumed: [variable] [types] [hops] [map] ']'.
Result<void> parse_relationship_body(TokenCursor& c, RelPattern& rel) {
  // A relationship variable is optional but, unlike a type, may not be a reserved graph word.
  if (at_word_or_quoted(c)) {
    auto variable = parse_identifier(c, kVariable, kGraphReservedWords);
    if (!variable) return fail(std::move(variable.error()));
    rel.variable = std::move(*variable);
  }
  // Types are separated by '|', each repeat colon optional: [:KNOWS|LIKES] and [:KNOWS|:LIKES]
  // both give {KNOWS, LIKES}.
  if (eat_punct(c, ":")) {
    while (true) {
      auto type = parse_name(c, kRelationshipType);
      if (!type) return fail(std::move(type.error()));
      rel.types.push_back(std::move(*type));
      if (!eat_punct(c, "|")) break;
      eat_punct(c, ":");
    }
  }
  if (eat_punct(c, "*")) {
    // A bare * means 1 to kMaxHops. *3 gives {3, 3}, *2.. gives {2, max}, *..4 gives {1, 4} and
    // *2..5 gives {2, 5}.
    HopRange hops{1, kMaxHops};
    if (at_int(c)) {
      auto min = parse_non_negative_integer(c, kHopCount);
      if (!min) return fail(std::move(min.error()));
      hops = HopRange{*min, *min};
    }
    if (eat_punct(c, ".")) {
      // The range dots are two '.' tokens, and the second must follow.
      if (auto dot = expect_punct(c, "."); !dot) return fail(std::move(dot.error()));
      hops.max = kMaxHops;
      if (at_int(c)) {
        auto max = parse_non_negative_integer(c, kHopCount);
        if (!max) return fail(std::move(max.error()));
        hops.max = *max;
      }
    }
    // *5..2 and any max above kMaxHops fail here, at the token after the range.
    if (hops.max > kMaxHops || hops.max < hops.min) {
      return fail(error_at_current_token(c, fmt(kHopRange, kMaxHops)));
    }
    rel.hops = hops;
  }
  if (peek_punct(c, "{")) {
    auto properties = parse_inline_properties(c);
    if (!properties) return fail(std::move(properties.error()));
    rel.properties = std::move(*properties);
  }
  return expect_punct(c, "]");
}

// One relationship, from its opening "-" or "<-" to its closing "-" or "->".
Result<RelPattern> parse_relationship(TokenCursor& c) {
  // The opening "<-" or "-" is consumed either way; only its kind is kept.
  const bool inward = peek_punct(c, "<-");
  advance(c);
  RelPattern rel;
  if (eat_punct(c, "[")) {
    if (auto body = parse_relationship_body(c, rel); !body) return fail(std::move(body.error()));
  }
  // <-[..]-> is refused; <-..- is In, -..-> is Out and -..- is Both.
  if (inward) {
    if (peek_punct(c, "->")) return fail(error_at_current_token(c, kBothWays));
    if (!eat_punct(c, "-")) return fail(expected_punct_error(c, "-"));
    rel.direction = Direction::In;
  } else if (eat_punct(c, "->")) {
    rel.direction = Direction::Out;
  } else if (eat_punct(c, "-")) {
    rel.direction = Direction::Both;
  } else {
    return fail(expected_punct_error(c, "-"));
  }
  return rel;
}

Result<void> parse_pattern(TokenCursor& c, GraphQuery& q) {
  auto first = parse_node_pattern(c);
  if (!first) return fail(std::move(first.error()));
  q.nodes.push_back(std::move(*first));
  // The pattern alternates node, relationship, node, so nodes always number relationships + 1.
  while (peek_punct(c, "-") || peek_punct(c, "<-")) {
    auto rel = parse_relationship(c);
    if (!rel) return fail(std::move(rel.error()));
    q.relationships.push_back(std::move(*rel));
    auto node = parse_node_pattern(c);
    if (!node) return fail(std::move(node.error()));
    q.nodes.push_back(std::move(*node));
  }
  // A second comma-separated pattern gets its own message rather than a generic syntax error.
  if (peek_punct(c, ",")) return fail(error_at_current_token(c, kSinglePath));
  return {};
}

// The aggregate function a word names, after ASCII lower-casing.
std::optional<GraphAggregateFunc> aggregate_named(std::string_view word) {
  // Names match case-insensitively, so COUNT and Count both give Count.
  const std::string lowered = lowercase_ascii(word);
  if (lowered == "count") return GraphAggregateFunc::Count;
  if (lowered == "sum") return GraphAggregateFunc::Sum;
  if (lowered == "avg") return GraphAggregateFunc::Avg;
  if (lowered == "min") return GraphAggregateFunc::Min;
  if (lowered == "max") return GraphAggregateFunc::Max;
  if (lowered == "collect") return GraphAggregateFunc::Collect;
  return std::nullopt;
}

// An aggregate call when one starts at the cursor, else a plain operand.
Result<ReturnExpr> parse_return_expr(TokenCursor& c) {
  const Token* t = current_token(c);
  const std::string* word = t ? word_text(t->kind) : nullptr;
  const Token* next = token_ahead(c, 1);
  // An aggregate needs a known name directly followed by '('; a lone count, or any other word, is
  // parsed as a plain operand.
  if (word != nullptr && next != nullptr && is_punct(next->kind, "(")) {
    if (const auto func = aggregate_named(*word)) {
      advance(c);
      advance(c);
      ReturnExpr::Aggregate aggregate{*func, std::nullopt};
      // Only count may take '*', which leaves the argument empty; count(x) and every other
      // aggregate parse an operand.
      if (*func != GraphAggregateFunc::Count || !eat_punct(c, "*")) {
        auto argument = parse_graph_operand(c);
        if (!argument) return fail(std::move(argument.error()));
        aggregate.argument = std::move(*argument);
      }
      if (auto close = expect_punct(c, ")"); !close) return fail(std::move(close.error()));
      return ReturnExpr{std::move(aggregate)};
    }
  }
  auto operand = parse_graph_operand(c);
  if (!operand) return fail(std::move(operand.error()));
  return ReturnExpr{std::move(*operand)};
}

Result<ReturnItem> parse_return_item(TokenCursor& c) {
  // Without AS, an item is named by its source text as written: RETURN count( * ) yields a column
  // named "count( * )".
  const std::uint64_t start = current_offset(c);
  auto expression = parse_return_expr(c);
  if (!expression) return fail(std::move(expression.error()));
  if (eat_keyword(c, "AS")) {
    auto alias = parse_name(c, kAlias);
    if (!alias) return fail(std::move(alias.error()));
    return ReturnItem{std::move(*alias), std::move(*expression)};
  }
  return ReturnItem{source_text_since(c, start), std::move(*expression)};
}

// The index of the first RETURN item named `name`.
std::optional<std::uint64_t> item_named(const std::vector<ReturnItem>& items,
                                        std::string_view name) {
  // With duplicate names the first item wins.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].name == name) return i;
  }
  return std::nullopt;
}

// The name a key written as one quoted identifier stands for (`the name` or "nm"), or nullptr.
// Its source text keeps the quotes, so without this an alias that needs quotes could never be
// named by a key.
const std::string* quoted_key_name(const Token& first, const GraphOperand& operand) {
  const auto* variable = std::get_if<GraphOperand::Variable>(&operand.node);
  // Applies only to a key that is a bare variable whose first token was a quoted identifier.
  if (variable == nullptr || !std::holds_alternative<tok::QuotedIdent>(first.kind)) return nullptr;
  return &variable->name;
}

Result<OrderKey> parse_order_key(TokenCursor& c, const std::vector<ReturnItem>& items) {
  const Token* first = current_token(c);
  const std::uint64_t start = current_offset(c);
  auto operand = parse_graph_operand(c);
  if (!operand) return fail(std::move(operand.error()));
  // The source text is tried first, so a key that names an item as written keeps doing so.
  std::optional<std::uint64_t> column = item_named(items, source_text_since(c, start));
  if (!column) {
    if (const std::string* name = quoted_key_name(*first, *operand)) {
      column = item_named(items, *name);
    }
  }
  // A key that names no item stays an operand, evaluated on each row.
  OrderKey key{OrderTarget{std::move(*operand)}, false};
  if (column) key.target = OrderTarget{OrderTarget::Column{*column}};
  // The order is ascending unless DESC is given; ASC is optional.
  if (eat_keyword(c, "DESC")) {
    key.descending = true;
  } else {
    eat_keyword(c, "ASC");
  }
  return key;
}

// Items or keys separated by ',', at least one.
template <class Read>
Result<void> parse_comma_separated(TokenCursor& c, Read&& read) {
  // At least one element is read; a failure is returned as is.
  do {
    if (auto one = read(); !one) return one;
  } while (eat_punct(c, ","));
  return {};
}

Result<void> parse_return_clause(TokenCursor& c, GraphQuery& q) {
  if (auto r = expect_keyword(c, "RETURN"); !r) return r;
  q.distinct = eat_keyword(c, "DISTINCT");
  // RETURN * leaves return_items empty.
  if (eat_punct(c, "*")) return {};
  return parse_comma_separated(c, [&]() -> Result<void> {
    auto item = parse_return_item(c);
    if (!item) return fail(std::move(item.error()));
    q.return_items.push_back(std::move(*item));
    return {};
  });
}

Result<void> parse_order_by(TokenCursor& c, GraphQuery& q) {
  // ORDER BY is optional.
  if (!eat_keyword(c, "ORDER")) return {};
  if (auto by = expect_keyword(c, "BY"); !by) return by;
  return parse_comma_separated(c, [&]() -> Result<void> {
    auto key = parse_order_key(c, q.return_items);
    if (!key) return fail(std::move(key.error()));
    q.order_by.push_back(std::move(*key));
    return {};
  });
}

// At most one SKIP (or OFFSET) and one LIMIT, in either order; a repeat is left for the end of
// statement check to refuse.
Result<void> parse_paging(TokenCursor& c, GraphQuery& q) {
  while (true) {
    std::optional<Literal>* slot = nullptr;
    // OFFSET is a synonym for SKIP. A clause already filled is no longer matched, so a repeat ends
    // the loop and stays as the current token.
    if (!q.skip && (peek_keyword(c, "SKIP") || peek_keyword(c, "OFFSET"))) {
      slot = &q.skip;
    } else if (!q.limit && peek_keyword(c, "LIMIT")) {
      slot = &q.limit;
    } else {
      return {};
    }
    advance(c);
    // The value may be a parameter; resolve_skip_or_limit checks it later.
    auto literal = parse_literal(c);
    if (!literal) return fail(std::move(literal.error()));
    *slot = std::move(*literal);
  }
}

}  // namespace

Result<NodePattern> parse_node_pattern(TokenCursor& c) {
  if (auto open = expect_punct(c, "("); !open) return fail(std::move(open.error()));
  NodePattern node;
  // A node variable is optional and may not be a reserved graph word; the label may be any name.
  if (at_word_or_quoted(c)) {
    auto variable = parse_identifier(c, kVariable, kGraphReservedWords);
    if (!variable) return fail(std::move(variable.error()));
    node.variable = std::move(*variable);
  }
  if (eat_punct(c, ":")) {
    auto label = parse_name(c, kLabel);
    if (!label) return fail(std::move(label.error()));
    node.label = std::move(*label);
  }
  if (peek_punct(c, "{")) {
    auto properties = parse_inline_properties(c);
    if (!properties) return fail(std::move(properties.error()));
    node.properties = std::move(*properties);
  }
  if (auto close = expect_punct(c, ")"); !close) return fail(std::move(close.error()));
  return node;
}

Result<GraphQuery> parse_graph_query(std::string_view text) {
  auto tokens = tokenize(text, LexMode::GraphQuery);
  if (!tokens) return fail(std::move(tokens.error()));
  TokenCursor c{std::move(*tokens), text};
  // Clauses are read in a fixed order: MATCH pattern, optional WHERE, RETURN, optional ORDER BY,
  // then paging.
  if (!eat_keyword(c, "MATCH")) return fail(error_at_current_token(c, kExpectedMatch));
  GraphQuery q;
  if (auto pattern = parse_pattern(c, q); !pattern) return fail(std::move(pattern.error()));
  if (eat_keyword(c, "WHERE")) {
    auto where = parse_graph_condition(c);
    if (!where) return fail(std::move(where.error()));
    q.where = std::move(*where);
  }
  if (auto r = parse_return_clause(c, q); !r) return fail(std::move(r.error()));
  if (auto r = parse_order_by(c, q); !r) return fail(std::move(r.error()));
  if (auto r = parse_paging(c, q); !r) return fail(std::move(r.error()));
  if (auto end = expect_end_of_statement(c); !end) return fail(std::move(end.error()));
  // Variable checks run on the whole query, after its end was confirmed.
  if (auto checked = check_query_variables(q); !checked) return fail(std::move(checked.error()));
  return q;
}

Result<std::optional<std::uint64_t>> resolve_skip_or_limit(const std::optional<Literal>& literal,
                                                           const QueryParams& params,
                                                           std::string_view clause) {
  // A missing clause is an empty optional, not an error.
  if (!literal) return std::optional<std::uint64_t>();
  auto v = resolve_literal(*literal, params);
  if (!v) return fail(std::move(v.error()));
  // Only an Int of zero or more passes: LIMIT -1, a Float or a Str fails, naming the clause and
  // the value.
  if (v->kind() == value::ValueKind::Int && v->as_int() >= 0) {
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v->as_int()));
  }
  return fail(
      value::CoreError::invalid_query(fmt(kNotNonNegative, clause, value::debug_prop_value(*v))));
}

}  // namespace vekdb::lang::graph
