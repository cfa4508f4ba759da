#include "kv/persistent_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kv/shared_bytes.h"

namespace vekdb::kv {
namespace {

using Map = PersistentMap<std::string, std::string>;
using Model = std::map<std::string, std::string>;

std::vector<std::pair<std::string, std::string>> contents(const Map& m) {
  return {m.begin(), m.end()};
}
std::vector<std::pair<std::string, std::string>> contents(const Model& m) {
  return {m.begin(), m.end()};
}

// Keys from a small domain so that inserts replace and erases hit; some share prefixes.
std::string random_key(std::mt19937& rng) {
  const unsigned n = rng() % 600;
  std::string key = std::to_string(n);
  if (n % 7 == 0) key.push_back('\0');
  return key;
}

bool balanced(const Map& m) {
  return m.depth() <= 1.4405 * std::log2(static_cast<double>(m.size()) + 2);
}

// The first entries from `it` on, at most `n` of them.
template <class It>
std::vector<std::string> keys_from(It it, It end, int n) {
  std::vector<std::string> keys;
  for (; it != end && n > 0; ++it, --n) keys.push_back(it->first);
  return keys;
}

TEST(PersistentMap, MatchesStdMapAndKeepsOldVersions) {
  std::mt19937 rng(20240611);
  Map map;
  Model model;
  std::vector<std::pair<Map, Model>> versions;

  for (int step = 0; step < 20000; ++step) {
    const std::string key = random_key(rng);
    const unsigned op = rng() % 10;
    if (op < 6) {
      const std::string value = std::to_string(step);
      const bool added = !model.contains(key);
      model[key] = value;
      ASSERT_EQ(map.insert_or_assign(key, value), added) << step;
    } else if (op < 9) {
      ASSERT_EQ(map.erase(key), model.erase(key) == 1) << step;
    } else {
      const Model::const_iterator want = model.find(key);
      const std::string* got = map.find(key);
      ASSERT_EQ(got != nullptr, want != model.end()) << step;
      if (got) {
        ASSERT_EQ(*got, want->second);
      }
    }
    ASSERT_EQ(map.size(), model.size());
    if (step % 400 == 0) versions.emplace_back(map, model);
    if (step % 997 == 0) {
      // A transient copy that is changed and dropped must not disturb the map.
      Map scratch = map;
      scratch.insert_or_assign(key, "scratch");
      scratch.erase(random_key(rng));
    }
  }
  versions.emplace_back(map, model);

  for (std::size_t v = 0; v < versions.size(); ++v) {
    const auto& [m, ref] = versions[v];
    SCOPED_TRACE(v);
    ASSERT_EQ(m.size(), ref.size());
    ASSERT_EQ(contents(m), contents(ref));
    EXPECT_TRUE(balanced(m)) << m.depth();
    // Lookups side by side answer as one at a time, present keys and absent ones mixed.
    std::vector<std::string> probes;
    for (const auto& [k, unused] : ref) {
      if (probes.size() == 20) break;
      probes.push_back(k);
    }
    while (probes.size() < 37) probes.push_back(random_key(rng));
    std::vector<const std::string*> found(probes.size());
    m.find_each(probes.data(), probes.size(), found.data());
    for (std::size_t i = 0; i < probes.size(); ++i) {
      EXPECT_EQ(found[i], m.find(probes[i])) << i;
      EXPECT_EQ(m.find_in_order(probes[i]), found[i]) << i;
    }
    for (int probe = 0; probe < 50; ++probe) {
      const std::string key = random_key(rng);
      EXPECT_EQ(keys_from(m.lower_bound(key), m.end(), 3),
                keys_from(ref.lower_bound(key), ref.end(), 3))
          << key;
      EXPECT_EQ(keys_from(m.upper_bound(key), m.end(), 3),
                keys_from(ref.upper_bound(key), ref.end(), 3))
          << key;
    }
  }
}

// Keys whose order a comparison by their first eight bytes alone would get wrong: empty, zero and
// 0xff bytes within and past those eight, keys that are prefixes of others, equal first eight
// bytes, and keys past the length a MemKey holds in place.
std::string boundary_key(std::mt19937& rng) {
  static const std::string kStarts[] = {"",
                                        std::string(1, '\0'),
                                        std::string(8, '\xff'),
                                        "abcdefg",
                                        std::string("abcdefg\0", 8),
                                        "abcdefgh",
                                        std::string(37, 'l'),
                                        std::string(39, 'l')};
  static const char kTail[] = {'\0', '\x01', '\x7f', '\x80', '\xff'};
  std::string key = kStarts[rng() % std::size(kStarts)];
  for (unsigned n = rng() % 4; n > 0; --n) key.push_back(kTail[rng() % std::size(kTail)]);
  return key;
}

// A map of MemKeys in BytesOrder compares a key looked up by its first eight bytes as a number
// first: every search (find, find_each, bounds, inserts and erases that split, borrow and merge)
// must still answer as an ordered map of strings, and old versions keep their entries.
TEST(PersistentMap, KeyBytesMapMatchesStdMapAtKeyBoundaries) {
  using KeyMap = PersistentMap<MemKey, SharedBytes, BytesOrder>;
  auto contents_of = [](const KeyMap& m) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : m) out.emplace_back(k.view(), v.view());
    return out;
  };
  std::mt19937 rng(8);
  KeyMap map;
  Model model;
  std::vector<std::pair<KeyMap, Model>> versions;
  for (int step = 0; step < 12000; ++step) {
    const std::string key = boundary_key(rng);
    if (rng() % 3 != 0) {
      const std::string value = std::to_string(step);
      const bool added = model.insert_or_assign(key, value).second;
      ASSERT_EQ(map.insert_or_assign(MemKey::copy_of(key), SharedBytes::copy_of(value)), added)
          << testing::PrintToString(key);
    } else {
      ASSERT_EQ(map.erase(std::string_view(key)), model.erase(key) == 1)
          << testing::PrintToString(key);
    }
    if (step % 1500 == 0) versions.emplace_back(map, model);
  }
  versions.emplace_back(map, model);
  for (const auto& [m, ref] : versions) {
    ASSERT_EQ(contents_of(m), contents(ref));
    std::vector<std::string> probes;
    for (int i = 0; i < 300; ++i) probes.push_back(boundary_key(rng));
    const std::vector<std::string_view> views(probes.begin(), probes.end());
    std::vector<const SharedBytes*> found(views.size());
    m.find_each(views.data(), views.size(), found.data());
    for (std::size_t i = 0; i < probes.size(); ++i) {
      SCOPED_TRACE(testing::PrintToString(probes[i]));
      const auto want = ref.find(probes[i]);
      const SharedBytes* got = m.find(views[i]);
      ASSERT_EQ(got != nullptr, want != ref.end());
      if (got) {
        ASSERT_EQ(got->view(), want->second);
      }
      ASSERT_EQ(found[i], got);
      ASSERT_EQ(m.find_in_order(views[i]), got);
      const auto lower = m.lower_bound(views[i]);
      const auto upper = m.upper_bound(views[i]);
      const auto want_lower = ref.lower_bound(probes[i]);
      const auto want_upper = ref.upper_bound(probes[i]);
      ASSERT_EQ(lower == m.end(), want_lower == ref.end());
      ASSERT_EQ(upper == m.end(), want_upper == ref.end());
      if (lower != m.end()) {
        ASSERT_EQ(lower->first.view(), want_lower->first);
      }
      if (upper != m.end()) {
        ASSERT_EQ(upper->first.view(), want_upper->first);
      }
    }
  }
}

TEST(PersistentMap, KeyBytesMapFindsEveryKeyAsItGrowsAndDrainsThroughManyLevels) {
  // Row keys of eight bytes (every head its own), with keys sharing a head beside some of them: a
  // shorter one (a zero byte past its end stands in the head) and a longer one. Splits, borrows
  // and merges of inner nodes must keep what a lookup reads of them in step with their entries,
  // in every version kept on the way.
  using KeyMap = PersistentMap<MemKey, SharedBytes, BytesOrder>;
  auto key_of = [](unsigned n) {
    std::string k(8, '\0');
    for (int b = 7; b >= 0; --b, n >>= 8)
      k[static_cast<std::size_t>(b)] = static_cast<char>(n & 0xff);
    return k;
  };
  std::vector<std::string> domain;
  for (unsigned n = 0; n < 6000; ++n) {
    domain.push_back(key_of(n * 256));
    if (n % 5 == 0) domain.push_back(key_of(n * 256) + "tail");
    if (n % 7 == 0) domain.push_back(key_of(n * 256).substr(0, 7));
  }
  std::mt19937 rng(91);
  KeyMap map;
  Model model;
  std::vector<std::pair<KeyMap, Model>> versions;
  for (int wave = 0; wave < 4; ++wave) {
    const bool filling = wave % 2 == 0;
    for (int step = 0; step < (filling ? 9000 : 20000); ++step) {
      const std::string& key = domain[rng() % domain.size()];
      if (filling) {
        const std::string value = std::to_string(wave * 10000 + step);
        ASSERT_EQ(map.insert_or_assign(MemKey::copy_of(key), SharedBytes::copy_of(value)),
                  model.insert_or_assign(key, value).second);
      } else {
        ASSERT_EQ(map.erase(std::string_view(key)), model.erase(key) == 1);
        // The entries around the one erased are those an erase moves between nodes.
        auto next = model.lower_bound(key);
        for (int side = 0; side < 2; ++side) {
          if (next != model.end()) {
            const SharedBytes* got = map.find(std::string_view(next->first));
            ASSERT_TRUE(got != nullptr) << testing::PrintToString(next->first);
            ASSERT_EQ(got->view(), next->second);
          }
          if (next == model.begin()) break;
          --next;
        }
      }
    }
    versions.emplace_back(map, model);
  }
  for (const auto& [m, ref] : versions) {
    for (const std::string& key : domain) {
      const SharedBytes* got = m.find(std::string_view(key));
      const auto want = ref.find(key);
      ASSERT_EQ(got != nullptr, want != ref.end()) << testing::PrintToString(key);
      if (got) {
        ASSERT_EQ(got->view(), want->second);
      }
    }
  }
}

TEST(PersistentMap, GrowsAndDrainsThroughManyLevelsKeepingEveryVersion) {
  // Waves of inserts then erases over a wide key domain: nodes split, borrow and merge at every
  // level, and the root grows and shrinks, while copies taken on the way must stay as they were.
  std::mt19937 rng(77);
  Map map;
  Model model;
  std::vector<std::pair<Map, Model>> versions;
  std::string replaced;
  for (int wave = 0; wave < 4; ++wave) {
    const bool filling = wave % 2 == 0;
    for (int step = 0; step < 6000; ++step) {
      const std::string key = std::to_string(rng() % 5000);
      if (filling || rng() % 8 == 0) {
        const std::string value = std::to_string(wave * 10000 + step);
        const auto old = model.find(key);
        const bool added = old == model.end();
        const std::string before = added ? std::string() : old->second;
        replaced = "untouched";
        ASSERT_EQ(map.insert_or_assign(key, value, &replaced), added);
        ASSERT_EQ(replaced, added ? "untouched" : before);
        model[key] = value;
      } else {
        ASSERT_EQ(map.erase(std::string_view(key)), model.erase(key) == 1);
      }
      if (step % 1500 == 0) versions.emplace_back(map, model);
    }
    ASSERT_EQ(contents(map), contents(model)) << wave;
  }
  for (int i = 0; i < 5000; ++i) map.erase(std::to_string(i));
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.depth(), 0);
  EXPECT_EQ(map.begin(), map.end());
  for (const auto& [m, ref] : versions) {
    ASSERT_EQ(m.size(), ref.size());
    ASSERT_EQ(contents(m), contents(ref));
    EXPECT_TRUE(balanced(m)) << m.depth();
  }
}

TEST(PersistentMap, AdvancePassesWholeLeavesButStopsAtItsLimit) {
  Map map;
  for (int i = 0; i < 3000; ++i) map.insert_or_assign(std::to_string(100000 + 7 * i), "");
  const std::vector<std::string> keys = keys_from(map.begin(), map.end(), 3000);
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    const std::size_t from = rng() % keys.size();
    const std::size_t to = from + rng() % (keys.size() - from + 1);  // keys.size(): the end
    const std::size_t n = rng() % 600;
    Map::const_iterator it = map.lower_bound(keys[from]);
    const Map::const_iterator stop = to == keys.size() ? map.end() : map.lower_bound(keys[to]);
    const std::size_t passed = it.advance(n, stop);
    ASSERT_EQ(passed, std::min(n, to - from)) << from << " " << to << " " << n;
    if (from + passed == keys.size()) {
      ASSERT_EQ(it, map.end());
    } else {
      ASSERT_EQ(it->first, keys[from + passed]);
    }
  }
}

TEST(PersistentMap, SequentialBuildStaysBalancedAndOrdered) {
  // Ascending and descending runs are the inputs that unbalance a naive tree.
  Map map;
  constexpr int kN = 20000;
  for (int i = 0; i < kN; ++i)
    map.insert_or_assign(std::string(8, '\0') + std::to_string(kN + i), "");
  for (int i = kN - 1; i >= 0; --i) map.insert_or_assign(std::to_string(i), "");
  ASSERT_EQ(map.size(), 2u * kN);
  EXPECT_TRUE(balanced(map)) << map.depth();
  std::string prev;
  std::size_t count = 0;
  for (const auto& [k, v] : map) {
    if (count++ > 0) {
      ASSERT_LT(prev, k);
    }
    prev = k;
  }
  EXPECT_EQ(count, 2u * kN);
  for (int i = 0; i < kN; i += 2) ASSERT_TRUE(map.erase(std::to_string(i)));
  EXPECT_EQ(map.size(), kN + kN / 2u);
  EXPECT_TRUE(balanced(map)) << map.depth();
  EXPECT_FALSE(map.erase("absent"));
}

TEST(PersistentMap, AscendingKeysFillTheirNodes) {
  // Nodes split for an entry past their end keep most of their entries, leaves four fifths: 100,000
  // ascending keys fit in five levels, where half-full nodes need six, and 28,000 in four, where
  // leaves kept as full as inner nodes (three quarters) need five. Erasing from such nodes still
  // rebalances them.
  for (const auto& [n, levels] : {std::pair{28000, 4}, std::pair{100000, 5}}) {
    SCOPED_TRACE(n);
    Map map;
    Model model;
    char key[16];
    for (int i = 0; i < n; ++i) {
      std::snprintf(key, sizeof key, "%08d", i);
      map.insert_or_assign(std::string(key), "");
      model.emplace(key, "");
    }
    EXPECT_LE(map.depth(), levels);
    for (int i = 0; i < n; i += 3) {
      std::snprintf(key, sizeof key, "%08d", i);
      ASSERT_TRUE(map.erase(std::string_view(key)));
      model.erase(key);
    }
    EXPECT_EQ(contents(map), contents(model));
    EXPECT_TRUE(balanced(map)) << map.depth();
  }
}

// A value that counts its live copies per id and, like SharedBytes, moves by its bits: batches
// that take over the references of the nodes they copy must leave every count as plain copies
// would, whatever becomes of the version they were copied from.
std::map<int, int>& live_copies() {
  static std::map<int, int> counts;
  return counts;
}
struct Tracked {
  using relocatable_by_bits = void;
  // Default constructions in nodes left before one throws (-1: none). Every node made
  // default-constructs kMaxEntries values, so a failure set that many constructions ahead fails
  // the making of a chosen node, as an allocation would. The empty entries made on the stack (by
  // a node split, to clear the slots it moved) never fail, as no real value's would: those within
  // a megabyte below `stack_top` (set by the test) are not counted.
  static inline int fail_in = -1;
  static inline const char* stack_top = nullptr;
  Tracked() {
    const char* self = reinterpret_cast<const char*>(this);
    const bool on_stack = stack_top && self < stack_top && stack_top - self < (1 << 20);
    if (!on_stack && fail_in >= 0 && fail_in-- == 0) throw std::bad_alloc();
  }
  explicit Tracked(int i) : id(i) { ++live_copies()[id]; }
  Tracked(const Tracked& o) : id(o.id) {
    if (id != 0) ++live_copies()[id];
  }
  Tracked(Tracked&& o) noexcept : id(std::exchange(o.id, 0)) {}
  Tracked& operator=(Tracked o) noexcept {
    std::swap(id, o.id);
    return *this;
  }
  ~Tracked() {
    if (id != 0 && --live_copies()[id] < 0) ADD_FAILURE() << "value " << id << " let go too often";
  }
  int id = 0;
};

using TakeMap = PersistentMap<MemKey, Tracked, BytesOrder>;
using Ids = std::map<std::string, int>;

Ids ids_of(const TakeMap& m) {
  Ids out;
  for (const auto& [k, v] : m) out.emplace(k.view(), v.id);
  return out;
}

TEST(PersistentMap, TakeoverBatchesKeepEveryVersionAndCount) {
  enum class Old {
    kFree,          // nothing else holds the old version: its copied nodes are taken over
    kHeld,          // a reader holds the old version
    kOlderHeld,     // a reader holds the version before it, sharing some of its nodes
    kBatchDropped,  // every other batch is dropped and the old version stays
    kUnsettled,     // the takeover goes unsettled, its copy installed after it
    kUnshared,      // the batch writes a map nobody else holds
  };
  const struct {
    const char* name;
    Old old;
  } cases[] = {{"free", Old::kFree},
               {"held", Old::kHeld},
               {"older held", Old::kOlderHeld},
               {"batch dropped", Old::kBatchDropped},
               {"unsettled", Old::kUnsettled},
               {"unshared", Old::kUnshared}};
  // Short keys live in the nodes, long ones in counted strings.
  auto key_for = [](unsigned n) {
    return n % 5 == 0 ? std::string(40, 'k') + std::to_string(n) : std::to_string(n);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    live_copies().clear();
    {
      std::mt19937 rng(41);
      int next_id = 1;
      TakeMap map;
      Ids model;
      for (unsigned i = 0; i < 2000; ++i) {
        const std::string key = key_for(rng() % 3000);
        model[key] = next_id;
        map.insert_or_assign(MemKey::copy_of(key), Tracked(next_id++));
      }
      std::vector<std::pair<TakeMap, Ids>> held;
      for (int batch = 0; batch < 10; ++batch) {
        TakeMap copy = c.old == Old::kUnshared ? std::move(map) : map;
        Ids copy_model = model;
        std::optional<TakeMap::Takeover> take(std::in_place);
        // New keys and replaced ones, some written twice in the batch; nodes split.
        for (int w = 0; w < 400; ++w) {
          const std::string key = key_for(rng() % 4000);
          const Tracked* old =
              copy.assign_taking_over(MemKey::copy_of(key), Tracked(next_id), *take);
          const auto it = copy_model.find(key);
          ASSERT_EQ(old != nullptr, it != copy_model.end());
          if (old) {
            ASSERT_EQ(old->id, it->second);
          }
          copy_model[key] = next_id++;
        }
        take->finish();
        const bool dropped = c.old == Old::kBatchDropped && batch % 2 == 1;
        if (dropped) {
          take->keep_old();
          take.reset();
          ASSERT_EQ(ids_of(copy), copy_model);
          continue;
        }
        // kOlderHeld: the reader takes every other old version and keeps it through the next
        // batch, whose old version, held by nobody, shares nodes with it.
        if (c.old == Old::kHeld || (c.old == Old::kOlderHeld && batch % 2 == 0)) {
          if (c.old == Old::kOlderHeld) held.clear();
          held.emplace_back(map, model);
        }
        if (c.old != Old::kUnsettled) {
          const bool freed = take->release_old(map);
          EXPECT_EQ(freed, c.old == Old::kFree || (c.old == Old::kBatchDropped && batch % 2 == 0));
          if (freed) {
            EXPECT_TRUE(map.empty());
          }
        }
        take.reset();
        map = std::move(copy);
        model = std::move(copy_model);
        ASSERT_EQ(ids_of(map), model);
        for (const auto& [key, id] : model) {
          const Tracked* found = map.find(std::string_view(key));
          ASSERT_TRUE(found != nullptr) << key;
          ASSERT_EQ(found->id, id) << key;
        }
        for (const auto& [version, ids] : held) ASSERT_EQ(ids_of(version), ids);
      }
    }
    for (const auto& [id, count] : live_copies()) ASSERT_EQ(count, 0) << "value " << id;
  }
}

// Writes `run` into `map` in one walk within `take`, the values copied; returns the writes made in
// the order they were told of, each with the id it replaced (0: the key was new). Stops at the
// first failure, leaving what was told so far in `told`.
using Told = std::vector<std::pair<std::string, int>>;
void write_all(TakeMap& map, const TakeMap& run, TakeMap::Takeover& take, Told& told) {
  map.assign_all_taking_over(
      run, take, [](const TakeMap::value_type& e) { return e.second; },
      [&](const TakeMap::value_type& e, const Tracked* replaced) {
        told.emplace_back(std::string(e.first.view()), replaced ? replaced->id : 0);
      });
}

TEST(PersistentMap, SortedRunWrittenInOneWalkMatchesWritingItKeyByKey) {
  // Keys of one length with a shared head, so that order is decided past the head as in the
  // store's keys; every fifth one long enough to live in a counted string.
  auto key_for = [](unsigned n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%07u", n);
    return (n % 5 == 0 ? std::string(40, 'k') : std::string("\x05space")) + digits;
  };
  enum class Spread { kScattered, kClustered, kReplacing, kPastTheEnd, kEverywhere };
  enum class Old { kFree, kHeld, kKept };
  const int map_sizes[] = {0, 1, 15, 16, 200, 3000, 8000};
  const int run_sizes[] = {1, 2, 15, 16, 40, 1000, 4000};
  std::mt19937 rng(7);
  int next_id = 1;
  live_copies().clear();
  for (const int map_size : map_sizes) {
    for (const int run_size : run_sizes) {
      for (const Spread spread : {Spread::kScattered, Spread::kClustered, Spread::kReplacing,
                                  Spread::kPastTheEnd, Spread::kEverywhere}) {
        const Old old = static_cast<Old>(rng() % 3);
        SCOPED_TRACE(testing::Message()
                     << "map " << map_size << ", run " << run_size << ", spread "
                     << static_cast<int>(spread) << ", old " << static_cast<int>(old));
        // The map holds the even numbers below 4 * map_size (in random order of writing).
        TakeMap map;
        Ids model;
        std::vector<unsigned> held_numbers;
        for (int i = 0; i < map_size; ++i) held_numbers.push_back(2u * static_cast<unsigned>(i));
        std::shuffle(held_numbers.begin(), held_numbers.end(), rng);
        for (const unsigned n : held_numbers) {
          map.insert_or_assign(MemKey::copy_of(key_for(n)), Tracked(next_id));
          model[key_for(n)] = next_id++;
        }
        const unsigned top = 2u * static_cast<unsigned>(map_size);
        TakeMap run;
        Ids run_model;
        // A run replacing held keys only is as large as the map at most (none, into an empty map).
        const std::size_t run_entries = static_cast<std::size_t>(
            spread == Spread::kReplacing ? std::min(run_size, map_size) : run_size);
        while (run_model.size() < run_entries) {
          unsigned n = 0;
          switch (spread) {
            case Spread::kScattered:
              n = static_cast<unsigned>(rng() % (top + 2 * run_size + 100));
              break;
            case Spread::kClustered:  // a few narrow ranges, new and held keys side by side
              n = top / 3 * static_cast<unsigned>(rng() % 3) +
                  static_cast<unsigned>(rng() % (run_size + 8));
              break;
            case Spread::kReplacing:
              n = 2u * static_cast<unsigned>(rng() % map_size);
              break;
            case Spread::kPastTheEnd:
              n = top + static_cast<unsigned>(rng() % (3 * run_size));
              break;
            case Spread::kEverywhere:
              n = static_cast<unsigned>(rng() % (top + 3 * run_size + 1));
              break;
          }
          const std::string key = key_for(n);
          if (run_model.count(key)) continue;
          run_model[key] = next_id;
          run.insert_or_assign(MemKey::copy_of(key), Tracked(next_id++));
        }

        // A snapshot of the map is held through the walk: nothing it reads may change.
        std::optional<TakeMap> snapshot = map;
        const Ids snapshot_model = model;
        TakeMap copy = map;
        std::optional<TakeMap::Takeover> take(std::in_place);
        Told told;
        write_all(copy, run, *take, told);
        take->finish();
        Told expected_told;
        Ids expected = model;
        for (const auto& [key, id] : run_model) {
          const auto it = model.find(key);
          expected_told.emplace_back(key, it == model.end() ? 0 : it->second);
          expected[key] = id;
        }
        ASSERT_EQ(told, expected_told);
        ASSERT_NO_THROW(copy.check_invariants());
        ASSERT_EQ(ids_of(copy), expected);
        ASSERT_EQ(copy.size(), expected.size());
        for (const auto& [key, id] : expected) {
          const Tracked* found = copy.find(std::string_view(key));
          ASSERT_TRUE(found != nullptr) << key;
          ASSERT_EQ(found->id, id) << key;
        }
        if (map_size > 0) {
          EXPECT_LE(copy.depth(), 1.4405 * std::log2(static_cast<double>(copy.size()) + 2));
        }
        ASSERT_EQ(ids_of(*snapshot), snapshot_model);
        {
          // The same run moved in without a takeover: the copy's shared nodes are copied.
          TakeMap sorted = map;
          std::vector<TakeMap::value_type> entries(run.begin(), run.end());
          sorted.assign_sorted(entries);
          ASSERT_NO_THROW(sorted.check_invariants());
          ASSERT_EQ(ids_of(sorted), expected);
          ASSERT_EQ(sorted.size(), expected.size());
          ASSERT_EQ(ids_of(*snapshot), snapshot_model);
        }

        // The old version goes (its copied nodes taken over), stays beside a reader, or stays
        // while the batch is dropped.
        switch (old) {
          case Old::kFree:
            snapshot.reset();
            EXPECT_EQ(take->release_old(map), map_size > 0);
            break;
          case Old::kHeld:
            EXPECT_FALSE(take->release_old(map));
            break;
          case Old::kKept:
            take->keep_old();
            break;
        }
        take.reset();
        if (old == Old::kKept) {
          copy = TakeMap();
          ASSERT_EQ(ids_of(map), snapshot_model);
          ASSERT_NO_THROW(map.check_invariants());
        } else {
          ASSERT_EQ(ids_of(copy), expected);
          ASSERT_NO_THROW(copy.check_invariants());
        }
        if (snapshot) {
          ASSERT_EQ(ids_of(*snapshot), snapshot_model);
        }
      }
    }
  }
  for (const auto& [id, count] : live_copies()) ASSERT_EQ(count, 0) << "value " << id;
}

TEST(PersistentMap, SortedRunWhoseWalkFailsLeavesTheEntriesItToldOf) {
  // Each round fails the making of one more node, until the walk goes through: the map written
  // then holds exactly the run's first entries it told of, whole, and the version it was copied
  // from is untouched; settled by keep_old, every value is counted as often as it is held.
  constexpr int kPerNode = TakeMap::kMaxEntries;
  auto key_for = [](unsigned n) { return std::string("\x05space") + std::to_string(1000000 + n); };
  live_copies().clear();
  {
    for (const bool shared : {true, false}) {
      bool went_through = false;
      for (int fail_at = 0; !went_through; ++fail_at) {
        SCOPED_TRACE(testing::Message()
                     << (shared ? "held" : "unshared") << " map, node " << fail_at << " fails");
        std::mt19937 rng(11);
        int next_id = 1;
        TakeMap map;
        Ids model;
        for (int i = 0; i < 400; ++i) {
          const unsigned n = static_cast<unsigned>(rng() % 2000);
          map.insert_or_assign(MemKey::copy_of(key_for(n)), Tracked(next_id));
          model[key_for(n)] = next_id++;
        }
        TakeMap run;
        Ids run_model;
        for (int i = 0; i < 300; ++i) {
          // Dense in places, so that leaves and the nodes above them split, several times over.
          const unsigned n =
              i < 150 ? 700 + static_cast<unsigned>(i) : static_cast<unsigned>(rng() % 2400);
          run.insert_or_assign(MemKey::copy_of(key_for(n)), Tracked(next_id));
          run_model[key_for(n)] = next_id++;
        }
        std::optional<TakeMap> snapshot;
        if (shared) snapshot = map;
        TakeMap::Takeover take;
        Told told;
        char stack_top;
        Tracked::stack_top = &stack_top;
        Tracked::fail_in = fail_at * kPerNode;
        try {
          write_all(map, run, take, told);
          went_through = true;
        } catch (const std::bad_alloc&) {
        }
        Tracked::fail_in = -1;
        take.finish();
        ASSERT_NO_THROW(map.check_invariants());
        Ids expected = model;
        auto it = run_model.begin();
        for (std::size_t i = 0; i < told.size(); ++i, ++it) {
          ASSERT_EQ(told[i].first, it->first);
          expected[it->first] = it->second;
        }
        if (went_through) {
          ASSERT_EQ(told.size(), run_model.size());
        }
        ASSERT_EQ(ids_of(map), expected);
        take.keep_old();
        if (snapshot) {
          ASSERT_EQ(ids_of(*snapshot), model);
        }
      }
    }
  }
  for (const auto& [id, count] : live_copies()) ASSERT_EQ(count, 0) << "value " << id;
}

// A value whose default construction can be made to fail. Every node made default-constructs
// kMaxEntries of them, so a failure set that many constructions ahead fails the making of a
// chosen node, as an allocation would.
struct Fragile {
  using relocatable_by_bits = void;
  static inline int fail_in = -1;  // default constructions left before one throws; -1: none
  Fragile() {
    if (fail_in >= 0 && fail_in-- == 0) throw std::bad_alloc();
  }
  explicit Fragile(int v) : value(v) {}
  int value = 0;
};

TEST(PersistentMap, AnInsertWhoseRootSplitFailsLeavesTheMapAsItWas) {
  using FragileMap = PersistentMap<MemKey, Fragile, BytesOrder>;
  constexpr int kPerNode = FragileMap::kMaxEntries;
  auto values_of = [](const FragileMap& m) {
    std::vector<int> out;
    for (const auto& [k, v] : m) out.push_back(v.value);
    return out;
  };
  for (const bool taking : {false, true}) {
    SCOPED_TRACE(taking ? "batch taking over a held version" : "plain insert");
    FragileMap map;
    std::vector<int> full;
    for (int i = 0; i < kPerNode; ++i) {
      map.insert_or_assign(MemKey::copy_of(std::to_string(10 + i)), Fragile(i));
      full.push_back(i);
    }
    // The root is a full leaf: the next insert makes a new root, then the split's new node,
    // which fails (a batch first copies the held root, whose slots its entries fill: the copy
    // makes no default values).
    FragileMap copy = map;
    FragileMap& written = taking ? copy : map;
    if (!taking) copy = FragileMap();
    FragileMap::Takeover take;
    auto insert = [&](int v) {
      if (taking) {
        written.assign_taking_over(MemKey::copy_of("99"), Fragile(v), take);
      } else {
        written.insert_or_assign(MemKey::copy_of("99"), Fragile(v));
      }
    };
    Fragile::fail_in = kPerNode;
    EXPECT_THROW(insert(-1), std::bad_alloc);
    Fragile::fail_in = -1;
    ASSERT_EQ(values_of(written), full);
    insert(kPerNode);
    full.push_back(kPerNode);
    take.finish();
    if (taking) take.release_old(map);
    EXPECT_EQ(values_of(written), full);
  }
}

TEST(PersistentMap, BuiltFromASortedRunItHoldsTheRunAndTakesWritesAsAnyMap) {
  // Sizes around one node, one level of leaves and the next level, and a tree several levels
  // deep. Each map built must find every key by its heads, walk in order, and stay a valid tree
  // under inserts and erases, which split, borrow from and merge the nodes it was built of.
  using KeyMap = PersistentMap<MemKey, SharedBytes, BytesOrder>;
  auto key_of = [](std::size_t n) {
    char key[16];
    std::snprintf(key, sizeof key, "%09zu", n * 2);
    return std::string(key);
  };
  for (const std::size_t n : {0, 1, 14, 15, 16, 17, 180, 181, 196, 2500, 40000}) {
    SCOPED_TRACE(n);
    Model model;
    std::vector<std::pair<MemKey, SharedBytes>> run;
    for (std::size_t i = 0; i < n; ++i) {
      model.emplace(key_of(i), std::to_string(i));
      run.emplace_back(MemKey::copy_of(key_of(i)), SharedBytes::copy_of(std::to_string(i)));
    }
    KeyMap map = KeyMap::from_sorted(
        n, [&](std::size_t i) -> std::pair<MemKey, SharedBytes>&& { return std::move(run[i]); });
    ASSERT_EQ(map.size(), n);
    EXPECT_LE(map.depth(), 1.4405 * std::log2(static_cast<double>(n) + 2));
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& [k, v] : map) got.emplace_back(k.view(), v.view());
    ASSERT_EQ(got, contents(model));
    for (std::size_t i = 0; i < n; ++i) {
      const SharedBytes* v = map.find(std::string_view(key_of(i)));
      ASSERT_TRUE(v != nullptr) << i;
      ASSERT_EQ(v->view(), std::to_string(i));
    }
    std::mt19937 rng(static_cast<unsigned>(n));
    for (std::size_t step = 0; step < 3 * n + 50; ++step) {
      const std::string key = key_of(rng() % (2 * n + 10)) + (rng() % 2 ? "" : "x");
      if (rng() % 3 == 0) {
        ASSERT_EQ(map.erase(std::string_view(key)), model.erase(key) == 1);
      } else {
        map.insert_or_assign(MemKey::copy_of(key), SharedBytes::copy_of("w"));
        model.insert_or_assign(key, "w");
      }
    }
    got.clear();
    for (const auto& [k, v] : map) got.emplace_back(k.view(), v.view());
    ASSERT_EQ(got, contents(model));
    for (const auto& [k, v] : model) ASSERT_TRUE(map.find(std::string_view(k)) != nullptr) << k;
  }
}

TEST(PersistentMap, ABuildFromASortedRunThatFailsTakesNothing) {
  using FragileMap = PersistentMap<MemKey, Fragile, BytesOrder>;
  constexpr std::size_t kEntries = 500;
  std::size_t taken = 0;
  auto take = [&](std::size_t i) {
    ++taken;
    return std::pair<MemKey, Fragile>(MemKey::copy_of(std::to_string(1000 + i)), Fragile(1));
  };
  // Each node made default-constructs its slots: fail in the first, a middle and the last node.
  const int slots = FragileMap::kMaxEntries;
  for (const int fail_in : {0, 20 * slots, 43 * slots - 1}) {
    SCOPED_TRACE(fail_in);
    Fragile::fail_in = fail_in;
    EXPECT_THROW(FragileMap::from_sorted(kEntries, take), std::bad_alloc);
    Fragile::fail_in = -1;
    EXPECT_EQ(taken, 0u);
  }
  EXPECT_EQ(FragileMap::from_sorted(kEntries, take).size(), kEntries);
  EXPECT_EQ(taken, kEntries);
}

TEST(PersistentMap, IteratorOutlivesItsMap) {
  auto iterator = [] {
    Map map;
    for (char c = 'a'; c <= 'e'; ++c) map.insert_or_assign(std::string(1, c), std::string(1, c));
    Map::const_iterator it = map.lower_bound(std::string_view("b"));
    map.erase("c");
    map.insert_or_assign("bb", "x");
    return it;  // the map dies here; the iterator keeps the version it started on
  }();
  EXPECT_EQ(keys_from(iterator, Map::const_iterator(), 10),
            (std::vector<std::string>{"b", "c", "d", "e"}));
}

TEST(PersistentMap, EmptyMapAndMovedFrom) {
  Map map;
  EXPECT_EQ(map.begin(), map.end());
  EXPECT_EQ(map.lower_bound(std::string_view("")), map.end());
  EXPECT_EQ(map.find(std::string_view("x")), nullptr);
  map.insert_or_assign("k", "v");
  Map moved = std::move(map);
  EXPECT_TRUE(map.empty());  // NOLINT(bugprone-use-after-move): moved-from maps are empty
  EXPECT_EQ(map.begin(), map.end());
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_EQ(*moved.find(std::string_view("k")), "v");
}

}  // namespace
}  // namespace vekdb::kv
