// Literal: a value of either query language as parsed, with its parameter references still
// unresolved. A statement is parsed once; its literals are resolved against the parameters of each
// call by resolve_literal.
//
// Lists and maps nest at most kMaxNestingDepth levels (nesting.h), so every walk over a parsed
// literal, and every value resolved from one, stays shallow.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "lang/query_result.h"
#include "lang/token_cursor.h"
#include "value/core_error.h"
#include "value/prop_value.h"

namespace vekdb::lang {

// A reference to a bound parameter.
struct ParamRef {
  // Counted from 0: "?3" and "$3" are index 2.
  struct Positional {
    std::uint64_t index = 0;
    friend bool operator==(const Positional&, const Positional&) = default;
  };
  // The name without its "$" or ":".
  struct Named {
    std::string name;
    friend bool operator==(const Named&, const Named&) = default;
  };
  std::variant<Positional, Named> ref;
  friend bool operator==(const ParamRef&, const ParamRef&) = default;
};

struct LiteralMapEntry;

struct Literal {
  // A constant: Null, Bool, Int, Float, Str, Bytes, Timestamp or Uuid (never List or Map).
  using Value = value::PropValue;
  using List = std::vector<Literal>;
  // In source order, duplicate keys kept.
  using Map = std::vector<LiteralMapEntry>;
  std::variant<Value, ParamRef, List, Map> node;

  // The tag of the literal: the value's kind (0 to 7) for a constant, then Param 10, List 11,
  // Map 12.
  std::uint8_t tag() const;
  bool is_param() const { return std::holds_alternative<ParamRef>(node); }
};

struct LiteralMapEntry {
  std::string key;
  Literal value;
};

// Whether the current token can begin a literal: a number, string, bytes or parameter token, a
// Word null, true, false, timestamp or uuid, or the punctuation "-", "[" or "{".
bool token_starts_value(const TokenCursor& c);

// Whether a literal, rather than a name, starts at the cursor: token_starts_value, except that the
// words timestamp and uuid begin a literal only when a string token follows them; otherwise they
// are names (a column or variable called timestamp).
bool literal_starts_here(const TokenCursor& c);

// One literal at the cursor: a constant, a parameter ("?" takes the cursor's next anonymous index),
// TIMESTAMP or UUID and a string, "-" and a number, a [list] or a {key: value} map. Fails with
// "expected a value (literal or parameter)" and the messages of its pieces; nesting counts toward
// kMaxNestingDepth.
value::Result<Literal> parse_literal(TokenCursor& c);

// The value of a literal under the given parameters. Fails, without a position, with "parameter {}
// is not bound ({} positional parameter(s) given)" or "named parameter '{}' is not bound". A map
// built from duplicate keys keeps the last one's value.
value::Result<value::PropValue> resolve_literal(const Literal& literal, const QueryParams& params);

}  // namespace vekdb::lang
