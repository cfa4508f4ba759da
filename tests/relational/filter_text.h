// A compact text of a filter tree, enough to tell trees apart in assertions:
// And(Compare(a Ge Int(1)), Not(In(b, [Int(2), Null])), StartsWith(name, ab)).
#pragma once

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "relational/query_types.h"
#include "value/value_debug.h"

namespace vekdb::relational::testing {

// Recurses once per nesting level of the tree. list joins the children's texts with ", " and
// yields an empty string for no children.
inline std::string filter_text(const Filter& f) {
  // Indexed by the op's enum value, so the names must follow CompareOp's order.
  static constexpr const char* kCmp[] = {"Eq", "Ne", "Lt", "Le", "Gt", "Ge"};
  auto list = [](const std::vector<Filter>& children) {
    std::string out;
    for (const Filter& c : children) out += (out.empty() ? "" : ", ") + filter_text(c);
    return out;
  };
  // Dispatches on the node's alternative. The final else covers every alternative not named above
  // and dereferences n.child, printing it as Not.
  return std::visit(
      [&](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Filter::Compare>) {
          return "Compare(" + n.column + " " + kCmp[static_cast<int>(n.op)] + " " +
                 value::debug_prop_value(n.value) + ")";
        } else if constexpr (std::is_same_v<T, Filter::In>) {
          std::string values;
          for (const auto& v : n.values) {
            values += (values.empty() ? "" : ", ") + value::debug_prop_value(v);
          }
          return "In(" + n.column + ", [" + values + "])";
        } else if constexpr (std::is_same_v<T, Filter::IsNull>) {
          return "IsNull(" + n.column + ")";
        } else if constexpr (std::is_same_v<T, Filter::IsNotNull>) {
          return "IsNotNull(" + n.column + ")";
        } else if constexpr (std::is_same_v<T, Filter::StartsWith>) {
          // Prefix and pattern are printed without quotes, so an empty prefix gives "StartsWith(s,
          // )".
          return "StartsWith(" + n.column + ", " + n.prefix + ")";
        } else if constexpr (std::is_same_v<T, Filter::Contains>) {
          return "Contains(" + n.column + ", " + value::debug_prop_value(n.value) + ")";
        } else if constexpr (std::is_same_v<T, Filter::Like>) {
          return std::string(n.case_insensitive ? "ILike(" : "Like(") + n.column + ", " +
                 n.pattern + ")";
        } else if constexpr (std::is_same_v<T, Filter::And>) {
          return "And(" + list(n.children) + ")";
        } else if constexpr (std::is_same_v<T, Filter::Or>) {
          return "Or(" + list(n.children) + ")";
        } else {
          return "Not(" + filter_text(*n.child) + ")";
        }
      },
      f.node());
}

}  // namespace vekdb::relational::testing
