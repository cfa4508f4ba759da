// The one nesting limit of both query languages. Every level of parentheses, NOT prefixes and list
// or map literals is opened through NestingLevels, which counts on the cursor, so that mixed
// nesting (a list inside NOT inside parentheses) adds up. Parsers that recurse per level stay far
// from exhausting any thread's stack, and every tree and value built from a query stays far below
// value::kMaxValueDepth, so later walks over them are shallow too.
//
//   NestingLevels level(cursor);
//   if (!level.open()) return nesting_failure<T>(cursor);
#pragma once

#include <cstdint>
#include <string_view>

#include "lang/token_cursor.h"
#include "value/core_error.h"

namespace vekdb::lang {

inline constexpr std::uint32_t kMaxNestingDepth = 256;

// The levels one parse function has opened on the cursor, all closed again when it returns. A
// recursive parser opens one per call; a parser with an explicit stack opens and closes several.
class NestingLevels {
 public:
  explicit NestingLevels(TokenCursor& cursor) : cursor_(cursor) {}
  NestingLevels(const NestingLevels&) = delete;
  NestingLevels& operator=(const NestingLevels&) = delete;
  ~NestingLevels() { cursor_.nesting_depth -= open_; }

  // Opens one more level; false, opening nothing, when that would pass kMaxNestingDepth. The
  // parse must then stop with nesting_error, at the token that asked for the level.
  bool open() {
    if (cursor_.nesting_depth >= kMaxNestingDepth) return false;
    ++cursor_.nesting_depth;
    ++open_;
    return true;
  }
  // Closes `n` of the levels this object opened.
  void close(std::uint32_t n) {
    cursor_.nesting_depth -= n;
    open_ -= n;
  }

 private:
  TokenCursor& cursor_;
  std::uint32_t open_ = 0;
};

// "nesting too deep (more than {} levels)" at the current token, the one that opened the level.
value::CoreError nesting_error(const TokenCursor& cursor);

// Failures for the functions that recurse once per level (list and map literals). Built out of
// line, so that no error temporary takes room in a recursive frame: those frames hold little more
// than the one result they wait for, about 300 bytes, so kMaxNestingDepth levels stay far below
// any thread's stack.
template <class T>
[[gnu::noinline, gnu::cold]] value::Result<T> nesting_failure(const TokenCursor& cursor) {
  return value::fail(nesting_error(cursor));
}
template <class T>
[[gnu::noinline, gnu::cold]] value::Result<T> failure_at(const TokenCursor& cursor,
                                                         std::string_view message) {
  return value::fail(error_at_current_token(cursor, message));
}
template <class T>
[[gnu::noinline, gnu::cold]] value::Result<T> expected_punct_failure(const TokenCursor& cursor,
                                                                     std::string_view text) {
  return value::fail(expected_punct_error(cursor, text));
}

}  // namespace vekdb::lang
