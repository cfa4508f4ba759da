// Short constructors for values in tests, and readable errors in assertions.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>

#include "value/core_error.h"
#include "value/prop_value.h"

namespace vekdb::value {
inline void PrintTo(const CoreError& e, std::ostream* os) {
  *os << fmt_core_error(e);
}
}  // namespace vekdb::value

namespace vekdb::value::testing {

inline PropValue Null() {
  return PropValue::null();
}
inline PropValue B(bool b) {
  return PropValue::boolean(b);
}
inline PropValue I(std::int64_t i) {
  return PropValue::integer(i);
}
inline PropValue F(double d) {
  return PropValue::floating(d);
}
inline PropValue S(std::string s) {
  return PropValue::str(std::move(s));
}
inline PropValue Ts(std::int64_t t) {
  return PropValue::timestamp(t);
}
inline PropValue L(std::initializer_list<PropValue> items) {
  return PropValue::list(PropList(items));
}
inline PropMap M(std::initializer_list<std::pair<std::string, PropValue>> entries) {
  PropMap m;
  for (const auto& [k, v] : entries) m.insert(k, v);
  return m;
}
inline PropValue MV(std::initializer_list<std::pair<std::string, PropValue>> entries) {
  return PropValue::map(M(entries));
}

}  // namespace vekdb::value::testing
