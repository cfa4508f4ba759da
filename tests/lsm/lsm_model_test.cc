// The on-disk store against the in-memory store as its model: the same random transactions,
// reads, compactions and reopenings, with thresholds so small that flushes and compactions happen
// all the time; every read must give the same answer on both.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv/mem_store.h"
#include "lsm/lsm_compaction.h"
#include "lsm/lsm_integrity.h"
#include "lsm/lsm_store.h"
#include "lsm_store_test_util.h"
#include "os/fault_file_system.h"

namespace vekdb::lsm {
namespace {

using namespace testing;
using kv::Bound;
using kv::KvPair;

// Names that are prefixes of each other, and the empty name.
const std::vector<std::string> kSpaces = {"a", "ab", "abc", ""};

class Random {
 public:
  explicit Random(std::uint64_t seed) : gen_(seed) {}
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(gen_() % n); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  // Short keys over a few bytes, the extreme ones included, so that ranges, prefixes and equal
  // keys come up often.
  std::string key() {
    static const char kBytes[] = {'\0', 'a', 'b', '\xff'};
    std::string k(below(4), '\0');
    for (char& c : k) c = kBytes[below(4)];
    return k;
  }
  std::string value() { return std::string(below(24), static_cast<char>('a' + below(26))); }
  const std::string& space() { return kSpaces[below(kSpaces.size())]; }
  Bound bound() {
    switch (below(3)) {
      case 0:
        return Bound::included(key());
      case 1:
        return Bound::excluded(key());
      default:
        return Bound::unbounded();
    }
  }

 private:
  std::mt19937_64 gen_;
};

std::string show(const Result<std::optional<std::string>>& r) {
  if (!r) return "error " + value::fmt_core_error(r.error());
  return *r ? "\"" + **r + "\"" : "absent";
}

// Every kind of read, on both views, compared.
void compare_reads(const kv::KvRead& model, const kv::KvRead& store, Random& rnd) {
  for (int i = 0; i < 3; ++i) {
    const std::string& space = rnd.space();
    const std::string key = rnd.key();
    ASSERT_EQ(show(store.kv_get(space, key)), show(model.kv_get(space, key)))
        << "get '" << space << "' " << ::testing::PrintToString(key);

    // Several keys at once, in no order, repeats included.
    std::vector<std::string> keys(rnd.below(6));
    for (std::string& k : keys) k = rnd.key();
    const std::vector<std::string_view> key_views(keys.begin(), keys.end());
    std::vector<std::optional<std::string>> expected_values;
    std::vector<std::optional<std::string>> got_values;
    ASSERT_TRUE(model.kv_get_each(space, key_views, expected_values));
    auto each = store.kv_get_each(space, key_views, got_values);
    ASSERT_TRUE(each) << value::fmt_core_error(each.error());
    ASSERT_EQ(got_values, expected_values)
        << "get_each '" << space << "' " << ::testing::PrintToString(keys);
    // The same values handed over where they lie, copied out as they come.
    std::vector<std::optional<std::string>> visited(keys.size(), "not visited");
    auto visit = kv::visit_each(
        store, space, key_views, [&](std::size_t k, std::optional<std::string_view> stored) {
          visited[k] = stored ? std::optional<std::string>(*stored) : std::nullopt;
        });
    ASSERT_TRUE(visit) << value::fmt_core_error(visit.error());
    ASSERT_EQ(visited, expected_values)
        << "visit_each '" << space << "' " << ::testing::PrintToString(keys);

    const Bound lower = rnd.bound();
    const Bound upper = rnd.bound();
    auto expected = model.kv_scan(space, lower, upper);
    auto got = store.kv_scan(space, lower, upper);
    ASSERT_TRUE(got) << value::fmt_core_error(got.error());
    ASSERT_EQ(*got, *expected) << "scan '" << space << "'";

    // An iterator walked with skip, nth, next and next_view; now and then a long skip, which
    // passes whole runs of one source at once.
    auto it = std::move(*store.kv_iter(space, lower, upper));
    std::size_t pos = 0;
    KvPair item;
    while (true) {
      const std::size_t step = rnd.chance(10) ? rnd.below(40) : rnd.below(3);
      if (step == 0 && pos % 2 == 1) {
        KvPair scratch;
        std::string_view key, value;
        auto found = it->next_view(scratch, key, value);
        ASSERT_TRUE(found);
        if (!*found) {
          ASSERT_GE(pos, expected->size());
          break;
        }
        ASSERT_LT(pos, expected->size());
        ASSERT_EQ(key, (*expected)[pos].key);
        ASSERT_EQ(value, (*expected)[pos].value);
        ++pos;
        continue;
      }
      auto found = it->nth(step, item);
      ASSERT_TRUE(found);
      pos += step;
      if (!*found) {
        ASSERT_GE(pos, expected->size());
        break;
      }
      ASSERT_LT(pos, expected->size());
      ASSERT_EQ(item, (*expected)[pos]);
      ++pos;
    }
  }
}

TEST(LsmModel, RandomOperationsMatchTheInMemoryStore) {
  Random rnd(20240611);
  os::FaultFileSystem fs;
  const LsmOptions options = options_with(300, 3, 64);
  auto model = kv::new_mem_store();
  auto store = open_ok(fs, "db", options);
  ASSERT_TRUE(store);
  // A snapshot pair kept across many steps: neither may change.
  std::unique_ptr<kv::KvRead> old_model = std::move(*model->kv_begin_read());
  std::unique_ptr<kv::KvRead> old_store = std::move(*store->kv_begin_read());

  int compactions = 0;
  for (int step = 0; step < 1200; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::size_t what = rnd.below(100);
    if (what < 60) {
      auto mt = std::move(*model->kv_begin_write());
      auto st = std::move(*store->kv_begin_write());
      const std::size_t writes = 1 + rnd.below(8);
      for (std::size_t w = 0; w < writes; ++w) {
        const std::string& space = rnd.space();
        const std::string key = rnd.key();
        if (rnd.chance(70)) {
          const std::string v = rnd.value();
          ASSERT_TRUE(mt->kv_put(space, key, v));
          ASSERT_TRUE(st->kv_put(space, key, v));
        } else {
          ASSERT_TRUE(mt->kv_delete(space, key));
          ASSERT_TRUE(st->kv_delete(space, key));
        }
        if (rnd.chance(30)) compare_reads(*mt, *st, rnd);
      }
      if (rnd.chance(85)) {
        ASSERT_TRUE(mt->kv_commit());
        auto r = st->kv_commit();
        ASSERT_TRUE(r) << value::fmt_core_error(r.error());
      }  // else both are dropped: rolled back
    } else if (what < 90) {
      compare_reads(**model->kv_begin_read(), **store->kv_begin_read(), rnd);
    } else if (what < 93) {
      compare_reads(*old_model, *old_store, rnd);
      if (rnd.chance(30)) {
        old_model = std::move(*model->kv_begin_read());
        old_store = std::move(*store->kv_begin_read());
      }
    } else if (what < 96) {
      ASSERT_TRUE(lsm_compact(*store));
      ++compactions;
    } else {
      // Reopen; half the time as after a crash (every commit was synced, so nothing is lost).
      old_store.reset();
      old_model = std::move(*model->kv_begin_read());
      store.reset();
      if (rnd.chance(50)) {
        fs.crash();
        fs.restart();
      }
      store = open_ok(fs, "db", options);
      ASSERT_TRUE(store);
      old_store = std::move(*store->kv_begin_read());
    }
  }
  EXPECT_GT(compactions, 10);
  auto report = lsm_verify_integrity(*store);
  ASSERT_TRUE(report) << value::fmt_core_error(report.error());
  EXPECT_EQ(contents_of(*store, kSpaces), contents_of(*model, kSpaces));
}

TEST(LsmModel, LargeTransactionsMatchTheInMemoryStore) {
  // Transactions of many writes, read now and then on the way, over keys that repeat, are
  // prefixes of one another, end in zero bytes, or share long beginnings: their writes are
  // gathered and put in key order at once, the last write of a key being the one that stays.
  Random rnd(20261216);
  os::FaultFileSystem fs;
  const LsmOptions options = options_with(4000, 3, 64);
  auto model = kv::new_mem_store();
  auto store = open_ok(fs, "db", options);
  ASSERT_TRUE(store);
  auto key = [&] { return std::string(rnd.below(3) * 7, 'p') + rnd.key(); };
  for (int step = 0; step < 150; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    auto mt = std::move(*model->kv_begin_write());
    auto st = std::move(*store->kv_begin_write());
    const std::size_t writes = 60 + rnd.below(300);
    for (std::size_t w = 0; w < writes; ++w) {
      const std::string& space = rnd.space();
      const std::string k = key();
      if (rnd.chance(80)) {
        const std::string v = rnd.value();
        ASSERT_TRUE(mt->kv_put(space, k, v));
        ASSERT_TRUE(st->kv_put(space, k, v));
      } else {
        ASSERT_TRUE(mt->kv_delete(space, k));
        ASSERT_TRUE(st->kv_delete(space, k));
      }
      if (rnd.chance(1)) compare_reads(*mt, *st, rnd);
    }
    compare_reads(*mt, *st, rnd);
    if (rnd.chance(85)) {
      ASSERT_TRUE(mt->kv_commit());
      auto r = st->kv_commit();
      ASSERT_TRUE(r) << value::fmt_core_error(r.error());
    }  // else both are dropped: rolled back
    mt.reset();
    st.reset();
    compare_reads(**model->kv_begin_read(), **store->kv_begin_read(), rnd);
    if (rnd.chance(10)) {
      // The log replayed holds the same writes.
      store.reset();
      store = open_ok(fs, "db", options);
      ASSERT_TRUE(store);
    }
  }
  EXPECT_EQ(contents_of(*store, kSpaces), contents_of(*model, kSpaces));
}

}  // namespace
}  // namespace vekdb::lsm
