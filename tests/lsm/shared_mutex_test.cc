#include "os/shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace vekdb::os {
namespace {

// A writer changes two words that readers must only ever see equal, with work between the two
// stores so that a reader let in beside the writer would see them apart.
TEST(SharedMutex, ReadersNeverRunBesideTheWriter) {
  SharedMutex mutex;
  long first = 0;
  long second = 0;
  std::atomic<bool> done = false;
  std::atomic<long> apart = 0;
  std::atomic<long> reads = 0;

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        std::shared_lock lock(mutex);
        if (first != second) ++apart;
        ++reads;
      }
    });
  }
  while (reads < 3) std::this_thread::yield();  // the readers are running
  for (long i = 1; i <= 2000; ++i) {
    std::unique_lock lock(mutex);
    first = i;
    std::this_thread::yield();
    second = i;
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(apart, 0);
}

// A thread that reads may take the lock shared again while a writer waits for it (a waiting writer
// does not hold new readers back, on any platform); the writer gets in once both let go.
TEST(SharedMutex, AReaderTakesItAgainWhileAWriterWaits) {
  SharedMutex mutex;
  std::shared_lock outer(mutex);
  std::atomic<bool> written = false;
  std::thread writer([&] {
    std::unique_lock lock(mutex);
    written = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the writer wait
  {
    std::shared_lock inner(mutex);
    EXPECT_FALSE(written);
  }
  EXPECT_FALSE(mutex.try_lock());
  outer.unlock();
  writer.join();
  EXPECT_TRUE(written);
  ASSERT_TRUE(mutex.try_lock_shared());
  mutex.unlock_shared();
}

}  // namespace
}  // namespace vekdb::os
