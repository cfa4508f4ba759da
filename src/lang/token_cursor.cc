/*
 * Builds the shared parsing operations on the inline cursor primitives. Each eat_ operation is a
 * peek plus advance, and each expect_ operation is an eat or a positioned error. Every failure
 * goes through error_at_current_token, which uses the current token's byte offset into source, or
 * names the end of input. Failing operations leave position unmoved, except for the steps past a
 * '.' in parse_column_path and the step back in parse_non_negative_integer.
 */
#include "lang/token_cursor.h"

#include "lang/ascii.h"
#include "lang/lexer.h"
#include "value/text_format.h"

namespace vekdb::lang {

using value::CoreError;
using value::fail;
using value::fmt;
using value::Result;

namespace {

constexpr std::string_view kAtEnd = "{} (at end of input)";
constexpr std::string_view kExpected = "expected {}";
constexpr std::string_view kExpectedPunct = "expected '{}'";
constexpr std::string_view kExpectedField = "expected a field name or index after '.'";
constexpr std::string_view kExpectedInteger = "expected {} (a non-negative integer)";
constexpr std::string_view kTrailingInput = "unexpected input after the end of the statement";

}  // namespace

CoreError error_at_current_token(const TokenCursor& c, std::string_view message) {
  // The source text and offset locate the error; the message is not changed otherwise.
  if (const Token* t = current_token(c)) return syntax_error_at(c.source, t->offset, message);
  return CoreError::invalid_query(fmt(kAtEnd, message));
}

bool is_reserved_word(std::string_view word, ReservedWords reserved) {
  // A linear scan, so an empty table never reserves anything.
  for (std::string_view r : reserved) {
    if (ascii_eq_ignore_case(word, r)) return true;
  }
  return false;
}

CoreError expected_error(const TokenCursor& c, std::string_view what) {
  return error_at_current_token(c, fmt(kExpected, what));
}

CoreError expected_punct_error(const TokenCursor& c, std::string_view text) {
  return error_at_current_token(c, fmt(kExpectedPunct, text));
}

bool peek_keyword(const TokenCursor& c, std::string_view keyword) {
  const Token* t = current_token(c);
  if (t == nullptr) return false;
  const std::string* word = word_text(t->kind);
  // Only Word tokens qualify, so a quoted "select" is never taken as the keyword.
  return word != nullptr && ascii_eq_ignore_case(*word, keyword);
}

bool eat_keyword(TokenCursor& c, std::string_view keyword) {
  if (!peek_keyword(c, keyword)) return false;
  advance(c);
  return true;
}

Result<void> expect_keyword(TokenCursor& c, std::string_view keyword) {
  if (eat_keyword(c, keyword)) return {};
  return fail(expected_error(c, keyword));
}

bool peek_punct(const TokenCursor& c, std::string_view text) {
  const Token* t = current_token(c);
  return t != nullptr && is_punct(t->kind, text);
}

bool eat_punct(TokenCursor& c, std::string_view text) {
  if (!peek_punct(c, text)) return false;
  advance(c);
  return true;
}

Result<void> expect_punct(TokenCursor& c, std::string_view text) {
  if (eat_punct(c, text)) return {};
  return fail(expected_punct_error(c, text));
}

std::optional<Token> next_token(TokenCursor& c) {
  const Token* t = current_token(c);
  if (t == nullptr) return std::nullopt;
  advance(c);
  // t still points into tokens, because advance only moves the index. The token is copied out on
  // return.
  return *t;
}

Result<std::string> parse_identifier(TokenCursor& c, std::string_view description,
                                     ReservedWords reserved) {
  if (const Token* t = current_token(c)) {
    // A reserved Word falls through to the error, leaving the cursor on that word so the message
    // points at it.
    if (const auto* w = std::get_if<tok::Word>(&t->kind);
        w && !is_reserved_word(w->text, reserved)) {
      advance(c);
      return w->text;
    }
    if (const auto* q = std::get_if<tok::QuotedIdent>(&t->kind)) {
      advance(c);
      return q->text;
    }
  }
  return fail(expected_error(c, description));
}

Result<std::string> parse_column_path(TokenCursor& c, std::string_view description,
                                      ReservedWords reserved) {
  auto path = parse_identifier(c, description, reserved);
  if (!path) return path;
  while (eat_punct(c, ".")) {
    const Token* t = current_token(c);
    // Input ended right after the '.', so the message says at end of input.
    if (t == nullptr) return fail(error_at_current_token(c, kExpectedField));
    advance(c);
    path->push_back('.');
    if (const auto* w = std::get_if<tok::Word>(&t->kind)) {
      path->append(w->text);
    } else if (const auto* q = std::get_if<tok::QuotedIdent>(&t->kind)) {
      path->append(q->text);
    } else if (const auto* i = std::get_if<tok::Int>(&t->kind)) {
      // Int tokens are never negative, so "tags.0" gets plain digits with no sign.
      path->append(fmt("{}", i->value));
    } else {
      // The offending token is already passed: the error names the one after it.
      return fail(error_at_current_token(c, kExpectedField));
    }
  }
  return path;
}

Result<std::uint64_t> parse_non_negative_integer(TokenCursor& c, std::string_view description) {
  if (const Token* t = current_token(c)) {
    if (const auto* i = std::get_if<tok::Int>(&t->kind)) {
      advance(c);
      // The cast keeps the value, because an Int token is never negative.
      return static_cast<std::uint64_t>(i->value);
    }
  } else {
    // On an empty token list step_back stays at 0, and the error still says at end of input.
    step_back(c);  // at the end of input the error names the last token
  }
  return fail(error_at_current_token(c, fmt(kExpectedInteger, description)));
}

Result<void> expect_end_of_statement(TokenCursor& c) {
  // Any run of ';' is accepted, so "SELECT 1;;" ends cleanly.
  while (eat_punct(c, ";")) {
  }
  if (at_end(c)) return {};
  return fail(error_at_current_token(c, kTrailingInput));
}

}  // namespace vekdb::lang
