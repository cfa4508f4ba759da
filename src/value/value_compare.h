// Equality, the partial order and the sort order of values.
//
// - prop_value_eq: structural equality; kinds must match, floats compare by IEEE equality.
// - compare_prop_values: the partial order of filters and graph conditions; Int and Float compare
//   with each other, Null and mismatched kinds are Incomparable.
// - order_prop_values: the sort order of every ORDER BY, MIN and MAX, defined for absent values
//   (nullptr) too. It answers every pair, but it is NOT a strict weak order (Int against Float goes
//   through doubles; incomparable list elements tie), so it must never drive std::sort or an
//   ordered container: sort with stable_merge_sort (stable_sort.h), group by equality.
#pragma once

#include <cstdint>

#include "value/prop_value.h"

namespace vekdb::value {

enum class Ordering : signed char { Less = -1, Equal = 0, Greater = 1 };
enum class PartialOrdering : signed char { Less = -1, Equal = 0, Greater = 1, Incomparable = 2 };

bool prop_value_eq(const PropValue& a, const PropValue& b);

// A key whose signed order is the IEEE 754 total order of doubles:
// -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN.
std::int64_t total_order_key(double d);

PartialOrdering compare_prop_values(const PropValue& a, const PropValue& b);

// Either side may be absent (nullptr): absent ties with Null and sorts before every other kind.
Ordering order_prop_values(const PropValue* a, const PropValue* b);

inline Ordering reverse(Ordering o) { return static_cast<Ordering>(-static_cast<signed char>(o)); }

}  // namespace vekdb::value
