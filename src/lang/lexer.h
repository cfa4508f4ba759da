// The lexer of both query languages: turns the text of one SQL statement or graph query into its
// token list (token.h), and turns a byte offset into the "(at line {}, column {})" position that
// every syntax error of both languages carries.
//
// The lexer is a pure function of its input, makes one forward pass, classifies ASCII bytes
// without decoding and stops at the first error. Every error is a positioned InvalidQuery. Text
// that is not well-formed UTF-8 (a stray byte, a sequence cut off by the end) is refused with
// "invalid utf-8 byte sequence" at its first bad byte, wherever it stands (also inside quotes and
// comments), so every text a token carries is valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/token.h"
#include "value/core_error.h"

namespace vekdb::lang {

// The whole text as tokens, or the first error (the partial list is dropped).
value::Result<std::vector<Token>> tokenize(std::string_view source, LexMode mode);

// InvalidQuery "{message} (at line {}, column {})". The offset is first limited to the length of
// the text; the line is 1 plus the line feeds before it, the column 1 plus the characters (not
// bytes) since the last line feed before it. Any bytes are accepted: only lead bytes are counted,
// and nothing past the offset is read.
value::CoreError syntax_error_at(std::string_view source, std::uint64_t offset,
                                 std::string_view message);

// A quoted text: its content with doubled quotes collapsed, and the offset after the closing quote.
struct QuotedText {
  std::string text;
  std::size_t next = 0;
};

// Reads the quoted text whose opening quote `quote` is at `start`. There are no escapes: a doubled
// quote stands for one, everything else (backslashes, line breaks) is taken as written. Fails with
// "unterminated quoted text" at the opening quote.
value::Result<QuotedText> lex_quoted_text(std::string_view source, std::size_t start, char quote);

// The first entry of the punctuation table that the text at `offset` begins with, or none. The
// result views the table entry itself (static storage).
std::optional<std::string_view> match_punctuation(std::string_view source, std::size_t offset);

// Where the run of identifier characters (ASCII letters, digits and '_', and non-ASCII characters
// that are Alphabetic or of category Nd, Nl or No) that starts at `offset` ends. A byte that does
// not begin a well-formed character ends the run.
std::size_t identifier_end(std::string_view source, std::size_t offset);

// The byte two hexadecimal digits stand for (first digit high), or none.
std::optional<std::uint8_t> decode_hex_pair(char high, char low);

}  // namespace vekdb::lang
