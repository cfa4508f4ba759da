// lookup_value_path: follows a dotted path of segments into nested maps and lists.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "value/prop_value.h"

namespace vekdb::value {

// With no segments the answer is `v` itself. A Map segment is a key (byte-exact); a List segment is
// an unsigned decimal index with at most one leading "+" and leading zeros allowed ("01", "+1");
// anything else, an index out of range, or a step into a scalar gives nullptr. The result points
// into `v`.
const PropValue* lookup_value_path(const PropValue& v, std::span<const std::string> segments);
const PropValue* lookup_value_path(const PropValue& v, std::span<const std::string_view> segments);

}  // namespace vekdb::value
