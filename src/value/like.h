// SQL LIKE / ILIKE matching of one text against one pattern, by Unicode characters.
//
// "%" matches any run of characters (none included), "_" exactly one; there is no escape
// character. With `case_insensitive`, both sides are first replaced character by character by
// their full lower-case mappings (one character may become several). Both inputs must be valid
// UTF-8.
#pragma once

#include <string_view>

namespace vekdb::value {

bool like_match(std::string_view text, std::string_view pattern, bool case_insensitive);

}  // namespace vekdb::value
