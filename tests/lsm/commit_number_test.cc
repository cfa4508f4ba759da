// Commit numbers and what the store's caches are told, on both stores: which commits raise the
// number, which number each view reads, which writes a cache hears of and when, and where a
// write transaction reports pending writes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kv/store_cache.h"
#include "store_fixture.h"

namespace vekdb::lsm::testing {
namespace {

using kv::CommitWrites;

// Records every commit it is told of: the number, and how it touched key space "a".
class Recorder : public kv::StoreCache {
 public:
  explicit Recorder(std::uint64_t last_told) : start(last_told) {}

  struct Told {
    std::uint64_t number;
    CommitWrites::Touch touch_a;
    std::vector<std::string> keys_a;
    CommitWrites::Touch touch_b;
    std::vector<std::string> keys_long;  // of key space kLongName
  };
  // Longer than a key-space prefix spelled in place.
  static inline const std::string kLongName = std::string(200, 's');
  void before_commit_visible(std::uint64_t number, const CommitWrites& writes) override {
    Told t{number, {}, {}, {}, {}};
    t.touch_a = writes.keys_written("a", [&](std::string_view k) { t.keys_a.emplace_back(k); });
    t.touch_b = writes.keys_written("b", [](std::string_view) {});
    writes.keys_written(kLongName, [&](std::string_view k) { t.keys_long.emplace_back(k); });
    told.push_back(std::move(t));
  }

  std::uint64_t start;
  std::vector<Told> told;
};

class CommitNumber : public StoreFixture {};

TEST_P(CommitNumber, EveryWritingCommitRaisesItAndIsToldFirst) {
  auto first = snapshot();
  EXPECT_EQ(first->kv_commit_number(), 0u);
  ASSERT_NE(first->kv_store_caches(), nullptr);
  Recorder& recorder = first->kv_store_caches()->get<Recorder>();
  EXPECT_EQ(recorder.start, 0u);

  {
    auto txn = begin();
    EXPECT_EQ(txn->kv_commit_number(), 0u);
    EXPECT_EQ(txn->kv_store_caches(), first->kv_store_caches());
    ASSERT_TRUE(txn->kv_put("a", "k2", "v"));
    ASSERT_TRUE(txn->kv_delete("a", "k1"));
    ASSERT_TRUE(txn->kv_put("ab", "k", "v"));  // a longer name starting with "a" is another space
    EXPECT_TRUE(txn->kv_has_pending_write("a", "k1"));
    EXPECT_TRUE(txn->kv_has_pending_write("a", "k2"));
    EXPECT_FALSE(txn->kv_has_pending_write("a", "k3"));
    EXPECT_FALSE(txn->kv_has_pending_write("b", "k1"));
    EXPECT_TRUE(recorder.told.empty());
    ASSERT_TRUE(txn->kv_commit());
  }
  ASSERT_EQ(recorder.told.size(), 1u);
  EXPECT_EQ(recorder.told[0].number, 1u);
  EXPECT_EQ(recorder.told[0].touch_a, CommitWrites::Touch::kKeys);
  EXPECT_EQ(recorder.told[0].keys_a, (std::vector<std::string>{"k1", "k2"}));
  EXPECT_EQ(recorder.told[0].touch_b, CommitWrites::Touch::kNone);
  EXPECT_EQ(first->kv_commit_number(), 0u) << "a snapshot keeps its number";
  EXPECT_EQ(snapshot()->kv_commit_number(), 1u);

  // A commit without writes and a rolled-back transaction change nothing and are not told. The
  // rolled-back one's pending writes include a storage key longer than any spelled in place.
  ASSERT_TRUE(begin()->kv_commit());
  {
    auto txn = begin();
    EXPECT_FALSE(txn->kv_has_pending_write("a", "x"));
    ASSERT_TRUE(txn->kv_put("a", "x", "v"));
    const std::string long_key(300, 'l');
    ASSERT_TRUE(txn->kv_put("a", long_key, "v"));
    EXPECT_TRUE(txn->kv_has_pending_write("a", "x"));
    EXPECT_TRUE(txn->kv_has_pending_write("a", long_key));
    EXPECT_FALSE(txn->kv_has_pending_write("a", long_key + "x"));
    EXPECT_FALSE(txn->kv_has_pending_write("a", long_key.substr(1)));
  }
  EXPECT_EQ(snapshot()->kv_commit_number(), 1u);
  EXPECT_EQ(recorder.told.size(), 1u);

  // A large transaction: told as a whole key space or key by key, never as untouched.
  {
    auto txn = begin();
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(txn->kv_put("b", std::to_string(i), "v"));
    EXPECT_TRUE(txn->kv_has_pending_write("b", "7"));
    ASSERT_TRUE(txn->kv_commit());
  }
  ASSERT_EQ(recorder.told.size(), 2u);
  EXPECT_EQ(recorder.told[1].number, 2u);
  EXPECT_EQ(recorder.told[1].touch_a, CommitWrites::Touch::kNone);
  EXPECT_NE(recorder.told[1].touch_b, CommitWrites::Touch::kNone);
  EXPECT_EQ(snapshot()->kv_commit_number(), 2u);

  // A cache made now starts from the last commit told; the first one is still the same object.
  struct Later final : kv::StoreCache {
    explicit Later(std::uint64_t last_told) : start(last_told) {}
    void before_commit_visible(std::uint64_t, const CommitWrites&) override {}
    std::uint64_t start;
  };
  EXPECT_EQ(snapshot()->kv_store_caches()->get<Later>().start, 2u);
  EXPECT_EQ(&snapshot()->kv_store_caches()->get<Recorder>(), &recorder);

  // A long key-space name: its own keys are told, not those of a name it begins.
  {
    auto txn = begin();
    ASSERT_TRUE(txn->kv_put(Recorder::kLongName, "k", "v"));
    ASSERT_TRUE(txn->kv_put(Recorder::kLongName + "x", "other", "v"));
    ASSERT_TRUE(txn->kv_put("a", "k", "v"));
    ASSERT_TRUE(txn->kv_commit());
  }
  ASSERT_EQ(recorder.told.size(), 3u);
  EXPECT_EQ(recorder.told[2].keys_long, std::vector<std::string>{"k"});
  EXPECT_EQ(recorder.told[2].keys_a, std::vector<std::string>{"k"});
  EXPECT_TRUE(recorder.told[1].keys_long.empty());
}

// Threads that ask for caches nobody has made yet, all at once, each get the one cache of a type,
// made once and starting from the last commit told, and later commits are told to it.
TEST_P(CommitNumber, CachesFirstAskedForByManyThreadsAreMadeOnce) {
  {
    auto txn = begin();
    ASSERT_TRUE(txn->kv_put("a", "k", "v"));
    ASSERT_TRUE(txn->kv_commit());
  }
  kv::StoreCaches& caches = *snapshot()->kv_store_caches();
  static std::atomic<int> made[2];
  made[0] = 0;
  made[1] = 0;
  struct First final : Recorder {
    explicit First(std::uint64_t last_told) : Recorder(last_told) { ++made[0]; }
  };
  struct Second final : Recorder {
    explicit Second(std::uint64_t last_told) : Recorder(last_told) { ++made[1]; }
  };
  constexpr int kThreads = 8;
  std::vector<Recorder*> firsts(kThreads), seconds(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      // Half the threads ask in the other order.
      if (i % 2 == 0) {
        firsts[i] = &caches.get<First>();
        seconds[i] = &caches.get<Second>();
      } else {
        seconds[i] = &caches.get<Second>();
        firsts[i] = &caches.get<First>();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(made[0], 1);
  EXPECT_EQ(made[1], 1);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(firsts[i], firsts[0]);
    EXPECT_EQ(seconds[i], seconds[0]);
  }
  EXPECT_NE(firsts[0], seconds[0]);
  for (Recorder* r : {firsts[0], seconds[0]}) EXPECT_EQ(r->start, 1u);

  {
    auto txn = begin();
    ASSERT_TRUE(txn->kv_put("a", "k2", "v"));
    ASSERT_TRUE(txn->kv_commit());
  }
  for (Recorder* r : {firsts[0], seconds[0]}) {
    ASSERT_EQ(r->told.size(), 1u);
    EXPECT_EQ(r->told[0].number, 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, CommitNumber, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::lsm::testing
