#include "os/shared_mutex.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Readers that take the lock and let it go without a pause, so that at every moment some of them
// hold it, beside writers that each count under the lock: every writer gets in (this hung while a
// reader was let in whenever no writer held the lock), never beside another writer or a reader.
TEST(SharedMutex, WritersGetInBesideReadersThatNeverPause) {
  SharedMutex mutex;
  const int reader_count = 4 * static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  constexpr int kWriters = 2;
  constexpr long kWritesEach = 200;
  long count = 0;
  std::atomic<int> inside = 0;  // readers holding the lock
  std::atomic<long> beside = 0;
  std::atomic<bool> done = false;
  std::atomic<int> started = 0;

  std::vector<std::thread> readers;
  for (int r = 0; r < reader_count; ++r) {
    readers.emplace_back([&] {
      ++started;
      while (!done) {
        mutex.lock_shared();
        ++inside;
        --inside;
        mutex.unlock_shared();
      }
    });
  }
  while (started < reader_count) std::this_thread::yield();
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&] {
      for (long i = 0; i < kWritesEach; ++i) {
        std::unique_lock lock(mutex);
        if (inside != 0) ++beside;
        const long seen = count;
        std::this_thread::yield();
        count = seen + 1;
      }
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(count, kWriters * kWritesEach);
  EXPECT_EQ(beside, 0);
}

// A writer that waits for a reader holds every later reader back, the trying ones too, and lets
// them in once it is done. (So a thread that reads must never take the lock shared again.)
TEST(SharedMutex, AWaitingWriterHoldsLaterReadersBack) {
  SharedMutex mutex;
  mutex.lock_shared();
  std::atomic<bool> written = false;
  std::thread writer([&] {
    std::unique_lock lock(mutex);
    written = true;
  });
  std::thread trier([&] {
    // Gets the lock until the writer asks for it; hangs should the writer never hold readers back.
    while (mutex.try_lock_shared()) {
      mutex.unlock_shared();
      std::this_thread::yield();
    }
  });
  trier.join();
  EXPECT_FALSE(mutex.try_lock());
  std::atomic<bool> read_after_write = false;
  std::thread reader([&] {
    std::shared_lock lock(mutex);
    read_after_write = written.load();
  });
  EXPECT_FALSE(written);
  mutex.unlock_shared();
  writer.join();
  reader.join();
  EXPECT_TRUE(written);
  EXPECT_TRUE(read_after_write);
  ASSERT_TRUE(mutex.try_lock_shared());
  mutex.unlock_shared();
  ASSERT_TRUE(mutex.try_lock());
  mutex.unlock();
}

// Readers that wait for a writer all get in together once it lets go: each holds the lock until
// every one of them holds it, which hangs should one be left asleep or readers keep one another
// out. Then a writer gets in again after them.
TEST(SharedMutex, ReadersThatWaitedAllGetInTogether) {
  SharedMutex mutex;
  constexpr int kReaders = 8;
  std::atomic<int> holding = 0;
  std::vector<std::thread> readers;
  {
    std::unique_lock lock(mutex);
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&] {
        std::shared_lock shared(mutex);
        ++holding;
        while (holding < kReaders) std::this_thread::yield();
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let them wait
    EXPECT_EQ(holding, 0);
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(holding, kReaders);
  ASSERT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
}  // namespace vekdb::os
