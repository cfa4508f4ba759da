#include "engine/engine_lock.h"

namespace vekdb::engine {

bool EngineLock::try_lock_shared() {
  std::size_t state = state_.load(std::memory_order_relaxed);
  do {
    if (state & kShut) return false;
  } while (!state_.compare_exchange_weak(state, state + kCall, std::memory_order_acquire,
                                         std::memory_order_relaxed));
  return true;
}

void EngineLock::unlock_shared() {
  // Release: close, once it sees no call left, sees everything the calls did.
  if (state_.fetch_sub(kCall, std::memory_order_release) == (kShut | kCall)) {
    std::lock_guard lock(mu_);
    drained_.notify_all();
  }
}

void EngineLock::lock() {
  std::unique_lock lock(mu_);
  state_.fetch_or(kShut, std::memory_order_relaxed);
  drained_.wait(lock,
                [this] { return state_.load(std::memory_order_acquire) == kShut && !closing_; });
  closing_ = true;
}

void EngineLock::unlock() {
  std::lock_guard lock(mu_);
  closing_ = false;
  drained_.notify_all();  // a later close waiting for this one
}

}  // namespace vekdb::engine
