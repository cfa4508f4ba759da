/*
 * Runs table creation, ensure_table migration and drop_table against each store, starting from a
 * table t that indexes a and holds three rows. ensure validates a schema, runs ensure_table under
 * a CountingWrite and commits, returning the write count so tests can check that a migration
 * touches only the rows it must. failing_write runs a write expected to fail and returns its
 * error. rows and index_keys read back through a fresh snapshot, so they see only committed
 * changes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relational/catalog.h"
#include "relational/row_read.h"
#include "relational/table_lifecycle.h"
#include "relational/table_write.h"
#include "relational_test_support.h"
#include "value/prop_codec.h"

namespace vekdb::relational::testing {
namespace {

class LifecycleTest : public StoreTest {
 protected:
  // A table t(id Int key, a Int indexed, s Str) with three rows.
  void SetUp() override {
    StoreTest::SetUp();
    // Row 1 holds a = 10 and s = x, row 2 holds a = 10 with no s, and row 3 holds a Null a with s
    // = y. So a repeats 10 and s has two values.
    base_ = valid(
        schema("t", {col("id", Kind::Int), col("a", Kind::Int), col("s", Kind::Str)}, "id", {"a"}));
    // When the insert succeeds, the write returns create_table's result. An insert failure becomes
    // the write's error instead.
    write([&](kv::KvWrite& w) -> Result<bool> {
      auto r = create_table(w, base_);
      if (!r) return r;
      std::vector<PropMap> rows = {M({{"id", I(1)}, {"a", I(10)}, {"s", S("x")}}),
                                   M({{"id", I(2)}, {"a", I(10)}}),
                                   M({{"id", I(3)}, {"a", Null()}, {"s", S("y")}})};
      auto keys = insert_rows(w, base_, rows, false);
      if (!keys) return value::fail(keys.error());
      return r;
    });
  }

  // Runs ensure_table with the schema edited by `edit` and commits; returns the count of writes.
  Result<int> ensure(TableSchema s) {
    auto txn = begin();
    CountingWrite w(*txn);
    // A schema that fails validation returns before any write, and its transaction is discarded. A
    // failed commit throws instead of returning an error.
    auto h = validate_table_schema(std::move(s));
    if (!h) return value::fail(h.error());
    auto r = ensure_table(w, *h);
    if (!r) return value::fail(r.error());
    if (!txn->kv_commit()) throw std::runtime_error("commit failed");
    return w.writes;
  }

  std::vector<Row> rows() {
    auto snap = snapshot();
    auto tv = table_named(*snap, "t");
    return read_all_rows(*snap, tv->table).value();
  }

  std::vector<std::string> index_keys(std::string_view column) {
    auto snap = snapshot();
    std::vector<std::string> keys;
    // Scans the whole index keyspace of one column of t. The raw keys are only counted by the
    // tests.
    auto pairs = snap->kv_scan(kv::index_keyspace_name("t", column), kv::Bound::unbounded(),
                               kv::Bound::unbounded());
    for (auto& p : pairs.value()) keys.push_back(p.key);
    return keys;
  }

  // Turns the fixture definition back into a schema, so each test changes one thing. Unchanged, it
  // costs ensure zero writes.
  TableSchema edited() { return table_def_to_schema(*base_.def); }

  TableHandle base_;
};

TEST_P(LifecycleTest, CreateTwiceSecondWritesNothing) {
  auto txn = begin();
  CountingWrite w(*txn);
  // A second create with the same definition reports false and writes nothing.
  EXPECT_EQ(create_table(w, base_).value(), false);
  EXPECT_EQ(w.writes, 0);
  // From the uses here, col's further arguments are nullable, unique and a default. The three
  // changes give s a default, redeclare id, and make s UNIQUE, and create_table refuses each one.
  for (auto changed : {table_schema_with_column(edited(), col("s", Kind::Str, true, false, S("d"))),
                       table_schema_with_column(edited(), col("id", Kind::Int)),
                       table_schema_with_column(edited(), col("s", Kind::Str, true, true))}) {
    EXPECT_EQ(create_table(w, valid(changed)).error(),
              CoreError::schema_mismatch(
                  "t",
                  "table already exists with a different definition (use ensure_table to "
                  "migrate it)"));
  }
  EXPECT_EQ(w.writes, 0);
}

TEST_P(LifecycleTest, EnsureEqualOrUnregistered) {
  EXPECT_EQ(ensure(edited()).value(), 0);
  // On a new name it registers like create; no search-index list is read or written.
  EXPECT_EQ(ensure(schema("fresh", {col("id", Kind::Int)})).value(), 1);
  auto snap = snapshot();
  EXPECT_TRUE(table_named(*snap, "fresh").has_value());
}

TEST_P(LifecycleTest, EnsureAddsColumns) {
  // A nullable column with a default reaches every row; without a default no row is written.
  EXPECT_EQ(ensure(table_schema_with_column(edited(), col("n", Kind::Int))).value(), 1);
  auto after_plain = rows();
  for (const Row& r : after_plain) EXPECT_FALSE(r.values.contains("n"));
  auto with_default = table_schema_with_column(edited(), col("z", Kind::Int, true, false, I(0)));
  // With default 0, each of the three rows is rewritten to hold z, plus the catalog entry: 4
  // writes.
  EXPECT_EQ(ensure(with_default).value(), 4);  // three rows and the catalog entry
  for (const Row& r : rows()) EXPECT_TRUE(value::prop_value_eq(*r.values.find("z"), I(0)));
}

TEST_P(LifecycleTest, EnsureNotNullWithoutDefault) {
  auto s = table_schema_with_column(edited(), col("req", Kind::Int, false));
  // Adding a NOT NULL column without a default fails on t, which has rows, but passes on the empty
  // table e below.
  CoreError e = failing_write([&](kv::KvWrite& w) { return ensure_table(w, valid(s)); }, {"t"});
  EXPECT_EQ(e, CoreError::constraint_violation("t", "column 'req' is NOT NULL"));

  auto empty = schema("e", {col("id", Kind::Int)});
  ASSERT_TRUE(ensure(empty).has_value());
  EXPECT_TRUE(ensure(table_schema_with_column(empty, col("req", Kind::Int, false))).has_value());
}

TEST_P(LifecycleTest, EnsureDropsColumnRewritingOnlyRowsThatHeldIt) {
  auto txn = begin();
  CountingWrite w(*txn);
  // puts records each (keyspace, key) write in order: row keys under the sortable encoding of the
  // id, then the catalog key under "meta". Row 2 never held s and is not touched.
  ASSERT_TRUE(ensure_table(w, valid(table_schema_without_column(edited(), "s"))).has_value());
  // Rows 1 and 3 held s; then the catalog entry.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"t", value::encode_sortable_value(I(1)).value()},
      {"t", value::encode_sortable_value(I(3)).value()},
      {"meta", catalog_key("t")}};
  EXPECT_EQ(w.puts, expected);
}

TEST_P(LifecycleTest, EnsureUniqueChecksAndIndexChanges) {
  // a holds 10 twice: turning it UNIQUE rebuilds its index and finds the repeat.
  auto unique_a = table_schema_with_column(edited(), col("a", Kind::Int, true, true));
  // Rows 1 and 2 both hold a = 10, so rebuilding a's index as UNIQUE finds the repeat and fails.
  CoreError e =
      failing_write([&](kv::KvWrite& w) { return ensure_table(w, valid(unique_a)); }, {"t"});
  EXPECT_EQ(e, CoreError::constraint_violation(
                   "t", "cannot make 'a' UNIQUE: value Int(10) appears more than once"));

  // s holds x, y and one absent value: UNIQUE is fine, Nulls never conflict.
  auto unique_s = table_schema_with_column(edited(), col("s", Kind::Str, true, true));
  ASSERT_TRUE(ensure(unique_s).has_value());
  // Only rows 1 and 3 hold s, so the index has two entries: x and y.
  EXPECT_EQ(index_keys("s").size(), 2u);

  // Dropping UNIQUE but keeping the index leaves its entries alone.
  auto plain_s = table_schema_with_column(unique_s, col("s", Kind::Str));
  plain_s = table_schema_with_index(std::move(plain_s), "s");
  auto txn = begin();
  CountingWrite w(*txn);
  ASSERT_TRUE(ensure_table(w, valid(plain_s)).has_value());
  // The one write is the catalog entry; no index entry is rewritten.
  EXPECT_EQ(w.writes, 1);
  ASSERT_TRUE(txn->kv_commit().has_value());

  // Removing the index clears its key space.
  ASSERT_TRUE(ensure(table_schema_without_index(plain_s, "s")).has_value());
  EXPECT_TRUE(index_keys("s").empty());
  // a's index keeps its two entries, for rows 1 and 2; row 3's Null a has none.
  EXPECT_EQ(index_keys("a").size(), 2u);
}

TEST_P(LifecycleTest, EnsureRefusesKeyAndKindChanges) {
  // Changing id to Str, turning on auto-increment, or moving the key to a all get the same
  // refusal.
  const CoreError key_msg = CoreError::schema_mismatch(
      "t", "the primary key and auto-increment setting cannot be changed");
  std::vector<std::pair<TableSchema, CoreError>> cases;
  cases.push_back({table_schema_with_column(edited(), col("id", Kind::Str)), key_msg});
  auto auto_inc = edited();
  auto_inc.auto_increment_pk = true;
  cases.push_back({auto_inc, key_msg});
  auto other_key = edited();
  other_key.primary_key = "a";
  cases.push_back({other_key, key_msg});
  // Here a moves from Int to Float with its index removed, and the error names the kind change.
  cases.push_back(
      {table_schema_with_column(table_schema_without_index(edited(), "a"), col("a", Kind::Float)),
       CoreError::schema_mismatch("t", "column 'a' cannot change kind from Int to Float")});
  for (auto& [s, expected] : cases) {
    TableHandle h = valid(s);
    EXPECT_EQ(failing_write([&](kv::KvWrite& w) { return ensure_table(w, h); }, {"t"}), expected);
  }
}

TEST_P(LifecycleTest, IndexOnValueWithNulByte) {
  write([&](kv::KvWrite& w) {
    return insert_rows(
        w, base_, std::vector<PropMap>{M({{"id", I(9)}, {"s", S(std::string("a\0b", 3))}})}, false);
  });
  // Stored in a column that is not indexed, the string with a NUL byte is accepted and read back
  // whole.
  EXPECT_EQ(rows().back().values.find("s")->as_str(), std::string("a\0b", 3));
  auto indexed = table_schema_with_index(edited(), "s");
  // Indexing s later makes ensure_table encode the existing row 9, and that fails with the
  // encoding error.
  EXPECT_EQ(failing_write([&](kv::KvWrite& w) { return ensure_table(w, valid(indexed)); }, {"t"}),
            CoreError::encoding(
                "strings used as a primary key or indexed value cannot contain a NUL byte"));
}

TEST_P(LifecycleTest, DropRemovesEverything) {
  // The trailing true makes id auto-increment, so rows inserted without id get generated keys. The
  // UNIQUE u gets an index keyspace.
  auto inc = schema("c", {col("id", Kind::Int), col("u", Kind::Str, true, true)}, "id", {}, true);
  write([&](kv::KvWrite& w) -> Result<std::vector<PropValue>> {
    auto h = valid(inc);
    if (auto r = create_table(w, h); !r) return value::fail(r.error());
    return insert_rows(w, h, std::vector<PropMap>{M({{"u", S("a")}}), M({{"u", S("b")}})}, false);
  });
  // drop_table returns true when it removed a table and false when there is none by that name. The
  // reserved name "nodes" is an error.
  EXPECT_EQ(write([](kv::KvWrite& w) { return drop_table(w, "c"); }).value(), true);
  EXPECT_EQ(write([](kv::KvWrite& w) { return drop_table(w, "c"); }).value(), false);
  EXPECT_EQ(write([](kv::KvWrite& w) { return drop_table(w, "nodes"); }).error(),
            CoreError::reserved_table_name("nodes"));

  auto snap = snapshot();
  auto all = [&](std::string_view ks) {
    return snap->kv_scan(ks, kv::Bound::unbounded(), kv::Bound::unbounded()).value();
  };
  // After the drop, c's row keyspace, u's index keyspace and c's relnext counter under "meta" are
  // all empty, and list_tables lists only t.
  EXPECT_TRUE(all("c").empty());
  EXPECT_TRUE(all(kv::index_keyspace_name("c", "u")).empty());
  EXPECT_FALSE(snap->kv_get("meta", value::relnext_key("c")).value().has_value());
  auto tables = list_tables(*snap).value();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].def->name, "t");

  // Created again, ids start from 1.
  auto keys = write([&](kv::KvWrite& w) -> Result<std::vector<PropValue>> {
    auto h = valid(inc);
    if (auto r = create_table(w, h); !r) return value::fail(r.error());
    return insert_rows(w, h, std::vector<PropMap>{M({{"u", S("a")}})}, false);
  });
  // The counter key was deleted with the table, so generated ids restart at 1.
  EXPECT_EQ(keys.value()[0].as_int(), 1);
}

TEST_P(LifecycleTest, CreateIndexesRowsWrittenBeforeRegistration) {
  auto h = valid(schema("pre", {col("id", Kind::Int), col("v", Kind::Int)}, "id", {"v"}));
  write([&](kv::KvWrite& w) -> Result<bool> {
    // Through the caller's own definition, the table need not be registered yet.
    auto keys = insert_rows(w, h, std::vector<PropMap>{M({{"id", I(1)}, {"v", I(5)}})}, false);
    if (!keys) return value::fail(keys.error());
    auto snap_rows = index_lookup_eq(w, h, "v", I(5));
    return create_table(w, h);
  });
  auto snap = snapshot();
  auto tv = table_named(*snap, "pre").value();
  // After the commit, the registered index on v finds the row inserted before create_table.
  EXPECT_EQ(index_lookup_eq(*snap, tv.table, "v", I(5)).value().size(), 1u);
}

// The suite runs once per store factory.
INSTANTIATE_TEST_SUITE_P(Stores, LifecycleTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::relational::testing
