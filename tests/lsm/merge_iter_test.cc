#include "lsm/merge_iter.h"

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vekdb::lsm {
namespace {

using Expected = std::vector<std::pair<std::string, std::string>>;

// Keys under one two-byte prefix, chosen to strain the ordering: keys alike in their first eight
// bytes after the prefix (decided past them), shorter than eight bytes and ones extended by a
// zero byte (equal once padded with zeros), and keys of 0xff bytes (the head an ended source
// takes).
std::vector<std::string> key_pool() {
  std::vector<std::string> keys;
  const std::string ff(8, '\xff');
  for (const std::string& tail : {std::string("a"), std::string("a") + '\0', std::string("ab"),
                                  std::string("abcdefgh1"), std::string("abcdefgh2"),
                                  std::string("abcdefgh"), std::string("b"), ff, ff + '\0',
                                  ff + "x", std::string("\xff")}) {
    keys.push_back("pp" + tail);
  }
  for (int i = 0; i < 40; ++i) keys.push_back("pp" + std::to_string(1000 + i * 7));
  return keys;
}

// Sources newest first against a map of what the newest source of each key holds: the merge
// must hand out each live key once, in order, with its newest value, and skip must pass exactly
// the entries next would hand out.
TEST(MergeIter, YieldsTheNewestLiveVersionOfEveryKeyInOrder) {
  struct Case {
    std::size_t sources;
    std::size_t shared_prefix;
  };
  const Case cases[] = {{1, 2}, {2, 0}, {3, 2}, {5, 2}, {8, 2}, {9, 0}, {16, 2}};
  const std::vector<std::string> pool = key_pool();
  const KeyBound all = KeyBound::unbounded();
  for (const Case& c : cases) {
    for (unsigned seed = 0; seed < 20; ++seed) {
      SCOPED_TRACE(testing::Message() << c.sources << " sources, seed " << seed);
      std::mt19937 rng(seed);
      std::vector<MemTable> tables(c.sources);
      std::map<std::string, std::optional<std::string>> newest;
      // Filled oldest first, so each key ends up with its newest source's version.
      for (std::size_t s = c.sources; s-- > 0;) {
        for (const std::string& key : pool) {
          if (rng() % 3 != 0) continue;
          if (rng() % 4 == 0) {
            tables[s].apply(MemKey::copy_of(key), MemValue());
            newest[key].reset();
          } else {
            const std::string value = key + "@" + std::to_string(s);
            tables[s].apply(MemKey::copy_of(key), SharedBytes::copy_of(value));
            newest[key] = value;
          }
        }
      }
      Expected expected;
      for (const auto& [key, value] : newest) {
        if (value) expected.emplace_back(key, *value);
      }
      auto merge_of = [&] {
        std::vector<std::unique_ptr<MergeSource>> sources;
        for (const MemTable& t : tables) sources.push_back(memmap_source(t.map, all, all));
        return MergeIter(std::move(sources), c.shared_prefix);
      };

      MergeIter merge = merge_of();
      Expected got;
      std::string_view key;
      std::string_view value;
      for (;;) {
        auto more = merge.next_view(key, value);
        ASSERT_TRUE(more.has_value());
        if (!*more) break;
        got.emplace_back(key, value);
      }
      EXPECT_EQ(got, expected);

      const std::size_t at = expected.empty() ? 0 : rng() % (expected.size() + 1);
      MergeIter skipping = merge_of();
      auto passed = skipping.skip(at);
      ASSERT_TRUE(passed.has_value());
      EXPECT_EQ(*passed, at);
      auto more = skipping.next_view(key, value);
      ASSERT_TRUE(more.has_value());
      ASSERT_EQ(*more, at < expected.size());
      if (*more) {
        EXPECT_EQ(std::pair(std::string(key), std::string(value)), expected[at]);
      }
    }
  }
}

}  // namespace
}  // namespace vekdb::lsm
