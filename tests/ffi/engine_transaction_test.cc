// Explicit transactions through the built shared library, as an application uses them: the
// states a transaction goes through and what each method answers in them, the abort rule, what
// the engine allows beside an open transaction, the end of a transaction by the release of its
// last handle, the file lock on disk, and calls from several threads at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/test_latch.h"
#include "ffi/ffi_transaction.h"
#include "lsm/lsm_test_util.h"

namespace vekdb::ffi::testing {
namespace {

using engine::testing::TestLatch;
using Texts = std::vector<std::string>;

const Bytes kTransactionClosed = ffi_error(14);
Bytes aborted(std::string_view reason) {
  return ffi_error(15, {reason});
}

const Bytes kPeople =
    table_schema("people", {Column("id", kInt).not_null(), Column("name", kStr)}, "id");
Bytes person(std::int64_t id, std::string_view name = "x") {
  return row({{"id", Be().int_value(id)}, {"name", Be().str_value(name)}});
}
Bytes id_key(std::int64_t id) {
  return Be().int_value(id);
}

// A filter whose only node names itself as its child: the query conversion refuses it.
const Bytes kBadFilter = query_with_filter({expr_node(kOpNot, nullptr, {}, {0})});
constexpr std::string_view kBadFilterText =
    "filter node 0 refers to child 0, which is not an earlier node";

std::uint64_t committed_people(const Engine& db) {
  Reply r = db.count("people", Query());
  EXPECT_TRUE(r.ok()) << r.outcome.text();
  return r.scalar;
}

class Transactions : public ::testing::TestWithParam<bool> {
 protected:
  bool on_disk() const { return GetParam(); }
  void* make() const { return on_disk() ? Engine::open(dir_.file("db")) : Engine::in_memory(); }
  void SetUp() override { ASSERT_EQ(db_.create_table(kPeople).scalar, 1u); }

  lsm::testing::TempDir dir_;
  GraphEngine db_{make()};
};

INSTANTIATE_TEST_SUITE_P(Stores, Transactions, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnDisk" : "InMemory"; });

TEST_P(Transactions, CommitAndRollbackEndATransactionOnce) {
  Transaction a(db_.begin());
  EXPECT_TRUE(a.is_active());
  ASSERT_TRUE(a.insert("people", person(1)).ok());
  EXPECT_EQ(a.commit().code, 0);
  EXPECT_FALSE(a.is_active());
  EXPECT_EQ(committed_people(db_), 1u);

  EXPECT_EQ(a.commit().error, kTransactionClosed);
  EXPECT_EQ(a.rollback().code, 0);  // nothing left to undo
  EXPECT_EQ(a.insert("people", person(2)).outcome.error, kTransactionClosed);

  // A later transaction is not disturbed by the finished one.
  Transaction b(db_.begin());
  EXPECT_EQ(a.commit().error, kTransactionClosed);
  EXPECT_TRUE(b.is_active());
  EXPECT_EQ(db_.insert("people", person(3)).outcome.error, kTransactionInProgress);
  ASSERT_TRUE(b.insert("people", person(4)).ok());
  EXPECT_EQ(b.rollback().code, 0);
  EXPECT_EQ(b.rollback().code, 0);
  EXPECT_EQ(b.commit().error, kTransactionClosed);
  EXPECT_EQ(committed_people(db_), 1u);

  // Transactions without a data method commit and roll back.
  for (bool commit : {true, false}) {
    Transaction empty(db_.begin());
    EXPECT_EQ((commit ? empty.commit() : empty.rollback()).code, 0);
  }
  EXPECT_TRUE(db_.insert("people", person(5)).ok());
}

TEST_P(Transactions, AFailedMethodAbortsTheTransactionUntilItEnds) {
  ASSERT_TRUE(db_.insert("people", person(1)).ok());
  Transaction t(db_.begin());
  ASSERT_TRUE(t.insert("people", person(2)).ok());
  EXPECT_EQ(t.insert("people", person(1)).outcome.error, ffi_error(kDuplicateKey, {"people", "1"}));

  const Bytes refusal = aborted("Duplicate primary key 1 in table 'people'");
  EXPECT_EQ(t.select("people", Query()).outcome.error, refusal);
  EXPECT_EQ(t.get_row("people", id_key(2)).outcome.error, refusal);
  EXPECT_TRUE(t.is_active());

  EXPECT_EQ(t.commit().error, refusal);
  EXPECT_FALSE(t.is_active());
  EXPECT_EQ(committed_people(db_), 1u);  // the row written before the failure went too
  EXPECT_TRUE(db_.insert("people", person(3)).ok());

  EXPECT_EQ(t.rollback().code, 0);
  EXPECT_EQ(t.commit().error, kTransactionClosed);
  EXPECT_EQ(t.insert("people", person(4)).outcome.error, refusal);
}

TEST_P(Transactions, AFailedReadAbortsAndRollbackStillSucceeds) {
  Transaction t(db_.begin());
  EXPECT_EQ(t.select("nope", Query()).outcome.error, ffi_error(2, {"nope"}));
  EXPECT_EQ(t.insert("people", person(1)).outcome.error, aborted("Table not found: nope"));
  EXPECT_EQ(t.rollback().code, 0);
  EXPECT_FALSE(t.is_active());
  EXPECT_TRUE(db_.insert("people", person(1)).ok());
}

TEST_P(Transactions, AFailedGraphWriteAborts) {
  Transaction t(db_.begin());
  const Reply node = t.create_node("N");
  ASSERT_TRUE(node.ok());
  EXPECT_EQ(t.create_edge(node.scalar, "E", 999).outcome.error, ffi_error(3));
  EXPECT_EQ(t.graph_query("MATCH (n) RETURN n").outcome.error, aborted("Entity or key not found"));
  EXPECT_EQ(t.commit().error, aborted("Entity or key not found"));
  EXPECT_EQ(ids_of(db_.nodes_by_label("N").bytes), std::vector<std::uint64_t>{});
}

TEST_P(Transactions, AnArgumentThatCannotBeLiftedDoesNotAbort) {
  Transaction t(db_.begin());
  ASSERT_TRUE(t.insert("people", person(1)).ok());
  const Bytes bad_tag = Be().i32(1).str("id").i32(11);
  Outcome lift = t.insert("people", bad_tag).outcome;
  EXPECT_EQ(lift.code, 2);
  EXPECT_EQ(lift.text(), "Failed to convert arg 'values':\nInvalid FfiPropValue enum value: 11");
  EXPECT_EQ(t.commit().code, 0);
  EXPECT_EQ(committed_people(db_), 1u);
}

// The conversions run before the abort check: they fail and are recorded even on a finished or an
// aborted transaction, and each replaces the stored reason.
TEST_P(Transactions, ConversionFailuresAreRecordedAlsoAfterTheEnd) {
  Transaction t(db_.begin());
  EXPECT_EQ(t.commit().code, 0);
  EXPECT_EQ(t.select("people", kBadFilter).outcome.error, invalid_argument(kBadFilterText));
  const std::string reason = "Invalid argument: " + std::string(kBadFilterText);
  EXPECT_EQ(t.insert("people", person(1)).outcome.error, aborted(reason));
  EXPECT_EQ(t.commit().error, kTransactionClosed);

  const Bytes no_key = table_schema("later", {Column("a", kInt)}, "b");
  EXPECT_EQ(t.create_table(no_key).outcome.error,
            ffi_error(kSchemaMismatch, {"later", "primary key 'b' is not a declared column"}));
  EXPECT_EQ(t.get_row("people", id_key(1)).outcome.error,
            aborted("Schema mismatch in table 'later': primary key 'b' is not a declared column"));
  EXPECT_EQ(t.count("people", kBadFilter).outcome.error, invalid_argument(kBadFilterText));
  EXPECT_EQ(t.get_row("people", id_key(1)).outcome.error, aborted(reason));
}

TEST_P(Transactions, FindingNothingIsNoFailure) {
  Transaction t(db_.begin());
  Reply missing = t.get_row("people", id_key(7));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(optional_row_text(missing.bytes), "none");
  EXPECT_EQ(optional_node_text(t.get_node(7).bytes), "none");
  EXPECT_EQ(optional_edge_text(t.get_edge(7).bytes), "none");
  for (Reply nothing : {t.drop_table("nope"), t.delete_edge(7)}) {
    ASSERT_TRUE(nothing.ok()) << nothing.outcome.text();
    EXPECT_EQ(nothing.scalar, 0u);
  }
  ASSERT_TRUE(t.insert("people", person(1)).ok());
  EXPECT_EQ(t.commit().code, 0);
  EXPECT_EQ(committed_people(db_), 1u);
}

TEST_P(Transactions, BesideAnOpenTransactionTheEngineOnlyReads) {
  ASSERT_TRUE(db_.insert("people", person(1, "committed")).ok());
  Transaction t(db_.begin());
  EXPECT_EQ(db_.begin_transaction().error, kTransactionInProgress);
  ASSERT_TRUE(t.insert("people", person(2, "pending")).ok());
  ASSERT_TRUE(t.sql("CREATE TABLE extra (k INT PRIMARY KEY)").ok());

  // Writers of every family, close and compact.
  DalmCallStatus st{};
  EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_create_fulltext_index)
  (db_.clone(), lib().text("people"), lib().text("name"), &st);
  EXPECT_EQ(lib().outcome(st).error, kTransactionInProgress);
  for (const Outcome& o :
       {db_.insert("people", person(3)).outcome, db_.create_table(kPeople).outcome,
        db_.drop_table("people").outcome, db_.create_node("N").outcome, db_.delete_edge(1).outcome,
        db_.sync_batch(sync_batch({})).outcome, db_.sql("DELETE FROM people").outcome, db_.close(),
        db_.compact()}) {
    EXPECT_EQ(o.error, kTransactionInProgress) << o.text();
  }

  // Reads answer from the last committed state; the transaction sees its own writes.
  const Texts only_committed{"Int(1) {name: Str(committed)}"};
  EXPECT_EQ(rows_text(db_.select("people", Query()).bytes), only_committed);
  EXPECT_EQ(query_result_text(db_.sql("SELECT name FROM people").bytes),
            (Texts{"columns: name", "Str(committed)"}));
  EXPECT_EQ(schemas_text(db_.list_tables().bytes).size(), 1u);
  EXPECT_EQ(query_result_text(t.sql("SELECT name FROM people ORDER BY id").bytes),
            (Texts{"columns: name", "Str(committed)", "Str(pending)"}));
  EXPECT_EQ(t.count("people", Query()).scalar, 2u);

  EXPECT_EQ(t.commit().code, 0);
  EXPECT_EQ(rows_text(db_.select("people", Query()).bytes),
            (Texts{"Int(1) {name: Str(committed)}", "Int(2) {name: Str(pending)}"}));
  EXPECT_EQ(schemas_text(db_.list_tables().bytes).size(), 2u);
  EXPECT_EQ(db_.compact().code, 0);
}

// A table change in a transaction is its own until it commits: its reads and writes go by the
// changed definition, while the engine's reads beside it (which keep definitions between
// operations) go by the committed one; a rollback leaves the committed one, a commit replaces it.
TEST_P(Transactions, ATableChangeIsTheTransactionsOwnUntilItCommits) {
  ASSERT_TRUE(db_.insert("people", person(1, "ann")).ok());
  const Bytes with_age =
      table_schema("people",
                   {Column("id", kInt).not_null(), Column("name", kStr),
                    Column("age", kInt).not_null().with_default(Be().int_value(7))},
                   "id");
  auto aged = [](std::int64_t id, std::int64_t age) {
    return row({{"id", Be().int_value(id)}, {"age", Be().int_value(age)}});
  };
  const Texts committed{"Int(1) {name: Str(ann)}"};
  const Texts changed{"Int(1) {age: Int(7), name: Str(ann)}", "Int(2) {age: Int(3)}"};
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    EXPECT_EQ(rows_text(db_.select("people", Query()).bytes), committed);
    Transaction t(db_.begin());
    EXPECT_EQ(rows_text(t.select("people", Query()).bytes), committed);
    ASSERT_TRUE(t.ensure_table(with_age).ok());
    ASSERT_TRUE(t.insert("people", aged(2, 3)).ok());
    EXPECT_EQ(rows_text(t.select("people", Query()).bytes), changed);
    EXPECT_EQ(rows_text(db_.select("people", Query()).bytes), committed);
    EXPECT_EQ((commit ? t.commit() : t.rollback()).code, 0);
  }
  EXPECT_EQ(rows_text(db_.select("people", Query()).bytes), changed);
  EXPECT_TRUE(db_.insert("people", aged(3, 4)).ok());

  // Dropped and made afresh in a transaction: empty for it, full for the engine until the commit.
  Transaction t(db_.begin());
  EXPECT_EQ(t.drop_table("people").scalar, 1u);
  EXPECT_EQ(t.create_table(kPeople).scalar, 1u);
  EXPECT_EQ(t.count("people", Query()).scalar, 0u);
  EXPECT_EQ(db_.count("people", Query()).scalar, 3u);
  EXPECT_EQ(t.commit().code, 0);
  EXPECT_EQ(db_.count("people", Query()).scalar, 0u);
  EXPECT_TRUE(db_.insert("people", person(3)).ok());
}

// The graph methods and graph_query run on the transaction's write transaction: they see its own
// nodes and edges, which the engine's reads see only after the commit.
TEST_P(Transactions, GraphMethodsSeeTheTransactionsOwnWrites) {
  const std::uint64_t ann = db_.node("Person", row({{"name", Be().str_value("ann")}}));
  Transaction t(db_.begin());
  const Reply bob = t.create_node("Person", row({{"name", Be().str_value("bob")}}));
  ASSERT_TRUE(bob.ok()) << bob.outcome.text();
  const Reply knows = t.create_edge(ann, "KNOWS", bob.scalar);
  ASSERT_TRUE(knows.ok()) << knows.outcome.text();
  const Reply bulk = t.create_nodes_bulk({node_input("City"), node_input("City")});
  ASSERT_EQ(ids_of(bulk.bytes).size(), 2u);
  ASSERT_TRUE(
      t.update_node_properties(ann, row({{"age", Be().int_value(30)}}), text_list({})).ok());
  ASSERT_TRUE(t.delete_node(ids_of(bulk.bytes)[1]).ok());

  const std::string who_knows_whom = "MATCH (a:Person)-[:KNOWS]->(b) RETURN a.name, b.name";
  EXPECT_EQ(query_result_text(t.graph_query(who_knows_whom).bytes),
            (Texts{"columns: a.name, b.name", "Str(ann), Str(bob)"}));
  EXPECT_EQ(ids_of(t.nodes_by_label("Person").bytes),
            (std::vector<std::uint64_t>{ann, bob.scalar}));
  EXPECT_EQ(ids_of(t.nodes_by_label("City").bytes),
            (std::vector<std::uint64_t>{ids_of(bulk.bytes)[0]}));
  EXPECT_EQ(ids_of(t.find_nodes("Person", "age", Be().int_value(30)).bytes),
            (std::vector<std::uint64_t>{ann}));
  EXPECT_EQ(neighbors_text(t.neighbors(ann, direction(kOut)).bytes, /*typed=*/true).size(), 1u);
  EXPECT_EQ(optional_edge_text(t.get_edge(knows.scalar).bytes),
            std::to_string(knows.scalar) + " " + std::to_string(ann) + "-KNOWS->" +
                std::to_string(bob.scalar) + " {}");

  EXPECT_EQ(query_result_text(db_.graph_query(who_knows_whom).bytes),
            (Texts{"columns: a.name, b.name"}));
  EXPECT_EQ(ids_of(db_.nodes_by_label("Person").bytes), (std::vector<std::uint64_t>{ann}));
  EXPECT_EQ(t.commit().code, 0);
  EXPECT_EQ(query_result_text(db_.graph_query(who_knows_whom).bytes),
            (Texts{"columns: a.name, b.name", "Str(ann), Str(bob)"}));
  EXPECT_EQ(optional_node_text(db_.get_node(ann).bytes),
            std::to_string(ann) + " Person {age: Int(30), name: Str(ann)}");
}

TEST_P(Transactions, SqlRunsWithOrWithoutParameters) {
  Transaction t(db_.begin());
  Reply inserted = t.sql("INSERT INTO people (id, name) VALUES (?, $name)",
                         Be().i32(1).raw(id_key(5)), row({{"name", Be().str_value("eve")}}));
  ASSERT_TRUE(inserted.ok()) << inserted.outcome.text();
  EXPECT_EQ(query_result_text(inserted.bytes), (Texts{"columns: id", "Int(5)", "affected: 1"}));
  EXPECT_EQ(query_result_text(t.sql("SELECT COUNT(*) AS n FROM people").bytes),
            (Texts{"columns: n", "Int(1)"}));
  // A statement that does not parse is a failure like any other.
  EXPECT_EQ(t.sql("SELEKT").outcome.code, 1);
  EXPECT_EQ(t.count("people", Query()).outcome.code, 1);
}

TEST_P(Transactions, ReleasingTheLastHandleRollsBack) {
  Transaction t(db_.begin());
  ASSERT_TRUE(t.insert("people", person(1)).ok());
  t.release();
  // The free waited for the worker: the writer lock is free and the flag clear already.
  EXPECT_TRUE(db_.insert("people", person(2)).ok());
  EXPECT_EQ(rows_text(db_.select("people", Query()).bytes), Texts{"Int(2) {name: Str(x)}"});

  // After commit, the release keeps the writes and leaves a later transaction's flag alone.
  Transaction committed(db_.begin());
  ASSERT_TRUE(committed.insert("people", person(3)).ok());
  ASSERT_EQ(committed.commit().code, 0);
  Transaction later(db_.begin());
  committed.release();
  EXPECT_EQ(db_.insert("people", person(4)).outcome.error, kTransactionInProgress);
  EXPECT_EQ(committed_people(db_), 2u);
}

TEST_P(Transactions, CallsFromTwoThreadsRunOneAfterTheOther) {
  Transaction t(db_.begin());
  TestLatch start(2);
  auto insert = [&](std::int64_t first) {
    start.arrive_and_wait();
    for (std::int64_t id = first; id < first + 20; ++id) {
      EXPECT_TRUE(t.insert("people", person(id)).ok());
    }
  };
  std::thread one(insert, 0), two(insert, 100);
  one.join();
  two.join();
  EXPECT_EQ(t.count("people", Query()).scalar, 40u);
  EXPECT_EQ(t.commit().code, 0);
  EXPECT_EQ(committed_people(db_), 40u);
}

// A failing insert_many leaves its first row pending in the write transaction. A commit racing
// with it must either come first (and commit nothing of it) or find the failure recorded.
TEST(TransactionRace, AFailedInsertManyRacingCommitNeverCommitsHalf) {
  Engine db(Engine::in_memory());
  ASSERT_EQ(db.create_table(kPeople).scalar, 1u);
  const Bytes duplicated = row_list({person(1), person(1)});
  for (int round = 0; round < 200; ++round) {
    Transaction t(db.begin());
    TestLatch start(2);
    std::thread writer([&] {
      start.arrive_and_wait();
      Outcome o = t.insert_many("people", duplicated).outcome;
      EXPECT_EQ(o.code, 1);
    });
    start.arrive_and_wait();
    Outcome committed = t.commit();
    writer.join();
    if (committed.code != 0) {
      EXPECT_EQ(committed.error, aborted("Duplicate primary key 1 in table 'people'"));
    }
    ASSERT_EQ(committed_people(db), 0u) << "round " << round;
  }
}

TEST(TransactionOnDisk, TheFileStaysLockedUntilTheTransactionEnds) {
  lsm::testing::TempDir dir;
  const std::string path = dir.file("db");
  {
    Engine db(Engine::open(path));
    ASSERT_EQ(db.create_table(kPeople).scalar, 1u);
    Transaction t(db.begin());
    ASSERT_TRUE(t.insert("people", person(1, "kept")).ok());
    db.release();  // the engine's last handle

    Outcome locked;
    EXPECT_EQ(Engine::open(path, &locked), nullptr);
    EXPECT_EQ(locked.error, ffi_error(kDatabaseLocked, {path}));
    ASSERT_TRUE(t.insert("people", person(2, "kept")).ok());
    EXPECT_EQ(t.commit().code, 0);
  }
  Engine reopened(Engine::open(path));
  ASSERT_TRUE(reopened.valid());
  EXPECT_EQ(rows_text(reopened.select("people", Query()).bytes),
            (Texts{"Int(1) {name: Str(kept)}", "Int(2) {name: Str(kept)}"}));
}

}  // namespace
}  // namespace vekdb::ffi::testing
