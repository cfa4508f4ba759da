// ForkList: every live object of one kind in the process, for the handlers of a fork, which must
// reach each of them. A T joins by deriving (publicly) from ForkList<T>::Link and adding itself.
//
// A list needs no constructor to run (declare it constinit at namespace scope), so it is there
// before anything of the program runs and before any thread can fork, and it needs no destroying:
// objects may leave it during static destruction. Add, remove and walk it with `mutex` held; the
// fork handlers hold it across the fork.
#pragma once

#include <mutex>

namespace vekdb::os {

template <class T>
class ForkList {
 public:
  // A T's place on its list; only the list reads or writes it.
  class Link {
    friend class ForkList;
    T* prev_ = nullptr;
    T* next_ = nullptr;
  };

  std::mutex mutex;

  // With `mutex` held.
  void add(T& item) {
    Link& link = item;
    link.next_ = first_;
    if (first_ != nullptr) link_of(*first_).prev_ = &item;
    first_ = &item;
  }
  void remove(T& item) {
    Link& link = item;
    if (link.prev_ != nullptr) {
      link_of(*link.prev_).next_ = link.next_;
    } else {
      first_ = link.next_;
    }
    if (link.next_ != nullptr) link_of(*link.next_).prev_ = link.prev_;
  }
  template <class Fn>
  void for_each(Fn fn) {
    for (T* item = first_; item != nullptr; item = link_of(*item).next_) fn(*item);
  }

 private:
  static Link& link_of(T& item) { return item; }

  T* first_ = nullptr;
};

}  // namespace vekdb::os
