// NeverDestroyed<T>: a T of static storage that is made as any other but never destroyed, for a
// process-wide object that threads may still reach while the process exits or the library
// unloads, after static destruction would have ended it.
//
// Declare one constinit at namespace scope where T has a constant constructor: it is then in
// place before anything of the process runs, so no thread, and no fork, ever meets it half made,
// and reading it needs no check that it was made.
#pragma once

#include <utility>

namespace vekdb::value {

template <class T>
class NeverDestroyed {
 public:
  template <class... Args>
  constexpr explicit NeverDestroyed(Args&&... args) : value_(std::forward<Args>(args)...) {}
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  // Leaves the T as it is: a union member is destroyed only when asked.
  constexpr ~NeverDestroyed() {}

  T& get() { return value_; }
  const T& get() const { return value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace vekdb::value
