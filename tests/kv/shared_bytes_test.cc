#include "kv/shared_bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vekdb::kv {
namespace {

// The inline comparison must order exactly as string views do: unsigned bytes, a prefix first,
// also across the 8-byte steps and for bytes with the high bit set.
TEST(BytesOrder, MatchesStringViewOrder) {
  std::mt19937 rng(11);
  const char bytes[] = {'\0', 'a', '\x7f', '\x80', '\xff'};
  auto random_bytes = [&](const std::string& prefix) {
    std::string s = prefix.substr(0, rng() % (prefix.size() + 1));
    const std::size_t extra = rng() % 12;
    for (std::size_t i = 0; i < extra; ++i) s += bytes[rng() % 5];
    return s;
  };
  // Long enough that keys of either side of MemKey::kInline share it.
  const std::string shared =
      std::string("\x05items\x80\x01\x02\x03\xff\xfe\x00 tail", 19) + std::string(22, 'x');
  const BytesOrder order;
  for (int i = 0; i < 20000; ++i) {
    const std::string a = random_bytes(shared);
    const std::string b = rng() % 4 == 0 ? a : random_bytes(shared);
    const auto want = std::string_view(a) <=> std::string_view(b);
    ASSERT_EQ(compare_bytes(a, b), want)
        << testing::PrintToString(a) << " " << testing::PrintToString(b);
    const MemKey key_a = MemKey::copy_of(a);
    const MemKey key_b = MemKey::copy_of(b);
    ASSERT_EQ(order(key_a, b), want);
    // A probe meets a key head to head first.
    ASSERT_EQ(order(BytesOrder::probe(std::string_view(a)), key_b), want)
        << testing::PrintToString(a) << " " << testing::PrintToString(b);
    ASSERT_EQ(order(BytesOrder::probe(key_a), key_b), want);
  }
}

TEST(SharedBytes, NullEmptyInlineAndSharedKeys) {
  EXPECT_FALSE(SharedBytes());
  EXPECT_TRUE(SharedBytes::copy_of(""));  // empty is not null
  SharedBytes v = SharedBytes::copy_of("value");
  SharedBytes copy = v;
  SharedBytes moved = std::move(v);
  EXPECT_FALSE(v);  // NOLINT(bugprone-use-after-move): a moved-from value is null
  EXPECT_EQ(copy.view(), "value");
  EXPECT_EQ(moved.view(), "value");
  copy = moved;
  moved = SharedBytes();
  EXPECT_EQ(copy.view(), "value");
  for (const std::size_t n : {std::size_t{0}, MemKey::kInline, MemKey::kInline + 1}) {
    const std::string key(n, 'k');
    const MemKey k = MemKey::concat({key.substr(0, n / 2), key.substr(n / 2)});
    EXPECT_EQ(k.view(), key);
    EXPECT_EQ(k.size(), n);
    // A moved-from key is empty, and orders as the empty key does.
    MemKey from = k;
    MemKey to = std::move(from);
    EXPECT_EQ(to.view(), key);
    EXPECT_EQ(from.view(), "");  // NOLINT(bugprone-use-after-move)
    const BytesOrder::Probe empty = BytesOrder::probe(std::string_view());
    EXPECT_EQ(BytesOrder()(empty, from), std::strong_ordering::equal);
    MemKey assigned = MemKey::copy_of("x");
    assigned = std::move(to);
    EXPECT_EQ(assigned.view(), key);
    EXPECT_EQ(BytesOrder()(empty, to), std::strong_ordering::equal);  // NOLINT
  }
}

}  // namespace
}  // namespace vekdb::kv
