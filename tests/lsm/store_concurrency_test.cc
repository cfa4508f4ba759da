// Both stores under many readers that take snapshots one after another without a pause, beside a
// writer: the readers' holds of the state lock overlap all the time, and the commits must still
// get in.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"

namespace vekdb::lsm::testing {
namespace {

class ReadersBesideCommits : public StoreFixture {};

// Each commit writes its own number to two keys; each snapshot must read the commit its number
// names, whole, and a reader's numbers never go back. Would hang while readers kept the writer
// out.
TEST_P(ReadersBesideCommits, EveryCommitGetsInAndEachSnapshotReadsOneWholeCommit) {
  constexpr int kReaders = 64;
  constexpr int kCommits = 100;
  std::atomic<bool> done{false};
  std::atomic<int> started{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      ++started;
      std::uint64_t last = 0;
      while (!done) {
        auto snap = store_->kv_begin_read().value();
        const std::uint64_t number = snap->kv_commit_number();
        ASSERT_GE(number, last);
        last = number;
        const std::optional<std::string> a = snap->kv_get("a", "n").value();
        ASSERT_EQ(snap->kv_get("b", "n").value(), a);
        ASSERT_EQ(a.value_or("0"), std::to_string(number));
      }
    });
  }
  while (started < kReaders) std::this_thread::yield();
  for (int i = 1; i <= kCommits; ++i) {
    const std::string n = std::to_string(i);
    write([&](kv::KvWrite& w) -> value::Result<void> {
      if (auto r = w.kv_put("a", "n", n); !r) return r;
      return w.kv_put("b", "n", n);
    });
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(snapshot()->kv_commit_number(), static_cast<std::uint64_t>(kCommits));
}

INSTANTIATE_TEST_SUITE_P(Stores, ReadersBesideCommits, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::lsm::testing
