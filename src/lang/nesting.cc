#include "lang/nesting.h"

#include "value/text_format.h"

namespace vekdb::lang {

namespace {
constexpr std::string_view kTooDeep = "nesting too deep (more than {} levels)";
}  // namespace

value::CoreError nesting_error(const TokenCursor& cursor) {
  return error_at_current_token(cursor, value::fmt(kTooDeep, kMaxNestingDepth));
}

}  // namespace vekdb::lang
