// The relational methods through the built shared library, as an application calls them, each
// test run once on an in-memory and once on an on-disk database: row writes and their keys, reads
// by key and by query, counts and aggregates, the catalog methods, index changes, the order in
// which failures are reported, and (on disk) everything still there after close and reopen.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ffi/ffi_engine.h"
#include "ffi/ffi_transaction.h"
#include "lsm/lsm_test_util.h"

namespace vekdb::ffi::testing {
namespace {

using Texts = std::vector<std::string>;

// users: id (auto-increment key), name (UNIQUE), age (indexed), joined.
const Bytes kUsers =
    table_schema("users",
                 {Column("id", kInt).not_null(), Column("name", kStr).not_null().unique(),
                  Column("age", kInt), Column("joined", kTimestamp)},
                 "id", /*auto_increment=*/true, {"age"});

Bytes eq(const char* column, Bytes value) {
  return expr_node(kOpEq, column, {std::move(value)}, {});
}
Bytes ge(const char* column, Bytes value) {
  return expr_node(kOpGe, column, {std::move(value)}, {});
}

class Relational : public ::testing::TestWithParam<bool> {
 protected:
  bool on_disk() const { return GetParam(); }
  void* make() const { return on_disk() ? Engine::open(dir_.file("db")) : Engine::in_memory(); }

  lsm::testing::TempDir dir_;
  Engine db_{make()};
};

INSTANTIATE_TEST_SUITE_P(Stores, Relational, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnDisk" : "InMemory"; });

TEST_P(Relational, RowWritesReturnTheirKeysAndReadsSeeThem) {
  ASSERT_EQ(db_.create_table(kUsers).scalar, 1u);

  // Generated keys, an explicit key that moves the counter past it, and batches.
  EXPECT_EQ(value_text(db_.insert("users", row({{"name", Be().str_value("ann")},
                                                {"age", Be().int_value(30)}}))
                           .bytes),
            "Int(1)");
  EXPECT_EQ(value_text(db_.insert("users", row({{"id", Be().int_value(10)},
                                                {"name", Be().str_value("bob")},
                                                {"age", Be().int_value(25)}}))
                           .bytes),
            "Int(10)");
  EXPECT_EQ(value_text(db_.upsert("users", row({{"name", Be().str_value("cy")},
                                                {"age", Be().int_value(35)},
                                                {"joined", timestamp_value(7)}}))
                           .bytes),
            "Int(11)");
  Reply many = db_.insert_many(
      "users", row_list({row({{"name", Be().str_value("dan")}, {"age", Be().int_value(40)}}),
                         row({{"name", Be().str_value("eve")}}),
                         row({{"age", Be().int_value(30)}, {"name", Be().str_value("fay")}})}));
  ASSERT_TRUE(many.ok()) << many.outcome.text();
  EXPECT_EQ(values_text(many.bytes), (Texts{"Int(12)", "Int(13)", "Int(14)"}));
  Reply upserted = db_.upsert_many(
      "users", row_list({row({{"id", Be().int_value(12)},
                              {"name", Be().str_value("dee")},
                              {"age", Be().int_value(41)}}),
                         row({{"name", Be().str_value("gus")}, {"age", Be().int_value(20)}})}));
  ASSERT_TRUE(upserted.ok()) << upserted.outcome.text();
  EXPECT_EQ(values_text(upserted.bytes), (Texts{"Int(12)", "Int(15)"}));
  EXPECT_EQ(values_text(db_.insert_many("users", row_list({})).bytes), Texts{});

  // get_row: a stored key, a missing one, and keys of kinds that cannot be keys.
  EXPECT_EQ(optional_row_text(db_.get_row("users", Be().int_value(12)).bytes),
            "Int(12) {age: Int(41), name: Str(dee)}");
  EXPECT_EQ(optional_row_text(db_.get_row("users", Be().int_value(99)).bytes), "none");
  EXPECT_EQ(optional_row_text(db_.get_row("users", float_value(12)).bytes), "none");
  EXPECT_EQ(optional_row_text(db_.get_row("users", Be().bool_value(true)).bytes), "none");
  EXPECT_EQ(optional_row_text(db_.get_row("users", Be().str_value(std::string("a\0b", 3))).bytes),
            "none");

  // A range on the indexed column, ordered and cut; a projection never brings the key back.
  EXPECT_EQ(
      rows_text(
          db_.select("users",
                     Query().where(ge("age", Be().int_value(30))).order_by("age", true).limit(2))
              .bytes),
      (Texts{"Int(12) {age: Int(41), name: Str(dee)}",
             "Int(11) {age: Int(35), joined: Timestamp(7), name: Str(cy)}"}));
  EXPECT_EQ(
      rows_text(db_.select("users",
                           Query().where(eq("name", Be().str_value("ann"))).columns({"id", "name"}))
                    .bytes),
      Texts{"Int(1) {name: Str(ann)}"});

  // count ignores the window.
  Reply counted =
      db_.count("users", Query().where(ge("age", Be().int_value(30))).offset(1).limit(1));
  ASSERT_TRUE(counted.ok()) << counted.outcome.text();
  EXPECT_EQ(counted.scalar, 4u);

  EXPECT_EQ(
      aggregate_text(db_.aggregate("users", Query(), text_list({}),
                                   aggregates({{1, nullptr}, {3, "age"}, {4, "age"}, {5, "name"}}))
                         .bytes),
      Texts{"[] -> [Int(7), Int(181), Int(20), Str(gus)]"});
  EXPECT_EQ(aggregate_text(db_.aggregate("users", Query().where(ge("id", Be().int_value(11))),
                                         text_list({"age"}), aggregates({{1, nullptr}}))
                               .bytes),
            (Texts{"[Null] -> [Int(1)]", "[Int(20)] -> [Int(1)]", "[Int(30)] -> [Int(1)]",
                   "[Int(35)] -> [Int(1)]", "[Int(41)] -> [Int(1)]"}));

  Reply updated = db_.update_rows("users", Query().where(eq("name", Be().str_value("eve"))),
                                  row({{"age", Be().int_value(50)}}));
  EXPECT_EQ(updated.scalar, 1u) << updated.outcome.text();
  // An empty set still counts every matching row.
  EXPECT_EQ(db_.update_rows("users", Query(), row({})).scalar, 7u);
  Reply deleted =
      db_.delete_rows("users", Query().where(expr_node(kOpLt, "age", {Be().int_value(25)}, {})));
  EXPECT_EQ(deleted.scalar, 1u) << deleted.outcome.text();

  const Texts rows = rows_text(db_.select("users", Query()).bytes);
  EXPECT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[4], "Int(13) {age: Int(50), name: Str(eve)}");
  Bytes stats;
  ASSERT_EQ(db_.stats(&stats).code, 0);
  BeReader r(stats);
  r.u(8);  // nodes
  r.u(8);  // edges
  EXPECT_EQ(r.list([&r] {
    std::string table = r.str();
    return table + ":" + std::to_string(r.u(8));
  }),
            Texts{"users:6"});

  if (!on_disk()) return;
  const Texts tables = schemas_text(db_.list_tables().bytes);
  ASSERT_EQ(db_.close().code, 0);
  Engine reopened(Engine::open(dir_.file("db")));
  EXPECT_EQ(rows_text(reopened.select("users", Query()).bytes), rows);
  EXPECT_EQ(schemas_text(reopened.list_tables().bytes), tables);
  EXPECT_EQ(aggregate_text(reopened
                               .aggregate("users", Query(), text_list({}),
                                          aggregates({{1, nullptr}, {2, "joined"}}))
                               .bytes),
            Texts{"[] -> [Int(6), Int(1)]"});
  // The counter went past every key handed out.
  EXPECT_EQ(value_text(reopened.insert("users", row({{"name", Be().str_value("hal")}})).bytes),
            "Int(16)");
}

// A List holding a Null ties with the Lists it cannot be ordered against, so its rows' places in
// the sort depend on every row: each window of select, update_rows and delete_rows is still its
// slice of the whole sort of the rows then matching.
TEST_P(Relational, WindowsOverListsWithANullAreSlicesOfTheWholeSort) {
  ASSERT_EQ(
      db_
          .create_table(table_schema(
              "l", {Column("id", kInt).not_null(), Column("v", kList), Column("k", kInt)}, "id"))
          .scalar,
      1u);
  auto list_of = [](std::optional<std::int64_t> element) {
    Be b;
    b.i32(9).i32(1);
    if (element) {
      b.int_value(*element);
    } else {
      b.null_value();
    }
    return b.bytes();
  };
  std::vector<Bytes> rows;
  const std::optional<std::int64_t> elements[] = {5, 4, std::nullopt, 3, 2, 1};
  for (std::size_t i = 0; i < std::size(elements); ++i) {
    rows.push_back(row(
        {{"id", Be().int_value(static_cast<std::int64_t>(i + 1))}, {"v", list_of(elements[i])}}));
  }
  ASSERT_TRUE(db_.insert_many("l", row_list(rows)).ok());
  // The keys of the rows a select gives, in order.
  auto keys = [&](Query query) {
    Texts out;
    for (const std::string& r : rows_text(db_.select("l", query.columns({"id"})).bytes)) {
      out.push_back(r.substr(0, r.find(' ')));
    }
    return out;
  };
  EXPECT_EQ(keys(Query().order_by("v")),
            (Texts{"Int(2)", "Int(1)", "Int(3)", "Int(6)", "Int(5)", "Int(4)"}));
  EXPECT_EQ(keys(Query().order_by("v").limit(2)), (Texts{"Int(2)", "Int(1)"}));
  EXPECT_EQ(keys(Query().order_by("v").offset(2).limit(2)), (Texts{"Int(3)", "Int(6)"}));
  EXPECT_EQ(keys(Query().order_by("v").offset(4).limit(2)), (Texts{"Int(5)", "Int(4)"}));

  EXPECT_EQ(
      db_.update_rows("l", Query().order_by("v").limit(2), row({{"k", Be().int_value(1)}})).scalar,
      2u);
  EXPECT_EQ(keys(Query().where(eq("k", Be().int_value(1)))), (Texts{"Int(1)", "Int(2)"}));
  // Each delete takes the first two of the whole sort of the rows left: [NULL], [3], [2], [1] of
  // keys 3 to 6 sort as [NULL], [1], [2], [3].
  for (const Texts& left :
       {Texts{"Int(3)", "Int(4)", "Int(5)", "Int(6)"}, Texts{"Int(4)", "Int(5)"}, Texts{}}) {
    EXPECT_EQ(db_.delete_rows("l", Query().order_by("v").limit(2)).scalar, 2u);
    EXPECT_EQ(keys(Query()), left);
  }
}

TEST_P(Relational, InsertManyIsAllOrNothingAndUpsertManyLetsTheLaterRowWin) {
  ASSERT_EQ(
      db_.create_table(table_schema("t", {Column("k", kStr).not_null(), Column("v", kInt)}, "k"))
          .scalar,
      1u);
  const Bytes rows = row_list({row({{"k", Be().str_value("a")}, {"v", Be().int_value(1)}}),
                               row({{"k", Be().str_value("b")}, {"v", Be().int_value(2)}}),
                               row({{"k", Be().str_value("a")}, {"v", Be().int_value(3)}})});
  Reply failed = db_.insert_many("t", rows);
  EXPECT_EQ(failed.outcome.code, 1);
  EXPECT_EQ(failed.outcome.error, ffi_error(kDuplicateKey, {"t", "\"a\""}));
  EXPECT_EQ(db_.count("t", Query()).scalar, 0u);

  Reply upserted = db_.upsert_many("t", rows);
  EXPECT_EQ(values_text(upserted.bytes), (Texts{"Str(a)", "Str(b)", "Str(a)"}));
  EXPECT_EQ(rows_text(db_.select("t", Query()).bytes),
            (Texts{"Str(a) {v: Int(3)}", "Str(b) {v: Int(2)}"}));

  // A single insert of a taken key fails alike and changes nothing.
  Reply taken = db_.insert("t", row({{"k", Be().str_value("b")}, {"v", Be().int_value(9)}}));
  EXPECT_EQ(taken.outcome.error, ffi_error(kDuplicateKey, {"t", "\"b\""}));
  EXPECT_EQ(optional_row_text(db_.get_row("t", Be().str_value("b")).bytes), "Str(b) {v: Int(2)}");
}

// A bulk write fails as a write of its first failing row alone would, wherever that row lies, and
// a batch whose bytes cannot be read fails as a whole before any row is looked at; nothing of a
// failed batch is left, for insert_many and upsert_many, through the engine and in a transaction.
TEST_P(Relational, BulkWritesFailAtTheirFirstBadRowAndLeaveNothing) {
  // t: k (key), u (UNIQUE), n (NOT NULL); a: an auto-increment key and a NOT NULL name.
  ASSERT_EQ(db_.create_table(table_schema("t",
                                          {Column("k", kStr).not_null(), Column("u", kStr).unique(),
                                           Column("n", kInt).not_null()},
                                          "k"))
                .scalar,
            1u);
  ASSERT_EQ(
      db_.create_table(
             table_schema("a", {Column("id", kInt).not_null(), Column("name", kStr).not_null()},
                          "id", /*auto_increment=*/true))
          .scalar,
      1u);
  auto s = [](std::string_view v) -> Bytes { return Be().str_value(v); };
  auto i = [](std::int64_t v) -> Bytes { return Be().int_value(v); };
  ASSERT_TRUE(db_.insert("t", row({{"k", s("s")}, {"u", s("su")}, {"n", i(0)}})).ok());
  const Texts stored = rows_text(db_.select("t", Query()).bytes);
  ASSERT_EQ(stored.size(), 1u);

  auto violation = [](std::string_view what) {
    return ffi_error(kConstraintViolation, {"t", what});
  };
  auto mismatch = [](std::string_view what) { return ffi_error(kSchemaMismatch, {"t", what}); };
  const Bytes unreadable = Be().i32(1).str("n").i32(12);  // a value of no kind
  // The rows argument not lifted: a text, not an FfiVekError.
  auto unlifted = [](std::string_view why) {
    const std::string text = "Failed to convert arg 'rows':\n" + std::string(why);
    return Bytes(text.begin(), text.end());
  };
  const Bytes unreadable_error = unlifted("Invalid FfiPropValue enum value: 12");
  struct Batch {
    std::string what;
    std::string table;
    Bytes rows;
    Bytes insert_error;
    std::optional<Bytes> upsert_error;  // none: upsert_many takes the batch
  };
  std::vector<Batch> batches;
  // One bad row among two good ones, at each position. A row that clashes with a good one fails
  // where it comes second.
  const Bytes good[] = {row({{"k", s("a")}, {"u", s("ua")}, {"n", i(1)}}),
                        row({{"k", s("b")}, {"u", s("ub")}, {"n", i(2)}})};
  const struct {
    const char* what;
    Bytes bad;
    Bytes error;
    bool upsert_fails;
  } bad_rows[] = {
      {"unreadable", unreadable, unreadable_error, true},
      {"wrong type", row({{"k", s("x")}, {"n", s("1")}}),
       mismatch("column 'n' expects Int, got Str"), true},
      {"key of the wrong type", row({{"k", i(1)}, {"n", i(1)}}),
       mismatch("column 'k' expects Str, got Int"), true},
      {"unknown column", row({{"k", s("x")}, {"n", i(1)}, {"zz", i(1)}}),
       mismatch("column 'zz' is not declared in the schema"), true},
      {"no key", row({{"u", s("ux")}, {"n", i(1)}}),
       ffi_error(kEncoding, {"missing primary key column 'k'"}), true},
      {"NOT NULL left out", row({{"k", s("x")}, {"u", s("ux")}}),
       violation("column 'n' is NOT NULL"), true},
      {"stored key", row({{"k", s("s")}, {"n", i(1)}}), ffi_error(kDuplicateKey, {"t", "\"s\""}),
       false},
      {"stored UNIQUE value", row({{"k", s("x")}, {"u", s("su")}, {"n", i(1)}}),
       violation("UNIQUE column 'u' already has value Str(\"su\")"), true},
      {"key of the batch", row({{"k", s("a")}, {"n", i(1)}}),
       ffi_error(kDuplicateKey, {"t", "\"a\""}), false},
      {"UNIQUE value of the batch", row({{"k", s("x")}, {"u", s("ua")}, {"n", i(1)}}),
       violation("UNIQUE column 'u' already has value Str(\"ua\")"), true},
  };
  for (const auto& bad : bad_rows) {
    for (std::size_t at = 0; at < 3; ++at) {
      std::vector<Bytes> rows(std::begin(good), std::end(good));
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), bad.bad);
      batches.push_back({std::string(bad.what) + " at " + std::to_string(at), "t", row_list(rows),
                         bad.error,
                         bad.upsert_fails ? std::optional<Bytes>(bad.error) : std::nullopt});
    }
  }
  // Several bad rows: the first is reported, unless the bytes of any cannot be read.
  const Bytes wrong_type = row({{"k", s("x")}, {"n", s("1")}});
  const Bytes no_n = row({{"k", s("y")}});
  batches.push_back({"two bad rows", "t", row_list({good[0], wrong_type, no_n}),
                     mismatch("column 'n' expects Int, got Str"),
                     mismatch("column 'n' expects Int, got Str")});
  batches.push_back({"bad rows before an unreadable one", "t",
                     row_list({no_n, wrong_type, unreadable}), unreadable_error, unreadable_error});
  const Bytes junk = Be().raw(row_list({no_n})).u8(0);
  batches.push_back({"bytes after the list", "t", junk,
                     unlifted("junk data left in buffer after lifting (count: 1)"),
                     unlifted("junk data left in buffer after lifting (count: 1)")});
  // An auto-increment table, whose rows are walked twice: no id is used up.
  const Bytes nameless = row({{"id", i(7)}});
  batches.push_back(
      {"auto-increment", "a",
       row_list({row({{"name", s("p")}}), row({{"id", i(5)}, {"name", s("q")}}), nameless}),
       ffi_error(kConstraintViolation, {"a", "column 'name' is NOT NULL"}),
       ffi_error(kConstraintViolation, {"a", "column 'name' is NOT NULL"})});

  for (const Batch& b : batches) {
    for (bool upsert : {false, true}) {
      const std::optional<Bytes> want = upsert ? b.upsert_error : b.insert_error;
      if (!want) continue;
      for (bool in_transaction : {false, true}) {
        SCOPED_TRACE(b.what + (upsert ? ", upsert_many" : ", insert_many") +
                     (in_transaction ? ", in a transaction" : ""));
        Reply r;
        if (in_transaction) {
          Transaction txn(db_.begin());
          r = upsert ? txn.upsert_many(b.table, b.rows) : txn.insert_many(b.table, b.rows);
          (void)txn.commit();  // refused after a row failed; nothing to commit after a lift failed
        } else {
          r = upsert ? db_.upsert_many(b.table, b.rows) : db_.insert_many(b.table, b.rows);
        }
        EXPECT_EQ(r.outcome.text(), as_text(*want));
        EXPECT_EQ(rows_text(db_.select("t", Query()).bytes), stored);
        EXPECT_EQ(db_.count("a", Query()).scalar, 0u);
      }
    }
  }
  EXPECT_EQ(value_text(db_.insert("a", row({{"name", s("r")}})).bytes), "Int(1)");

  if (!on_disk()) return;
  ASSERT_EQ(db_.close().code, 0);
  Engine reopened(Engine::open(dir_.file("db")));
  EXPECT_EQ(rows_text(reopened.select("t", Query()).bytes), stored);
  EXPECT_EQ(rows_text(reopened.select("a", Query()).bytes), Texts{"Int(1) {name: Str(r)}"});
}

TEST_P(Relational, CatalogMethods) {
  EXPECT_EQ(schemas_text(db_.list_tables().bytes), Texts{});
  const auto one_column = [](std::string_view name) {
    return table_schema(name, {Column("id", kInt).not_null()}, "id");
  };
  for (std::string_view name : {"b", "a", "B"}) {
    EXPECT_EQ(db_.create_table(one_column(name)).scalar, 1u) << name;
  }
  EXPECT_EQ(db_.create_table(one_column("a")).scalar, 0u);
  EXPECT_EQ(schemas_text(db_.list_tables().bytes),
            (Texts{"B(id Int NOT NULL; pk id; indexed [])", "a(id Int NOT NULL; pk id; indexed [])",
                   "b(id Int NOT NULL; pk id; indexed [])"}));

  // A different definition under a taken name is refused and the registered one stays.
  Reply different =
      db_.create_table(table_schema("a", {Column("id", kInt).not_null(), Column("x", kStr)}, "id"));
  EXPECT_EQ(different.outcome.error,
            ffi_error(kSchemaMismatch,
                      {"a",
                       "table already exists with a different definition (use ensure_table to "
                       "migrate it)"}));
  EXPECT_EQ(optional_schema_text(db_.table_schema("a").bytes),
            "a(id Int NOT NULL; pk id; indexed [])");
  for (std::string_view name : {"nope", "meta"}) {
    EXPECT_EQ(optional_schema_text(db_.table_schema(name).bytes), "none") << name;
  }

  // ensure_table migrates: a new column with a default reaches the existing rows.
  ASSERT_TRUE(db_.insert("a", row({{"id", Be().int_value(1)}})).ok());
  Reply ensured = db_.ensure_table(
      table_schema("a",
                   {Column("id", kInt).not_null(),
                    Column("x", kStr).not_null().with_default(Be().str_value("dflt"))},
                   "id"));
  ASSERT_TRUE(ensured.ok()) << ensured.outcome.text();
  EXPECT_EQ(optional_schema_text(db_.table_schema("a").bytes),
            "a(id Int NOT NULL, x Str NOT NULL DEFAULT Str(dflt); pk id; indexed [])");
  EXPECT_EQ(rows_text(db_.select("a", Query()).bytes), Texts{"Int(1) {x: Str(dflt)}"});

  EXPECT_EQ(db_.drop_table("b").scalar, 1u);
  Reply again = db_.drop_table("b");
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(again.scalar, 0u);
  EXPECT_EQ(db_.drop_table("meta").outcome.error, ffi_error(kReservedTableName, {"meta"}));
  EXPECT_EQ(db_.create_table(one_column("meta")).outcome.error,
            ffi_error(kReservedTableName, {"meta"}));
  EXPECT_EQ(schemas_text(db_.list_tables().bytes).size(), 2u);
}

TEST_P(Relational, IndexMethodsMigrateTheTable) {
  ASSERT_EQ(
      db_.create_table(table_schema("u",
                                    {Column("id", kInt).not_null(), Column("email", kStr).unique(),
                                     Column("score", kFloat), Column("at", kTimestamp)},
                                    "id"))
          .scalar,
      1u);
  // A UNIQUE column is listed among the indexes although none was declared.
  const std::string base =
      "u(id Int NOT NULL, email Str UNIQUE, score Float, at Timestamp; pk id; indexed [email])";
  EXPECT_EQ(optional_schema_text(db_.table_schema("u").bytes), base);

  for (std::string_view table : {"meta", "nope"}) {
    EXPECT_EQ(db_.create_index(table, "id").outcome.error, ffi_error(kTableNotFound, {table}));
    EXPECT_EQ(db_.drop_index(table, "id").outcome.error, ffi_error(kTableNotFound, {table}));
  }
  EXPECT_EQ(
      db_.create_index("u", "score").outcome.error,
      ffi_error(kSchemaMismatch, {"u", "indexed column 'score' must be Int or Str, got Float"}));
  EXPECT_EQ(db_.create_index("u", "zzz").outcome.error,
            ffi_error(kSchemaMismatch, {"u", "indexed column 'zzz' is not a declared column"}));
  // The key, a UNIQUE column, an unknown name to drop: nothing changes.
  for (std::string_view column : {"id", "email"}) EXPECT_TRUE(db_.create_index("u", column).ok());
  EXPECT_TRUE(db_.drop_index("u", "zzz").ok());
  EXPECT_TRUE(db_.drop_index("u", "score").ok());
  EXPECT_EQ(optional_schema_text(db_.table_schema("u").bytes), base);

  // A Timestamp column can be indexed, and the index serves lookups over the existing rows.
  ASSERT_TRUE(db_.insert("u", row({{"id", Be().int_value(1)},
                                   {"email", Be().str_value("x")},
                                   {"at", timestamp_value(5)}}))
                  .ok());
  EXPECT_TRUE(db_.create_index("u", "at").ok());
  EXPECT_TRUE(db_.create_index("u", "at").ok());
  EXPECT_EQ(
      optional_schema_text(db_.table_schema("u").bytes),
      "u(id Int NOT NULL, email Str UNIQUE, score Float, at Timestamp; pk id; indexed [email, "
      "at])");
  EXPECT_EQ(db_.count("u", Query().where(eq("at", timestamp_value(5)))).scalar, 1u);

  const Bytes second = row({{"id", Be().int_value(2)}, {"email", Be().str_value("x")}});
  EXPECT_EQ(
      db_.insert("u", second).outcome.error,
      ffi_error(kConstraintViolation, {"u", "UNIQUE column 'email' already has value Str(\"x\")"}));
  EXPECT_TRUE(db_.drop_index("u", "email").ok());
  EXPECT_EQ(optional_schema_text(db_.table_schema("u").bytes),
            "u(id Int NOT NULL, email Str, score Float, at Timestamp; pk id; indexed [at])");
  EXPECT_TRUE(db_.insert("u", second).ok());
  EXPECT_EQ(db_.count("u", Query().where(eq("email", Be().str_value("x")))).scalar, 2u);
}

TEST_P(Relational, FailuresComeInTheirOrder) {
  ASSERT_EQ(
      db_.create_table(table_schema("t", {Column("k", kInt).not_null(), Column("v", kInt)}, "k"))
          .scalar,
      1u);
  // Opening the table: reserved names, then unregistered ones, for reads and writes alike.
  for (auto [table, error] :
       {std::pair<std::string_view, Bytes>{"meta", ffi_error(kReservedTableName, {"meta"})},
        {"nope", ffi_error(kTableNotFound, {"nope"})}}) {
    for (const Reply& r :
         {db_.get_row(table, Be().int_value(1)), db_.select(table, Query()),
          db_.count(table, Query()),
          db_.aggregate(table, Query(), text_list({}), aggregates({{1, nullptr}})),
          db_.insert(table, row({})), db_.insert_many(table, row_list({})),
          db_.update_rows(table, Query(), row({})), db_.delete_rows(table, Query())}) {
      EXPECT_EQ(r.outcome.error, error) << table;
    }
  }
  // The operation's own failures.
  EXPECT_EQ(db_.insert("t", row({{"v", Be().int_value(1)}})).outcome.error,
            ffi_error(kEncoding, {"missing primary key column 'k'"}));
  EXPECT_EQ(db_.update_rows("t", Query(), row({{"k", Be().int_value(2)}})).outcome.error,
            ffi_error(kSchemaMismatch, {"t", "cannot set primary key column 'k' via update"}));
  EXPECT_EQ(db_.aggregate("t", Query(), text_list({"zzz"}), aggregates({})).outcome.error,
            ffi_error(kSchemaMismatch, {"t", "unknown column 'zzz'"}));
  // An empty table still aggregates to one row without GROUP BY.
  EXPECT_EQ(
      aggregate_text(
          db_.aggregate("t", Query(), text_list({}), aggregates({{1, nullptr}, {3, "v"}})).bytes),
      Texts{"[] -> [Int(0), Null]"});

  // Conversions come before the closed check, the closed check before the table.
  ASSERT_EQ(db_.close().code, 0);
  EXPECT_EQ(db_.aggregate("t", Query(), text_list({}), aggregates({{3, nullptr}})).outcome.error,
            invalid_argument("aggregate Sum needs a column"));
  EXPECT_EQ(
      db_.create_table(table_schema("meta", {Column("k", kInt).not_null()}, "k")).outcome.error,
      ffi_error(kReservedTableName, {"meta"}));
  for (const Reply& r :
       {db_.insert("nope", row({})), db_.get_row("nope", Be().int_value(1)), db_.list_tables(),
        db_.table_schema("t"), db_.drop_table("t"), db_.create_index("t", "v")}) {
    EXPECT_EQ(r.outcome.error, kDatabaseClosed);
  }
}

}  // namespace
}  // namespace vekdb::ffi::testing
