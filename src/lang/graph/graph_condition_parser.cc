// Operands and WHERE conditions of the graph query language.
#include "lang/condition_levels.h"
#include "lang/graph/graph_parser.h"
#include "value/text_format.h"

namespace vekdb::lang::graph {

using value::fail;
using value::fmt;
using value::PropValue;
using value::Result;

namespace {

// Names what was expected when parse_identifier finds neither a variable nor a literal.
constexpr std::string_view kVariableOrValue = "a variable or value";
constexpr std::string_view kUnknownFunction = "unknown function {}() here";
constexpr std::string_view kExpectedPropertyName = "expected a property name after '.'";
constexpr std::string_view kExpectedNumberAfterArrow = "expected a number after '<-'";
constexpr std::string_view kExpectedTest =
    "expected a comparison, IN, IS NULL, LIKE, CONTAINS, STARTS WITH or ENDS WITH";

// Null-safe, so a lookahead past the last token reads as false.
bool is_word(const Token* t) {
  return t != nullptr && std::holds_alternative<tok::Word>(t->kind);
}

bool is_punct_token(const Token* t, std::string_view text) {
  return t != nullptr && is_punct(t->kind, text);
}

// id(v), type(v), label(v) or labels(v); the name is current and a '(' follows it.
Result<GraphOperand> parse_function_call(TokenCursor& c, const std::string& name) {
  // Function names match in any ASCII case, so ID(n) and id(n) are the same; an unknown name fails
  // before anything is consumed.
  const std::string lowered = lowercase_ascii(name);
  enum class Fn { Id, Type, Label } fn;
  if (lowered == "id") {
    fn = Fn::Id;
  } else if (lowered == "type") {
    fn = Fn::Type;
  } else if (lowered == "label" || lowered == "labels") {
    fn = Fn::Label;
  } else {
    return fail(error_at_current_token(c, fmt(kUnknownFunction, lowered)));
  }
  // The two advances step over the name and the '(' that the caller has already checked.
  advance(c);
  advance(c);
  // The argument must be a bare variable, and a reserved word is rejected.
  auto variable = parse_identifier(c, kVariable, kGraphReservedWords);
  if (!variable) return fail(std::move(variable.error()));
  if (auto close = expect_punct(c, ")"); !close) return fail(std::move(close.error()));
  switch (fn) {
    case Fn::Id:
      return GraphOperand{GraphOperand::Id{std::move(*variable)}};
    case Fn::Type:
      return GraphOperand{GraphOperand::Type{std::move(*variable)}};
    case Fn::Label:
      break;
  }
  return GraphOperand{GraphOperand::Label{std::move(*variable)}};
}

// The keys after a variable: '.' and a word (reserved or not), quoted identifier or integer.
Result<std::vector<std::string>> parse_property_keys(TokenCursor& c) {
  std::vector<std::string> keys;
  // The loop ends at the first token that is not '.'; no keys at all tells the caller the operand
  // is a bare variable.
  while (eat_punct(c, ".")) {
    const Token* t = current_token(c);
    if (t == nullptr) return fail(error_at_current_token(c, kExpectedPropertyName));
    advance(c);
    if (const auto* w = std::get_if<tok::Word>(&t->kind)) {
      keys.push_back(w->text);
    } else if (const auto* q = std::get_if<tok::QuotedIdent>(&t->kind)) {
      keys.push_back(q->text);
    } else if (const auto* i = std::get_if<tok::Int>(&t->kind)) {
      // An integer key becomes its decimal text, e.g. n.0 looks up the key "0".
      keys.push_back(fmt("{}", i->value));
    } else {
      // The rejected token is passed: the error names the one after it.
      return fail(error_at_current_token(c, kExpectedPropertyName));
    }
  }
  return keys;
}

// x <- 5 is lexed as x, "<-", 5 and means x < -5: the operand after the arrow must be a number
// literal, which is negated.
Result<GraphCondition> parse_arrow_comparison(TokenCursor& c, GraphOperand left) {
  advance(c);  // the "<-"
  auto operand = parse_graph_operand(c);
  if (!operand) return fail(std::move(operand.error()));
  // Only a literal value counts; a variable, property or string after the arrow leaves negated
  // empty and fails below.
  const auto* literal = std::get_if<Literal>(&operand->node);
  const auto* v = literal ? std::get_if<Literal::Value>(&literal->node) : nullptr;
  std::optional<PropValue> negated;
  // Example: x <- 5 becomes x < -5, and x <- 2.5 becomes x < -2.5.
  if (v != nullptr && v->kind() == value::ValueKind::Int) {
    // Never the smallest Int: a literal is a token (never negative) or its negation.
    negated = PropValue::integer(-v->as_int());
  } else if (v != nullptr && v->kind() == value::ValueKind::Float) {
    negated = PropValue::floating(-v->as_float());
  }
  if (!negated) return fail(error_at_current_token(c, kExpectedNumberAfterArrow));
  return GraphCondition{GraphCondition::Compare{CompareOp::Lt, std::move(left),
                                                GraphOperand{Literal{std::move(*negated)}}}};
}

// Only peeks; parse_test advances past the operator. "==" reads as "=", and "<>" as "!=".
std::optional<CompareOp> comparison_operator(const TokenCursor& c) {
  const Token* t = current_token(c);
  const auto* p = t ? std::get_if<tok::Punct>(&t->kind) : nullptr;
  if (p == nullptr) return std::nullopt;
  if (p->text == "=" || p->text == "==") return CompareOp::Eq;
  if (p->text == "!=" || p->text == "<>") return CompareOp::Ne;
  if (p->text == "<") return CompareOp::Lt;
  if (p->text == "<=") return CompareOp::Le;
  if (p->text == ">") return CompareOp::Gt;
  if (p->text == ">=") return CompareOp::Ge;
  return std::nullopt;
}

// The second operand of a two-operand test, and the node built from both.
template <class Node>
Result<GraphCondition> with_right_operand(TokenCursor& c, GraphOperand left) {
  auto right = parse_graph_operand(c);
  if (!right) return fail(std::move(right.error()));
  return GraphCondition{Node{std::move(left), std::move(*right)}};
}

// The test after the left operand.
Result<GraphCondition> parse_test(TokenCursor& c, GraphOperand left) {
  // The plain comparison operators are tried before "<-", which is a token of its own.
  if (const auto op = comparison_operator(c)) {
    advance(c);
    auto right = parse_graph_operand(c);
    if (!right) return fail(std::move(right.error()));
    return GraphCondition{GraphCondition::Compare{*op, std::move(left), std::move(*right)}};
  }
  if (peek_punct(c, "<-")) return parse_arrow_comparison(c, std::move(left));
  // IS [NOT] NULL stores NOT as a flag on the node instead of wrapping it in a Not.
  if (eat_keyword(c, "IS")) {
    const bool negated = eat_keyword(c, "NOT");
    if (auto n = expect_keyword(c, "NULL"); !n) return fail(std::move(n.error()));
    return GraphCondition{GraphCondition::IsNull{std::move(left), negated}};
  }
  if (eat_keyword(c, "CONTAINS")) {
    return with_right_operand<GraphCondition::Contains>(c, std::move(left));
  }
  if (eat_keyword(c, "STARTS")) {
    if (auto w = expect_keyword(c, "WITH"); !w) return fail(std::move(w.error()));
    return with_right_operand<GraphCondition::StartsWith>(c, std::move(left));
  }
  if (eat_keyword(c, "ENDS")) {
    if (auto w = expect_keyword(c, "WITH"); !w) return fail(std::move(w.error()));
    return with_right_operand<GraphCondition::EndsWith>(c, std::move(left));
  }
  // The NOT read here only applies to IN, LIKE and ILIKE; if none of them follows, the error names
  // the token after NOT.
  const bool negated = eat_keyword(c, "NOT");
  if (eat_keyword(c, "IN")) {
    auto list = parse_graph_operand(c);
    if (!list) return fail(std::move(list.error()));
    return GraphCondition{GraphCondition::In{std::move(left), std::move(*list), negated}};
  }
  // ILIKE is the only other case, so !like is the case-insensitive flag: name ILIKE 'a%' builds a
  // Like with case_insensitive set.
  const bool like = peek_keyword(c, "LIKE");
  if (like || peek_keyword(c, "ILIKE")) {
    advance(c);
    auto pattern = parse_graph_operand(c);
    if (!pattern) return fail(std::move(pattern.error()));
    return GraphCondition{
        GraphCondition::Like{std::move(left), std::move(*pattern), !like, negated}};
  }
  return fail(error_at_current_token(c, kExpectedTest));
}

// Hands parse_condition_levels its leaf parser and the builders for And, Or and Not; Not holds its
// operand through a pointer because a condition contains conditions.
struct GraphConditionGrammar {
  Result<GraphCondition> predicate(TokenCursor& c) const { return parse_graph_predicate(c); }
  GraphCondition make_and(std::vector<GraphCondition> members) const {
    return GraphCondition{GraphCondition::And{std::move(members)}};
  }
  GraphCondition make_or(std::vector<GraphCondition> members) const {
    return GraphCondition{GraphCondition::Or{std::move(members)}};
  }
  GraphCondition make_not(GraphCondition operand) const {
    return GraphCondition{
        GraphCondition::Not{std::make_unique<GraphCondition>(std::move(operand))}};
  }
};

}  // namespace

// Only the bytes 'A' to 'Z' change; every other byte, including those of multibyte UTF-8, is
// copied as is.
std::string lowercase_ascii(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
  }
  return out;
}

Result<GraphOperand> parse_graph_operand(TokenCursor& c) {
  const Token* t = current_token(c);
  // A word right before '(' is taken as a function call before any literal or variable is tried,
  // so such a word never reaches the variable path.
  if (is_word(t) && is_punct_token(token_ahead(c, 1), "(")) {
    return parse_function_call(c, std::get<tok::Word>(t->kind).text);
  }
  if (literal_starts_here(c)) {
    auto literal = parse_literal(c);
    if (!literal) return fail(std::move(literal.error()));
    return GraphOperand{std::move(*literal)};
  }
  // Anything that is neither a call nor a literal must be a variable name that is not reserved,
  // optionally followed by keys.
  auto variable = parse_identifier(c, kVariableOrValue, kGraphReservedWords);
  if (!variable) return fail(std::move(variable.error()));
  auto keys = parse_property_keys(c);
  if (!keys) return fail(std::move(keys.error()));
  if (keys->empty()) return GraphOperand{GraphOperand::Variable{std::move(*variable)}};
  return GraphOperand{GraphOperand::Property{std::move(*variable), std::move(*keys)}};
}

Result<GraphCondition> parse_graph_condition(TokenCursor& c) {
  // Starts at the Or level, so the whole AND/OR/NOT precedence applies.
  return parse_condition_levels<GraphCondition>(c, ConditionLevel::Or, GraphConditionGrammar{});
}

Result<GraphCondition> parse_graph_and(TokenCursor& c) {
  // Starts at the And level, so an OR at this depth ends the condition instead of joining it.
  return parse_condition_levels<GraphCondition>(c, ConditionLevel::And, GraphConditionGrammar{});
}

// NOT and '(' are read by the levels (lang/condition_levels.h) before they ask for a predicate;
// called on its own, this reads them through the NOT level.
Result<GraphCondition> parse_graph_predicate(TokenCursor& c) {
  if (peek_keyword(c, "NOT") || peek_punct(c, "(")) {
    return parse_condition_levels<GraphCondition>(c, ConditionLevel::Not, GraphConditionGrammar{});
  }
  const Token* t = current_token(c);
  // A word followed by ':' is a label test: n:Person becomes HasLabel{n, Person}.
  if (is_word(t) && is_punct_token(token_ahead(c, 1), ":")) {
    auto variable = parse_identifier(c, kVariable, kGraphReservedWords);
    if (!variable) return fail(std::move(variable.error()));
    advance(c);  // the ':'
    // Labels have no reserved-word list, so a reserved word is accepted as a label.
    auto label = parse_identifier(c, kLabel, {});
    if (!label) return fail(std::move(label.error()));
    return GraphCondition{GraphCondition::HasLabel{std::move(*variable), std::move(*label)}};
  }
  // Any other predicate is an operand followed by one test.
  auto left = parse_graph_operand(c);
  if (!left) return fail(std::move(left.error()));
  return parse_test(c, std::move(*left));
}

}  // namespace vekdb::lang::graph
