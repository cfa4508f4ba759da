#include "os/shared_mutex.h"

namespace vekdb::os {

bool SharedMutex::take_or_flag_waiting(std::uint32_t blocked_by, std::uint32_t take,
                                       std::uint32_t waiting) {
  std::uint32_t s = state_.load(std::memory_order_relaxed);
  for (;;) {
    if ((s & blocked_by) == 0) {
      if (state_.compare_exchange_weak(s, s + take, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        return true;
      }
    } else if (state_.compare_exchange_weak(s, s | waiting, std::memory_order_relaxed,
                                            std::memory_order_relaxed)) {
      return false;
    }
  }
}

void SharedMutex::lock_slow() {
  std::unique_lock guard(mutex_);
  // Once flagged, no reader comes in, and whoever holds the lock hands it over when done.
  if (take_or_flag_waiting(kWriter | kReaders, kWriter, kWriterWaiting)) return;
  ++writers_waiting_;
  writer_turn_.wait(guard, [this] { return writer_handed_; });
  writer_handed_ = false;
}

void SharedMutex::unlock_slow() {
  std::lock_guard guard(mutex_);
  // The fast release failed, so a flag is set: someone sleeps, and only a holder letting go, which
  // is this thread, clears the flags.
  if (writers_waiting_ > 0) {
    hand_to_writer();
  } else {
    hand_to_readers();
  }
}

void SharedMutex::lock_shared_slow() {
  std::unique_lock guard(mutex_);
  // Once flagged, the writer's release can no longer be the fast one: it finds the flag and hands
  // the lock over.
  if (take_or_flag_waiting(kWriter | kWriterWaiting, 1, kReadersWaiting)) return;
  ++readers_waiting_;
  const std::uint64_t round = readers_handed_;
  readers_turn_.wait(guard, [&] { return readers_handed_ != round; });
}

void SharedMutex::unlock_shared_slow() {
  std::lock_guard guard(mutex_);
  // This thread is the last reader and a writer waits: no reader can come in, none is left to go,
  // and no one else hands the lock over, so the state stays as it was seen.
  hand_to_writer();
}

void SharedMutex::hand_to_writer() {
  --writers_waiting_;
  writer_handed_ = true;
  const std::uint32_t flags =
      (writers_waiting_ > 0 ? kWriterWaiting : 0) | (readers_waiting_ > 0 ? kReadersWaiting : 0);
  state_.exchange(kWriter | flags, std::memory_order_acq_rel);
  writer_turn_.notify_one();
}

void SharedMutex::hand_to_readers() {
  // Counted in before they wake, so the lock is never free while one of them has yet to run.
  state_.exchange(static_cast<std::uint32_t>(readers_waiting_), std::memory_order_acq_rel);
  readers_waiting_ = 0;
  ++readers_handed_;
  readers_turn_.notify_all();
}

}  // namespace vekdb::os
