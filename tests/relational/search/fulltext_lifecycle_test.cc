/*
 * Checks the life of full-text indexes over the docs table: creating one backfills it from
 * existing rows, listing keeps creation order, and dropping the index or the table clears its
 * data. It also checks that ensure_table prunes only indexes whose column left, and how
 * partition_fulltext_columns splits a listed set. The parameterised tests run once per store
 * factory. CountingWrite lets a test assert how many writes a call made. index_dump snapshots the
 * meta, postings and lengths key spaces so whole states can be compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fulltext_test_support.h"
#include "relational/table_lifecycle.h"

namespace vekdb::relational::testing {
namespace {

class FullTextLifecycleTest : public FullTextTest {};

TEST_P(FullTextLifecycleTest, CreateBackfillsOnceAndChecksTheColumn) {
  put({M({{"id", I(1)}, {"body", S("one two")}}), M({{"id", I(2)}, {"body", Null()}}),
       M({{"id", I(3)}}), M({{"id", I(4)}, {"body", S("three")}})});
  // Only ids 1 and 4 carry text; the null body of 2 and the missing body of 3 add no document. So
  // stats are 2 documents and 3 tokens ("one two", "three"), with one length entry per indexed row
  // and one posting per (term, row).
  EXPECT_EQ(create_index("docs", "body").value(), true);
  EXPECT_EQ(stats(), (FullTextStats{2, 3}));
  EXPECT_EQ(lengths().size(), 2u);
  EXPECT_EQ(postings().size(), 3u);
  {
    auto txn = begin();
    CountingWrite w(*txn);
    // A second create on an existing index answers false and writes nothing at all.
    EXPECT_EQ(create_fulltext_index(w, "docs", "body").value(), false);
    EXPECT_EQ(w.writes, 0);
  }

  // skey's key column k is Str, so it tests that a Str key column is still rejected.
  ASSERT_TRUE(create(schema("skey", {col("k", Kind::Str), col("v", Kind::Str)}, "k")).value());
  const auto not_text = [](std::string table, std::string column) {
    return CoreError::schema_mismatch(
        table, "full-text indexes need a non-key Str column; '" + column + "' isn't one");
  };
  // Rejected targets: an Int column, the Int key, a Str key, a name differing only in case, an
  // unknown table, and the reserved meta name.
  const std::vector<std::pair<std::pair<std::string, std::string>, CoreError>> errors = {
      {{"docs", "n"}, not_text("docs", "n")},
      {{"docs", "id"}, not_text("docs", "id")},
      {{"skey", "k"}, not_text("skey", "k")},
      {{"docs", "Body"}, CoreError::schema_mismatch("docs", "unknown column 'Body'")},
      {{"absent", "body"}, CoreError::table_not_found("absent")},
      {{"meta", "body"}, CoreError::reserved_table_name("meta")},
  };
  for (const auto& [target, expected] : errors) {
    EXPECT_EQ(
        failing_write(
            [&](kv::KvWrite& w) { return create_fulltext_index(w, target.first, target.second); },
            {"docs", "skey"}),
        expected);
  }
}

TEST_P(FullTextLifecycleTest, ListKeepsCreationOrderAndDropClearsEverything) {
  put({M({{"id", I(1)}, {"body", S("alpha")}, {"title", S("beta")}})});
  EXPECT_TRUE(index_list().empty());
  EXPECT_TRUE(index_list("absent").empty());
  const Dump fresh = index_dump("body");
  ASSERT_TRUE(create_index("docs", "title").value());
  ASSERT_TRUE(create_index("docs", "body").value());
  EXPECT_EQ(index_list(), (std::vector<std::string>{"title", "body"}));
  const Dump indexed = index_dump("body");

  // Dropping is idempotent: a second drop, or a drop on a missing table, answers false rather than
  // failing.
  EXPECT_EQ(drop_index("docs", "title").value(), true);
  EXPECT_EQ(drop_index("docs", "title").value(), false);
  EXPECT_EQ(drop_index("absent", "body").value(), false);
  EXPECT_EQ(index_list(), (std::vector<std::string>{"body"}));
  EXPECT_TRUE(postings("title").empty());
  EXPECT_TRUE(lengths("title").empty());
  EXPECT_FALSE(stats_bytes("title").has_value());

  // The last drop deletes the list key; creating again rebuilds the same entries from the rows.
  EXPECT_EQ(drop_index("docs", "body").value(), true);
  EXPECT_FALSE(meta(fts_list_key("docs")).has_value());
  EXPECT_EQ(index_dump("body"), fresh);
  // title is recreated before body so the list stored in meta has the same order as when `indexed`
  // was taken.
  ASSERT_TRUE(create_index("docs", "title").value());
  ASSERT_TRUE(create_index("docs", "body").value());
  EXPECT_EQ(index_dump("body"), indexed);
}

TEST_P(FullTextLifecycleTest, CreateStartsFromEmptyKeySpaces) {
  put({M({{"id", I(1)}, {"body", S("real")}})});
  // Leftovers of an index that was never listed do not survive a create.
  write([&](kv::KvWrite& w) -> Result<void> {
    if (auto r =
            w.kv_put(fts_postings_keyspace("docs", "body"), fts_posting_key("stale", "k"), be32(1));
        !r) {
      return r;
    }
    // Stale statistics {9, 9} must be overwritten, not added to.
    return w.kv_put(kMetaKeyspace, fts_stat_key("docs", "body"), encode_fulltext_stats({9, 9}));
  });
  ASSERT_TRUE(create_index("docs", "body").value());
  // A fresh create leaves only the real row's posting: term then row key, with a term frequency of
  // 1.
  EXPECT_EQ(postings(), (std::vector<kv::KvPair>{{fts_posting_key("real", int_key(1)), be32(1)}}));
  EXPECT_EQ(stats(), (FullTextStats{1, 1}));
}

TEST_P(FullTextLifecycleTest, EnsureTablePrunesOnlyIndexesWhoseColumnWent) {
  put({M({{"id", I(1)}, {"body", S("a b")}, {"title", S("c")}})});
  ASSERT_TRUE(create_index("docs", "body").value());
  ASSERT_TRUE(create_index("docs", "title").value());
  const Dump body_before = index_dump("body");

  // Keeping every indexed column (here adding one) writes nothing to the indexes.
  {
    auto txn = begin();
    CountingWrite w(*txn);
    auto wider = table_schema_with_column(table_def_to_schema(*docs_.def), col("x", Kind::Int));
    ASSERT_TRUE(ensure_table(w, valid(wider)).has_value());
    // Every counted write is one of the recorded puts, so nothing was deleted.
    EXPECT_EQ(w.writes, static_cast<int>(w.puts.size()));
    for (const auto& [keyspace, key] : w.puts) {
      EXPECT_TRUE(keyspace == "docs" || key == catalog_key("docs")) << keyspace << " " << key;
    }
    // Committing makes the wider schema the stored definition before the next ensure_table narrows
    // it.
    ASSERT_TRUE(txn->kv_commit().has_value());
  }

  // Dropping a column drops its index; the other keeps its data and place.
  auto narrower = table_schema_without_column(table_def_to_schema(*docs_.def), "title");
  ASSERT_TRUE(write([&](kv::KvWrite& w) { return ensure_table(w, valid(narrower)); }).has_value());
  EXPECT_EQ(index_list(), (std::vector<std::string>{"body"}));
  EXPECT_TRUE(postings("title").empty());
  EXPECT_TRUE(lengths("title").empty());
  EXPECT_FALSE(stats_bytes("title").has_value());
  // Element 1 of the dump is the postings key space, following index_keyspaces' order (meta,
  // postings, lengths).
  EXPECT_EQ(postings("body"), body_before[1].second);
}

TEST_P(FullTextLifecycleTest, DropTableRemovesEveryIndex) {
  put({M({{"id", I(1)}, {"body", S("a b")}, {"title", S("c")}})});
  ASSERT_TRUE(create_index("docs", "body").value());
  ASSERT_TRUE(create_index("docs", "title").value());
  // drop_table answers true when the table existed.
  ASSERT_TRUE(write([&](kv::KvWrite& w) { return drop_table(w, "docs"); }).value());
  EXPECT_TRUE(index_list().empty());
  EXPECT_FALSE(meta(fts_list_key("docs")).has_value());
  for (const char* column : {"body", "title"}) {
    EXPECT_TRUE(postings(column).empty());
    EXPECT_TRUE(lengths(column).empty());
    EXPECT_FALSE(stats_bytes(column).has_value());
  }
}

TEST(FullTextPartition, KeepsStrColumnsOfTheNewDefinition) {
  const TableHandle def = valid(schema(
      "t", {col("id", Kind::Int), col("a", Kind::Str), col("b", Kind::Int), col("c", Kind::Str)}));
  const std::vector<std::string> listed = {"c", "gone", "b", "a"};
  auto parts = partition_fulltext_columns(listed, def.def.get());
  // kept keeps the listed order among columns that are Str in the new definition: "gone" is absent
  // and "b" is Int.
  EXPECT_EQ(parts.kept, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(parts.dropped, (std::vector<std::string>{"gone", "b"}));
  // With no definition at all, every listed column is dropped, in listed order.
  auto all_gone = partition_fulltext_columns(listed, nullptr);
  EXPECT_TRUE(all_gone.kept.empty());
  EXPECT_EQ(all_gone.dropped, listed);
}

// Runs every FullTextLifecycleTest once per store kind that store_factories yields.
INSTANTIATE_TEST_SUITE_P(Stores, FullTextLifecycleTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::relational::testing
