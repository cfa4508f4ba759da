// Token: one lexical token of a SQL statement or a graph query, as the lexer (lexer.h) produces it
// and both parsers read it.
//
// Invariants of a token list from `tokenize`: tokens stand in source order; offsets strictly
// increase and fall on character boundaries; there is no end-of-input token; numbers carry no sign
// (a leading '-' is a Punct token of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "value/prop_value.h"

namespace vekdb::lang {

// Which language is lexed. The two differ only in the line-comment marker ("--" or "//") and in
// whether ":name" is a named parameter (SQL) or ':' is always punctuation (graph queries).
enum class LexMode : std::uint8_t { Sql, GraphQuery };

namespace tok {
// An identifier or keyword, exactly as written (case kept).
struct Word {
  std::string text;
};
// Text between double quotes or backquotes, quotes removed and doubled quotes collapsed.
struct QuotedIdent {
  std::string text;
};
struct Int {
  std::int64_t value = 0;  // never negative
};
struct Float {
  double value = 0;  // never negative; may be infinity
};
// Text between single quotes, quotes removed and doubled quotes collapsed.
struct Str {
  std::string text;
};
// x'..' with an even number of hexadecimal digits.
struct Bytes {
  value::Bytes bytes;
};
// "?"
struct AnonParam {};
// "?N" or "$N"; N is at least 1.
struct NumberedParam {
  std::uint64_t number = 1;
};
// "$name", and in SQL ":name"; the name without its sigil.
struct NamedParam {
  std::string name;
};
// An operator or separator. The text views a fixed table entry of the lexer (static storage), so
// a Punct token owns nothing.
struct Punct {
  std::string_view text;
};
}  // namespace tok

// The variant order is the token kind's tag: Word 0, QuotedIdent 1, Int 2, Float 3, Str 4, Bytes 5,
// AnonParam 6, NumberedParam 7, NamedParam 8, Punct 9.
using TokenKind =
    std::variant<tok::Word, tok::QuotedIdent, tok::Int, tok::Float, tok::Str, tok::Bytes,
                 tok::AnonParam, tok::NumberedParam, tok::NamedParam, tok::Punct>;

struct Token {
  TokenKind kind;
  std::uint64_t offset = 0;  // byte offset of the token's first byte in the source text
};

// A deep copy of a token kind (texts and byte strings duplicated).
inline TokenKind clone_token(const TokenKind& kind) {
  return kind;
}

// The text of a Word token, or nullptr for any other kind.
inline const std::string* word_text(const TokenKind& kind) {
  const auto* w = std::get_if<tok::Word>(&kind);
  return w ? &w->text : nullptr;
}

// Whether the token is the punctuation `text`. Parsers ask this of nearly every token, so the
// one- or two-byte texts are compared inline.
inline bool is_punct(const TokenKind& kind, std::string_view text) {
  const auto* p = std::get_if<tok::Punct>(&kind);
  if (p == nullptr || p->text.size() != text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (p->text[i] != text[i]) return false;
  }
  return true;
}

}  // namespace vekdb::lang
