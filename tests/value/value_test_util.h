// Short constructors for values in tests, and readable errors in assertions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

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

// `n` Lists of one to three small Ints, with Nulls and Strs among the elements only from the one
// at `unordered_from` on: the sort order orders the Lists before it consistently and not those
// after, so a window over them has dropped rows many times before the first of those comes.
inline std::vector<PropValue> lists_unordered_from(std::size_t n, std::size_t unordered_from,
                                                   unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<PropValue> out;
  for (std::size_t i = 0; i < n; ++i) {
    PropList items;
    for (std::size_t e = 0, len = 1 + rng() % 3; e < len; ++e) {
      const unsigned pick = rng() % 100;
      if (i >= unordered_from && pick < 8) {
        items.push_back(Null());
      } else if (i >= unordered_from && pick < 12) {
        items.push_back(S(std::to_string(pick)));
      } else {
        items.push_back(I(static_cast<std::int64_t>(rng() % 6)));
      }
    }
    out.push_back(PropValue::list(std::move(items)));
  }
  return out;
}

}  // namespace vekdb::value::testing
