// TokenCursor: the parse position over one statement's tokens, and the operations on it that the
// SQL parser and the graph query parser share (keywords, punctuation, identifiers, column paths,
// non-negative integers, the end of a statement, error positions).
//
// Keywords match Word tokens ASCII case-insensitively; a QuotedIdent never matches a keyword and
// is never reserved. Every error is an InvalidQuery positioned by error_at_current_token: at the
// current token's line and column, or "(at end of input)" when the tokens are used up. After an
// error the cursor stands wherever it stood; parsers abandon the statement.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/token.h"
#include "value/core_error.h"

namespace vekdb::lang {

struct TokenCursor {
  std::vector<Token> tokens;
  // The statement text, only for error positions. Borrowed: it outlives the cursor.
  std::string_view source;
  // Index of the current token; equal to tokens.size() at the end of input. Only moves forward,
  // except where an operation says it steps back by one.
  std::uint64_t position = 0;
  // How many "?" parameters parse_literal has numbered so far.
  std::uint64_t next_anonymous_param = 0;
  // Nesting levels open now (nesting.h).
  std::uint32_t nesting_depth = 0;
};

// A list of words that a plain Word may not be used as where a name is read; each parser owns its
// own table. An empty table admits every Word.
using ReservedWords = std::span<const std::string_view>;

// The current token, or nullptr at the end of input.
inline const Token* current_token(const TokenCursor& c) {
  return c.position < c.tokens.size() ? &c.tokens[c.position] : nullptr;
}
// The token `ahead` places after the current one, or nullptr past the end.
inline const Token* token_ahead(const TokenCursor& c, std::uint64_t ahead) {
  return c.position + ahead < c.tokens.size() ? &c.tokens[c.position + ahead] : nullptr;
}
inline bool at_end(const TokenCursor& c) {
  return c.position >= c.tokens.size();
}
inline void advance(TokenCursor& c) {
  ++c.position;
}
// Steps back by one; at the first token (or on an empty list) it stays.
inline void step_back(TokenCursor& c) {
  if (c.position > 0) --c.position;
}

// "{message} (at line {}, column {})" at the current token, or "{message} (at end of input)".
value::CoreError error_at_current_token(const TokenCursor& c, std::string_view message);
// "expected {what}" at the current token: a keyword ("expected FROM") or a thing ("expected a
// table name").
value::CoreError expected_error(const TokenCursor& c, std::string_view what);
// "expected '{text}'" at the current token, for missing punctuation.
value::CoreError expected_punct_error(const TokenCursor& c, std::string_view text);

bool peek_keyword(const TokenCursor& c, std::string_view keyword);
bool eat_keyword(TokenCursor& c, std::string_view keyword);
// Fails with "expected {keyword}", the keyword as passed.
value::Result<void> expect_keyword(TokenCursor& c, std::string_view keyword);

bool peek_punct(const TokenCursor& c, std::string_view text);
bool eat_punct(TokenCursor& c, std::string_view text);
// Fails with "expected '{text}'".
value::Result<void> expect_punct(TokenCursor& c, std::string_view text);

// A copy of the current token, then advance; none at the end of input (no move).
std::optional<Token> next_token(TokenCursor& c);

// A Word not in `reserved`, or any QuotedIdent: its text, advance. Anything else fails with
// "expected {description}".
value::Result<std::string> parse_identifier(TokenCursor& c, std::string_view description,
                                            ReservedWords reserved);

// A dotted path: an identifier, then any number of "." followed by a Word or QuotedIdent (no
// reserved-word test after a dot) or an Int (its decimal digits): address.city, tags.0.
value::Result<std::string> parse_column_path(TokenCursor& c, std::string_view description,
                                             ReservedWords reserved);

// The value of an Int token, advance. Otherwise "expected {description} (a non-negative integer)"
// at the offending token, or at the last token when the input has ended.
value::Result<std::uint64_t> parse_non_negative_integer(TokenCursor& c,
                                                        std::string_view description);

// Whether `word` is one of `reserved` (ASCII case-insensitive).
bool is_reserved_word(std::string_view word, ReservedWords reserved);

// The items of a list whose opening bracket is already consumed: `read_item(c)` (giving a
// value::Result<void>) reads one item; after it a `close` punctuation ends the list (consumed) and
// a ',' asks for the next item; anything else, the end of input included, fails with "expected
// ','". An empty list is the caller's to handle.
template <class ReadItem>
value::Result<void> parse_list_items(TokenCursor& c, std::string_view close, ReadItem&& read_item) {
  while (true) {
    if (value::Result<void> item = read_item(c); !item) return item;
    if (eat_punct(c, close)) return {};
    if (!eat_punct(c, ",")) return value::fail(expected_punct_error(c, ","));
  }
}

// Skips every ";"; any other token left fails with "unexpected input after the end of the
// statement" at that token.
value::Result<void> expect_end_of_statement(TokenCursor& c);

}  // namespace vekdb::lang
