// The search methods through the built shared library, each test run once on an in-memory and
// once on an on-disk database: full-text and vector indexes from creation to drop, both searches
// with their options and filters, the listings, what the interface passes on unchanged, the order
// in which failures are reported, and (on disk) everything still there after close and reopen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffi/ffi_engine.h"
#include "lsm/lsm_test_util.h"

namespace vekdb::ffi::testing {
namespace {

using Texts = std::vector<std::string>;

const Bytes kDocs = table_schema("docs",
                                 {Column("id", kInt).not_null(), Column("body", kStr),
                                  Column("emb", kList), Column("tag", kInt)},
                                 "id");

Bytes doc(std::int64_t id, std::string_view body, const Bytes& emb, std::int64_t tag) {
  return row({{"id", Be().int_value(id)},
              {"body", Be().str_value(body)},
              {"emb", emb},
              {"tag", Be().int_value(tag)}});
}

Bytes tag_is(std::int64_t tag) {
  return Be().i32(1).raw(expr_node(kOpEq, "tag", {Be().int_value(tag)}, {}));
}

// The primary keys of scored rows, in order.
Texts keys_of(const Bytes& hits) {
  Texts out;
  for (const std::string& hit : scored_rows_text(hits)) out.push_back(hit.substr(0, hit.find(' ')));
  return out;
}

class Search : public ::testing::TestWithParam<bool> {
 protected:
  bool on_disk() const { return GetParam(); }
  void* make() const { return on_disk() ? Engine::open(dir_.file("db")) : Engine::in_memory(); }

  void SetUp() override {
    ASSERT_EQ(db_.create_table(kDocs).scalar, 1u);
    Reply rows = db_.insert_many(
        "docs", row_list({doc(1, "the quick brown fox", float_list_value({3, 4}), 1),
                          doc(2, "the lazy dog", float_list_value({1, 0}), 2),
                          doc(3, "a quick fox and a quick dog", float_list_value({0, 1}), 1),
                          doc(4, "fox", Be().null_value(), 2)}));
    ASSERT_TRUE(rows.ok()) << rows.outcome.text();
  }

  lsm::testing::TempDir dir_;
  Engine db_{make()};
};

INSTANTIATE_TEST_SUITE_P(Stores, Search, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnDisk" : "InMemory"; });

TEST_P(Search, IndexesFromCreationToDropAndBothSearches) {
  EXPECT_EQ(texts_of(db_.list_fulltext_indexes("docs").bytes), Texts{});
  EXPECT_EQ(vector_index_infos_text(db_.list_vector_indexes("docs").bytes), Texts{});

  EXPECT_EQ(db_.create_fulltext_index("docs", "body").scalar, 1u);
  EXPECT_EQ(db_.create_fulltext_index("docs", "body").scalar, 0u);
  EXPECT_EQ(db_.create_vector_index("docs", "emb", kEuclidean, 8, 50).scalar, 1u);
  // A second create is false whatever its parameters.
  Reply again = db_.create_vector_index("docs", "emb", kCosine);
  ASSERT_TRUE(again.ok()) << again.outcome.text();
  EXPECT_EQ(again.scalar, 0u);
  EXPECT_EQ(texts_of(db_.list_fulltext_indexes("docs").bytes), Texts{"body"});
  EXPECT_EQ(vector_index_infos_text(db_.list_vector_indexes("docs").bytes),
            Texts{"emb Euclidean m=8 ef=50 dim=2 n=3"});

  // Both searches, in their plain form and with their options; rows come whole with their
  // scores (distances here, nearest first, ties in key order).
  const Texts nearest{
      "Int(2) {body: Str(the lazy dog), emb: [Float(1), Float(0)], tag: Int(2)} @ 1",
      "Int(3) {body: Str(a quick fox and a quick dog), emb: [Float(0), Float(1)], tag: Int(1)} @ 1",
      "Int(1) {body: Str(the quick brown fox), emb: [Float(3), Float(4)], tag: Int(1)} @ 5"};
  const Bytes origin = f32_list({0, 0});
  auto check_searches = [&](const Engine& db) {
    EXPECT_EQ(scored_rows_text(db.search_vector("docs", "emb", origin, 3, kEuclidean).bytes),
              nearest);
    EXPECT_EQ(scored_rows_text(
                  db.search_vector("docs", "emb", origin, 3, kEuclidean, Be().i32(0), true).bytes),
              nearest);
    EXPECT_EQ(
        scored_rows_text(
            db.search_vector("docs", "emb", origin, 3, kEuclidean, Be().i32(0), false, 1u).bytes),
        nearest);
    EXPECT_EQ(keys_of(db.search_vector("docs", "emb", origin, 10, kEuclidean, tag_is(1)).bytes),
              (Texts{"Int(3)", "Int(1)"}));
    // No index for this metric: the exact scan answers, similarity highest first.
    EXPECT_EQ(keys_of(db.search_vector("docs", "emb", f32_list({1, 1}), 2, kDot).bytes),
              (Texts{"Int(1)", "Int(2)"}));

    EXPECT_EQ(keys_of(db.search_text("docs", "body", "quick", 10).bytes),
              (Texts{"Int(3)", "Int(1)"}));
    EXPECT_EQ(keys_of(db.search_text("docs", "body", "fox dog", 10, true).bytes),
              (Texts{"Int(3)"}));
    EXPECT_EQ(keys_of(db.search_text("docs", "body", "fox", 10, false, tag_is(2)).bytes),
              (Texts{"Int(4)"}));
    EXPECT_EQ(keys_of(db.search_text("docs", "body", "qu*", 1).bytes), (Texts{"Int(3)"}));
  };
  check_searches(db_);

  if (on_disk()) {
    ASSERT_EQ(db_.close().code, 0);
    Engine reopened(Engine::open(dir_.file("db")));
    EXPECT_EQ(texts_of(reopened.list_fulltext_indexes("docs").bytes), Texts{"body"});
    EXPECT_EQ(vector_index_infos_text(reopened.list_vector_indexes("docs").bytes),
              Texts{"emb Euclidean m=8 ef=50 dim=2 n=3"});
    check_searches(reopened);
    return;
  }

  // Drops: true once, then false, also for a table that does not exist.
  EXPECT_EQ(db_.drop_vector_index("docs", "emb").scalar, 1u);
  EXPECT_EQ(db_.drop_fulltext_index("docs", "body").scalar, 1u);
  for (const Reply& r :
       {db_.drop_vector_index("docs", "emb"), db_.drop_fulltext_index("docs", "body"),
        db_.drop_vector_index("nope", "emb"), db_.drop_fulltext_index("meta", "x")}) {
    ASSERT_TRUE(r.ok()) << r.outcome.text();
    EXPECT_EQ(r.scalar, 0u);
  }
  EXPECT_EQ(texts_of(db_.list_fulltext_indexes("docs").bytes), Texts{});
  EXPECT_EQ(vector_index_infos_text(db_.list_vector_indexes("docs").bytes), Texts{});
  // Without its index the vector search scans; the text search cannot answer.
  EXPECT_EQ(scored_rows_text(db_.search_vector("docs", "emb", origin, 3, kEuclidean).bytes),
            nearest);
  EXPECT_EQ(db_.search_text("docs", "body", "quick", 10).outcome.error,
            ffi_error(kInvalidQuery, {"'docs.body' has no full-text index (create one first)"}));
}

TEST_P(Search, FailuresInTheirOrder) {
  ASSERT_EQ(db_.create_fulltext_index("docs", "body").scalar, 1u);
  const Bytes unknown_filter = Be().i32(1).raw(expr_node(kOpEq, "zz", {Be().int_value(1)}, {}));
  const Bytes unknown_zz = ffi_error(kSchemaMismatch, {"docs", "unknown column 'zz'"});

  // Tables: reserved and unregistered names fail the searches; the listings answer [].
  for (const char* table : {"meta", "nope"}) {
    const Bytes error = std::string_view(table) == "meta" ? ffi_error(kReservedTableName, {table})
                                                          : ffi_error(kTableNotFound, {table});
    EXPECT_EQ(db_.search_text(table, "body", "fox", 10).outcome.error, error);
    EXPECT_EQ(db_.search_vector(table, "emb", f32_list({1}), 10, kDot).outcome.error, error);
    EXPECT_EQ(texts_of(db_.list_fulltext_indexes(table).bytes), Texts{});
    EXPECT_EQ(vector_index_infos_text(db_.list_vector_indexes(table).bytes), Texts{});
  }

  // The column comes before the vector, and both before the limit: 0 gives [] only once every
  // check has passed.
  struct Case {
    Reply reply;
    Bytes error;  // empty: [] expected
  };
  const Case cases[] = {
      {db_.search_vector("docs", "nope", f32_list({}), 0, kDot),
       ffi_error(kSchemaMismatch, {"docs", "unknown column 'nope'"})},
      {db_.search_vector("docs", "tag", f32_list({1}), 0, kDot),
       ffi_error(kSchemaMismatch,
                 {"docs", "vector search needs a List or Bytes column; 'tag' isn't one"})},
      {db_.search_vector("docs", "emb", f32_list({}), 0, kDot),
       ffi_error(kInvalidQuery, {"the query vector is empty"})},
      {db_.search_vector("docs", "emb", f32_list({1}), 0, kDot, unknown_filter), unknown_zz},
      {db_.search_vector("docs", "emb", f32_list({1}), 0, kDot), {}},
      {db_.search_text("docs", "tag", "fox", 0),
       ffi_error(kInvalidQuery, {"'docs.tag' has no full-text index (create one first)"})},
      {db_.search_text("docs", "body", "fox", 0, false, unknown_filter), unknown_zz},
      {db_.search_text("docs", "body", "fox", 0), {}},
      // The index parameters are the service's to check.
      {db_.create_vector_index("docs", "emb", kCosine, 1, 200),
       ffi_error(kInvalidQuery, {"a vector index needs 2 <= m <= 1024 and ef_construction >= 1"})},
  };
  for (const Case& c : cases) {
    if (c.error.empty()) {
      ASSERT_TRUE(c.reply.ok()) << c.reply.outcome.text();
      EXPECT_EQ(scored_rows_text(c.reply.bytes), Texts{});
    } else {
      EXPECT_EQ(c.reply.outcome.error, c.error);
    }
  }
  EXPECT_EQ(vector_index_infos_text(db_.list_vector_indexes("docs").bytes), Texts{});

  // A malformed filter is reported before the closed engine; everything else meets the close.
  ASSERT_EQ(db_.close().code, 0);
  const Bytes malformed = Be().i32(1).raw(expr_node(kOpNot, nullptr, {}, {}));
  const Bytes needs_child = invalid_argument("filter node 0 (Not) needs exactly one child");
  EXPECT_EQ(db_.search_text("docs", "body", "fox", 10, false, malformed).outcome.error,
            needs_child);
  EXPECT_EQ(db_.search_vector("docs", "emb", f32_list({1}), 10, kDot, malformed).outcome.error,
            needs_child);
  for (const Reply& r :
       {db_.search_text("docs", "body", "fox", 10), db_.list_fulltext_indexes("docs"),
        db_.list_vector_indexes("docs"), db_.create_fulltext_index("docs", "body"),
        db_.drop_fulltext_index("docs", "body"), db_.create_vector_index("docs", "emb", kDot),
        db_.drop_vector_index("docs", "emb"),
        db_.search_vector("docs", "emb", f32_list({1}), 10, kDot)}) {
    EXPECT_EQ(r.outcome.error, kDatabaseClosed);
  }
}

}  // namespace
}  // namespace vekdb::ffi::testing
