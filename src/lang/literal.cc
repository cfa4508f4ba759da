/*
 * Parses the literal forms both query languages share into Literal trees, and later resolves them
 * against one call's parameters. parse_literal sends lists and maps to parse_list and parse_map.
 * Each of those opens one nesting level on the cursor and calls parse_literal again for every
 * element; every other form goes to parse_flat_literal. Anonymous parameters take their indices
 * from the cursor's counter in the order they are parsed, so a statement is parsed front to back
 * once. resolve_literal follows the same split, recursing once per list or map level and stopping
 * at the first unbound parameter.
 */
#include "lang/literal.h"

#include "lang/ascii.h"
#include "lang/nesting.h"
#include "lang/time_literal.h"
#include "value/text_format.h"

namespace vekdb::lang {

using value::fail;
using value::fmt;
using value::PropValue;
using value::Result;

namespace {

constexpr std::string_view kExpectedValue = "expected a value (literal or parameter)";
// The first {} is the keyword in uppercase and the second the keyword as written: 'uuid 5' gives
// "expected a quoted UUID after uuid".
constexpr std::string_view kExpectedQuoted = "expected a quoted {} after {}";
constexpr std::string_view kInvalidTyped = "invalid {} literal '{}'";
constexpr std::string_view kExpectedNumber = "expected a number after '-'";
constexpr std::string_view kExpectedMapKey = "expected a map key";
// Both numbers count from 1: index 2 with two values given reads "parameter 3 is not bound (2
// positional parameter(s) given)".
constexpr std::string_view kUnboundPositional =
    "parameter {} is not bound ({} positional parameter(s) given)";
constexpr std::string_view kUnboundNamed = "named parameter '{}' is not bound";

Literal constant(PropValue v) {
  return Literal{std::move(v)};
}

// TIMESTAMP '...' or UUID '...', the keyword current.
Result<Literal> parse_typed_string(TokenCursor& c, std::string_view keyword, bool is_timestamp) {
  // Uppercased only for the error messages, which show the keyword both ways.
  const std::string upper = ascii_uppercase(keyword);
  advance(c);
  const Token* t = current_token(c);
  const auto* s = t ? std::get_if<tok::Str>(&t->kind) : nullptr;
  // Any token other than a string after the keyword, or the end of input, fails here at the
  // current position.
  if (s == nullptr) return fail(error_at_current_token(c, fmt(kExpectedQuoted, upper, keyword)));
  std::optional<PropValue> v;
  if (is_timestamp) {
    if (auto micros = parse_timestamp_literal(s->text)) v = PropValue::timestamp(*micros);
  } else {
    if (auto uuid = parse_uuid_literal(s->text)) v = PropValue::uuid(*uuid);
  }
  // A string that does not parse fails while the cursor is still on it, so the error points at the
  // string and not past it.
  if (!v) return fail(error_at_current_token(c, fmt(kInvalidTyped, upper, s->text)));
  advance(c);
  return constant(std::move(*v));
}

// Every literal that holds no other literal: constants, parameters, TIMESTAMP and UUID, negation.
[[gnu::noinline]] Result<Literal> parse_flat_literal(TokenCursor& c);

Result<Literal> parse_negative(TokenCursor& c) {
  advance(c);  // the '-'
  if (const Token* t = current_token(c)) {
    // Only a number token may follow. The sign is folded into the constant, so '-5' becomes the
    // Int constant -5 and no negation node exists.
    if (const auto* i = std::get_if<tok::Int>(&t->kind)) {
      advance(c);
      return constant(PropValue::integer(-i->value));
    }
    if (const auto* f = std::get_if<tok::Float>(&t->kind)) {
      advance(c);
      return constant(PropValue::floating(-f->value));
    }
  } else {
    step_back(c);  // a '-' at the very end: the error names the '-'
  }
  // Reached with the cursor on the token after '-', which the error then names, or back on the '-'
  // itself at end of input.
  return fail(error_at_current_token(c, kExpectedNumber));
}

// Lists and maps recurse once per level through parse_literal; their frames hold the element being
// read and little else (nesting.h).
[[gnu::noinline]] Result<Literal> parse_list(TokenCursor& c) {
  // Opening the level before the '[' is consumed makes the error of an over-deep list point at
  // that bracket.
  NestingLevels level(c);
  if (!level.open()) return nesting_failure<Literal>(c);
  advance(c);  // the '['
  Literal::List items;
  // '[]' yields an empty list. After each element only ']' or ',' may follow, so '[1,]' fails
  // inside parse_literal with the expected-value message at the ']'.
  if (!eat_punct(c, "]")) {
    while (true) {
      Result<Literal> item = parse_literal(c);
      // Returning the failed result itself keeps the first error; the items read so far are
      // dropped.
      if (!item) return item;
      items.push_back(std::move(*item));
      if (eat_punct(c, "]")) break;
      if (!eat_punct(c, ",")) return expected_punct_failure<Literal>(c, ",");
    }
  }
  return Literal{std::move(items)};
}

// Takes a map key (a Word, QuotedIdent or Str token) into `key`. Anything else leaves the cursor
// on the token to blame: the offending one, or the last one at the end of input.
bool take_map_key(TokenCursor& c, std::string& key) {
  if (const Token* t = current_token(c)) {
    const std::string* text = nullptr;
    if (const auto* w = std::get_if<tok::Word>(&t->kind)) text = &w->text;
    if (const auto* q = std::get_if<tok::QuotedIdent>(&t->kind)) text = &q->text;
    if (const auto* s = std::get_if<tok::Str>(&t->kind)) text = &s->text;
    if (text != nullptr) {
      key = *text;
      advance(c);
      return true;
    }
  } else {
    // At end of input the cursor steps back onto the last token, so the error has a token to name.
    step_back(c);
  }
  return false;
}

[[gnu::noinline]] Result<Literal> parse_map(TokenCursor& c) {
  NestingLevels level(c);
  if (!level.open()) return nesting_failure<Literal>(c);
  advance(c);  // the '{'
  Literal::Map entries;
  if (!eat_punct(c, "}")) {
    while (true) {
      // The entry is appended before its key is read. On any failure the whole map is discarded,
      // so a half-filled entry never escapes.
      LiteralMapEntry& entry = entries.emplace_back();
      // Keys are stored as written and duplicates are kept: '{a: 1, a: 2}' holds two entries here
      // and resolves to a map with a = 2.
      if (!take_map_key(c, entry.key)) return failure_at<Literal>(c, kExpectedMapKey);
      if (!eat_punct(c, ":")) return expected_punct_failure<Literal>(c, ":");
      Result<Literal> v = parse_literal(c);
      if (!v) return v;
      entry.value = std::move(*v);
      if (eat_punct(c, "}")) break;
      if (!eat_punct(c, ",")) return expected_punct_failure<Literal>(c, ",");
    }
  }
  return Literal{std::move(entries)};
}

// Compared ignoring ASCII case, so 'NULL', 'Null' and 'null' all count.
bool is_literal_word(std::string_view w) {
  return ascii_eq_ignore_case(w, "null") || ascii_eq_ignore_case(w, "true") ||
         ascii_eq_ignore_case(w, "false") || ascii_eq_ignore_case(w, "timestamp") ||
         ascii_eq_ignore_case(w, "uuid");
}

}  // namespace

std::uint8_t Literal::tag() const {
  // Switches on the variant index. Index 0 is the constant, which reports its own kind; ParamRef
  // (1), List (2) and Map (3) give 10, 11 and 12.
  switch (node.index()) {
    case 0:
      return static_cast<std::uint8_t>(std::get<Value>(node).kind());
    case 1:
      return 10;
    case 2:
      return 11;
    default:
      return 12;
  }
}

bool token_starts_value(const TokenCursor& c) {
  const Token* t = current_token(c);
  if (t == nullptr) return false;
  // A word counts only if it is a literal word, and punctuation only if it is '-', '[' or '{'.
  // Every other token kind except a quoted identifier counts.
  return std::visit(
      [](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, tok::Word>) {
          return is_literal_word(k.text);
        } else if constexpr (std::is_same_v<K, tok::Punct>) {
          return k.text == "-" || k.text == "[" || k.text == "{";
        } else {
          return !std::is_same_v<K, tok::QuotedIdent>;
        }
      },
      t->kind);
}

bool literal_starts_here(const TokenCursor& c) {
  if (!token_starts_value(c)) return false;
  const std::string* word = word_text(current_token(c)->kind);
  // Any non-word token that starts a value, and any word other than timestamp and uuid, starts a
  // literal at once.
  if (word == nullptr ||
      (!ascii_eq_ignore_case(*word, "timestamp") && !ascii_eq_ignore_case(*word, "uuid"))) {
    return true;
  }
  // For 'timestamp = 5' the next token is '=', so timestamp is read as a name. Only a Str token
  // right after it makes a typed literal.
  const Token* after = token_ahead(c, 1);
  return after != nullptr && std::holds_alternative<tok::Str>(after->kind);
}

namespace {

Result<Literal> parse_flat_literal(TokenCursor& c) {
  const Token* t = current_token(c);
  // End of input fails here with the expected-value message.
  if (t == nullptr) return fail(error_at_current_token(c, kExpectedValue));
  const TokenKind& k = t->kind;
  // The token list does not change while parsing, so `t` stays valid after advancing.
  if (const auto* i = std::get_if<tok::Int>(&k)) {
    advance(c);
    return constant(PropValue::integer(i->value));
  }
  if (const auto* s = std::get_if<tok::Str>(&k)) {
    advance(c);
    return constant(PropValue::str(s->text));
  }
  if (const auto* f = std::get_if<tok::Float>(&k)) {
    advance(c);
    return constant(PropValue::floating(f->value));
  }
  if (const auto* b = std::get_if<tok::Bytes>(&k)) {
    advance(c);
    return constant(PropValue::bytes(b->bytes));
  }
  if (std::holds_alternative<tok::AnonParam>(k)) {
    advance(c);
    // Post-increment: the first '?' read with this cursor takes index 0, the second 1, across
    // every literal of the statement.
    return Literal{ParamRef{ParamRef::Positional{c.next_anonymous_param++}}};
  }
  if (const auto* n = std::get_if<tok::NumberedParam>(&k)) {
    advance(c);
    // Numbered parameters count from 1 in the text: '$3' becomes index 2.
    return Literal{ParamRef{ParamRef::Positional{n->number - 1}}};
  }
  if (const auto* p = std::get_if<tok::NamedParam>(&k)) {
    advance(c);
    return Literal{ParamRef{ParamRef::Named{p->name}}};
  }
  if (const auto* w = std::get_if<tok::Word>(&k)) {
    if (ascii_eq_ignore_case(w->text, "null")) {
      advance(c);
      return constant(PropValue::null());
    }
    if (ascii_eq_ignore_case(w->text, "true") || ascii_eq_ignore_case(w->text, "false")) {
      advance(c);
      // The word has already matched true or false ignoring case, so its length decides: 4 letters
      // means true, 5 means false.
      return constant(PropValue::boolean(w->text.size() == 4));
    }
    // The typed forms are taken here without lookahead. Whether such a word is a literal at all is
    // decided beforehand by literal_starts_here.
    if (ascii_eq_ignore_case(w->text, "timestamp")) return parse_typed_string(c, w->text, true);
    if (ascii_eq_ignore_case(w->text, "uuid")) return parse_typed_string(c, w->text, false);
  }
  // '[' and '{' never reach this point, because parse_literal dispatches them first. Any other
  // punctuation falls to the error below.
  if (is_punct(k, "-")) return parse_negative(c);
  return fail(error_at_current_token(c, kExpectedValue));
}

}  // namespace

Result<Literal> parse_literal(TokenCursor& c) {
  // Only the bracket forms recurse; this frame stays small by handing everything on.
  if (const Token* t = current_token(c)) {
    if (is_punct(t->kind, "[")) return parse_list(c);
    if (is_punct(t->kind, "{")) return parse_map(c);
  }
  return parse_flat_literal(c);
}

namespace {

Result<PropValue> resolve_param(const ParamRef& param, const QueryParams& params) {
  if (const auto* pos = std::get_if<ParamRef::Positional>(&param.ref)) {
    // Indices are 0-based against the vector, so an empty positional list rejects every positional
    // reference.
    if (pos->index >= params.positional.size()) {
      return fail(value::CoreError::invalid_query(
          fmt(kUnboundPositional, pos->index + 1, params.positional.size())));
    }
    return params.positional[pos->index];
  }
  const auto& name = std::get<ParamRef::Named>(param.ref).name;
  // The lookup uses the name without its prefix.
  if (const PropValue* v = params.named.find(name)) return *v;
  return fail(value::CoreError::invalid_query(fmt(kUnboundNamed, name)));
}

// Lists and maps resolve recursively, one frame per level, each holding one element's result.
[[gnu::noinline]] Result<PropValue> resolve_list(const Literal::List& list,
                                                 const QueryParams& params) {
  value::PropList out;
  // Every element yields exactly one value or fails the whole list, so the full size is reserved
  // up front.
  out.reserve(list.size());
  for (const Literal& item : list) {
    Result<PropValue> v = resolve_literal(item, params);
    if (!v) return v;
    out.push_back(std::move(*v));
  }
  return PropValue::list(std::move(out));
}

[[gnu::noinline]] Result<PropValue> resolve_map(const Literal::Map& map,
                                                const QueryParams& params) {
  value::PropMap out;
  for (const LiteralMapEntry& entry : map) {
    Result<PropValue> v = resolve_literal(entry.value, params);
    if (!v) return v;
    out.insert(entry.key, std::move(*v));  // a repeated key keeps the last value
  }
  return PropValue::map(std::move(out));
}

}  // namespace

Result<PropValue> resolve_literal(const Literal& literal, const QueryParams& params) {
  // A constant is returned as stored; only parameters consult `params`.
  if (const auto* v = std::get_if<Literal::Value>(&literal.node)) return *v;
  if (const auto* p = std::get_if<ParamRef>(&literal.node)) return resolve_param(*p, params);
  if (const auto* list = std::get_if<Literal::List>(&literal.node)) {
    return resolve_list(*list, params);
  }
  // The variant has four alternatives, so anything not matched above is a Map.
  return resolve_map(std::get<Literal::Map>(literal.node), params);
}

}  // namespace vekdb::lang
