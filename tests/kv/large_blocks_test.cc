#include "kv/large_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace vekdb::kv {
namespace {

struct Pair {
  std::uint64_t a;
  std::uint32_t b;
};

// Growth copies into a new block each time, from heap-sized blocks into mapped ones (past 1 MiB):
// every value written before must read back at its place, whichever way it came in.
TEST(LargeArray, KeepsEveryValueWhileGrowingIntoMappedBlocksAndWhenMoved) {
  constexpr std::uint32_t kValues = 200'000;  // 16-byte values: about 3 MiB
  LargeArray<Pair> pairs;
  for (std::uint32_t i = 0; i < kValues; ++i) pairs.push_back(Pair{i * 7ull, i});
  LargeArray<char> bytes;
  bytes.reserve(10);  // too small: appends grow it
  for (std::uint32_t i = 0; i < kValues; ++i) {
    const char run[3] = {static_cast<char>(i), static_cast<char>(i >> 8),
                         static_cast<char>(i >> 16)};
    bytes.append(run, i % 4 == 0 ? 0 : 3);
  }

  LargeArray<Pair> moved(std::move(pairs));
  EXPECT_TRUE(pairs.empty());
  ASSERT_EQ(moved.size(), kValues);
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < kValues; ++i) {
    ASSERT_EQ(moved[i].a, i * 7ull);
    ASSERT_EQ(moved[i].b, i);
    if (i % 4 == 0) continue;
    ASSERT_EQ(bytes[at++], static_cast<char>(i));
    ASSERT_EQ(bytes[at++], static_cast<char>(i >> 8));
    ASSERT_EQ(bytes[at++], static_cast<char>(i >> 16));
  }
  EXPECT_EQ(bytes.size(), at);

  moved.release();
  EXPECT_TRUE(moved.empty());
  moved.push_back(Pair{1, 2});  // usable again after its block went back
  EXPECT_EQ(moved[0].b, 2u);
}

}  // namespace
}  // namespace vekdb::kv
