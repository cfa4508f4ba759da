#include "kv/slabs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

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
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < 3 * Slabs::kRegionBytes / kSize; ++i) {
    blocks.push_back(slabs.allocate(kSize));
  }
  EXPECT_GE(slabs.regions(), 3u);
  // Freed in an order that empties pages of every region before any region is whole again.
  std::mt19937 rng(7);
  std::shuffle(blocks.begin(), blocks.end(), rng);
  for (void* b : blocks) slabs.deallocate(b, kSize);
  EXPECT_EQ(slabs.regions(), 1u);
  // The pages that came back serve another size without a new region.
  blocks.clear();
  for (std::size_t i = 0; i < Slabs::kRegionBytes / 2 / 48; ++i) blocks.push_back(slabs.allocate(48));
  EXPECT_EQ(slabs.regions(), 1u);
  for (void* b : blocks) slabs.deallocate(b, 48);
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

}  // namespace
}  // namespace vekdb::kv
