// The one nesting limit of both query languages. Parsers recurse once per level of parentheses,
// NOT prefixes and list or map literals; every such level is opened with a NestingGuard, which
// counts on the cursor, so that mixed nesting (a list inside NOT inside parentheses) adds up and no
// text can exhaust the stack. The limit also keeps every value and tree built from a query far
// below value::kMaxValueDepth, so later walks over them stay shallow too.
//
//   NestingGuard level(cursor);
//   if (level.too_deep()) return nesting_failure<T>(cursor);
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "lang/token_cursor.h"
#include "value/core_error.h"

namespace vekdb::lang {

inline constexpr std::uint32_t kMaxNestingDepth = 256;

// One nesting level, open for the guard's lifetime.
class NestingGuard {
 public:
  explicit NestingGuard(TokenCursor& cursor) : cursor_(cursor) { ++cursor.nesting_depth; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  ~NestingGuard() { --cursor_.nesting_depth; }

  // Whether this level is beyond kMaxNestingDepth; the parse must then stop with nesting_error.
  bool too_deep() const { return cursor_.nesting_depth > kMaxNestingDepth; }

 private:
  TokenCursor& cursor_;
};

// "nesting too deep (more than {} levels)" at the current token, the one that opened the level.
value::CoreError nesting_error(const TokenCursor& cursor);

// Failures for the functions that recurse once per level. Built out of line, so that no error
// temporary takes room in a recursive frame: those frames hold little more than the one result
// they wait for, which keeps kMaxNestingDepth levels far below any thread's stack.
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
template <class T, class U>
[[gnu::noinline, gnu::cold]] value::Result<T> forward_failure(value::Result<U>& failed) {
  return value::fail(std::move(failed.error()));
}

}  // namespace vekdb::lang
