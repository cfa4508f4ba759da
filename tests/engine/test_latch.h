// A single-use countdown latch for the tests that make threads meet at a point.
//
// The tests use it instead of std::latch because the standard library of the Windows cross-build
// can lose the wake-up of std::latch's wait and leave a waiter asleep for good. The waits here are
// short (threads meeting at a start line), so a waiter simply yields until the count reaches zero.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace vekdb::engine::testing {

class TestLatch {
 public:
  explicit TestLatch(std::ptrdiff_t count) : count_(count) {}
  TestLatch(const TestLatch&) = delete;
  TestLatch& operator=(const TestLatch&) = delete;

  void count_down() { count_.fetch_sub(1, std::memory_order_acq_rel); }
  void wait() const {
    while (count_.load(std::memory_order_acquire) > 0) std::this_thread::yield();
  }
  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::atomic<std::ptrdiff_t> count_;
};

}  // namespace vekdb::engine::testing
