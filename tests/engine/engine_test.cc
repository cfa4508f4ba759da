// The engine handle from inside the library: the write and read dispatch that method bodies run
// their core operations through, the order of checks around them, what survives close and
// release, and close racing with calls in flight. Data goes in through the dispatch itself, since
// these tests cannot rely on any data method of the interface.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/conversions.h"
#include "engine/engine.h"
#include "engine/ffi_schema_util.h"
#include "engine/relational_ops.h"
#include "engine/test_latch.h"
#include "engine/transaction.h"
#include "lsm/lsm_test_util.h"
#include "os/fault_file_system.h"
#include "relational/table_lifecycle.h"

namespace vekdb::engine {
namespace {

using Kind = FfiVekError::Kind;
using kv::KvRead;
using kv::KvWrite;
using value::CoreError;
using value::Result;

Result<void> put(KvWrite& txn, std::string_view space, std::string_view key) {
  return txn.kv_put(space, key, "v");
}

Result<bool> has(const KvRead& view, std::string_view space, std::string_view key) {
  auto got = view.kv_get(space, key);
  if (!got) return value::fail(got.error());
  return got->has_value();
}

// Whether `key` of "nodes" is committed, read through the engine.
bool committed(VekDbEngine& engine, std::string_view key) {
  auto r = engine.read([key](const KvRead& view) { return has(view, "nodes", key); });
  EXPECT_TRUE(r.has_value());
  return r.value_or(false);
}

// Result sinks that only note what they were handed.
struct KeysTaken final : relational::KeySink {
  void add(value::PropValue) override { ++count; }
  std::size_t count = 0;
};
struct RowsTaken final : StoredRowsSink {
  void rows(const relational::StoredRows& rows) override { count = rows.items.size(); }
  std::size_t count = 0;
};
// A bulk write's rows, walked from a vector.
class RowsOf final : public relational::RowSource {
 public:
  explicit RowsOf(std::vector<value::PropMap> rows) : rows_(std::move(rows)) {}
  std::size_t size() const override { return rows_.size(); }
  void rewind() override { next_ = 0; }
  const value::PropMap& next() override { return rows_.at(next_++); }

 private:
  std::vector<value::PropMap> rows_;
  std::size_t next_ = 0;
};
struct HitsTaken final : ScoredRowsSink {
  void rows(const std::vector<relational::ScoredRow>& hits) override {
    for (const relational::ScoredRow& hit : hits) keys.push_back(hit.row.pk);
  }
  std::vector<value::PropValue> keys;
};

Kind kind_of(const auto& result) {
  EXPECT_FALSE(result.has_value());
  return result ? Kind::NotFound : result.error().kind;
}

// ---- Both stores ----

class EngineOnEachStore : public ::testing::TestWithParam<bool> {
 protected:
  bool on_disk() const { return GetParam(); }
  Ref<VekDbEngine> make() {
    auto made = on_disk() ? VekDbEngine::open(dir_.file("db")) : VekDbEngine::in_memory();
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }

  lsm::testing::TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Stores, EngineOnEachStore, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnDisk" : "InMemory"; });

TEST_P(EngineOnEachStore, WriteCommitsOnSuccessAndRollsBackOnFailure) {
  Ref<VekDbEngine> engine = make();

  auto ok = engine->write([](KvWrite& txn) -> Result<int> {
    if (auto r = put(txn, "nodes", "a"); !r) return value::fail(r.error());
    if (auto r = put(txn, "edges", "e"); !r) return value::fail(r.error());
    return 7;
  });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 7);

  bool saw_own_write = false;
  auto failed = engine->write([&](KvWrite& txn) -> Result<void> {
    if (auto r = put(txn, "nodes", "b"); !r) return r;
    saw_own_write = has(txn, "nodes", "b").value_or(false);
    return value::fail(CoreError::constraint_violation("t", "m"));
  });
  EXPECT_TRUE(saw_own_write);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, Kind::ConstraintViolation);
  EXPECT_EQ(failed.error().table, "t");
  EXPECT_EQ(failed.error().message, "m");

  EXPECT_TRUE(committed(*engine, "a"));
  EXPECT_FALSE(committed(*engine, "b"));

  // A registered table with no rows is listed with 0; one with rows by its key space's count.
  auto tables = engine->write([](KvWrite& txn) -> Result<void> {
    for (const char* name : {"empty", "full"}) {
      relational::TableDef def{.name = name,
                               .columns = {{.name = "id",
                                            .kind = value::ValueKind::Int,
                                            .nullable = false,
                                            .unique = false,
                                            .default_value = std::nullopt}},
                               .primary_key = "id",
                               .auto_increment_pk = false,
                               .indexed_columns = {}};
      auto created =
          relational::create_table(txn, relational::table_handle_from_def(std::move(def)));
      if (!created) return value::fail(created.error());
    }
    if (auto r = put(txn, "full", "k1"); !r) return r;
    return put(txn, "full", "k2");
  });
  ASSERT_TRUE(tables.has_value()) << format_ffi_error(tables.error());

  auto stats = engine->stats();
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->nodes, 1u);
  EXPECT_EQ(stats->edges, 1u);
  ASSERT_EQ(stats->tables.size(), 2u);
  EXPECT_EQ(stats->tables[0].table, "empty");
  EXPECT_EQ(stats->tables[0].rows, 0u);
  EXPECT_EQ(stats->tables[1].table, "full");
  EXPECT_EQ(stats->tables[1].rows, 2u);
  EXPECT_EQ(stats->storage.has_value(), on_disk());
}

TEST_P(EngineOnEachStore, AnOpenTransactionFailsWritersBeforeAnyOtherCheck) {
  Ref<VekDbEngine> engine = make();
  engine->transaction_open()->store(true);

  bool ran = false;
  auto op = [&ran](KvWrite& txn) {
    ran = true;
    return put(txn, "nodes", "x");
  };
  EXPECT_EQ(kind_of(engine->write(op)), Kind::TransactionInProgress);
  EXPECT_EQ(kind_of(engine->compact()), Kind::TransactionInProgress);
  EXPECT_EQ(kind_of(engine->close()), Kind::TransactionInProgress);
  EXPECT_EQ(kind_of(engine->begin_transaction()), Kind::TransactionInProgress);
  EXPECT_EQ(kind_of(engine->delete_edge(1)), Kind::TransactionInProgress);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(engine->is_closed());
  EXPECT_TRUE(engine->transaction_open()->load());

  // Reads and the maintenance that only reads go on beside the transaction.
  EXPECT_FALSE(committed(*engine, "x"));
  EXPECT_TRUE(engine->stats().has_value());
  EXPECT_TRUE(engine->verify_integrity().has_value());
  if (on_disk()) {
    EXPECT_TRUE(engine->backup(dir_.file("copy")).has_value());
  }

  engine->transaction_open()->store(false);
  EXPECT_TRUE(engine->close().has_value());

  // Closed: a writer still meets the flag first, everything else DatabaseClosed.
  engine->transaction_open()->store(true);
  EXPECT_EQ(kind_of(engine->write(op)), Kind::TransactionInProgress);
  EXPECT_EQ(kind_of(engine->close()), Kind::TransactionInProgress);
  EXPECT_EQ(kind_of(engine->stats()), Kind::DatabaseClosed);
  engine->transaction_open()->store(false);
  EXPECT_EQ(kind_of(engine->write(op)), Kind::DatabaseClosed);
  EXPECT_FALSE(ran);
}

// Relational methods while a transaction is open: a failing conversion still comes first, then
// the writers meet the flag, and the readers run on the last committed state.
TEST_P(EngineOnEachStore, RelationalMethodsMeetTheFlagAfterTheirConversions) {
  Ref<VekDbEngine> engine = make();
  auto schema = [](std::string name) {
    return testing::id_table_schema(std::move(name), "id", /*auto_increment=*/true);
  };
  ASSERT_TRUE(engine->create_table(schema("t")).has_value());
  engine->transaction_open()->store(true);

  EXPECT_EQ(kind_of(engine->create_table(schema("meta"))), Kind::ReservedTableName);
  FfiQuery bad;
  bad.filter.push_back(FfiExprNode{FfiExprOp::Not, std::nullopt, {}, {}});
  EXPECT_EQ(kind_of(engine->delete_rows("t", bad)), Kind::InvalidArgument);
  EXPECT_EQ(kind_of(engine->aggregate("t", FfiQuery{}, {}, {FfiAgg{FfiAggFunc::Sum, {}}})),
            Kind::InvalidArgument);

  EXPECT_EQ(kind_of(engine->insert("t", LiftedPropMap{})), Kind::TransactionInProgress);
  KeysTaken keys;
  EXPECT_EQ(kind_of(engine->insert_many("nope", {}, keys)), Kind::TransactionInProgress);
  EXPECT_EQ(kind_of(engine->create_table(schema("u"))), Kind::TransactionInProgress);
  EXPECT_EQ(kind_of(engine->create_index("t", "id")), Kind::TransactionInProgress);
  EXPECT_EQ(kind_of(engine->drop_table("t")), Kind::TransactionInProgress);

  EXPECT_EQ(engine->count("t", FfiQuery{}), 0u);
  EXPECT_EQ(engine->list_tables()->size(), 1u);
  RowsTaken rows;
  EXPECT_TRUE(engine->select(TextArg{"t"}, LiftedQuery{relational::Query()}, rows).has_value());
  engine->transaction_open()->store(false);
  EXPECT_TRUE(engine->insert("t", LiftedPropMap{}).has_value());
}

// Graph methods while a transaction is open: the writers meet the flag, the readers answer from
// the last committed state.
TEST_P(EngineOnEachStore, GraphWritersMeetTheFlagAndReadersGoOn) {
  Ref<VekDbEngine> engine = make();
  ASSERT_EQ(engine->create_node("N", FfiPropMap{}), 1u);
  ASSERT_EQ(engine->create_edge(1, "t", 1, FfiPropMap{}), 1u);
  engine->transaction_open()->store(true);

  EXPECT_EQ(kind_of(engine->create_node("N", FfiPropMap{})), Kind::TransactionInProgress);
  EXPECT_EQ(kind_of(engine->sync_batch(FfiSyncBatch{})), Kind::TransactionInProgress);
  EXPECT_EQ(kind_of(engine->delete_node(1)), Kind::TransactionInProgress);

  EXPECT_TRUE(engine->get_node(1).value_or(std::nullopt).has_value());
  EXPECT_EQ(engine->neighbors(1, FfiDirection::Both, std::nullopt)->size(), 2u);
  EXPECT_EQ(engine->traverse(1, FfiDirection::Out, 3, std::nullopt, std::nullopt)->size(), 1u);
  EXPECT_EQ(engine->count_nodes("N"), 1u);
  engine->transaction_open()->store(false);
  EXPECT_EQ(engine->create_node("N", FfiPropMap{}), 2u);
}

// Search methods while a transaction is open: the index writes meet the flag, the listings and
// searches answer from the last committed state, without the transaction's pending rows.
TEST_P(EngineOnEachStore, SearchWritersMeetTheFlagAndSearchesSeeTheLastCommit) {
  Ref<VekDbEngine> engine = make();
  FfiTableSchema schema = testing::id_table_schema("docs");
  for (auto [name, kind] : {std::pair{"body", FfiColumnKind::Str}, {"emb", FfiColumnKind::List}}) {
    schema.columns.push_back(FfiColumn{.name = name,
                                       .kind = kind,
                                       .nullable = true,
                                       .unique = false,
                                       .default_value = std::nullopt});
  }
  ASSERT_TRUE(engine->create_table(schema).has_value());
  auto doc = [](std::int64_t id, float x) {
    FfiPropMap row;
    row.insert("id", FfiPropValue::integer(id));
    row.insert("body", FfiPropValue::str("fox"));
    row.insert("emb", FfiPropValue::list({FfiPropValue::floating(x), FfiPropValue::floating(1)}));
    return row;
  };
  ASSERT_TRUE(engine->insert("docs", LiftedPropMap{props_from_ffi(doc(1, 1))}).has_value());
  ASSERT_EQ(engine->create_fulltext_index("docs", "body"), true);
  ASSERT_EQ(engine->create_vector_index("docs", "emb", FfiVectorMetric::Euclidean, 16, 200), true);

  // A transaction holding a second row, kept open as an explicit transaction's worker keeps it.
  auto open_txn = engine->with_store(MethodAccess::kRead, [&](auto& store) {
    auto txn = store.kv_begin_write();
    EXPECT_TRUE(txn.has_value());
    EXPECT_TRUE(insert_row_in_txn(**txn, "docs", props_from_ffi(doc(2, 0)), false).has_value());
    return FfiResult<std::unique_ptr<KvWrite>>(std::move(*txn));
  });
  ASSERT_TRUE(open_txn.has_value());
  engine->transaction_open()->store(true);

  EXPECT_EQ(kind_of(engine->create_vector_index("docs", "emb", FfiVectorMetric::Dot, 16, 200)),
            Kind::TransactionInProgress);
  EXPECT_EQ(kind_of(engine->drop_vector_index("docs", "emb")), Kind::TransactionInProgress);
  EXPECT_EQ(kind_of(engine->create_fulltext_index("docs", "body")), Kind::TransactionInProgress);
  EXPECT_EQ(kind_of(engine->drop_fulltext_index("docs", "body")), Kind::TransactionInProgress);

  EXPECT_EQ(engine->list_fulltext_indexes("docs").value(), std::vector<std::string>{"body"});
  ASSERT_EQ(engine->list_vector_indexes("docs")->size(), 1u);
  EXPECT_EQ(engine->list_vector_indexes("docs")->front().vectors, 1u);
  HitsTaken near;
  ASSERT_TRUE(engine
                  ->search_vector("docs", "emb", {0, 1}, 10, FfiVectorMetric::Euclidean, {}, false,
                                  std::nullopt, near)
                  .has_value());
  ASSERT_EQ(near.keys.size(), 1u);
  EXPECT_EQ(near.keys[0].as_int(), 1);
  HitsTaken fox;
  ASSERT_TRUE(engine->search_text("docs", "body", "fox", 10, false, {}, fox).has_value());
  EXPECT_EQ(fox.keys.size(), 1u);

  open_txn->reset();  // rolled back
  engine->transaction_open()->store(false);
  EXPECT_EQ(engine->drop_vector_index("docs", "emb"), true);
}

TEST_P(EngineOnEachStore, BeginTransactionOnAClosedEngineLeavesTheFlagClear) {
  Ref<VekDbEngine> engine = make();
  ASSERT_TRUE(engine->close().has_value());
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(kind_of(engine->begin_transaction()), Kind::DatabaseClosed);
    EXPECT_FALSE(engine->transaction_open()->load());
  }
}

// ---- On disk ----

TEST(EngineOnDisk, EveryCommitSurvivesCloseAndRelease) {
  lsm::testing::TempDir dir;
  const std::string path = dir.file("db");
  {
    Ref<VekDbEngine> engine = *VekDbEngine::open(path);
    for (const char* key : {"a", "b", "c"}) {
      ASSERT_TRUE(engine->write([key](KvWrite& txn) { return put(txn, "nodes", key); }));
    }
    ASSERT_TRUE(engine->close().has_value());
  }
  {
    auto reopened = VekDbEngine::open(path);
    ASSERT_TRUE(reopened.has_value()) << format_ffi_error(reopened.error());
    for (const char* key : {"a", "b", "c"}) EXPECT_TRUE(committed(**reopened, key)) << key;
    ASSERT_TRUE((*reopened)->write([](KvWrite& txn) { return put(txn, "nodes", "d"); }));
  }  // released without close
  auto again = VekDbEngine::open(path);
  ASSERT_TRUE(again.has_value()) << format_ffi_error(again.error());
  auto stats = (*again)->stats();
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->nodes, 4u);
}

// Calls in flight while another thread closes: each runs whole or fails with DatabaseClosed, and
// every write that reported success is in the file afterwards.
TEST(EngineOnDisk, CloseRacingWithCallsLosesNoAcknowledgedWrite) {
  lsm::testing::TempDir dir;
  const std::string path = dir.file("db");
  Ref<VekDbEngine> engine = *VekDbEngine::open(path);
  constexpr int kThreads = 4;
  constexpr int kCallsEach = 60;
  std::atomic<int> successes{0};
  std::vector<std::vector<std::string>> acknowledged(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        const std::string key = std::to_string(t) + "-" + std::to_string(i);
        auto wrote = engine->write([&key](KvWrite& txn) { return put(txn, "nodes", key); });
        if (wrote) {
          acknowledged[t].push_back(key);
          ++successes;
        } else {
          EXPECT_EQ(wrote.error().kind, Kind::DatabaseClosed);
        }
        auto counted = engine->stats();
        if (!counted) {
          EXPECT_EQ(counted.error().kind, Kind::DatabaseClosed);
        }
      }
    });
  }
  while (successes.load() < kThreads * kCallsEach / 4) std::this_thread::yield();
  ASSERT_TRUE(engine->close().has_value());
  for (std::thread& t : threads) t.join();
  engine = Ref<VekDbEngine>();
  // Close waits only for the calls in flight, not for the threads to run out of calls.
  EXPECT_LT(successes.load(), kThreads * kCallsEach);

  Ref<VekDbEngine> reopened = *VekDbEngine::open(path);
  auto stats = reopened->stats();
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->nodes, static_cast<std::uint64_t>(successes.load()));
  for (const auto& keys : acknowledged) {
    for (const std::string& key : keys) EXPECT_TRUE(committed(*reopened, key)) << key;
  }
}

// A bulk insert whose commit's sync fails and whose frame then cannot be cut off again may yet
// be found at the next open, so the call says that its outcome is unknown, with the text every
// later write gets, rather than report the sync's failure as a write that did not happen.
TEST(EngineOnDisk, InsertManyWhoseFailedCommitCannotBeCutOffSaysTheOutcomeIsUnknown) {
  using Op = os::FaultFileSystem::Op;
  using Action = os::FaultFileSystem::Action;
  os::FaultFileSystem fs;
  auto open_engine = [&fs] {
    auto store = lsm::open_lsm_store(fs, "db", {});
    EXPECT_TRUE(store.has_value());
    return make_ref<VekDbEngine>(VekDbEngine::EngineStore(std::move(*store)));
  };
  Ref<VekDbEngine> engine = open_engine();
  ASSERT_TRUE(engine->create_table(testing::id_table_schema("t")).has_value());
  std::vector<value::PropMap> rows(1500);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].insert("id", value::PropValue::integer(static_cast<std::int64_t>(i)));
  }

  fs.inject(Op::kSync, 1, Action::kFail);       // the commit's frame
  fs.inject(Op::kSetLength, 1, Action::kFail);  // the cut that would take it off again
  KeysTaken keys;
  auto failed = engine->insert_many("t", PropMapRows(std::make_unique<RowsOf>(rows)), keys);
  const FfiVekError unknown = ffi_error_from_core(CoreError::backend(
      "database file is in an unknown state after a failed write (storage backend error: "
      "injected sync failure; cutting the file back failed: storage backend error: injected "
      "set_length failure); reopen the database"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), unknown);
  auto later = engine->insert("t", LiftedPropMap{rows[0]});
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error(), unknown);
  EXPECT_EQ(engine->count("t", FfiQuery{}), 0u);

  ASSERT_TRUE(engine->close().has_value());
  engine = open_engine();
  EXPECT_EQ(engine->count("t", FfiQuery{}), rows.size());  // the commit came back
  EXPECT_TRUE(engine->verify_integrity().has_value());
}

// Close shuts the gate at once and then waits for the calls inside: two reads held open in their
// snapshot keep it waiting, a call that arrives meanwhile is refused without queueing behind it
// (it returns while the reads are still held), and close finishes when the last read leaves.
TEST_P(EngineOnEachStore, CloseDrainsTheCallsInsideAndRefusesNewOnesAtOnce) {
  Ref<VekDbEngine> engine = make();
  testing::TestLatch inside(2);
  testing::TestLatch release(1);
  auto held_read = [&] {
    auto r = engine->read([&](const KvRead&) -> Result<void> {
      inside.count_down();
      release.wait();
      return {};
    });
    EXPECT_TRUE(r.has_value());
  };
  std::thread first(held_read), second(held_read);
  inside.wait();

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    EXPECT_TRUE(engine->close().has_value());
    closed = true;
  });
  while (!engine->is_closed()) std::this_thread::yield();  // close has started

  EXPECT_EQ(kind_of(engine->stats()), Kind::DatabaseClosed);
  EXPECT_EQ(kind_of(engine->write([](KvWrite& txn) { return put(txn, "nodes", "k"); })),
            Kind::DatabaseClosed);
  EXPECT_EQ(kind_of(engine->begin_transaction()), Kind::DatabaseClosed);
  EXPECT_FALSE(engine->transaction_open()->load());
  EXPECT_FALSE(closed.load());

  release.count_down();
  first.join();
  second.join();
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_TRUE(engine->close().has_value());  // idempotent once the gate is shut
}

// Two closes at once: the later one waits for the earlier one and then finds the store closed.
TEST(EngineLock, ClosesAreExclusiveWithEachOther) {
  EngineLock gate;
  gate.lock();
  std::atomic<bool> second_inside{false};
  std::thread second([&] {
    gate.lock();
    second_inside = true;
    gate.unlock();
  });
  EXPECT_FALSE(gate.try_lock_shared());
  EXPECT_FALSE(second_inside.load());
  gate.unlock();
  second.join();
  EXPECT_TRUE(second_inside.load());
  EXPECT_FALSE(gate.try_lock_shared());  // closing is final
}

// Calls entering and leaving from many threads while a close comes: close returns only once no
// admitted call is inside, and admits none after it has started.
TEST(EngineLock, CloseWaitsForEveryCallAdmittedFromManyThreads) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    EngineLock gate;
    std::atomic<int> inside{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> admitted_after_close{false};
    std::atomic<int> started{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
      callers.emplace_back([&] {
        started.fetch_add(1);
        while (gate.try_lock_shared()) {
          if (closed.load()) admitted_after_close = true;
          inside.fetch_add(1);
          std::this_thread::yield();
          inside.fetch_sub(1);
          gate.unlock_shared();
        }
      });
    }
    while (started.load() < kThreads) std::this_thread::yield();
    gate.lock();
    closed = true;
    EXPECT_EQ(inside.load(), 0) << round;
    for (std::thread& t : callers) t.join();
    EXPECT_FALSE(admitted_after_close.load()) << round;
    gate.unlock();
  }
}

TEST(EngineOptions, OpenWithOptionsRaisesTheFloors) {
  struct Case {
    std::uint32_t trigger;
    std::optional<std::uint32_t> block;
    std::optional<bool> compression;
    std::size_t want_trigger;
    std::size_t want_block;
    bool want_compression;
  } cases[] = {
      {0, std::nullopt, std::nullopt, 2, 4096, true},
      {1, 1, false, 2, 64, false},
      {2, 64, true, 2, 64, true},
      {3, 65, std::nullopt, 3, 65, true},
      {16, 0, std::nullopt, 16, 64, true},
  };
  for (const Case& c : cases) {
    lsm::LsmOptions got = lsm_options_from_ffi(FfiLsmOptions{.memtable_flush_bytes = 0,
                                                             .compaction_trigger_files = c.trigger,
                                                             .block_size_bytes = c.block,
                                                             .compression = c.compression});
    EXPECT_EQ(got.memtable_flush_bytes, 0u);
    EXPECT_EQ(got.compaction_trigger_files, c.want_trigger) << c.trigger;
    EXPECT_EQ(got.block_size_bytes, c.want_block) << c.block.value_or(0);
    EXPECT_EQ(got.compression, c.want_compression);
  }
}

}  // namespace
}  // namespace vekdb::engine
