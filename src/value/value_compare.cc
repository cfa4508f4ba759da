/*
 * Implements the three value relations declared in value_compare.h. prop_value_eq is strict
 * structural equality. compare_prop_values is the partial order: Int and Float meet through
 * doubles, and anything it cannot order is Incomparable. order_prop_values first sorts by kind
 * rank. Within a rank it uses the IEEE total-order key whenever a Float is involved, and otherwise
 * falls back to the partial order, turning Incomparable into a tie. StrictWeakOrderWatch keeps
 * state across note calls: the number flags in top_, and per-depth element kinds in depths_, which
 * note_list fills by walking nested Lists with the work_ stack.
 */
#include "value/value_compare.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace vekdb::value {

namespace {

template <class T>
PartialOrdering three_way(const T& a, const T& b) {
  // Only operator< is used, so Equal means neither side is less than the other.
  if (a < b) return PartialOrdering::Less;
  if (b < a) return PartialOrdering::Greater;
  return PartialOrdering::Equal;
}

PartialOrdering compare_doubles(double a, double b) {
  // x != x is true only for NaN, so a NaN on either side makes the pair Incomparable rather than
  // falling into three_way, which would call it Equal.
  if (a != a || b != b) return PartialOrdering::Incomparable;
  return three_way(a, b);  // -0.0 == +0.0
}

// Unsigned byte-wise comparison; a proper prefix is Less.
PartialOrdering compare_bytes(const void* a, std::size_t na, const void* b, std::size_t nb) {
  // memcmp compares as unsigned char over the common prefix only; for "ab" against "abc" it
  // returns 0, and the lengths 2 < 3 give Less.
  int c = std::memcmp(a, b, std::min(na, nb));
  if (c != 0) return c < 0 ? PartialOrdering::Less : PartialOrdering::Greater;
  return three_way(na, nb);
}

bool maps_equal(const PropMap& a, const PropMap& b) {
  if (a.size() != b.size()) return false;
  // Entries are matched position by position in iteration order, so equal maps must also iterate
  // their entries in the same order.
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->key != ib->key || !prop_value_eq(ia->value, ib->value)) return false;
  }
  return true;
}

// Sort rank of a kind: numbers share one rank, so Int and Float interleave by value.
int sort_rank(ValueKind k) {
  // Indexed by the enumerator value of ValueKind, so the entries must follow its declaration
  // order; index 0 (Null) has rank 0, which absent values share in order_prop_values.
  static constexpr int kRank[kValueKindCount] = {0, 1, 2, 2, 3, 4, 5, 6, 7, 8};
  return kRank[static_cast<std::size_t>(k)];
}

double as_double(const PropValue& v) {
  // Any kind other than Int is read as a Float; callers reach this only when the ranks match and
  // one side is a Float.
  return v.kind() == ValueKind::Int ? static_cast<double>(v.as_int()) : v.as_float();
}

}  // namespace

std::int64_t total_order_key(double d) {
  auto bits = std::bit_cast<std::int64_t>(d);
  // Negative doubles have the sign bit set and, as raw integers, order backwards among themselves;
  // XOR with INT64_MAX flips every bit but the sign, which reverses that order. Example: -0.0 has
  // the bits of INT64_MIN and becomes -1, while +0.0 stays 0, so -0.0 sorts first.
  if (bits < 0) bits ^= INT64_MAX;
  return bits;
}

bool prop_value_eq(const PropValue& a, const PropValue& b) {
  // Kinds must match, so Int(1) and Float(1.0) are unequal here. A Float NaN is not equal even to
  // itself, and -0.0 equals +0.0.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Bool: return a.as_bool() == b.as_bool();
    case ValueKind::Int: return a.as_int() == b.as_int();
    case ValueKind::Float: return a.as_float() == b.as_float();
    case ValueKind::Str: return a.as_str() == b.as_str();
    case ValueKind::Bytes: return a.as_bytes() == b.as_bytes();
    case ValueKind::Timestamp: return a.as_timestamp() == b.as_timestamp();
    case ValueKind::Uuid: return a.as_uuid() == b.as_uuid();
    case ValueKind::List: {
      const PropList& la = a.as_list();
      const PropList& lb = b.as_list();
      if (la.size() != lb.size()) return false;
      for (std::size_t i = 0; i < la.size(); ++i) {
        if (!prop_value_eq(la[i], lb[i])) return false;
      }
      return true;
    }
    case ValueKind::Map: return maps_equal(a.as_map(), b.as_map());
  }
  return false;
}

PartialOrdering compare_prop_values(const PropValue& a, const PropValue& b) {
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  switch (ka) {
    // Null is Incomparable with everything, Null included.
    case ValueKind::Null: return PartialOrdering::Incomparable;
    case ValueKind::Bool:
      if (kb != ValueKind::Bool) return PartialOrdering::Incomparable;
      return three_way(a.as_bool(), b.as_bool());
    case ValueKind::Int:
      if (kb == ValueKind::Int) return three_way(a.as_int(), b.as_int());
      // The Int is rounded to a double, so Int(2^53 + 1) becomes 2^53 and compares Equal to
      // Float(2^53).
      if (kb == ValueKind::Float) return compare_doubles(static_cast<double>(a.as_int()), b.as_float());
      return PartialOrdering::Incomparable;
    case ValueKind::Float:
      if (kb == ValueKind::Float) return compare_doubles(a.as_float(), b.as_float());
      if (kb == ValueKind::Int) return compare_doubles(a.as_float(), static_cast<double>(b.as_int()));
      return PartialOrdering::Incomparable;
    case ValueKind::Str:
      if (kb != ValueKind::Str) return PartialOrdering::Incomparable;
      return compare_bytes(a.as_str().data(), a.as_str().size(), b.as_str().data(), b.as_str().size());
    case ValueKind::Bytes:
      if (kb != ValueKind::Bytes) return PartialOrdering::Incomparable;
      return compare_bytes(a.as_bytes().data(), a.as_bytes().size(), b.as_bytes().data(),
                           b.as_bytes().size());
    case ValueKind::Timestamp:
      if (kb != ValueKind::Timestamp) return PartialOrdering::Incomparable;
      return three_way(a.as_timestamp(), b.as_timestamp());
    case ValueKind::Uuid:
      if (kb != ValueKind::Uuid) return PartialOrdering::Incomparable;
      return compare_bytes(a.as_uuid().data(), 16, b.as_uuid().data(), 16);
    case ValueKind::List: {
      if (kb != ValueKind::List) return PartialOrdering::Incomparable;
      const PropList& la = a.as_list();
      const PropList& lb = b.as_list();
      const std::size_t n = std::min(la.size(), lb.size());
      for (std::size_t i = 0; i < n; ++i) {
        // Two Nulls at the same position are skipped as a tie. Any other Incomparable pair ends
        // the comparison and is returned as is.
        if (la[i].is_null() && lb[i].is_null()) continue;
        PartialOrdering o = compare_prop_values(la[i], lb[i]);
        if (o != PartialOrdering::Equal) return o;
      }
      // When every common element is Equal, the shorter List is Less, so [1] < [1, 2].
      return three_way(la.size(), lb.size());
    }
    case ValueKind::Map:
      if (kb != ValueKind::Map) return PartialOrdering::Incomparable;
      // Maps are never ordered: they are either Equal or Incomparable.
      return maps_equal(a.as_map(), b.as_map()) ? PartialOrdering::Equal
                                                : PartialOrdering::Incomparable;
  }
  return PartialOrdering::Incomparable;
}

Ordering order_prop_values(const PropValue* a, const PropValue* b) {
  // An absent value gets rank 0, the same rank as Null, so the two tie.
  const int ra = a ? sort_rank(a->kind()) : 0;
  const int rb = b ? sort_rank(b->kind()) : 0;
  if (ra != rb) return ra < rb ? Ordering::Less : Ordering::Greater;
  // The ranks match and one side is absent, so the other side is absent or Null: a tie.
  if (!a || !b) return Ordering::Equal;
  // A Float on either side switches to the total-order key. This puts NaN at the ends and -0.0
  // before +0.0, and it makes Int(3) and Float(3.0) Equal.
  if (a->kind() == ValueKind::Float || b->kind() == ValueKind::Float) {
    const std::int64_t ka = total_order_key(as_double(*a));
    const std::int64_t kb = total_order_key(as_double(*b));
    if (ka == kb) return Ordering::Equal;
    return ka < kb ? Ordering::Less : Ordering::Greater;
  }
  // Incomparable becomes Equal here: for example, Maps that differ, or Lists whose first unordered
  // element pair ties.
  switch (compare_prop_values(*a, *b)) {
    case PartialOrdering::Less: return Ordering::Less;
    case PartialOrdering::Greater: return Ordering::Greater;
    default: return Ordering::Equal;
  }
}

bool StrictWeakOrderWatch::note_number(Numbers& numbers, const PropValue& v) {
  // Every Int within 2^53 is exactly a double, so Ints and Floats then order as their doubles do.
  constexpr std::int64_t kExactDoubleInt = std::int64_t{1} << 53;
  if (v.kind() == ValueKind::Float) {
    numbers.float_ = true;
  } else if (v.as_int() > kExactDoubleInt || v.as_int() < -kExactDoubleInt) {
    numbers.big_int = true;
  }
  // The flags only ever get set, so once a Float and a big Int have both appeared in the same
  // Numbers, every later call also returns false.
  return !(numbers.float_ && numbers.big_int);
}

void StrictWeakOrderWatch::note(const PropValue* v) {
  // Once the watch has failed it stays failed; absent values and every kind other than Int, Float
  // and List cannot break the order.
  if (!holds_ || v == nullptr) return;
  switch (v->kind()) {
    case ValueKind::Int:
    case ValueKind::Float:
      holds_ = note_number(top_, *v);
      break;
    case ValueKind::List:
      note_list(v->as_list());
      break;
    default:
      break;
  }
}

void StrictWeakOrderWatch::note_list(const PropList& list) {
  // work_ is reset on each call, but depths_ persists, so the Lists from all note calls must agree
  // on the element kind at each depth.
  work_.clear();
  work_.emplace_back(&list, 0);
  while (!work_.empty()) {
    const auto [items, depth] = work_.back();
    work_.pop_back();
    // An empty List adds no elements; it orders before any non-empty List because it is a shorter
    // prefix.
    if (items->empty()) continue;
    // The resize comes before the reference `at` is taken, and the loop only pushes onto work_, so
    // `at` stays valid.
    if (depths_.size() <= depth) depths_.resize(depth + 1);
    Depth& at = depths_[depth];
    for (const PropValue& item : *items) {
      // Numbers make one kind here; a NaN, which the partial order leaves unordered even against
      // itself, breaks the order as a Null does.
      ValueKind kind = item.kind();
      if (kind == ValueKind::Float) {
        // A NaN is folded into Null so that the next test rejects it; every other Float counts as
        // Int.
        kind = std::isnan(item.as_float()) ? ValueKind::Null : ValueKind::Int;
      }
      if (kind == ValueKind::Null || kind == ValueKind::Map ||
          (at.kind != ValueKind::Null && at.kind != kind)) {
        holds_ = false;
        return;
      }
      at.kind = kind;
      // Each depth keeps its own number flags, separate from top_.
      if (kind == ValueKind::Int && !note_number(at.numbers, item)) {
        holds_ = false;
        return;
      }
      // Nested Lists are walked in LIFO order, but the state is kept by depth, so the order of the
      // walk does not change the outcome.
      if (kind == ValueKind::List) work_.emplace_back(&item.as_list(), depth + 1);
    }
  }
}

}  // namespace vekdb::value
