/*
 * Tests the life of a vector index on the docs table, once for each store: creation and the order
 * of its checks, backfill of rows already there, listing, drop, the index's upkeep as rows are
 * written, and what schema changes and table drops do to it. Each test works through VectorTest
 * helpers and checks the outcome through the index metadata, node_of and dumps of the index's key
 * spaces. CountingWrite wraps a transaction and records its writes, so a test can show that a call
 * wrote nothing, or nothing of the index. Errors are compared with exact CoreError values,
 * messages included.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relational/row_read.h"
#include "relational/search/ann_meta.h"
#include "vector_test_support.h"

namespace vekdb::relational::testing {
namespace {

class VectorLifecycleTest : public VectorTest {
 protected:
  // Whether a write touched anything of the index of docs.vec.
  static bool touches_index(const CountingWrite& w) {
    // An op counts if it lands in any of the index's three own key spaces, or in "meta" at exactly
    // this index's metadata key. Other writes to "meta" do not count.
    for (const auto& op : w.ops) {
      if (op.keyspace == ann_vectors_keyspace("docs", "vec") ||
          op.keyspace == ann_links_keyspace("docs", "vec") ||
          op.keyspace == ann_pk_keyspace("docs", "vec") ||
          (op.keyspace == "meta" && op.key == ann_meta_key("docs", "vec"))) {
        return true;
      }
    }
    return false;
  }
};

// Each invalid case is paired with an earlier fault where one applies, so the expected errors fix
// the order of checks: reserved table name, missing table, unknown column, wrong column kind, and
// only then m and ef_construction.
TEST_P(VectorLifecycleTest, CreateChecksTableColumnKindThenParameters) {
  const auto not_vector = [](std::string column) {
    return CoreError::schema_mismatch(
        "docs", "vector indexes need a non-key List or Bytes column; '" + column + "' isn't one");
  };
  const CoreError bad_params =
      CoreError::invalid_query("a vector index needs 2 <= m <= 1024 and ef_construction >= 1");
  // Both fields are invalid, so any case that used this and still returned bad_params would show
  // that the column checks had been skipped.
  const VectorIndexParams bad{.m = 1, .ef_construction = 0};
  struct Case {
    std::string table, column;
    VectorIndexParams params;
    CoreError expected;
  };
  // 'Vec' fails as an unknown column while 'vec' exists, so column names are matched by case. Only
  // the last three cases reach the parameter check: {.m = 1} and {.m = 1025} keep the default
  // ef_construction, and {.ef_construction = 0} keeps the default m.
  const std::vector<Case> cases = {
      {"meta", "vec", bad, CoreError::reserved_table_name("meta")},
      {"absent", "nope", bad, CoreError::table_not_found("absent")},
      {"docs", "Vec", bad, CoreError::schema_mismatch("docs", "unknown column 'Vec'")},
      {"docs", "id", bad, not_vector("id")},
      {"docs", "tag", bad, not_vector("tag")},
      {"docs", "vec", {.m = 1}, bad_params},
      {"docs", "vec", {.m = 1025}, bad_params},
      {"docs", "raw", {.ef_construction = 0}, bad_params},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        failing_write(
            [&](kv::KvWrite& w) { return create_vector_index(w, c.table, c.column, c.params); },
            {"docs"}),
        c.expected)
        << c.table << "." << c.column;
  }
  // Both bounds of m are accepted, and ef_construction 1.
  EXPECT_EQ(create_index("vec", {.m = 2, .ef_construction = 1}).value(), true);
  // 1024 is the upper bound of m and is accepted, just as 2 is for the lower bound above.
  EXPECT_EQ(create_index("raw", {.m = 1024}).value(), true);
}

TEST_P(VectorLifecycleTest, SecondCreateGivesFalseWhateverItsParameters) {
  ASSERT_TRUE(create_index(VectorMetric::Euclidean).value());
  auto txn = begin();
  CountingWrite w(*txn);
  for (VectorIndexParams params :
       {VectorIndexParams{}, VectorIndexParams{.m = 4, .metric = VectorMetric::Dot}}) {
    // The second call gives false even with a different m and metric. It does not fail, and it
    // leaves the first index's parameters as they were.
    EXPECT_EQ(create_vector_index(w, "docs", "vec", params).value(), false);
  }
  // Invalid parameters are still rejected before the list is consulted.
  EXPECT_FALSE(create_vector_index(w, "docs", "vec", {.m = 0}).has_value());
  // Neither the calls that gave false nor the rejected call wrote anything.
  EXPECT_EQ(w.writes, 0);
}

TEST_P(VectorLifecycleTest, CreateOnEmptyTableAndListing) {
  EXPECT_TRUE(listing().empty());
  EXPECT_TRUE(listing("absent").empty());
  ASSERT_TRUE(create_index("raw", {.m = 8, .ef_construction = 50}).value());
  ASSERT_TRUE(create_index("vec", {.metric = VectorMetric::Dot}).value());
  AnnMeta fresh;
  fresh.m = 8;
  fresh.ef_construction = 50;
  EXPECT_EQ(meta("raw"), fresh);
  // Fresh metadata encodes to 31 bytes, which pins its layout.
  EXPECT_EQ(encode_ann_meta(*meta("raw")).size(), 31u);
  // Each entry holds column, metric, m, ef_construction, dimension (nullopt until a vector is
  // indexed) and count. The "vec" entry shows the defaults: Cosine, m 16, ef_construction 200.
  EXPECT_EQ(listing(), (std::vector<VectorIndexInfo>{
                           {"raw", VectorMetric::Cosine, 8, 50, std::nullopt, 0},
                           {"vec", VectorMetric::Dot, 16, 200, std::nullopt, 0},
                       }));

  put_ok({M({{"id", I(1)}, {"vec", FL({1, 2, 3})}}), M({{"id", I(2)}, {"vec", FL({4, 5, 6})}})});
  // After two three-element rows, dim becomes 3 and count becomes 2.
  EXPECT_EQ(listing()[1], (VectorIndexInfo{"vec", VectorMetric::Dot, 16, 200, 3u, 2}));

  // A listed column without metadata is left out of the listing.
  ASSERT_TRUE(write([&](kv::KvWrite& w) {
                return w.kv_delete(kMetaKeyspace, ann_meta_key("docs", "raw"));
              }).has_value());
  // The list of indexed columns still names "raw", but listing skips it because its metadata is
  // gone.
  EXPECT_EQ(index_list(), (std::vector<std::string>{"raw", "vec"}));
  ASSERT_EQ(listing().size(), 1u);
  EXPECT_EQ(listing()[0].column, "vec");
}

TEST_P(VectorLifecycleTest, BackfillIndexesEveryRowWithAVector) {
  // Only rows 1 and 6 hold a usable vector: row 6's Ints count as numbers, while absent, Null,
  // strings and the empty list give no node.
  put_ok({M({{"id", I(1)}, {"vec", FL({1, 0})}}), M({{"id", I(2)}}),
          M({{"id", I(3)}, {"vec", Null()}}), M({{"id", I(4)}, {"vec", L({S("a"), S("b")})}}),
          M({{"id", I(5)}, {"vec", L({})}}), M({{"id", I(6)}, {"vec", L({I(0), I(1)})}})});
  ASSERT_TRUE(create_index(VectorMetric::Euclidean).value());
  EXPECT_EQ(meta()->count, 2u);
  EXPECT_EQ(meta()->dim, 2u);
  EXPECT_EQ(node_of(1), 1u);
  // Node ids go up in row order, so row 6 is the second node.
  EXPECT_EQ(node_of(6), 2u);
  for (std::int64_t id : {2, 3, 4, 5}) EXPECT_FALSE(node_of(id)) << id;
}

TEST_P(VectorLifecycleTest, BackfillOfMixedLengthsLeavesNothing) {
  put_ok({M({{"id", I(1)}, {"raw", f32_bytes({1, 2})}}),
          M({{"id", I(2)}, {"raw", f32_bytes({1, 2, 3})}})});
  const CoreError error =
      failing_write_keeps([&](kv::KvWrite& w) { return create_vector_index(w, "docs", "raw", {}); },
                          {"meta", std::string(ann_vectors_keyspace("docs", "raw")),
                           std::string(ann_links_keyspace("docs", "raw")),
                           std::string(ann_pk_keyspace("docs", "raw"))});
  // The message gives the dimension taken from the first row (2) and the length of the row that
  // broke it (3).
  EXPECT_EQ(error, CoreError::invalid_query(
                       "vector index 'docs.raw' holds 2-dimensional vectors; this row has 3"));
}

TEST_P(VectorLifecycleTest, DropRemovesStorageAndTheLastDropTheList) {
  put_ok({M({{"id", I(1)}, {"vec", FL({1, 0})}, {"raw", f32_bytes({0, 1})}}),
          M({{"id", I(2)}, {"vec", FL({0, 1})}, {"raw", f32_bytes({1, 1})}})});
  // This is taken before any index exists, so it is the empty state that the last drop must bring
  // back.
  const Dump fresh = index_dump("vec");
  ASSERT_TRUE(create_index("vec").value());
  ASSERT_TRUE(create_index("raw").value());
  const Dump built = index_dump("vec");

  EXPECT_EQ(write([&](kv::KvWrite& w) { return drop_vector_index(w, "docs", "vec"); }).value(),
            true);
  // A repeat drop and a drop on an absent table both give false, not an error.
  EXPECT_EQ(write([&](kv::KvWrite& w) { return drop_vector_index(w, "docs", "vec"); }).value(),
            false);
  EXPECT_EQ(write([&](kv::KvWrite& w) { return drop_vector_index(w, "absent", "vec"); }).value(),
            false);
  EXPECT_EQ(index_list(), (std::vector<std::string>{"raw"}));
  EXPECT_FALSE(meta("vec"));
  EXPECT_EQ(write([&](kv::KvWrite& w) { return drop_vector_index(w, "docs", "raw"); }).value(),
            true);
  EXPECT_EQ(index_dump("vec"), fresh);  // "relann:docs" is gone with the last index

  // Leftovers under the index's keys do not survive a new creation.
  ASSERT_TRUE(write([&](kv::KvWrite& w) {
                // A stale entry is put in the pk key space after everything was dropped. The
                // rebuild below still matches the first build byte for byte.
                return w.kv_put(ann_pk_keyspace("docs", "vec"), "stale", "12345678");
              }).has_value());
  ASSERT_TRUE(create_index("vec").value());
  ASSERT_TRUE(create_index("raw").value());
  EXPECT_EQ(index_dump("vec"), built);
}

TEST_P(VectorLifecycleTest, RowWritesMoveOnlyChangedVectors) {
  ASSERT_TRUE(create_index(VectorMetric::Euclidean).value());
  put_ok({M({{"id", I(1)}, {"vec", FL({1, 0})}}), M({{"id", I(2)}, {"vec", L({I(0), I(1)})}}),
          M({{"id", I(3)}, {"vec", FL({1, 1})}})});
  EXPECT_EQ(meta()->count, 3u);

  {  // Another column changes: the index is not touched.
    auto txn = begin();
    CountingWrite w(*txn);
    ASSERT_TRUE(update_row(w, docs_, I(1), std::vector<UpdatePair>{{"n", I(5)}}).value());
    // Writing a column other than the vector leaves the index untouched.
    EXPECT_FALSE(touches_index(w));
    // So does a rewrite with an equal vector.
    ASSERT_TRUE(update_row(w, docs_, I(3), std::vector<UpdatePair>{{"vec", FL({1, 1})}}).value());
    EXPECT_FALSE(touches_index(w));
  }

  // Null takes the row out; a changed vector comes back under a new id; the same numbers as
  // Floats instead of Ints are a change.
  ASSERT_TRUE(update(1, {{"vec", Null()}}).value());
  EXPECT_FALSE(node_of(1));
  EXPECT_EQ(meta()->count, 2u);
  ASSERT_TRUE(update(3, {{"vec", FL({2, 2})}}).value());
  // Three inserts used ids 1 to 3, so the changed vector gets id 4 and its old node goes. Count
  // stays at 2.
  EXPECT_EQ(node_of(3), 4u);
  ASSERT_TRUE(update(2, {{"vec", FL({0, 1})}}).value());
  // Ints {0, 1} rewritten as Floats {0, 1} count as a change, so row 2 gets a new id, 5. Ids are
  // never reused: next_id is now 6.
  EXPECT_EQ(node_of(2), 5u);
  EXPECT_EQ(meta()->next_id, 6u);
  EXPECT_EQ(meta()->count, 2u);

  // A vector of another length fails the row write, and the row is not there.
  const CoreError error = failing_write_keeps(
      [&](kv::KvWrite& w) {
        const std::vector<PropMap> rows = {M({{"id", I(9)}, {"vec", FL({1, 2, 3})}})};
        return insert_rows(w, docs_, rows, false);
      },
      {"docs", "meta", std::string(ann_pk_keyspace("docs", "vec"))});
  // The whole insert fails on the length check, and row 9 is not stored.
  EXPECT_EQ(error, CoreError::invalid_query(
                       "vector index 'docs.vec' holds 2-dimensional vectors; this row has 3"));
  EXPECT_FALSE(get_row(*snapshot(), docs_, I(9)).value());

  ASSERT_TRUE(remove(3).value());
  EXPECT_FALSE(node_of(3));
  EXPECT_EQ(meta()->count, 1u);
}

TEST_P(VectorLifecycleTest, ValuesWithoutAUsableVectorAreAcceptedAndNotIndexed) {
  ASSERT_TRUE(create_index(VectorMetric::Cosine).value());
  // The zero vector is stored as a row but gets no node under Cosine, just like Null, a list of
  // strings or an absent column.
  put_ok({M({{"id", I(1)}, {"vec", FL({0, 0})}}), M({{"id", I(2)}, {"vec", Null()}}),
          M({{"id", I(3)}, {"vec", L({S("x")})}}), M({{"id", I(4)}})});
  EXPECT_EQ(meta()->count, 0u);
  for (std::int64_t id : {1, 2, 3, 4}) EXPECT_FALSE(node_of(id)) << id;
  EXPECT_EQ(read_all_rows(*snapshot(), docs_).value().size(), 4u);
}

TEST_P(VectorLifecycleTest, MissingMetadataFailsOnlyWritesOfTheVector) {
  put_ok({M({{"id", I(1)}, {"vec", FL({1, 0})}})});
  ASSERT_TRUE(create_index().value());
  ASSERT_TRUE(write([&](kv::KvWrite& w) {
                return w.kv_delete(kMetaKeyspace, ann_meta_key("docs", "vec"));
              }).has_value());
  // With the metadata deleted, only writes that touch the vector column fail. The delete of the
  // row fails as well.
  EXPECT_TRUE(update(1, {{"n", I(2)}}).value());
  EXPECT_EQ(update(1, {{"vec", FL({0, 1})}}).error(),
            CoreError::corruption("vector index 'docs.vec' has no metadata"));
  EXPECT_EQ(remove(1).error(), CoreError::corruption("vector index 'docs.vec' has no metadata"));
}

TEST_P(VectorLifecycleTest, SchemaChangesDropIndexesWhoseColumnWent) {
  put_ok({M({{"id", I(1)}, {"vec", FL({1, 0})}, {"raw", f32_bytes({1, 0})}})});
  ASSERT_TRUE(create_index("vec").value());
  ASSERT_TRUE(create_index("raw").value());
  const Dump raw_before = index_dump("raw");

  auto narrower = table_schema_without_column(table_def_to_schema(*docs_.def), "vec");
  // Rewriting the table without "vec" drops that index: its list entry, metadata and key spaces
  // go, while "raw" is kept.
  ASSERT_TRUE(write([&](kv::KvWrite& w) { return ensure_table(w, valid(narrower)); }).has_value());
  EXPECT_EQ(index_list(), (std::vector<std::string>{"raw"}));
  EXPECT_FALSE(meta("vec"));
  for (const auto& [space, pairs] : index_dump("vec")) {
    if (space != "meta") {
      EXPECT_TRUE(pairs.empty()) << space;
    }
  }
  // Only the second dumped key space is compared, and it shows the "raw" index's data unchanged.
  EXPECT_EQ(index_dump("raw")[1], raw_before[1]);

  // Dropping the table removes the list key and every index key space of the table.
  ASSERT_TRUE(write([&](kv::KvWrite& w) { return drop_table(w, "docs"); }).value());
  EXPECT_TRUE(index_list().empty());
  EXPECT_FALSE(snapshot()->kv_get(kMetaKeyspace, vector_list_key("docs")).value());
  for (const auto& [space, pairs] : index_dump("raw")) EXPECT_TRUE(pairs.empty()) << space;
}

TEST(VectorPartition, KeepsNonKeyListAndBytesColumnsOfTheNewDefinition) {
  const TableHandle def = valid(schema("t", {col("id", Kind::Int), col("a", Kind::List),
                                             col("b", Kind::Str), col("c", Kind::Bytes)}));
  const std::vector<std::string> listed = {"c", "gone", "b", "id", "a"};
  auto parts = partition_vector_index_columns(listed, def.def.get());
  // Columns are kept in listed order, but only those that exist in the new definition as List or
  // Bytes. "gone" is absent, "b" is a Str and "id" is an Int.
  EXPECT_EQ(parts.kept, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(parts.dropped, (std::vector<std::string>{"gone", "b", "id"}));
  // With no definition at all, every listed column is dropped, in order.
  auto all_gone = partition_vector_index_columns(listed, nullptr);
  EXPECT_TRUE(all_gone.kept.empty());
  EXPECT_EQ(all_gone.dropped, listed);
}

// Every test in the suite runs once against each store factory.
INSTANTIATE_TEST_SUITE_P(Stores, VectorLifecycleTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::relational::testing
