#include "lsm/merge_iter.h"

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "lsm/key_order.h"

namespace vekdb::lsm {
namespace {

using Expected = std::vector<std::pair<std::string, std::string>>;

// Every entry the merge hands out, in order; a failure fails the test.
Expected drain(MergeIter& merge) {
  Expected got;
  std::string_view key;
  std::string_view value;
  for (;;) {
    auto more = merge.next_view(key, value);
    EXPECT_TRUE(more.has_value());
    if (!more || !*more) return got;
    got.emplace_back(key, value);
  }
}

// Keys under one two-byte prefix, chosen to strain the ordering: keys alike in their first eight
// bytes after the prefix (decided past them), shorter than eight bytes and ones extended by a
// zero byte (equal once padded with zeros), and keys of 0xff bytes (the head an ended source
// takes).
std::vector<std::string> key_pool() {
  std::vector<std::string> keys;
  const std::string ff(8, '\xff');
  for (const std::string& tail :
       {std::string("a"), std::string("a") + '\0', std::string("ab"), std::string("abcdefgh1"),
        std::string("abcdefgh2"), std::string("abcdefgh"), std::string("b"), ff, ff + '\0',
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
      SCOPED_TRACE(::testing::Message() << c.sources << " sources, seed " << seed);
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
      EXPECT_EQ(drain(merge), expected);

      const std::size_t at = expected.empty() ? 0 : rng() % (expected.size() + 1);
      MergeIter skipping = merge_of();
      std::string_view key;
      std::string_view value;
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

// Sources with nothing in the range (empty tables, tables whose keys all lie outside it) among
// ones that have, in every position: the merge must give what the sources with entries give, the
// newest version winning (a tombstone in range hides older versions), whatever left before it.
TEST(MergeIter, SourcesWithNothingInTheRangeChangeNothing) {
  const std::vector<std::string> pool = key_pool();
  const KeyBound lower = KeyBound::included("pp1100");
  const KeyBound upper = KeyBound::excluded("pp1200");
  for (std::size_t n = 2; n <= 9; ++n) {
    for (unsigned seed = 0; seed < 30; ++seed) {
      SCOPED_TRACE(::testing::Message() << n << " sources, seed " << seed);
      std::mt19937 rng(seed * 17 + static_cast<unsigned>(n));
      std::vector<MemTable> tables(n);
      std::map<std::string, std::optional<std::string>> newest;
      for (std::size_t s = n; s-- > 0;) {
        const unsigned kind = rng() % 3;  // 0: empty, 1: keys outside the range only, 2: any keys
        if (kind == 0) continue;
        for (const std::string& key : pool) {
          const bool inside = key >= "pp1100" && key < "pp1200";
          if ((kind == 1 && inside) || rng() % 2 != 0) continue;
          const bool tombstone = rng() % 4 == 0;
          const std::string value = key + "@" + std::to_string(s);
          tables[s].apply(MemKey::copy_of(key),
                          tombstone ? MemValue() : MemValue(SharedBytes::copy_of(value)));
          if (inside) newest[key] = tombstone ? std::nullopt : std::optional(value);
        }
      }
      Expected expected;
      for (const auto& [key, value] : newest) {
        if (value) expected.emplace_back(key, *value);
      }
      std::vector<std::unique_ptr<MergeSource>> sources;
      for (const MemTable& t : tables) sources.push_back(memmap_source(t.map, lower, upper));
      MergeIter merge(std::move(sources), 2);
      EXPECT_EQ(drain(merge), expected);
    }
  }
}

// A table's source holds the table version only while it has entries to hand out: once it has
// found its upper bound or the table's end, the version is the table's alone again, so a replaced
// version a range read stopped in can be freed. The values of the entries past the bound (those
// the source looked ahead to) stay the table's.
TEST(MergeIter, TableSourceLetsGoOfTheVersionAtItsEnd) {
  MemTable table;
  for (int i = 100; i < 160; ++i) {
    const std::string key = "pp" + std::to_string(i);
    table.apply(MemKey::copy_of(key), SharedBytes::copy_of(key + "v"));
  }
  struct Case {
    KeyBound lower;
    KeyBound upper;
    std::size_t entries;
  };
  const Case cases[] = {
      {KeyBound::included("pp110"), KeyBound::excluded("pp113"), 3},  // bound well inside
      {KeyBound::excluded("pp150"), KeyBound::included("pp159"), 9},  // bound on the last key
      {KeyBound::included("pp155"), KeyBound::unbounded(), 5},        // to the end
      {KeyBound::included("pp2"), KeyBound::unbounded(), 0},          // past the end at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.entries << " entries");
    auto source = memmap_source(table.map, c.lower, c.upper);
    std::size_t seen = 0;
    EntryView e;
    for (;;) {
      auto more = source->next(e);
      ASSERT_TRUE(more.has_value());
      if (!*more) break;
      EXPECT_TRUE(table.map.shared());
      EXPECT_EQ(std::string(*e.value), std::string(e.key) + "v");
      ++seen;
    }
    EXPECT_EQ(seen, c.entries);
    EXPECT_FALSE(table.map.shared());
  }
}

// A source that yields a fixed list of entries and then, if it is given a place to fail, an error
// in place of the entry at that place.
class ScriptedSource final : public MergeSource {
 public:
  using Entry = std::pair<std::string, std::optional<std::string>>;
  ScriptedSource(std::vector<Entry> entries, std::optional<std::size_t> fails_at, std::string name)
      : entries_(std::move(entries)), fails_at_(fails_at), name_(std::move(name)) {}

  Result<bool> next(EntryView& out) override {
    EXPECT_FALSE(done_) << name_ << " asked again after its end or error";
    if (fails_at_ && at_ == *fails_at_) {
      done_ = true;
      return value::fail(CoreError::corruption(name_));
    }
    if (at_ == entries_.size()) {
      done_ = true;
      return false;
    }
    const Entry& e = entries_[at_++];
    out.key = e.first;
    out.value.reset();
    if (e.second) out.value = *e.second;
    return true;
  }

 private:
  std::vector<Entry> entries_;
  std::optional<std::size_t> fails_at_;
  std::string name_;
  std::size_t at_ = 0;
  bool done_ = false;
};

// Sources that may fail part way, read by a random mix of next and skip, against a model: keys
// are consumed in (key, source) order, so a source's error shows right after the key of its last
// entry is handed out (or passed over), and the merge yields nothing after an error.
TEST(MergeIter, HandsOutAnErrorRightAfterTheKeyOfTheFailingSourcesLastEntry) {
  using Entry = ScriptedSource::Entry;
  using Event = std::variant<std::pair<std::string, std::string>, CoreError>;
  const std::vector<std::string> pool = key_pool();
  for (std::size_t n = 1; n <= 16; ++n) {
    for (unsigned seed = 0; seed < 30; ++seed) {
      SCOPED_TRACE(::testing::Message() << n << " sources, seed " << seed);
      std::mt19937 rng(seed * 31 + static_cast<unsigned>(n));
      std::vector<std::vector<Entry>> lists(n);
      std::vector<std::optional<std::size_t>> fails_at(n);
      for (std::size_t s = 0; s < n; ++s) {
        // Few keys per source, so that many sources end early and ties are common.
        const unsigned keep = 2 + rng() % 6;
        for (const std::string& key : pool) {
          if (rng() % keep != 0) continue;
          if (rng() % 4 == 0) {
            lists[s].emplace_back(key, std::nullopt);
          } else {
            lists[s].emplace_back(key, key + "@" + std::to_string(s));
          }
        }
        std::ranges::sort(lists[s], [](const Entry& a, const Entry& b) {
          return compare_keys(a.first, b.first) < 0;
        });
        if (rng() % 5 == 0) fails_at[s] = rng() % (lists[s].size() + 1);
      }

      // The model: the first error of a source failing at once, or else, key by key, the newest
      // live version, then the error of the first source (by index) whose last entry had the key.
      std::vector<Event> events;
      std::optional<std::size_t> at_once;
      for (std::size_t s = 0; s < n && !at_once; ++s) {
        if (fails_at[s] == 0u) at_once = s;
      }
      if (at_once) {
        events.emplace_back(CoreError::corruption("source " + std::to_string(*at_once)));
      } else {
        std::map<std::string, std::vector<std::size_t>,
                 decltype([](const std::string& a, const std::string& b) {
                   return compare_keys(a, b) < 0;
                 })>
            holders;
        for (std::size_t s = 0; s < n; ++s) {
          const std::size_t good = fails_at[s].value_or(lists[s].size());
          for (std::size_t i = 0; i < good; ++i) holders[lists[s][i].first].push_back(s);
        }
        for (const auto& [key, sources] : holders) {
          const std::size_t newest = sources.front();
          const auto& list = lists[newest];
          const auto it = std::ranges::find(list, key, &Entry::first);
          if (it->second) events.emplace_back(std::pair(key, *it->second));
          std::optional<std::size_t> failing;
          for (std::size_t s : sources) {
            if (fails_at[s] && *fails_at[s] > 0 && lists[s][*fails_at[s] - 1].first == key) {
              failing = s;
              break;
            }
          }
          if (failing) {
            events.emplace_back(CoreError::corruption("source " + std::to_string(*failing)));
            break;
          }
        }
      }

      std::vector<std::unique_ptr<MergeSource>> sources;
      for (std::size_t s = 0; s < n; ++s) {
        sources.push_back(
            std::make_unique<ScriptedSource>(lists[s], fails_at[s], "source " + std::to_string(s)));
      }
      MergeIter merge(std::move(sources), rng() % 3);
      std::size_t at = 0;
      bool over = false;
      std::string_view key;
      std::string_view value;
      for (int step = 0; step < 40 && !over; ++step) {
        if (rng() % 2 == 0) {
          auto more = merge.next_view(key, value);
          if (at == events.size()) {
            ASSERT_TRUE(more.has_value());
            ASSERT_FALSE(*more);
            over = true;
          } else if (const auto* error = std::get_if<CoreError>(&events[at])) {
            ASSERT_FALSE(more.has_value());
            EXPECT_EQ(more.error(), *error);
            over = true;
          } else {
            ASSERT_TRUE(more.has_value());
            ASSERT_TRUE(*more);
            EXPECT_EQ(std::pair(std::string(key), std::string(value)), std::get<0>(events[at]));
            ++at;
          }
        } else {
          const std::size_t want = rng() % 12;
          std::size_t live = 0;
          while (at + live < events.size() && events[at + live].index() == 0) ++live;
          auto passed = merge.skip(want);
          if (want <= live) {
            ASSERT_TRUE(passed.has_value());
            EXPECT_EQ(*passed, want);
            at += want;
          } else if (at + live < events.size()) {
            ASSERT_FALSE(passed.has_value());
            EXPECT_EQ(passed.error(), std::get<CoreError>(events[at + live]));
            over = true;
          } else {
            ASSERT_TRUE(passed.has_value());
            EXPECT_EQ(*passed, live);
            at += live;
          }
        }
      }
      if (over) {
        // After its end or its error the merge yields nothing, and asks no source again.
        auto more = merge.next_view(key, value);
        ASSERT_TRUE(more.has_value());
        EXPECT_FALSE(*more);
        auto passed = merge.skip(3);
        ASSERT_TRUE(passed.has_value());
        EXPECT_EQ(*passed, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace vekdb::lsm
