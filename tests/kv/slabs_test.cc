#include "kv/slabs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#endif

namespace vekdb::kv {
namespace {

// Fills a block with a pattern of its own, so that two blocks handed out over the same bytes show.
void stamp(void* block, std::size_t size, std::uint32_t tag) {
  auto* bytes = static_cast<unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(tag * 31 + i);
}
bool stamped(const void* block, std::size_t size, std::uint32_t tag) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != static_cast<unsigned char>(tag * 31 + i)) return false;
  }
  return true;
}

TEST(Slabs, BlocksAreDisjointAlignedAndReused) {
  // Each size between steps, on a step, the largest slab size and past it; enough blocks of each
  // to fill several pages.
  for (const std::size_t size : {std::size_t{1}, std::size_t{16}, std::size_t{17}, std::size_t{736},
                                 std::size_t{864}, Slabs::kLargestBlock, Slabs::kLargestBlock + 1}) {
    SCOPED_TRACE(size);
    Slabs slabs;
    const std::size_t n = 4 * Slabs::kPageBytes / size + 7;
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < n; ++i) {
      blocks.push_back(slabs.allocate(size));
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(blocks.back()) % Slabs::kStep, 0u);
      stamp(blocks.back(), size, static_cast<std::uint32_t>(i));
    }
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(stamped(blocks[i], size, static_cast<std::uint32_t>(i))) << i;
    }
    // Every other block freed: a slab block comes back from those.
    std::set<void*> freed;
    for (std::size_t i = 0; i < n; i += 2) {
      slabs.deallocate(blocks[i], size);
      freed.insert(blocks[i]);
    }
    for (std::size_t i = 0; i < n; i += 2) {
      blocks[i] = slabs.allocate(size);
      if (size <= Slabs::kLargestBlock) {
        EXPECT_TRUE(freed.contains(blocks[i]));
      }
      stamp(blocks[i], size, static_cast<std::uint32_t>(i));
    }
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(stamped(blocks[i], size, static_cast<std::uint32_t>(i))) << i;
      slabs.deallocate(blocks[i], size);
    }
  }
}

TEST(Slabs, HandsBackWhatItNoLongerUses) {
  Slabs slabs;
  constexpr std::size_t kSize = 1024;
  // Blocks by their stamps' tags.
  std::vector<std::pair<void*, std::uint32_t>> held;
  std::uint32_t next_tag = 0;
  // Fills `regions` more regions' worth of blocks (each new region taken from the one mapped
  // ahead, where there is one), stamped, then checks every block held: a region handed out twice,
  // or unmapped while in use, shows.
  auto grow = [&](std::size_t regions) {
    for (std::size_t i = 0; i < regions * Slabs::kRegionBytes / kSize; ++i) {
      held.emplace_back(slabs.allocate(kSize), next_tag++);
      stamp(held.back().first, kSize, held.back().second);
    }
    for (const auto& [block, tag] : held) ASSERT_TRUE(stamped(block, kSize, tag)) << tag;
  };
  // Frees every `step`-th block held, starting with the first.
  auto shrink = [&](std::size_t step) {
    std::vector<std::pair<void*, std::uint32_t>> kept;
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (i % step == 0) {
        slabs.deallocate(held[i].first, kSize);
      } else {
        kept.push_back(held[i]);
      }
    }
    held = std::move(kept);
  };
  grow(3);
  EXPECT_GE(slabs.regions(), 3u);
  // Freed in an order that empties pages of every region before any region is whole again.
  std::mt19937 rng(7);
  std::shuffle(held.begin(), held.end(), rng);
  shrink(1);
  EXPECT_EQ(slabs.regions(), 1u);
  // The pages that came back serve another size without a new region.
  std::vector<void*> small;
  for (std::size_t i = 0; i < Slabs::kRegionBytes / 2 / 48; ++i) small.push_back(slabs.allocate(48));
  EXPECT_EQ(slabs.regions(), 1u);
  for (void* b : small) slabs.deallocate(b, 48);
  // Grown again after shrinking, shrunk part of the way and grown once more.
  grow(2);
  grow(2);
  EXPECT_GE(slabs.regions(), 4u);
  shrink(2);
  grow(1);
  shrink(1);
  EXPECT_EQ(slabs.regions(), 1u);
}

TEST(Slabs, ThreadsFreeEachOthersBlocks) {
  Slabs slabs;
  struct Handed {
    void* block;
    std::size_t size;
    std::uint32_t tag;
  };
  std::mutex mutex;
  std::vector<Handed> shared;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  std::vector<int> bad(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < kRounds; ++i) {
        const std::size_t size = 1 + rng() % 1200;
        const auto tag = static_cast<std::uint32_t>(t * kRounds + i);
        void* block = slabs.allocate(size);
        stamp(block, size, tag);
        Handed other{};
        {
          std::lock_guard lock(mutex);
          shared.push_back({block, size, tag});
          if (shared.size() > 64 || rng() % 2 == 0) {
            const std::size_t at = rng() % shared.size();
            other = shared[at];
            shared[at] = shared.back();
            shared.pop_back();
          }
        }
        if (other.block != nullptr) {
          if (!stamped(other.block, other.size, other.tag)) ++bad[static_cast<std::size_t>(t)];
          slabs.deallocate(other.block, other.size);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Handed& h : shared) {
    EXPECT_TRUE(stamped(h.block, h.size, h.tag));
    slabs.deallocate(h.block, h.size);
  }
  EXPECT_EQ(bad, std::vector<int>(kThreads, 0));
  EXPECT_EQ(slabs.regions(), 1u);
}

#if defined(__linux__)

// Allocates `regions` regions' worth of blocks into `held`, stamped with their index there; false
// if a block held lost its stamp.
bool grow_stamped(Slabs& slabs, std::vector<void*>& held, std::size_t regions) {
  constexpr std::size_t kSize = 1024;
  for (std::size_t i = 0; i < regions * Slabs::kRegionBytes / kSize; ++i) {
    held.push_back(slabs.allocate(kSize));
    stamp(held.back(), kSize, static_cast<std::uint32_t>(held.size() - 1));
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (!stamped(held[i], kSize, static_cast<std::uint32_t>(i))) return false;
  }
  return true;
}
void free_all(Slabs& slabs, std::vector<void*>& held) {
  for (void* b : held) slabs.deallocate(b, 1024);
  held.clear();
}

std::atomic<int> faults{0};

// Reads every page of the region, yielding between pages to leave the slabs time to act: a region
// unmapped under it crashes the test.
bool read_slowly(void* region, std::size_t bytes) {
  faults.fetch_add(1);
  const auto* bytes_at = static_cast<const volatile unsigned char*>(region);
  for (std::size_t at = 0; at < bytes; at += 4096) {
    (void)bytes_at[at];
    std::this_thread::yield();
  }
  return true;
}

TEST(RegionFaulter, RegionsTakenOrUnmappedAreNeverFaultedUnderTheSlabs) {
  faults = 0;
  RegionFaulter faulter(&read_slowly);
  Slabs slabs(&faulter);
  // Grown over regions, each taken from the one mapped ahead, and shrunk again, which unmaps the
  // region mapped ahead; over and over, both while the thread works on it and before it starts.
  std::mt19937 rng(11);
  std::vector<void*> held;
  for (int round = 0; round < 60; ++round) {
    ASSERT_TRUE(grow_stamped(slabs, held, 1 + rng() % 3)) << round;
    if (rng() % 2 == 0) {
      std::shuffle(held.begin(), held.end(), rng);
      free_all(slabs, held);
      ASSERT_EQ(slabs.regions(), 1u);
    }
  }
  free_all(slabs, held);
  EXPECT_GT(faults.load(), 0);
}

std::atomic<int> unknown_faults{0};
bool unknown(void*, std::size_t) {
  unknown_faults.fetch_add(1);
  return false;
}

TEST(RegionFaulter, AnUnknownRequestEndsTheFaultingAhead) {
  unknown_faults = 0;
  RegionFaulter faulter(&unknown);
  {
    Slabs slabs(&faulter);
    std::vector<void*> held;
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(grow_stamped(slabs, held, 3));
      free_all(slabs, held);
    }
  }
  EXPECT_EQ(unknown_faults.load(), 1);
  EXPECT_FALSE(faulter.available());
  int spot = 0;
  EXPECT_FALSE(faulter.request(&spot));
}

std::atomic<int> inside{0};
std::atomic<int> entered{0};
std::atomic<bool> let_go{false};
bool held_until_let_go(void*, std::size_t) {
  inside.fetch_add(1);
  entered.fetch_add(1);
  while (!let_go.load()) std::this_thread::yield();
  inside.fetch_sub(1);
  return true;
}

TEST(RegionFaulter, StopWaitsForTheRegionInHandAndDropsTheRest) {
  inside = entered = 0;
  let_go = false;
  int first = 0;
  int second = 0;
  RegionFaulter faulter(&held_until_let_go);
  ASSERT_TRUE(faulter.request(&first));
  while (entered.load() == 0) std::this_thread::yield();
  ASSERT_TRUE(faulter.request(&second));
  // Let go once the faulter no longer takes requests, that is, once stop() began.
  std::thread letter([&] {
    while (faulter.available()) std::this_thread::yield();
    let_go = true;
  });
  faulter.stop();
  letter.join();
  EXPECT_EQ(inside.load(), 0);
  EXPECT_EQ(entered.load(), 1);
  EXPECT_FALSE(faulter.request(&second));
  faulter.withdraw(&first);
}

#if defined(__SANITIZE_THREAD__)
#define VEKDB_TEST_THREADS_AFTER_FORK 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEKDB_TEST_THREADS_AFTER_FORK 0
#endif
#endif
#ifndef VEKDB_TEST_THREADS_AFTER_FORK
#define VEKDB_TEST_THREADS_AFTER_FORK 1
#endif

TEST(RegionFaulter, AForkedChildHasNothingInHandAndFaultsOnAThreadOfItsOwn) {
  // ThreadSanitizer ends a child that starts a thread after a fork.
  if (!VEKDB_TEST_THREADS_AFTER_FORK) GTEST_SKIP();
  inside = entered = 0;
  let_go = false;
  int first = 0;
  int second = 0;
  // The process's faulter started too, so the child inherits its thread as well.
  Slabs slabs;
  std::vector<void*> held;
  ASSERT_TRUE(grow_stamped(slabs, held, 3));
  RegionFaulter faulter(&held_until_let_go);
  ASSERT_TRUE(faulter.request(&first));
  while (entered.load() == 0) std::this_thread::yield();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The thread working on `first` is the parent's alone.
    faulter.withdraw(&first);
    let_go = true;
    bool ok = faulter.request(&second);
    while (ok && entered.load() < 2) std::this_thread::yield();
    faulter.stop();
    ok = ok && grow_stamped(slabs, held, 3);
    free_all(slabs, held);
    // Exits as a process does, stopping the process's faulter.
    std::exit(ok ? 0 : 1);
  }
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 1200 && done == 0; ++i) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  let_go = true;
  faulter.stop();
  free_all(slabs, held);
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the child did not exit";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(entered.load(), 1);
}

#endif

}  // namespace
}  // namespace vekdb::kv
