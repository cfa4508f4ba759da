// Bound: one end of a range, over key bytes (the store views' ranges) or over values (the value
// ranges that the sortable key encoding turns into key ranges).
#pragma once

#include <utility>

namespace vekdb::value {

enum class BoundKind : unsigned char { Included, Excluded, Unbounded };

template <class T>
struct Bound {
  BoundKind kind = BoundKind::Unbounded;
  T value{};  // meaningless when Unbounded

  static Bound included(T v) { return Bound{BoundKind::Included, std::move(v)}; }
  static Bound excluded(T v) { return Bound{BoundKind::Excluded, std::move(v)}; }
  static Bound unbounded() { return Bound{}; }

  bool is_unbounded() const { return kind == BoundKind::Unbounded; }
  friend bool operator==(const Bound&, const Bound&) = default;
};

}  // namespace vekdb::value
