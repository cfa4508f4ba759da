/*
 * Follows a path into a value one segment at a time. Each step depends on the current kind: a Map
 * is looked up by key, a List by a parsed index. Any other kind, or a failed step, ends the walk
 * with nullptr. Both overloads share one template.
 */
#include "value/value_path.h"

#include <cstdint>
#include <optional>

namespace vekdb::value {

namespace {

std::optional<std::uint64_t> parse_list_index(std::string_view s) {
  // Only one '+' is removed, so "+" alone becomes empty and is rejected, and "++1" fails at the
  // second '+'.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Stops before n * 10 + digit would exceed UINT64_MAX, so "18446744073709551616" gives nullopt
    // instead of wrapping around.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

const PropValue* step(const PropValue* current, std::string_view segment) {
  if (current->kind() == ValueKind::Map) return current->as_map().find(segment);
  if (current->kind() == ValueKind::List) {
    const auto index = parse_list_index(segment);
    const PropList& list = current->as_list();
    // The index is checked against the size before it is narrowed to size_t.
    if (!index || *index >= list.size()) return nullptr;
    return &list[static_cast<std::size_t>(*index)];
  }
  return nullptr;
}

template <class Segment>
const PropValue* walk(const PropValue& v, std::span<const Segment> segments) {
  const PropValue* current = &v;
  for (const Segment& s : segments) {
    current = step(current, s);
    if (!current) return nullptr;
  }
  return current;
}

}  // namespace

const PropValue* lookup_value_path(const PropValue& v, std::span<const std::string> segments) {
  return walk(v, segments);
}

const PropValue* lookup_value_path(const PropValue& v, std::span<const std::string_view> segments) {
  return walk(v, segments);
}

}  // namespace vekdb::value
