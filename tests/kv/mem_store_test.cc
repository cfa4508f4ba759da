#include "kv/mem_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kv/store_cache.h"

namespace vekdb::kv {
namespace {

using Pairs = std::vector<KvPair>;

std::unique_ptr<KvRead> read(MemStore& store) {
  return std::move(*store.kv_begin_read());
}
std::unique_ptr<KvWrite> write(MemStore& store) {
  return std::move(*store.kv_begin_write());
}

void commit_puts(MemStore& store, std::string_view space, const Pairs& pairs) {
  auto txn = write(store);
  for (const auto& [k, v] : pairs) ASSERT_TRUE(txn->kv_put(space, k, v));
  ASSERT_TRUE(txn->kv_commit());
}

std::optional<std::string> get(const KvRead& view, std::string_view space, std::string_view key) {
  auto r = view.kv_get(space, key);
  EXPECT_TRUE(r.has_value());
  return r.value_or(std::nullopt);
}

Pairs scan(const KvRead& view, std::string_view space, const Bound& lower = Bound::unbounded(),
           const Bound& upper = Bound::unbounded()) {
  auto r = view.kv_scan(space, lower, upper);
  EXPECT_TRUE(r.has_value());
  return r.value_or(Pairs{});
}

Pairs drain(KvIter& it) {
  Pairs out;
  KvPair item;
  while (true) {
    auto more = it.next(item);
    EXPECT_TRUE(more.has_value());
    if (!more.value_or(false)) return out;
    out.push_back(item);
  }
}

Pairs iter(const KvRead& view, std::string_view space, const Bound& lower = Bound::unbounded(),
           const Bound& upper = Bound::unbounded()) {
  auto it = view.kv_iter(space, lower, upper);
  EXPECT_TRUE(it.has_value());
  return it ? drain(**it) : Pairs{};
}

std::vector<std::string> keys_of(const Pairs& pairs) {
  std::vector<std::string> keys;
  for (const auto& p : pairs) keys.push_back(p.key);
  return keys;
}

// Runs `check` on every kind of view a core operation may be handed: a snapshot, a write
// transaction with nothing pending, and one with pending writes in neighbouring key spaces only.
void for_each_view(MemStore& store, const std::function<void(const KvRead&)>& check) {
  {
    SCOPED_TRACE("snapshot");
    check(*read(store));
  }
  {
    SCOPED_TRACE("write transaction");
    check(*write(store));
  }
  {
    SCOPED_TRACE("write transaction with writes elsewhere");
    auto txn = write(store);
    for (const char* space : {"s", "u", "t2", "", "t\x01"}) {
      ASSERT_TRUE(txn->kv_put(space, "b", "elsewhere"));
      ASSERT_TRUE(txn->kv_put(space, "", "elsewhere"));
    }
    check(*txn);
  }
}

TEST(MemStore, NeverWrittenKeySpaceIsEmpty) {
  auto store = new_mem_store();
  for_each_view(*store, [](const KvRead& view) {
    EXPECT_EQ(get(view, "t", "a"), std::nullopt);
    EXPECT_TRUE(scan(view, "t").empty());
    auto it = view.kv_iter("t", Bound::unbounded(), Bound::unbounded());
    ASSERT_TRUE(it.has_value());
    KvPair item;
    EXPECT_EQ((*it)->next(item), false);
  });
  // Still so once other key spaces hold data.
  commit_puts(*store, "s", {{"a", "1"}});
  commit_puts(*store, "t2", {{"a", "1"}});
  for_each_view(*store, [](const KvRead& view) {
    EXPECT_EQ(get(view, "t", "a"), std::nullopt);
    EXPECT_TRUE(scan(view, "t").empty());
    EXPECT_TRUE(iter(view, "t").empty());
  });
}

// Several keys looked up at once answer as one at a time, in every view: present, absent, in a
// key space never written, and (in a transaction) written or deleted by it; handed over in place,
// each key once and in order, also for more keys than one batch on the stack holds. One key
// handed over in place answers as well.
TEST(MemStore, GetEachAnswersAsGet) {
  auto store = new_mem_store();
  Pairs rows;
  for (int i = 0; i < 300; ++i) rows.emplace_back("k" + std::to_string(i * 2), std::to_string(i));
  commit_puts(*store, "t", rows);
  std::vector<std::string> keys = {"k0", "k1", "k598", "k600", "k300", "", "k42", "k42"};
  for (int i = 0; i < 40; ++i) keys.push_back("k" + std::to_string(i * 7));
  const std::vector<std::string_view> views(keys.begin(), keys.end());
  std::vector<std::string> more = keys;
  for (int i = 0; i < 60; ++i) more.push_back("k" + std::to_string(i * 5));
  const std::vector<std::string_view> more_views(more.begin(), more.end());
  auto check = [&](const KvRead& view) {
    for (const char* space : {"t", "never"}) {
      std::vector<std::optional<std::string>> got;
      ASSERT_TRUE(view.kv_get_each(space, views, got).has_value());
      ASSERT_EQ(got.size(), keys.size());
      for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(got[i], get(view, space, keys[i]));
        auto in_order = view.kv_get_in_order(space, keys[i]);
        ASSERT_TRUE(in_order.has_value());
        EXPECT_EQ(*in_order, got[i]);
      }
      for (const auto* batch : {&views, &more_views}) {
        std::vector<std::size_t> order;
        auto visited = kv::visit_each(view, space, *batch,
                                      [&](std::size_t i, std::optional<std::string_view> stored) {
                                        order.push_back(i);
                                        EXPECT_EQ(stored, get(view, space, (*batch)[i]));
                                      });
        ASSERT_TRUE(visited.has_value());
        ASSERT_EQ(order.size(), batch->size());
        for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
      }
      for (std::string_view key : views) {
        int calls = 0;
        auto visited = kv::visit(view, space, key, [&](std::optional<std::string_view> stored) {
          ++calls;
          EXPECT_EQ(stored, get(view, space, key));
        });
        ASSERT_TRUE(visited.has_value());
        EXPECT_EQ(calls, 1);
      }
    }
  };
  for_each_view(*store, check);
  auto txn = write(*store);
  ASSERT_TRUE(txn->kv_put("t", "k1", "new").has_value());
  ASSERT_TRUE(txn->kv_delete("t", "k42").has_value());
  check(*txn);
  // Grown past its writes kept apart: the transaction reads versions of its own.
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(txn->kv_put("u", "k" + std::to_string(i), "u").has_value());
  ASSERT_TRUE(txn->kv_put("t", "k3", "large").has_value());
  check(*txn);
}

TEST(MemStore, RangesInEveryView) {
  auto store = new_mem_store();
  const std::string a0("a\0", 2);
  commit_puts(*store, "t",
              {{"d", "4"}, {"ab", "3"}, {"a", "1"}, {a0, "2"}, {"c", "6"}, {"b", "5"}});
  const Bound none = Bound::unbounded();
  auto in = [](std::string k) { return Bound::included(std::move(k)); };
  auto ex = [](std::string k) { return Bound::excluded(std::move(k)); };
  struct Case {
    Bound lower, upper;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {none, none, {"a", a0, "ab", "b", "c", "d"}},  // a prefix sorts before its extensions
      {in("b"), ex("b"), {}},
      {ex("b"), in("b"), {}},
      {ex("b"), ex("b"), {}},
      {in("b"), in("b"), {"b"}},
      {in("d"), in("b"), {}},
      {ex("a"), ex("b"), {a0, "ab"}},
      {in(a0), in("c"), {a0, "ab", "b", "c"}},
      {in("bb"), in("cc"), {"c"}},
      {ex("d"), none, {}},
      {none, ex("a"), {}},
      {none, in("a"), {"a"}},
  };
  for_each_view(*store, [&](const KvRead& view) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "lower " << c.lower.value << ", upper " << c.upper.value);
      const Pairs scanned = scan(view, "t", c.lower, c.upper);
      EXPECT_EQ(keys_of(scanned), c.keys);
      EXPECT_EQ(iter(view, "t", c.lower, c.upper), scanned);
    }
    EXPECT_EQ(get(view, "t", a0), "2");
    EXPECT_EQ(get(view, "t", "a\x01"), std::nullopt);
  });
}

// Walks of ranges over enough keys for several levels of the tree, next and skip taken in turns,
// answer as the ordered model does: keys empty, prefixes of each other, sharing their first eight
// bytes, holding zero and 0xff bytes, and longer than a key kept in place; bounds on keys present
// and absent. A walk reads each entry ahead of handing it out, so the steps around its end (and a
// skip into the middle of what it read ahead) are where it could go wrong.
TEST(MemStore, RangeWalksMatchTheOrderedModel) {
  std::mt19937 rng(3);
  const std::string starts[] = {"",         std::string(1, '\0'),   "abcdefg",
                                "abcdefgh", std::string(8, '\xff'), std::string(38, 'l')};
  const char tails[] = {'\0', '\x01', '\x80', '\xff'};
  auto random_key = [&] {
    std::string key = starts[rng() % std::size(starts)];
    for (unsigned n = rng() % 4; n > 0; --n) key.push_back(tails[rng() % std::size(tails)]);
    return key;
  };
  std::map<std::string, std::string> model;
  for (int i = 0; i < 600; ++i) model[random_key()] = std::to_string(i);
  Pairs pairs;
  for (const auto& [k, v] : model) pairs.push_back({k, v});
  auto store = new_mem_store();
  commit_puts(*store, "t", pairs);
  auto snap = read(*store);
  auto bound = [&] {
    switch (rng() % 3) {
      case 0:
        return Bound::included(random_key());
      case 1:
        return Bound::excluded(random_key());
    }
    return Bound::unbounded();
  };
  auto in_range = [](const std::string& key, const Bound& lower, const Bound& upper) {
    return above_lower(key, lower) && below_upper(key, upper);
  };
  for (int round = 0; round < 400; ++round) {
    const Bound lower = bound();
    const Bound upper = bound();
    SCOPED_TRACE(testing::Message() << testing::PrintToString(lower.value) << " "
                                    << testing::PrintToString(upper.value));
    Pairs want;
    for (const auto& [k, v] : model) {
      if (in_range(k, lower, upper)) want.push_back({k, v});
    }
    ASSERT_EQ(iter(*snap, "t", lower, upper), want);
    // The same range, a few entries skipped now and then, some read as views.
    auto it = std::move(*snap->kv_iter("t", lower, upper));
    Pairs got;
    std::size_t at = 0;
    KvPair item;
    while (true) {
      const unsigned step = rng() % 4;
      if (step == 0) {
        const std::size_t n = rng() % 12;
        const std::size_t skipped = n - *it->skip(n);
        ASSERT_EQ(skipped, std::min(n, want.size() - at));
        at += skipped;
        continue;
      }
      std::string_view key, value;
      auto more = step == 1 ? it->next_view(item, key, value) : it->next(item);
      ASSERT_TRUE(more.has_value());
      if (!*more) break;
      if (step != 1) {
        key = item.key;
        value = item.value;
      }
      ASSERT_LT(at, want.size());
      ASSERT_EQ(key, want[at].key);
      ASSERT_EQ(value, want[at].value);
      ++at;
    }
    ASSERT_EQ(at, want.size());
  }
}

TEST(MemStore, WriteTransactionReadsItsOwnWrites) {
  auto store = new_mem_store();
  commit_puts(*store, "t", {{"y", "old"}, {"w", "kept"}});
  auto before = read(*store);
  auto txn = write(*store);
  ASSERT_TRUE(txn->kv_put("t", "x", "1"));
  ASSERT_TRUE(txn->kv_delete("t", "x"));  // put then delete
  ASSERT_TRUE(txn->kv_delete("t", "y"));
  ASSERT_TRUE(txn->kv_put("t", "y", "new"));  // delete then put
  ASSERT_TRUE(txn->kv_put("t", "z", "first"));
  ASSERT_TRUE(txn->kv_put("t", "z", "second"));  // last write wins
  ASSERT_TRUE(txn->kv_delete("t", "absent"));    // no error

  const Pairs expected = {{"w", "kept"}, {"y", "new"}, {"z", "second"}};
  EXPECT_EQ(get(*txn, "t", "x"), std::nullopt);
  EXPECT_EQ(get(*txn, "t", "y"), "new");
  EXPECT_EQ(get(*txn, "t", "z"), "second");
  EXPECT_EQ(scan(*txn, "t"), expected);
  EXPECT_EQ(iter(*txn, "t"), expected);

  // Nobody else sees any of it before the commit.
  auto during = read(*store);
  for (const KvRead* view : {before.get(), during.get()}) {
    EXPECT_EQ(get(*view, "t", "y"), "old");
    EXPECT_EQ(scan(*view, "t"), (Pairs{{"w", "kept"}, {"y", "old"}}));
  }
  ASSERT_TRUE(txn->kv_commit());
  EXPECT_EQ(scan(*read(*store), "t"), expected);
  EXPECT_EQ(scan(*before, "t"), (Pairs{{"w", "kept"}, {"y", "old"}}));
}

TEST(MemStore, DeleteKeyspaceEntriesTakesPendingWritesAlong) {
  auto store = new_mem_store();
  commit_puts(*store, "t", {{"a", "1"}, {"b", "2"}});
  commit_puts(*store, "u", {{"a", "kept"}});
  auto txn = write(*store);
  ASSERT_TRUE(txn->kv_put("t", "c", "3"));
  ASSERT_TRUE(txn->kv_delete("t", "a"));
  ASSERT_TRUE(delete_keyspace_entries(*txn, "t"));
  EXPECT_EQ(scan(*txn, "t"), Pairs{});
  ASSERT_TRUE(txn->kv_commit());
  EXPECT_EQ(scan(*read(*store), "t"), Pairs{});
  EXPECT_EQ(scan(*read(*store), "u"), (Pairs{{"a", "kept"}}));
}

TEST(MemStore, WriteTransactionScanMergesOnlyItsRange) {
  auto store = new_mem_store();
  commit_puts(*store, "t", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}});
  commit_puts(*store, "s", {{"b", "s"}});
  auto txn = write(*store);
  ASSERT_TRUE(txn->kv_put("s", "bb", "other space"));
  ASSERT_TRUE(txn->kv_put("t2", "bb", "other space"));
  ASSERT_TRUE(txn->kv_put("t", "a", "A"));  // at the excluded lower end
  ASSERT_TRUE(txn->kv_delete("t", "b"));    // hides a committed key in the range
  ASSERT_TRUE(txn->kv_put("t", "bb", "new"));
  ASSERT_TRUE(txn->kv_put("t", "c", "C"));  // replaces a committed key
  ASSERT_TRUE(txn->kv_put("t", "d", "D"));  // at the excluded upper end
  ASSERT_TRUE(txn->kv_put("t", "e", "E"));  // above the range

  const Bound lower = Bound::excluded("a"), upper = Bound::excluded("d");
  const Pairs in_range = {{"bb", "new"}, {"c", "C"}};
  EXPECT_EQ(scan(*txn, "t", lower, upper), in_range);
  EXPECT_EQ(iter(*txn, "t", lower, upper), in_range);
  EXPECT_EQ(scan(*txn, "t", Bound::included("b"), Bound::included("b")), Pairs{});
  EXPECT_EQ(scan(*txn, "t"),
            (Pairs{{"a", "A"}, {"bb", "new"}, {"c", "C"}, {"d", "D"}, {"e", "E"}}));
  EXPECT_EQ(scan(*txn, "s"), (Pairs{{"b", "s"}, {"bb", "other space"}}));
  EXPECT_EQ(get(*txn, "t", "b"), std::nullopt);
}

// A transaction writes its key spaces in place where it can; an iterator it opened holds the
// version it started on, so the transaction's later writes never show through it.
TEST(MemStore, TransactionIteratorKeepsItsVersionWhileTheTransactionWrites) {
  auto store = new_mem_store();
  commit_puts(*store, "t", {{"a", "1"}, {"c", "1"}});
  auto txn = write(*store);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(txn->kv_put("t", "k" + std::to_string(i), "x"));
  auto it = std::move(*txn->kv_iter("t", Bound::unbounded(), Bound::unbounded()));
  KvPair item;
  ASSERT_EQ(it->next(item), true);
  EXPECT_EQ(item, (KvPair{"a", "1"}));

  ASSERT_TRUE(txn->kv_put("t", "b", "new"));  // ahead of the iterator
  ASSERT_TRUE(txn->kv_put("t", "c", "2"));
  ASSERT_TRUE(txn->kv_delete("t", "k0"));
  for (int i = 50; i < 100; ++i) ASSERT_TRUE(txn->kv_put("t", "k" + std::to_string(i), "y"));
  // A view stays what it was while the transaction writes over it, until the next call.
  std::string_view key, value;
  ASSERT_EQ(it->next_view(item, key, value), true);
  ASSERT_TRUE(txn->kv_put("t", "c", "3"));
  for (int i = 100; i < 150; ++i) ASSERT_TRUE(txn->kv_put("t", "k" + std::to_string(i), "z"));
  EXPECT_EQ(key, "c");
  EXPECT_EQ(value, "1");
  Pairs rest = drain(*it);
  ASSERT_EQ(rest.size(), 50u);
  EXPECT_EQ(rest.front(), (KvPair{"k0", "x"}));
  // The last entry's view too: the iterator lets its version go only at the call after it.
  auto last = std::move(*txn->kv_iter("t", Bound::included("k99"), Bound::included("k99")));
  ASSERT_EQ(last->next_view(item, key, value), true);
  ASSERT_TRUE(txn->kv_put("t", "k99", "overwritten"));
  EXPECT_EQ(value, "y");
  ASSERT_EQ(last->next_view(item, key, value), false);

  EXPECT_EQ(get(*txn, "t", "b"), "new");
  EXPECT_EQ(scan(*txn, "t").size(), 152u);
  ASSERT_TRUE(txn->kv_commit());
  EXPECT_EQ(get(*read(*store), "t", "c"), "3");
  EXPECT_EQ(scan(*read(*store), "t").size(), 152u);
}

// A transaction that outgrows the writes it applies at commit keeps what it wrote before, deletes
// included.
TEST(MemStore, WritesCarryOverWhenATransactionGrowsLarge) {
  auto store = new_mem_store();
  commit_puts(*store, "t", {{"a", "1"}, {"b", "1"}});
  auto before = read(*store);
  auto txn = write(*store);
  ASSERT_TRUE(txn->kv_delete("t", "a"));
  ASSERT_TRUE(txn->kv_put("t", "b", "2"));
  ASSERT_TRUE(txn->kv_delete("u", "x"));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(txn->kv_put("t", "k" + std::to_string(i), "v"));
  auto check = [](const KvRead& view) {
    EXPECT_EQ(get(view, "t", "a"), std::nullopt);
    EXPECT_EQ(get(view, "t", "b"), "2");
    EXPECT_EQ(scan(view, "t").size(), 201u);
    EXPECT_TRUE(scan(view, "u").empty());
  };
  check(*txn);
  ASSERT_TRUE(txn->kv_commit());
  check(*read(*store));
  EXPECT_EQ(scan(*before, "t"), (Pairs{{"a", "1"}, {"b", "1"}}));
}

// A run of writes stores what the same writes one at a time store, in the small mode, across
// into the large one and within it; a snapshot taken before keeps its version, and a dropped
// transaction leaves nothing.
TEST(MemStore, RunsOfWritesStoreWhatSingleWritesStore) {
  // Keys 0, 3, 6, ... are held; short values repeat, every seventh is long.
  auto key = [](int n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05d", n);
    return std::string(n % 5 == 0 ? 40 : 1, 'k') + digits;
  };
  auto value = [](int n) {
    return n % 7 == 0 ? std::string(50, static_cast<char>('a' + n % 26)) : std::to_string(n % 3);
  };
  const struct {
    const char* name;
    int before;  // single puts into another key space first, in the same transaction
    int from, to, step;
    int every_delete;  // every n-th write of the run deletes (0: none)
    bool descending;   // the run out of order, as a caller may hand it
  } cases[] = {
      {"empty", 0, 0, 0, 1, 0, false},
      {"small", 0, 1, 40, 1, 3, false},
      {"grows large within the run", 60, 1, 20, 1, 4, false},
      {"large, replacing and deleting held keys", 0, 0, 3000, 2, 5, false},
      {"large, past the end", 70, 2000, 2600, 1, 0, false},
      {"deletes only, some absent", 0, 0, 400, 1, 1, false},
      {"large, descending", 0, 0, 3000, 2, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KvRunWrite> run;
    std::vector<std::string> keys, values;
    std::vector<int> numbers;
    for (int n = c.from; n < c.to; n += c.step) numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end(), [&](int a, int b) { return key(a) < key(b); });
    if (c.descending) std::reverse(numbers.begin(), numbers.end());
    for (int n : numbers) {
      keys.push_back(key(n));
      values.push_back(value(n));
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const bool put = c.every_delete == 0 || (i + 1) % static_cast<std::size_t>(c.every_delete);
      run.push_back({keys[i], put ? std::optional<std::string_view>(values[i]) : std::nullopt});
    }
    Pairs held;
    for (int n = 0; n < 2000; n += 3) held.push_back({key(n), "held"});
    std::sort(held.begin(), held.end(),
              [](const KvPair& a, const KvPair& b) { return a.key < b.key; });

    std::vector<std::shared_ptr<MemStore>> stores;
    for (bool as_run : {false, true}) {
      auto store = new_mem_store();
      commit_puts(*store, "t", held);
      auto before = read(*store);
      for (bool commit : {false, true}) {
        auto txn = write(*store);
        for (int i = 0; i < c.before; ++i) ASSERT_TRUE(txn->kv_put("u", std::to_string(i), "v"));
        if (as_run) {
          ASSERT_TRUE(txn->kv_write_run("t", run));
        } else {
          for (const KvRunWrite& w : run) {
            ASSERT_TRUE(w.value ? txn->kv_put("t", w.key, *w.value) : txn->kv_delete("t", w.key));
          }
        }
        if (commit) {
          ASSERT_TRUE(txn->kv_commit());
        } else {
          EXPECT_EQ(get(*txn, "t", keys.empty() ? "k" : keys.back()),
                    keys.empty() || !run.back().value ? std::nullopt
                                                      : std::optional<std::string>(values.back()));
          txn.reset();
          EXPECT_EQ(scan(*read(*store), "t"), held) << "dropped";
        }
      }
      EXPECT_EQ(scan(*before, "t"), held);
      stores.push_back(store);
    }
    for (const char* space : {"t", "u"}) {
      EXPECT_EQ(scan(*read(*stores[1]), space), scan(*read(*stores[0]), space)) << space;
      EXPECT_EQ(iter(*read(*stores[1]), space), scan(*read(*stores[0]), space)) << space;
    }
  }
}

// Key spaces are told apart by every byte of their names: names equal in their first eight bytes,
// a name and its extensions (also by a zero byte), and names too long to keep inline. Each holds
// only its own keys, whether a commit was small or large and whether the space was new or not.
TEST(MemStore, KeySpacesWithCloseNamesStayApart) {
  using namespace std::string_literals;
  const std::vector<std::string> names = {"",
                                          "a",
                                          "a\0"s,
                                          "a\0\0"s,
                                          "items",
                                          "items_by_x",
                                          "items_by_y",
                                          "abcdefgh",
                                          "abcdefghi",
                                          "abcdefgh\0"s,
                                          "abcdefgi",
                                          std::string(39, 'n'),
                                          std::string(40, 'n'),
                                          std::string(41, 'n'),
                                          std::string(40, 'n') + "\x01",
                                          "\xff\xff\xff\xff\xff\xff\xff\xff"};
  auto store = new_mem_store();
  auto check = [&](const KvRead& view, const std::string& round) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(scan(view, names[i]), (Pairs{{"k", round + std::to_string(i)}}));
      EXPECT_EQ(get(view, names[i], "k"), round + std::to_string(i));
    }
  };
  // Small commits, one key space each, then all together; then one large commit.
  for (std::size_t i = 0; i < names.size(); ++i)
    commit_puts(*store, names[i], {{"k", "0" + std::to_string(i)}});
  check(*read(*store), "0");
  {
    auto txn = write(*store);
    for (std::size_t i = 0; i < names.size(); ++i)
      ASSERT_TRUE(txn->kv_put(names[i], "k", "1" + std::to_string(i)));
    check(*txn, "1");
    ASSERT_TRUE(txn->kv_commit());
  }
  check(*read(*store), "1");
  {
    auto txn = write(*store);
    for (std::size_t i = 0; i < names.size(); ++i) {
      for (int j = 0; j < 8; ++j) ASSERT_TRUE(txn->kv_put(names[i], "x" + std::to_string(j), "v"));
      ASSERT_TRUE(txn->kv_put(names[i], "k", "2" + std::to_string(i)));
      for (int j = 0; j < 8; ++j) ASSERT_TRUE(txn->kv_delete(names[i], "x" + std::to_string(j)));
    }
    check(*txn, "2");
    ASSERT_TRUE(txn->kv_commit());
  }
  check(*read(*store), "2");
  EXPECT_TRUE(scan(*read(*store), "abcdefgh\0\0"s).empty());
  EXPECT_TRUE(scan(*read(*store), std::string(42, 'n')).empty());
}

TEST(MemStore, SnapshotsKeepTheirVersion) {
  auto store = new_mem_store();
  commit_puts(*store, "t", {{"a", "1"}, {"b", "1"}, {"c", "1"}});
  auto old = read(*store);
  auto old_iter = std::move(*old->kv_iter("t", Bound::unbounded(), Bound::unbounded()));
  KvPair item;
  ASSERT_EQ(old_iter->next(item), true);
  EXPECT_EQ(item, (KvPair{"a", "1"}));

  commit_puts(*store, "t", {{"b", "2"}, {"bb", "2"}});
  auto newer = read(*store);
  EXPECT_EQ(get(*old, "t", "b"), "1");
  EXPECT_EQ(get(*newer, "t", "b"), "2");

  auto txn = write(*store);
  ASSERT_TRUE(txn->kv_delete("t", "c"));
  ASSERT_TRUE(txn->kv_put("u", "x", "3"));
  ASSERT_TRUE(txn->kv_commit());
  txn.reset();

  EXPECT_EQ(scan(*old, "t"), (Pairs{{"a", "1"}, {"b", "1"}, {"c", "1"}}));
  EXPECT_EQ(drain(*old_iter), (Pairs{{"b", "1"}, {"c", "1"}}));
  EXPECT_EQ(scan(*newer, "t"), (Pairs{{"a", "1"}, {"b", "2"}, {"bb", "2"}, {"c", "1"}}));
  EXPECT_TRUE(scan(*newer, "u").empty());
  EXPECT_EQ(scan(*read(*store), "t"), (Pairs{{"a", "1"}, {"b", "2"}, {"bb", "2"}}));
}

TEST(MemStore, DeleteOnlyCommitOfNewKeySpaceLeavesItEmpty) {
  auto store = new_mem_store();
  auto txn = write(*store);
  ASSERT_TRUE(txn->kv_delete("fresh", "k"));
  ASSERT_TRUE(txn->kv_commit());
  txn.reset();
  for_each_view(*store, [](const KvRead& view) {
    EXPECT_EQ(get(view, "fresh", "k"), std::nullopt);
    EXPECT_TRUE(scan(view, "fresh").empty());
    EXPECT_TRUE(iter(view, "fresh").empty());
  });
}

TEST(MemStore, IteratorSkipAndHints) {
  auto store = new_mem_store();
  commit_puts(*store, "t", {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  auto snap = read(*store);
  auto txn = write(*store);
  KvPair item;

  // Both views walk lazily and promise no size.
  auto from_snapshot = std::move(*snap->kv_iter("t", Bound::unbounded(), Bound::unbounded()));
  auto from_txn = std::move(*txn->kv_iter("t", Bound::unbounded(), Bound::unbounded()));
  for (KvIter* it : {from_snapshot.get(), from_txn.get()}) {
    EXPECT_EQ(it->size_hint().lower, 0u);
    EXPECT_EQ(it->size_hint().upper, std::nullopt);
    EXPECT_EQ(it->nth(1, item), true);
    EXPECT_EQ(item, (KvPair{"b", "2"}));
    EXPECT_EQ(it->skip(3), 2u);  // only "c" was left
    EXPECT_EQ(it->next(item), false);
    EXPECT_EQ(it->skip(1), 1u);
  }
  auto bounded = std::move(*txn->kv_iter("t", Bound::unbounded(), Bound::excluded("c")));
  EXPECT_EQ(bounded->skip(5), 3u);  // "a" and "b" only

  auto empty = std::move(*snap->kv_iter("t", Bound::included("c"), Bound::excluded("c")));
  EXPECT_EQ(empty->size_hint().lower, 0u);
  EXPECT_EQ(empty->size_hint().upper, 0u);
  EXPECT_EQ(empty->skip(4), 4u);
  EXPECT_EQ(empty->nth(0, item), false);
}

TEST(MemStore, CommitWithoutWritesAndUseAfterCommit) {
  auto store = new_mem_store();
  commit_puts(*store, "t", {{"a", "1"}});
  auto txn = write(*store);
  EXPECT_EQ(get(*txn, "t", "a"), "1");
  ASSERT_TRUE(txn->kv_commit());
  EXPECT_THROW(txn->kv_put("t", "a", "2"), std::logic_error);
  EXPECT_THROW(txn->kv_commit(), std::logic_error);
  EXPECT_THROW(txn->kv_get("t", "a"), std::logic_error);
  // The gate is open again although the spent transaction still exists.
  auto next = write(*store);
  EXPECT_EQ(scan(*next, "t"), (Pairs{{"a", "1"}}));
}

TEST(MemStore, DroppedTransactionLetsWaitingWriterIn) {
  auto store = new_mem_store();
  commit_puts(*store, "t", {{"k", "committed"}});
  auto first = write(*store);
  ASSERT_TRUE(first->kv_put("t", "k", "dropped"));

  std::atomic<bool> entered = false;
  std::optional<std::string> seen;
  std::thread waiter([&] {
    auto second = write(*store);
    entered = true;
    seen = get(*second, "t", "k");
    ASSERT_TRUE(second->kv_put("t", "k", "second"));
    ASSERT_TRUE(second->kv_commit());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);  // still held by `first`
  first.reset();          // rollback
  waiter.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(seen, "committed");
  EXPECT_EQ(get(*read(*store), "t", "k"), "second");
}

TEST(MemStore, TransactionEndsOnAnotherThreadAndKeepsStoreAlive) {
  auto store = new_mem_store();
  auto txn = write(*store);
  ASSERT_TRUE(txn->kv_put("t", "k", "v"));
  std::weak_ptr<MemStore> weak = store;
  auto reader = read(*store);
  store.reset();  // the transaction alone keeps the store now
  ASSERT_FALSE(weak.expired());
  std::thread([t = std::move(txn)]() mutable { ASSERT_TRUE(t->kv_commit()); }).join();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(get(*reader, "t", "k"), std::nullopt);

  // A gate opened on another thread admits the next writer here.
  auto again = new_mem_store();
  auto on_main = write(*again);
  std::thread([t = std::move(on_main)]() mutable { t.reset(); }).join();
  auto next = write(*again);
  EXPECT_TRUE(next->kv_commit());
}

TEST(MemStore, ReadersNeverSeePartOfACommit) {
  auto store = new_mem_store();
  constexpr int kCommits = 1500;
  std::atomic<bool> done = false;

  std::thread writer([&] {
    for (int i = 1; i <= kCommits; ++i) {
      const std::string n = std::to_string(i);
      auto txn = write(*store);
      ASSERT_TRUE(txn->kv_put("t", "x", n));
      ASSERT_TRUE(txn->kv_put("t", "y", n));
      ASSERT_TRUE(txn->kv_put("u", "z", n));
      ASSERT_TRUE(txn->kv_put("t", "n" + n, n));
      ASSERT_TRUE(txn->kv_commit());
    }
    done = true;
  });

  std::vector<std::thread> readers;
  std::atomic<int> torn = 0;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      int last = 0;
      while (!done) {
        auto snap = read(*store);
        const auto x = get(*snap, "t", "x");
        const auto y = get(*snap, "t", "y");
        const auto z = get(*snap, "u", "z");
        if (x != y || x != z) ++torn;
        const int seen = x ? std::stoi(*x) : 0;
        if (seen < last) ++torn;  // a later snapshot never goes back
        last = seen;
        // The per-commit keys and the counters agree: n1..n<seen> and nothing more.
        if (scan(*snap, "t", Bound::included("n"), Bound::excluded("o")).size() !=
            static_cast<std::size_t>(seen)) {
          ++torn;
        }
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(get(*read(*store), "t", "x"), std::to_string(kCommits));
}

// A store's first cache, made by a reader while a commit is being told: the cache either starts
// from that commit's number or is told of it, never neither.
TEST(MemStore, ACacheMadeDuringACommitLearnsOfIt) {
  struct Told final : StoreCache {
    explicit Told(std::uint64_t last) : newest(last) {}
    void before_commit_visible(std::uint64_t commit_number, const CommitWrites&) override {
      newest = std::max(newest.load(), commit_number);
    }
    std::atomic<std::uint64_t> newest;
  };
  for (int round = 0; round < 300; ++round) {
    auto store = new_mem_store();
    StoreCaches* caches = read(*store)->kv_store_caches();
    std::thread maker([caches] { caches->get<Told>(); });
    auto txn = write(*store);
    ASSERT_TRUE(txn->kv_put("t", "k", "v"));
    ASSERT_TRUE(txn->kv_commit());
    maker.join();
    ASSERT_EQ(caches->get<Told>().newest.load(), 1u) << "round " << round;
  }
}

}  // namespace
}  // namespace vekdb::kv
