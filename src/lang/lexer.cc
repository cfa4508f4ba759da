/*
 * Turns query text into tokens in one forward pass. Lexer holds the source, the mode and a byte
 * cursor p_. run skips ASCII whitespace and hands each token's first byte to lex_one, which
 * dispatches to comments, words, byte strings, numbers, quoted text, parameters or punctuation.
 * Each rule appends its token through push, which also moves the cursor to the token's end. The
 * first error stops the pass and is returned as an InvalidQuery carrying the line and column that
 * syntax_error_at computes from the byte offset.
 */
#include "lang/lexer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "lang/ascii.h"
#include "value/text_format.h"
#include "value/unicode.h"
#include "value/utf8.h"

namespace vekdb::lang {

using value::CoreError;
using value::fail;
using value::fmt;
using value::Result;

namespace {

constexpr std::string_view kUnterminatedComment = "unterminated comment";
constexpr std::string_view kUnterminatedQuote = "unterminated quoted text";
constexpr std::string_view kInvalidHex = "invalid hex in x'...' literal";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kIntegerOutOfRange = "integer {} is out of range";
constexpr std::string_view kDollarWithoutNumber = "expected a parameter number after '$'";
constexpr std::string_view kParamOutOfRange = "parameter number out of range";
constexpr std::string_view kParamZero = "parameters are numbered from 1";
constexpr std::string_view kUnexpectedChar = "unexpected character '{}'";
constexpr std::string_view kInvalidUtf8 = "invalid utf-8 byte sequence";

// Tried in this order, so that the two-byte operators win over their first byte.
constexpr std::string_view kPunctuation[] = {"->", "<-", "==", "!=", "<>", "<=", ">=", "(",
                                             ")",  "[",  "]",  "{",  "}",  ",",  ".",  ";",
                                             "*",  "=",  "<",  ">",  "-",  "|"};
// The colon is not in the punctuation table, because lex_one handles ':' itself, either as a named
// parameter or as this token.
constexpr std::string_view kColon = ":";

// Only these five ASCII bytes are skipped as whitespace; any other byte, including non-ASCII
// space, goes to lex_one.
bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool starts_name(unsigned char c) {
  return is_ascii_letter(c) || c == '_';
}

bool is_word_char(char32_t c) {
  return value::unicode::is_alphabetic(c) || value::unicode::is_numeric(c);
}

// Adds one decimal digit to `acc` unless that leaves T's range.
template <class T>
bool push_digit(T& acc, char digit) {
  // Multiplies first, then adds, checking both for overflow. For int64, the digits of
  // 9223372036854775808 reach 922337203685477580, which times 10 gives 9223372036854775800; adding
  // 8 then overflows, and the digit is refused.
  return !__builtin_mul_overflow(acc, T{10}, &acc) &&
         !__builtin_add_overflow(acc, T(digit - '0'), &acc);
}

// A decimal float text that from_chars found out of range is beyond the largest double when its
// leading significant digit stands at a positive power of ten, and below the smallest one
// otherwise. The text is digits, an optional fraction and an optional exponent.
bool magnitude_overflows(std::string_view text) {
  // Example: "0.001e-400" has no non-zero integer digit, and its fraction places its first 1 at
  // -3, so lead is -3. Adding the exponent -400 gives -403, which is not above 0, so the value
  // becomes 0.0.
  std::size_t i = 0;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  bool found = false;
  std::int64_t lead = 0;  // power of ten of the leading non-zero digit
  const std::size_t first_non_zero = text.substr(0, i).find_first_not_of('0');
  if (first_non_zero != std::string_view::npos) {
    found = true;
    // Example: "120" stops with i at 3 and first_non_zero at 0, so its leading digit sits at 10^2
    // and lead is 2.
    lead = static_cast<std::int64_t>(i - first_non_zero) - 1;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (std::int64_t place = -1; i < text.size() && is_ascii_digit(text[i]); ++i, --place) {
      if (!found && text[i] != '0') {
        found = true;
        lead = place;
      }
    }
  }
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Clamping keeps the exponent from overflowing int64 however many digits are written.
    constexpr std::int64_t kClamp = 1'000'000'000;  // far beyond any double, far below overflow
    for (; i < text.size() && is_ascii_digit(text[i]); ++i) {
      exponent = std::min(exponent * 10 + (text[i] - '0'), kClamp);
    }
    if (negative) exponent = -exponent;
  }
  // Example: "1e400" gives lead 0 plus exponent 400, which is above 0, so the value becomes
  // infinity. An all-zero significand never counts as too large.
  return found && lead + exponent > 0;
}

class Lexer {
 public:
  Lexer(std::string_view source, LexMode mode) : src_(source), mode_(mode) {}

  Result<std::vector<Token>> run() {
    tokens_.reserve(src_.size() / 3 + 8);  // about one token per three bytes of typical SQL
    while (p_ < src_.size()) {
      const auto b = static_cast<unsigned char>(src_[p_]);
      if (is_space(b)) {
        ++p_;
        continue;
      }
      Result<void> step = lex_one(b);
      if (!step) return fail(std::move(step.error()));
    }
    return std::move(tokens_);
  }

 private:
  Result<void> lex_one(unsigned char b) {
    // Comments need two bytes of lookahead. The mode picks the line comment marker ("--" in Sql
    // mode, "//" otherwise), and block comments are taken in both modes.
    if (p_ + 1 < src_.size()) {
      const char next = src_[p_ + 1];
      const bool line_comment =
          mode_ == LexMode::Sql ? (b == '-' && next == '-') : (b == '/' && next == '/');
      if (line_comment) return skip_line_comment();
      if (b == '/' && next == '*') return skip_block_comment();
    }
    // A non-ASCII byte goes to lex_word, which decodes it and rejects anything that is not a word
    // character.
    if (starts_name(b) || b >= 0x80) return lex_word(b);
    if (is_ascii_digit(b)) return lex_number();
    switch (b) {
      case '"':
      case '`':
        // Double quotes and backticks both give a quoted identifier, each closed by its own quote
        // character.
        return lex_quoted<tok::QuotedIdent>(static_cast<char>(b));
      case '\'':
        return lex_quoted<tok::Str>('\'');
      // "$" followed by a name starter is a named parameter; anything else goes to the numbered
      // rule, which needs digits after "$".
      case '$':
        if (p_ + 1 < src_.size() && starts_name(static_cast<unsigned char>(src_[p_ + 1]))) {
          return lex_named_param();
        }
        return lex_numbered_param(true);
      // In Sql mode ":name" is a named parameter; in the other mode a colon is always punctuation.
      case ':':
        if (mode_ == LexMode::Sql && p_ + 1 < src_.size() &&
            starts_name(static_cast<unsigned char>(src_[p_ + 1]))) {
          return lex_named_param();
        }
        push(tok::Punct{kColon}, p_, p_ + 1);
        return {};
      case '?':
        return lex_numbered_param(false);
      default:
        break;
    }
    // Bytes that no rule above takes are tried against the table; a byte the table lacks is an
    // error quoting that byte.
    if (auto punct = match_punctuation(src_, p_)) {
      push(tok::Punct{*punct}, p_, p_ + punct->size());
      return {};
    }
    return fail(error_at(p_, fmt(kUnexpectedChar, static_cast<char>(b))));
  }

  // Builds the token in its place in the list.
  template <class Kind>
  void push(Kind kind, std::size_t start, std::size_t end) {
    // The token is built in place inside the list; push also moves p_ to end, so callers never
    // advance the cursor themselves.
    Token& t = tokens_.emplace_back();
    t.kind.emplace<Kind>(std::move(kind));
    t.offset = start;
    p_ = end;
  }

  CoreError error_at(std::size_t offset, std::string_view message) const {
    return syntax_error_at(src_, offset, message);
  }

  // Comments are skipped, but their bytes must still be UTF-8 like the rest of the text.
  Result<void> check_utf8(std::size_t from, std::size_t to) const {
    // A bad byte is reported at its own offset, found as from plus the length of the valid prefix.
    if (auto bad = value::validate_utf8(src_.substr(from, to - from))) {
      return fail(error_at(from + bad->valid_up_to, kInvalidUtf8));
    }
    return {};
  }

  Result<void> skip_line_comment() {
    // The comment ends before the newline, which run then skips as whitespace; without a newline
    // the comment runs to the end of input.
    std::size_t end = src_.find('\n', p_ + 2);
    if (end == std::string_view::npos) end = src_.size();
    if (auto ok = check_utf8(p_ + 2, end); !ok) return ok;
    p_ = end;
    return {};
  }

  Result<void> skip_block_comment() {
    const std::size_t close = src_.find("*/", p_ + 2);
    if (close == std::string_view::npos) return fail(error_at(p_, kUnterminatedComment));
    if (auto ok = check_utf8(p_ + 2, close); !ok) return ok;
    p_ = close + 2;
    return {};
  }

  // Rule for an ASCII letter, '_' or a non-ASCII byte: a byte string, a word, or an error.
  Result<void> lex_word(unsigned char b) {
    // x'..' or X'..' is tested before the word rule, so it becomes a byte string, not the word x.
    if ((b == 'x' || b == 'X') && p_ + 1 < src_.size() && src_[p_ + 1] == '\'') {
      return lex_bytes();
    }
    if (b >= 0x80) {
      // Only the first character is decoded here to test it; identifier_end decodes it again while
      // finding the word's end.
      std::size_t at = p_;
      const std::optional<char32_t> c = value::decode_utf8_checked(src_, at);
      if (!c) return fail(error_at(p_, kInvalidUtf8));
      if (!is_word_char(*c)) {
        return fail(error_at(p_, fmt(kUnexpectedChar, src_.substr(p_, at - p_))));
      }
    }
    const std::size_t end = identifier_end(src_, p_);
    push(tok::Word{std::string(src_.substr(p_, end - p_))}, p_, end);
    return {};
  }

  Result<void> lex_bytes() {
    auto quoted = lex_quoted_text(src_, p_ + 1, '\'');
    if (!quoted) return fail(std::move(quoted.error()));
    const std::string& hex = quoted->text;
    // Hex digits must come in pairs; for example, x'ABC' fails, and every hex error is reported at
    // the x.
    if (hex.size() % 2 != 0) return fail(error_at(p_, kInvalidHex));
    value::Bytes bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      const auto byte = decode_hex_pair(hex[i], hex[i + 1]);
      if (!byte) return fail(error_at(p_, kInvalidHex));
      bytes.push_back(*byte);
    }
    // quoted->next is the byte after the closing quote, so the token spans the x through the
    // closing quote.
    push(tok::Bytes{std::move(bytes)}, p_, quoted->next);
    return {};
  }

  std::size_t digits_end(std::size_t from) const {
    while (from < src_.size() && is_ascii_digit(static_cast<unsigned char>(src_[from]))) ++from;
    return from;
  }

  bool digit_at(std::size_t i) const {
    return i < src_.size() && is_ascii_digit(static_cast<unsigned char>(src_[i]));
  }

  Result<void> lex_number() {
    const std::size_t start = p_;
    std::size_t end = digits_end(start);
    bool is_float = false;
    // A fraction needs a digit after the dot, so "1.x" lexes as Int 1, punctuation '.', and the
    // word x.
    if (end < src_.size() && src_[end] == '.' && digit_at(end + 1)) {
      end = digits_end(end + 1);
      is_float = true;
    }
    // An exponent is taken only when digits follow it, so "2ex" lexes as Int 2 followed by the
    // word ex.
    if (end < src_.size() && (src_[end] == 'e' || src_[end] == 'E')) {
      std::size_t exp = end + 1;
      if (exp < src_.size() && (src_[exp] == '+' || src_[exp] == '-')) ++exp;
      if (digit_at(exp)) {
        end = digits_end(exp);
        is_float = true;
      }
    }
    const std::string_view text = src_.substr(start, end - start);
    if (is_float) {
      double value = 0;
      // The parse must consume the whole text; a failure other than out-of-range, or a shorter
      // parse, is an invalid number.
      const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
      if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value unset when the text lies outside the double range.
        value = magnitude_overflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
      } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
        return fail(error_at(start, kInvalidNumber));
      }
      push(tok::Float{value}, start, end);
      return {};
    }
    // The text holds only digits, since a minus sign is lexed as its own punctuation token.
    std::int64_t value = 0;
    for (char c : text) {
      if (!push_digit(value, c)) return fail(error_at(start, fmt(kIntegerOutOfRange, text)));
    }
    push(tok::Int{value}, start, end);
    return {};
  }

  Result<void> lex_named_param() {
    const std::size_t end = identifier_end(src_, p_ + 1);
    push(tok::NamedParam{std::string(src_.substr(p_ + 1, end - p_ - 1))}, p_, end);
    return {};
  }

  // "?" with optional digits, or "$" with required digits.
  Result<void> lex_numbered_param(bool dollar) {
    const std::size_t end = digits_end(p_ + 1);
    // With no digits, "?" is an anonymous parameter while "$" is an error.
    if (end == p_ + 1) {
      if (dollar) return fail(error_at(p_, kDollarWithoutNumber));
      push(tok::AnonParam{}, p_, end);
      return {};
    }
    std::uint64_t number = 0;
    for (std::size_t i = p_ + 1; i < end; ++i) {
      if (!push_digit(number, src_[i])) return fail(error_at(p_, kParamOutOfRange));
    }
    // The range check runs first, then zero is refused, so "?0" and "$00" both fail here.
    if (number == 0) return fail(error_at(p_, kParamZero));
    push(tok::NumberedParam{number}, p_, end);
    return {};
  }

  template <class Kind>
  Result<void> lex_quoted(char quote) {
    auto quoted = lex_quoted_text(src_, p_, quote);
    if (!quoted) return fail(std::move(quoted.error()));
    push(Kind{std::move(quoted->text)}, p_, quoted->next);
    return {};
  }

  std::string_view src_;
  LexMode mode_;
  std::size_t p_ = 0;
  std::vector<Token> tokens_;
};

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view source, LexMode mode) {
  return Lexer(source, mode).run();
}

CoreError syntax_error_at(std::string_view source, std::uint64_t offset, std::string_view message) {
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(offset, source.size()));
  const std::string_view before = source.substr(0, end);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_lf = before.rfind('\n');
  const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  std::size_t column = 1;
  for (std::size_t i = line_start; i < end; ++i) {
    // One count per character: continuation bytes (10xxxxxx) are not counted.
    if ((static_cast<unsigned char>(source[i]) & 0xC0) != 0x80) ++column;
  }
  return CoreError::invalid_query(fmt("{} (at line {}, column {})", message, line, column));
}

Result<QuotedText> lex_quoted_text(std::string_view source, std::size_t start, char quote) {
  QuotedText out;
  // Scanning starts just past the opening quote at start.
  std::size_t i = start + 1;
  while (true) {
    const std::size_t close = source.find(quote, i);
    if (close == std::string_view::npos)
      return fail(syntax_error_at(source, start, kUnterminatedQuote));
    const std::string_view piece = source.substr(i, close - i);
    // Each piece between quotes is checked as UTF-8 before it is copied, so an error points at the
    // exact bad byte.
    if (auto bad = value::validate_utf8(piece)) {
      return fail(syntax_error_at(source, i + bad->valid_up_to, kInvalidUtf8));
    }
    out.text.append(piece);
    // A doubled quote stands for one quote character and the scan goes on; for example, 'it''s'
    // gives it's.
    if (close + 1 < source.size() && source[close + 1] == quote) {
      out.text.push_back(quote);
      i = close + 2;
      continue;
    }
    out.next = close + 1;
    return out;
  }
}

std::optional<std::string_view> match_punctuation(std::string_view source, std::size_t offset) {
  if (offset >= source.size()) return std::nullopt;
  const char first = source[offset];
  const bool has_second = offset + 1 < source.size();
  // Byte comparisons in table order: the first entry the text begins with wins.
  for (std::string_view p : kPunctuation) {
    // A two-byte entry needs its second byte to match too. For example, "-x" fails "->" and
    // matches "-", while "<=" wins over "<" because it is listed first.
    if (p[0] == first && (p.size() == 1 || (has_second && p[1] == source[offset + 1]))) return p;
  }
  return std::nullopt;
}

// Stops without error at the first byte that is not an ASCII letter, digit or '_', or at a
// non-ASCII sequence that does not decode to a Unicode letter or number.
std::size_t identifier_end(std::string_view source, std::size_t offset) {
  std::size_t i = offset;
  while (i < source.size()) {
    const auto b = static_cast<unsigned char>(source[i]);
    if (b < 0x80) {
      if (!starts_name(b) && !is_ascii_digit(b)) break;
      ++i;
      continue;
    }
    std::size_t next = i;
    const std::optional<char32_t> c = value::decode_utf8_checked(source, next);
    if (!c || !is_word_char(*c)) break;
    i = next;
  }
  return i;
}

std::optional<std::uint8_t> decode_hex_pair(char high, char low) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const int h = nibble(high), l = nibble(low);
  if (h < 0 || l < 0) return std::nullopt;
  // The high nibble goes in the upper four bits; for example, 'a' and 'F' give 10 << 4 | 15, which
  // is 175.
  return static_cast<std::uint8_t>(h << 4 | l);
}

}  // namespace vekdb::lang
