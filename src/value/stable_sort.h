// stable_merge_sort: the one way this system sorts by the value sort order.
//
// order_prop_values is not a strict weak order, and std::sort or std::stable_sort given such a
// comparator have undefined behaviour (some implementations walk out of the range). This merge sort
// bounds every index by the range sizes alone, never by what the comparator answers, so any
// comparator yields some permutation of the input, and a consistent one yields the stable sorted
// order: items the comparator does not put before each other keep their input order.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace vekdb::value {

// `before(a, b)` answers whether `a` must come before `b`; for a stable ascending sort pass "a is
// strictly less than b".
template <class T, class Before>
void stable_merge_sort(std::vector<T>& items, Before before) {
  const std::size_t n = items.size();
  if (n < 2) return;

  // Short runs are sorted by insertion first; each insertion moves an item left only past items it
  // must come before, and stops at the run's start whatever the comparator says.
  constexpr std::size_t kRun = 16;
  for (std::size_t lo = 0; lo < n; lo += kRun) {
    const std::size_t hi = lo + kRun < n ? lo + kRun : n;
    for (std::size_t i = lo + 1; i < hi; ++i) {
      std::size_t j = i;
      if (!before(items[j], items[j - 1])) continue;
      T moving = std::move(items[j]);
      do {
        items[j] = std::move(items[j - 1]);
        --j;
      } while (j > lo && before(moving, items[j - 1]));
      items[j] = std::move(moving);
    }
  }

  std::vector<T> buffer;
  buffer.reserve(n);
  for (std::size_t width = kRun; width < n; width *= 2) {
    buffer.clear();
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = lo + width < n ? lo + width : n;
      const std::size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      std::size_t i = lo, j = mid;
      // Take from the right run only when its head must come before the left head: ties stay in
      // input order.
      while (i < mid && j < hi) {
        if (before(items[j], items[i])) {
          buffer.push_back(std::move(items[j++]));
        } else {
          buffer.push_back(std::move(items[i++]));
        }
      }
      while (i < mid) buffer.push_back(std::move(items[i++]));
      while (j < hi) buffer.push_back(std::move(items[j++]));
    }
    std::swap(items, buffer);
  }
}

}  // namespace vekdb::value
