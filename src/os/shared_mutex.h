// SharedMutex: a lock many readers may hold at once, or one writer alone, meeting the standard
// SharedMutex requirements (so std::shared_lock and std::unique_lock take it).
//
// On Linux it is std::shared_mutex. The Windows build's std::shared_mutex rests on its thread
// library's reader-writer lock, which was seen to let a reader in beside the writer now and then:
// a snapshot taken then saw a commit half made. There it is a lock of our own on a mutex and a
// condition variable. As on Linux, a reader is let in whenever no writer holds the lock, so a
// thread that already reads may take it shared again while a writer waits.
#pragma once

#include <shared_mutex>

#if defined(_WIN32)
#include <condition_variable>
#include <cstddef>
#include <mutex>
#endif

namespace vekdb::os {

#if defined(_WIN32)

class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() {
    std::unique_lock guard(mutex_);
    free_.wait(guard, [this] { return !writer_ && readers_ == 0; });
    writer_ = true;
  }
  bool try_lock() {
    std::lock_guard guard(mutex_);
    if (writer_ || readers_ != 0) return false;
    writer_ = true;
    return true;
  }

  // Both unlocks signal with the mutex held. Were they to signal after letting it go, another
  // thread could find the lock free in between, take it, let it go and destroy it (an object whose
  // last reference is dropped under its own lock), and the signal would then reach a condition
  // variable that is gone. As with a standard mutex, once the mutex is let go this thread touches
  // nothing here again.
  void unlock() {
    std::lock_guard guard(mutex_);
    writer_ = false;
    free_.notify_all();
  }

  void lock_shared() {
    std::unique_lock guard(mutex_);
    free_.wait(guard, [this] { return !writer_; });
    ++readers_;
  }
  bool try_lock_shared() {
    std::lock_guard guard(mutex_);
    if (writer_) return false;
    ++readers_;
    return true;
  }
  void unlock_shared() {
    std::lock_guard guard(mutex_);
    if (--readers_ == 0) free_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;  // signalled whenever the writer or the last reader lets go
  std::size_t readers_ = 0;
  bool writer_ = false;
};

#else

using SharedMutex = std::shared_mutex;

#endif

}  // namespace vekdb::os
