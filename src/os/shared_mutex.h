// SharedMutex: a lock many readers may hold at once, or one writer alone, meeting the standard
// SharedMutex requirements (so std::shared_lock and std::unique_lock take it).
//
// A writer that waits holds new readers back: from the moment it asks, a reader that comes later
// waits behind it, so the writer gets in once the readers already in let go, however many threads
// keep taking the lock shared. (The standard library's lock on Linux lets a reader in whenever no
// writer holds it; many readers whose holds overlap kept a commit out for minutes. The Windows
// one was seen to let a reader in beside the writer.) The same lock of our own serves both.
//
// The contract that follows, for every holder:
// - No nested shared take: a thread that holds the lock shared, or whose caller up the stack does,
//   never takes it shared again, and never waits for anything a writer of this lock must release
//   first. Behind a waiting writer either would wait for itself.
// - A reader waits only for a writer that holds the lock or asked for it before the reader came,
//   so a writer should hold it no longer than a swap of references.
// - Writers that wait go in before readers that wait (one at a time, in no fixed order).
//
// The state is one atomic word: a take or release that finds no one waiting is one
// compare-and-swap on it, as cheap as the standard lock's. A thread that must wait sleeps on a
// condition variable under a mutex, and whoever lets go while someone sleeps hands the lock over
// under that mutex: to a waiting writer, else to every waiting reader at once. So the lock is never
// free while a sleeper has yet to run.
//
// Every hand-over signals with the mutex held, and the release that makes the lock free is one
// atomic operation with nothing touched after it. Were the signal sent after letting the mutex go,
// or the mutex touched after the lock became free, another thread could take the lock, let it go
// and destroy it in between (an object whose last reference is dropped under its own lock), and
// the signal would reach a condition variable that is gone. As with a standard mutex, once the
// lock is let go this thread touches nothing here again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vekdb::os {

class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() {
    std::uint32_t free = 0;
    if (!state_.compare_exchange_strong(free, kWriter, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      lock_slow();
    }
  }
  bool try_lock() {
    std::uint32_t free = 0;
    return state_.compare_exchange_strong(free, kWriter, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }
  void unlock() {
    std::uint32_t held = kWriter;
    if (!state_.compare_exchange_strong(held, 0, std::memory_order_release,
                                        std::memory_order_relaxed)) {
      unlock_slow();
    }
  }

  void lock_shared() {
    if (!try_lock_shared()) lock_shared_slow();
  }
  bool try_lock_shared() {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    while ((s & (kWriter | kWriterWaiting)) == 0) {
      if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }
  void unlock_shared() {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    // The last reader out with a writer waiting hands the lock over; any other just leaves.
    while ((s & kWriterWaiting) == 0 || (s & kReaders) > 1) {
      if (state_.compare_exchange_weak(s, s - 1, std::memory_order_release,
                                       std::memory_order_relaxed)) {
        return;
      }
    }
    unlock_shared_slow();
  }

 private:
  // The state word: how many readers hold the lock (those handed it while asleep included) and
  // three flags. The two waiting flags change only under mutex_; kWriter and the count change by
  // compare-and-swap on the fast paths too, and under mutex_ when the lock is handed over.
  static constexpr std::uint32_t kWriter = 1u << 31;          // a writer holds it
  static constexpr std::uint32_t kWriterWaiting = 1u << 30;   // writers_waiting_ > 0
  static constexpr std::uint32_t kReadersWaiting = 1u << 29;  // readers_waiting_ > 0
  static constexpr std::uint32_t kReaders = kReadersWaiting - 1;

  // With mutex_ held: takes the lock by adding `take` to the state when no bit of `blocked_by` is
  // set (true), else sets the flag `waiting` (false), so that the holder hands the lock over.
  bool take_or_flag_waiting(std::uint32_t blocked_by, std::uint32_t take, std::uint32_t waiting);
  void lock_slow();
  void unlock_slow();
  void lock_shared_slow();
  void unlock_shared_slow();
  // With mutex_ held, as the last holder lets go: the lock goes to one waiting writer, or to every
  // waiting reader at once.
  void hand_to_writer();
  void hand_to_readers();

  std::atomic<std::uint32_t> state_ = 0;
  std::mutex mutex_;
  std::condition_variable writer_turn_;   // a waiting writer was handed the lock
  std::condition_variable readers_turn_;  // the waiting readers were handed the lock
  // The rest is used under mutex_.
  std::size_t writers_waiting_ = 0;
  std::size_t readers_waiting_ = 0;
  bool writer_handed_ = false;        // handed to a waiting writer that has yet to take it up
  std::uint64_t readers_handed_ = 0;  // how many times the waiting readers were handed the lock
};

}  // namespace vekdb::os
