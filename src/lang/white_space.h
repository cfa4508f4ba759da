// Unicode White_Space at the ends of a text, as both query languages trim it (typed literals,
// column names taken from the source text).
#pragma once

#include <optional>
#include <string_view>

namespace vekdb::lang {

// The text without Unicode White_Space at either end, or none when it is not UTF-8.
std::optional<std::string_view> trim_white_space(std::string_view text);

}  // namespace vekdb::lang
