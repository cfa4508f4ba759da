// Compact texts of tokens, literals and conditions, so that tests state whole shapes in one line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "lang/lexer.h"
#include "lang/literal.h"
#include "lang/sql/sql_condition.h"
#include "value/text_format.h"
#include "value/value_debug.h"
#include "value/value_test_util.h"  // readable failures in assertions

namespace vekdb::lang::testing {

// Each token kind becomes Name(payload), with the payload printed raw and without quotes or
// escaping, so Str(it's) shows the text exactly as the lexer produced it.
inline std::string describe(const TokenKind& kind) {
  using value::fmt;
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, tok::Word>) return fmt("Word({})", k.text);
        if constexpr (std::is_same_v<K, tok::QuotedIdent>) return fmt("QuotedIdent({})", k.text);
        if constexpr (std::is_same_v<K, tok::Int>) return fmt("Int({})", k.value);
        // debug_double gives forms such as Float(1000.0), Float(inf) and Float(0.0), which keeps
        // whole-valued floats apart from Int in the expected strings.
        if constexpr (std::is_same_v<K, tok::Float>)
          return fmt("Float({})", value::debug_double(k.value));
        if constexpr (std::is_same_v<K, tok::Str>) return fmt("Str({})", k.text);
        if constexpr (std::is_same_v<K, tok::Bytes>) {
          // Byte literals take the value printer's form rather than a token name, so x'0aFF'
          // prints as Bytes([10, 255]).
          return value::debug_prop_value(value::PropValue::bytes(k.bytes));
        }
        if constexpr (std::is_same_v<K, tok::AnonParam>) return "AnonParam";
        if constexpr (std::is_same_v<K, tok::NumberedParam>)
          return fmt("NumberedParam({})", k.number);
        if constexpr (std::is_same_v<K, tok::NamedParam>) return fmt("NamedParam({})", k.name);
        if constexpr (std::is_same_v<K, tok::Punct>) return fmt("Punct({})", k.text);
      },
      kind);
}

// The tokens joined by spaces, or the error message.
inline std::string lex(std::string_view text, LexMode mode = LexMode::Sql) {
  auto tokens = tokenize(text, mode);
  // A failed lex yields only the error's message, so one string can hold either tokens or an
  // error; an empty text and a text of only comments both give an empty string.
  if (!tokens) return tokens.error().message;
  std::string out;
  for (const Token& t : *tokens) {
    if (!out.empty()) out += ' ';
    out += describe(t.kind);
  }
  return out;
}

// Plain values go through the value printer, positional parameters print as ?index (the first
// anonymous ? is ?0), named ones as $name, lists in brackets and maps in braces with key: value
// pairs, each item described recursively.
inline std::string describe(const Literal& lit) {
  if (const auto* v = std::get_if<Literal::Value>(&lit.node)) return value::debug_prop_value(*v);
  if (const auto* p = std::get_if<ParamRef>(&lit.node)) {
    if (const auto* pos = std::get_if<ParamRef::Positional>(&p->ref)) {
      return value::fmt("?{}", pos->index);
    }
    return "$" + std::get<ParamRef::Named>(p->ref).name;
  }
  std::string out;
  if (const auto* list = std::get_if<Literal::List>(&lit.node)) {
    for (const Literal& item : *list) out += (out.empty() ? "" : ", ") + describe(item);
    return "[" + out + "]";
  }
  // Any node that is not a value, parameter or list is read as a map here.
  for (const LiteralMapEntry& e : std::get<Literal::Map>(lit.node)) {
    out += (out.empty() ? "" : ", ") + e.key + ": " + describe(e.value);
  }
  return "{" + out + "}";
}

inline std::string describe(relational::CompareOp op) {
  // The array is indexed by the enumerator's integer value, so its order has to follow the
  // declaration order of CompareOp; a parsed <> shows up as !=.
  static const char* kOps[] = {"=", "!=", "<", "<=", ">", ">="};
  return kOps[static_cast<int>(op)];
}

inline std::string describe(const sql::SqlCondition& cond) {
  using C = sql::SqlCondition;
  // Writes And(...) or Or(...) with every member described recursively, so a flat chain shows as
  // one call with many members and a nested group as a nested call.
  auto list = [](const char* name, const std::vector<C>& members) {
    std::string out = name;
    out += '(';
    for (std::size_t i = 0; i < members.size(); ++i) out += (i ? ", " : "") + describe(members[i]);
    return out + ')';
  };
  // Gives the " NOT" infix for negated forms; IS NULL places it after IS, while IN, BETWEEN and
  // LIKE place it right after the column.
  auto no = [](bool negated) { return negated ? " NOT" : ""; };
  return std::visit(
      [&](const auto& n) -> std::string {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, C::Compare>) {
          return n.column + " " + describe(n.op) + " " + describe(n.value);
        } else if constexpr (std::is_same_v<N, C::In>) {
          std::string vals;
          for (const Literal& v : n.values) vals += (vals.empty() ? "" : ", ") + describe(v);
          return n.column + no(n.negated) + " IN (" + vals + ")";
        } else if constexpr (std::is_same_v<N, C::IsNull>) {
          return n.column + " IS" + no(n.negated) + " NULL";
        } else if constexpr (std::is_same_v<N, C::Between>) {
          return n.column + no(n.negated) + " BETWEEN " + describe(n.low) + " AND " +
                 describe(n.high);
        } else if constexpr (std::is_same_v<N, C::Like>) {
          return n.column + no(n.negated) + (n.case_insensitive ? " ILIKE " : " LIKE ") +
                 describe(n.pattern);
        } else if constexpr (std::is_same_v<N, C::Contains>) {
          return n.column + " CONTAINS " + describe(n.value);
        } else if constexpr (std::is_same_v<N, C::And>) {
          return list("And", n.members);
        } else if constexpr (std::is_same_v<N, C::Or>) {
          return list("Or", n.members);
        } else {
          // The remaining alternative is the standalone NOT, whose operand is reached through a
          // pointer.
          return "Not(" + describe(*n.operand) + ")";
        }
      },
      cond.node);
}

// A cursor over the SQL-mode tokens of `text` (which must lex).
inline TokenCursor cursor_over(std::string_view text, LexMode mode = LexMode::Sql) {
  // The lex result is dereferenced without a check, so a text that fails to lex is a mistake in
  // the test rather than a reported error.
  return TokenCursor{*tokenize(text, mode), text};
}

}  // namespace vekdb::lang::testing
