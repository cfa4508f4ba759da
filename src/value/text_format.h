// fmt: fills the "{}" holes of a message template with text, in order. The toolchain's standard
// library has no <format>; messages are part of the interface, so their templates stay written
// exactly as they read ("table not found: {}") and this fills them.
//
// Arguments: anything convertible to std::string_view, a char, or an integer; one per hole.
// "{{" and "}}" are not special.
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace vekdb::value {

namespace fmt_detail {

inline void append(std::string& out, std::string_view s) { out.append(s); }
inline void append(std::string& out, char c) { out.push_back(c); }

template <std::integral I>
  requires(!std::same_as<I, char> && !std::same_as<I, bool>)
void append(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

inline void fill(std::string& out, std::string_view tmpl) { out.append(tmpl); }

template <class First, class... Rest>
void fill(std::string& out, std::string_view tmpl, const First& first, const Rest&... rest) {
  std::size_t hole = tmpl.find("{}");
  if (hole == std::string_view::npos) {
    out.append(tmpl);
    return;
  }
  out.append(tmpl.substr(0, hole));
  if constexpr (std::is_convertible_v<const First&, std::string_view>) {
    append(out, std::string_view(first));
  } else {
    append(out, first);
  }
  fill(out, tmpl.substr(hole + 2), rest...);
}

}  // namespace fmt_detail

template <class... Args>
std::string fmt(std::string_view tmpl, const Args&... args) {
  std::string out;
  out.reserve(tmpl.size() + 16 * sizeof...(Args));
  fmt_detail::fill(out, tmpl, args...);
  return out;
}

}  // namespace vekdb::value
