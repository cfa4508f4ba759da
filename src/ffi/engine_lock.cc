/*
 * Counts the calls in flight under one mutex: once lock sets the shut flag, try_lock_shared turns
 * new callers away, and lock waits until the count drains and any earlier close has unlocked.
 */
#include "ffi/engine_lock.h"

namespace vekdb::ffi {

bool EngineLock::try_lock_shared() {
  std::lock_guard lock(mu_);
  if (shut_) return false;
  ++in_flight_;
  return true;
}

void EngineLock::unlock_shared() {
  std::lock_guard lock(mu_);
  if (--in_flight_ == 0 && shut_) drained_.notify_all();
}

void EngineLock::lock() {
  std::unique_lock lock(mu_);
  shut_ = true;
  drained_.wait(lock, [this] { return in_flight_ == 0 && !closing_; });
  closing_ = true;
}

void EngineLock::unlock() {
  std::lock_guard lock(mu_);
  closing_ = false;
  drained_.notify_all();  // a later close waiting for this one
}

}  // namespace vekdb::ffi
