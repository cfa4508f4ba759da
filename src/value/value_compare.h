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

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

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

// Watches the values one sort key takes and tells whether order_prop_values is a strict weak order
// over all of them. Over such values a stable sort is fixed by the order alone: sorting the rows
// read so far, keeping the first n and sorting again as more come ends with the first n rows of one
// stable sort of them all. Over other values what a sort gives depends on which pairs it happens
// to compare, so only one sort of every row, in the order the rows came, gives that answer.
//
// The order breaks in two places only, and the watch holds while neither can be reached:
// - An Int beyond 2^53 and a Float compare through a double that a neighbouring Int may share, so
//   Int and Float may not meet unless every Int lies within 2^53.
// - Lists compare element by element with the partial order and tie at the first pair it cannot
//   order (a Null beside a value, elements of different kinds, a NaN, unequal Maps). So at each
//   depth of nesting the elements of all the Lists noted must be of one kind (Int and Float count
//   as one, under the 2^53 rule), none Null, Map or NaN; Lists of Lists go one depth down. That
//   asks more than it must (Lists of one shape, [Int, Str] say, would order too), which costs a
//   caller only its shortcut.
// Everything else is a total order within its kind; Null ties with absent, all Maps tie with each
// other, and kinds sort apart, none of which breaks a strict weak order. Once it fails, it stays
// failed.
class StrictWeakOrderWatch {
 public:
  // `v` may be absent (nullptr).
  void note(const PropValue* v);
  bool holds() const { return holds_; }

 private:
  struct Numbers {
    bool float_ = false;
    bool big_int = false;
  };
  // What the List elements at one depth have held: their kind (Float counted as Int), Null while
  // none was seen.
  struct Depth {
    ValueKind kind = ValueKind::Null;
    Numbers numbers;
  };

  bool note_number(Numbers& numbers, const PropValue& v);
  void note_list(const PropList& list);

  bool holds_ = true;
  Numbers top_;
  std::vector<Depth> depths_;                                  // [0]: the elements of the Lists
  std::vector<std::pair<const PropList*, std::size_t>> work_;  // Lists yet to walk, their depth
};

}  // namespace vekdb::value
