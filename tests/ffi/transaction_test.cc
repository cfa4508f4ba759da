// The transaction object from inside the library: finishing at its own layer, the worker's start
// and its abnormal end, its name, the worker an engine keeps between its transactions, and the
// interleaving of engine writes, begin_transaction and close that must not deadlock. Calls are
// held at exact points through the engine's checkpoint hook, so every interleaving here is forced,
// not left to timing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/conversions.h"
#include "engine/engine.h"
#include "engine/ffi_schema_util.h"
#include "engine/internal_failure.h"
#include "engine/test_latch.h"
#include "engine/transaction.h"
#include "lsm/lsm_test_util.h"
#include "os/thread_name.h"
#include "vekdb.h"

namespace vekdb::engine {
namespace {

using Kind = FfiVekError::Kind;
using Checkpoint = VekDbEngine::Checkpoint;

Kind kind_of(const auto& result) {
  EXPECT_FALSE(result.has_value());
  return result ? Kind::NotFound : result.error().kind;
}

LiftedPropMap key_row(std::int64_t id) {
  FfiPropMap row;
  row.insert("id", FfiPropValue::integer(id));
  return LiftedPropMap{props_from_ffi(std::move(row))};
}

// The thread a call of the transaction runs on.
std::thread::id worker_of(VekDbTransaction& txn) {
  auto id = txn.forward(
      [](kv::KvWrite&) -> value::Result<std::thread::id> { return std::this_thread::get_id(); });
  EXPECT_TRUE(id.has_value());
  return id.value_or(std::thread::id());
}

std::string worker_name(VekDbTransaction& txn) {
  auto name = txn.forward(
      [](kv::KvWrite&) -> value::Result<std::string> { return os::current_thread_name(); });
  EXPECT_TRUE(name.has_value());
  return name.value_or("");
}

#ifdef _WIN32
constexpr std::string_view kWorkerName = "vekdb-transaction";
#else
constexpr std::string_view kWorkerName = "vekdb-transacti";  // Linux keeps the first 15 bytes
#endif

class TransactionOnEachStore : public ::testing::TestWithParam<bool> {
 protected:
  bool on_disk() const { return GetParam(); }
  Ref<VekDbEngine> open() {
    auto made = on_disk() ? VekDbEngine::open(dir_.file("db")) : VekDbEngine::in_memory();
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }
  void SetUp() override {
    engine_ = open();
    ASSERT_TRUE(engine_->create_table(testing::id_table_schema("t")).has_value());
  }
  std::uint64_t committed_rows() {
    auto n = engine_->count("t", FfiQuery{});
    EXPECT_TRUE(n.has_value());
    return n.value_or(0);
  }

  lsm::testing::TempDir dir_;
  Ref<VekDbEngine> engine_;
};

INSTANTIATE_TEST_SUITE_P(Stores, TransactionOnEachStore, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnDisk" : "InMemory"; });

// The finishing operation refuses a finished transaction; the exported rollback turns that into
// success, while commit reports it.
TEST_P(TransactionOnEachStore, FinishingAFinishedTransactionIsRefusedBelowTheInterface) {
  Ref<VekDbTransaction> txn = *engine_->begin_transaction();
  EXPECT_TRUE(txn->finish_transaction(/*commit=*/false).has_value());
  EXPECT_EQ(kind_of(txn->finish_transaction(false)), Kind::TransactionClosed);
  EXPECT_EQ(kind_of(txn->finish_transaction(true)), Kind::TransactionClosed);
  EXPECT_TRUE(txn->rollback().has_value());
  EXPECT_EQ(kind_of(txn->commit()), Kind::TransactionClosed);
  EXPECT_FALSE(txn->abort_reason().has_value());
}

// Every call of a transaction runs on its one worker, named, and sees the transaction's writes;
// so does every call of the next transaction, on the worker the engine kept.
TEST_P(TransactionOnEachStore, TheWorkerIsNamedAndSeesTheTransactionsWrites) {
  for (std::int64_t id : {1, 2}) {
    Ref<VekDbTransaction> txn = *engine_->begin_transaction();
    const std::thread::id worker = worker_of(*txn);
    EXPECT_NE(worker, std::this_thread::get_id());
    ASSERT_TRUE(txn->insert("t", key_row(id)).has_value());
    EXPECT_EQ(worker_name(*txn), kWorkerName);
    EXPECT_EQ(txn->count("t", FfiQuery{}), static_cast<std::uint64_t>(id));
    EXPECT_EQ(committed_rows(), static_cast<std::uint64_t>(id - 1));
    EXPECT_EQ(worker_of(*txn), worker);
    ASSERT_TRUE(txn->commit().has_value());
  }
  EXPECT_EQ(committed_rows(), 2u);
}

// An internal failure on the worker ends it: the call in flight fails with the Backend error,
// which becomes the abort reason; the writes are gone with the worker's write transaction, and
// the transaction can still be rolled back through its export.
TEST_P(TransactionOnEachStore, AWorkerThatDiesAbortsTheTransaction) {
  Ref<VekDbTransaction> txn = *engine_->begin_transaction();
  ASSERT_TRUE(txn->insert("t", key_row(1)).has_value());
  auto died = txn->forward([](kv::KvWrite&) -> value::Result<int> {
    throw InternalFailure("an internal check failed");
  });
  ASSERT_FALSE(died.has_value());
  EXPECT_EQ(died.error(), worker_exited());
  const std::string reason = "Storage backend error: transaction worker thread exited unexpectedly";
  EXPECT_EQ(txn->abort_reason(), reason);

  auto refused = txn->insert("t", key_row(2));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), FfiVekError::transaction_aborted(reason));
  EXPECT_TRUE(txn->is_active());

  DalmCallStatus st{};
  txn->retain();  // the reference the export consumes
  pontix_vekdb_ffi_fn_method_vekdbtransaction_rollback(Object::to_handle(txn.get()), &st);
  EXPECT_EQ(st.code, 0);
  EXPECT_FALSE(txn->is_active());
  EXPECT_FALSE(engine_->transaction_open()->load());
  EXPECT_TRUE(engine_->insert("t", key_row(3)).has_value());
  EXPECT_EQ(committed_rows(), 1u);

  // The next transaction gets a live worker of its own.
  Ref<VekDbTransaction> next = *engine_->begin_transaction();
  ASSERT_TRUE(next->insert("t", key_row(4)).has_value());
  EXPECT_EQ(worker_name(*next), kWorkerName);
  EXPECT_TRUE(next->commit().has_value());
  EXPECT_EQ(committed_rows(), 2u);
}

// A commit that finds an abort reason rolls back even when the worker is gone.
TEST_P(TransactionOnEachStore, CommitAfterTheWorkerDiedReportsTheReason) {
  Ref<VekDbTransaction> txn = *engine_->begin_transaction();
  (void)txn->forward([](kv::KvWrite&) -> value::Result<void> { throw std::runtime_error("x"); });
  auto committed = txn->commit();
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(format_ffi_error(committed.error()),
            "An earlier operation in this transaction failed; roll it back: Storage backend "
            "error: transaction worker thread exited unexpectedly");
  EXPECT_FALSE(engine_->transaction_open()->load());
}

// The deadlock that a queueing engine lock would allow:
//   1. an engine write W passes its flag check;
//   2. a close C passes its flag check;
//   3. begin_transaction opens a transaction, whose worker takes the store's writer lock;
//   4. W enters the engine lock and waits for the store's writer lock;
//   5. C shuts the engine lock and waits for the calls inside (W);
//   6. the transaction's owner calls an engine read before committing.
// Had the read queued behind C, nobody could move. It is refused at once instead; the owner
// commits, W runs, C drains, and both writes are in the store.
TEST_P(TransactionOnEachStore, AWriterWaitingForTheTransactionAndACloseDoNotDeadlockIt) {
  static thread_local std::function<void(Checkpoint)> at_checkpoint;
  engine_->set_checkpoint_hook_for_testing([](Checkpoint point) {
    if (at_checkpoint) at_checkpoint(point);
  });

  testing::TestLatch writer_checked(1), writer_go(1), writer_admitted(1);
  std::atomic<bool> writer_done{false};
  std::thread writer([&] {
    at_checkpoint = [&](Checkpoint point) {
      if (point == Checkpoint::kFlagChecked) {
        writer_checked.count_down();
        writer_go.wait();
      } else {
        writer_admitted.count_down();
      }
    };
    EXPECT_TRUE(engine_->insert("t", key_row(1)).has_value());
    writer_done = true;
    at_checkpoint = nullptr;
  });
  testing::TestLatch closer_checked(1), closer_go(1);
  std::thread closer([&] {
    at_checkpoint = [&](Checkpoint) {
      closer_checked.count_down();
      closer_go.wait();
    };
    EXPECT_TRUE(engine_->close().has_value());
    at_checkpoint = nullptr;
  });
  writer_checked.wait();
  closer_checked.wait();

  auto txn = engine_->begin_transaction();
  ASSERT_TRUE(txn.has_value());
  ASSERT_TRUE((*txn)->insert("t", key_row(2)).has_value());
  writer_go.count_down();
  writer_admitted.wait();
  closer_go.count_down();
  while (!engine_->is_closed()) std::this_thread::yield();  // close has shut the gate

  EXPECT_EQ(kind_of(engine_->count("t", FfiQuery{})), Kind::DatabaseClosed);
  EXPECT_FALSE(writer_done.load());  // still waiting for the transaction's writer lock
  EXPECT_TRUE((*txn)->commit().has_value());
  writer.join();
  closer.join();
  EXPECT_TRUE(writer_done.load());

  if (on_disk()) {
    engine_ = Ref<VekDbEngine>();
    txn = Ref<VekDbTransaction>();
    engine_ = open();
    EXPECT_EQ(committed_rows(), 2u);
  }
}

// ---- Starting the worker ----

// A store whose write transactions cannot begin: with an error, or with an internal failure.
class UnwritableStore final : public kv::KvStore {
 public:
  explicit UnwritableStore(bool throws) : throws_(throws) {}
  value::Result<std::unique_ptr<kv::KvRead>> kv_begin_read() override {
    return value::fail(value::CoreError::backend("unused"));
  }
  value::Result<std::unique_ptr<kv::KvWrite>> kv_begin_write() override {
    if (throws_) throw InternalFailure("begin broke");
    return value::fail(value::CoreError::corruption("cannot begin"));
  }

 private:
  bool throws_;
};

TEST(TransactionWorker, AFailedBeginIsReportedByTheWorker) {
  KeptTransactionWorker kept;
  auto failed = start_transaction_worker(kept, std::make_shared<UnwritableStore>(false));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ffi_error_from_core(value::CoreError::corruption("cannot begin")));

  auto died = start_transaction_worker(kept, std::make_shared<UnwritableStore>(true));
  ASSERT_FALSE(died.has_value());
  EXPECT_EQ(died.error(), worker_exited());
}

// Between transactions the kept worker holds nothing of the store: no reference (which would keep
// a database open and its file locked) and not the writer lock.
TEST(TransactionWorker, AKeptWorkerHoldsNothingOfTheStore) {
  std::shared_ptr<kv::MemStore> store = kv::new_mem_store();
  KeptTransactionWorker kept;
  for (bool commit : {true, false}) {
    auto worker = start_transaction_worker(kept, store);
    ASSERT_TRUE(worker.has_value());
    std::optional<value::Result<void>> ended = worker->end_transaction(commit);
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->has_value());
    kept.keep(std::move(*worker));
    EXPECT_EQ(store.use_count(), 1);
    EXPECT_TRUE(store->kv_begin_write().has_value());  // would wait for good were the lock held
  }
}

// Each engine has a worker of its own: one thread keeps transactions of several engines open at
// once, in memory and on disk, each running on its own worker, and ends them by commit, rollback
// or the release of the last handle, round after round.
TEST(KeptWorkers, OneThreadRunsTransactionsOfSeveralEnginesAtOnce) {
  lsm::testing::TempDir dir;
  std::vector<Ref<VekDbEngine>> engines;
  for (int e = 0; e < 6; ++e) {
    auto made =
        e % 2 ? VekDbEngine::open(dir.file("db" + std::to_string(e))) : VekDbEngine::in_memory();
    ASSERT_TRUE(made.has_value());
    ASSERT_TRUE((*made)->create_table(testing::id_table_schema("t")).has_value());
    engines.push_back(std::move(*made));
  }
  constexpr std::int64_t kRounds = 3, kRowsEach = 3;
  for (std::int64_t round = 0; round < kRounds; ++round) {
    std::vector<Ref<VekDbTransaction>> txns;
    for (Ref<VekDbEngine>& engine : engines) txns.push_back(*engine->begin_transaction());
    for (std::int64_t i = 0; i < kRowsEach; ++i) {
      for (Ref<VekDbTransaction>& txn : txns) {
        ASSERT_TRUE(txn->insert("t", key_row(round * 10 + i)).has_value());
      }
    }
    std::set<std::thread::id> workers;
    for (Ref<VekDbTransaction>& txn : txns) workers.insert(worker_of(*txn));
    EXPECT_EQ(workers.size(), engines.size());
    for (std::size_t e = 0; e < txns.size(); ++e) {
      if (e % 3 == 0) {
        EXPECT_TRUE(txns[e]->commit().has_value());
      } else if (e % 3 == 1) {
        EXPECT_TRUE(txns[e]->rollback().has_value());
      }
      txns[e] = Ref<VekDbTransaction>();
      EXPECT_FALSE(engines[e]->transaction_open()->load());
    }
  }
  for (std::size_t e = 0; e < engines.size(); ++e) {
    const std::uint64_t committed = e % 3 == 0 ? kRounds * kRowsEach : 0;
    EXPECT_EQ(engines[e]->count("t", FfiQuery{}), committed) << e;
  }
}

// Threads take turns at an engine's one transaction, each beginning as soon as the last has ended,
// and end them by commit, rollback or release: every committed row is there, and nothing else.
TEST_P(TransactionOnEachStore, ThreadsBeginAsSoonAsTheLastTransactionEnds) {
  constexpr int kThreads = 3;
  const int each = on_disk() ? 12 : 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        auto txn = engine_->begin_transaction();
        for (; !txn; txn = engine_->begin_transaction()) {
          ASSERT_EQ(txn.error().kind, Kind::TransactionInProgress);
          std::this_thread::yield();
        }
        ASSERT_TRUE((*txn)->insert("t", key_row(t * 1000 + i)).has_value());
        if (i % 3 == 0) {
          EXPECT_TRUE((*txn)->commit().has_value());
        } else if (i % 3 == 1) {
          EXPECT_TRUE((*txn)->rollback().has_value());
        }
      }  // the last release of the third kind rolls back
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(committed_rows(), static_cast<std::uint64_t>(kThreads * ((each + 2) / 3)));
}

// The process ends normally with an engine's worker kept idle and another engine's in an open
// transaction: at exit the one is stopped and the other's transaction rolled back.
TEST(KeptWorkersDeathTest, TheProcessExitsWithWorkersIdleAndBusy) {
  EXPECT_EXIT(
      {
        static Ref<VekDbEngine> idle = *VekDbEngine::in_memory();
        (void)(*idle->begin_transaction())->commit();
        static Ref<VekDbEngine> busy = *VekDbEngine::in_memory();
        static Ref<VekDbTransaction> open = *busy->begin_transaction();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vekdb::engine
