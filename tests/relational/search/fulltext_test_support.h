// Shared fixture of the full-text tests: a table docs(id Int key, body Str, title Str, n Int) on
// every store kind, with short helpers to index, write, read back an index's stored entries and
// search.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "relational/catalog.h"
#include "relational/query_write.h"
#include "relational/relational_test_support.h"
#include "relational/row_write.h"
#include "relational/search/fulltext_layout.h"
#include "relational/search/fulltext_lifecycle.h"
#include "relational/search/fulltext_search.h"
#include "relational/table_write.h"

namespace vekdb::relational::testing {

using lsm::testing::Dump;
using Pairs = std::vector<UpdatePair>;

inline std::string int_key(std::int64_t id) {
  return value::encode_sortable_value(I(id)).value();
}

inline std::string be32(std::uint32_t v) {
  return encode_fulltext_count(v);
}

class FullTextTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    docs_ = valid(schema("docs", {col("id", Kind::Int), col("body", Kind::Str),
                                  col("title", Kind::Str), col("n", Kind::Int)}));
    EXPECT_TRUE(create(table_def_to_schema(*docs_.def)).value());
  }

  Result<bool> create_index(std::string_view table, std::string_view column) {
    return write([&](kv::KvWrite& w) { return create_fulltext_index(w, table, column); });
  }
  Result<bool> drop_index(std::string_view table, std::string_view column) {
    return write([&](kv::KvWrite& w) { return drop_fulltext_index(w, table, column); });
  }

  // Inserts (or upserts) rows into docs and commits.
  void put(std::vector<PropMap> rows, bool upsert = false) {
    auto r = write([&](kv::KvWrite& w) { return insert_rows(w, docs_, rows, upsert); });
    ASSERT_TRUE(r.has_value()) << value::fmt_core_error(r.error());
  }
  // docs rows (id, body) with ids 1, 2, ...
  void put_bodies(const std::vector<std::string>& bodies) {
    std::vector<PropMap> rows;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      rows.push_back(M({{"id", I(static_cast<std::int64_t>(i + 1))}, {"body", S(bodies[i])}}));
    }
    put(std::move(rows));
  }

  std::vector<kv::KvPair> all(std::string_view keyspace) {
    auto snap = snapshot();
    return snap->kv_scan(keyspace, kv::Bound::unbounded(), kv::Bound::unbounded()).value();
  }
  std::vector<kv::KvPair> postings(std::string_view column = "body") {
    return all(fts_postings_keyspace("docs", column));
  }
  std::vector<kv::KvPair> lengths(std::string_view column = "body") {
    return all(fts_doc_keyspace("docs", column));
  }
  std::optional<std::string> meta(std::string_view key) {
    auto snap = snapshot();
    return snap->kv_get(kMetaKeyspace, key).value();
  }
  std::optional<std::string> stats_bytes(std::string_view column = "body") {
    return meta(fts_stat_key("docs", column));
  }
  FullTextStats stats(std::string_view column = "body") {
    auto snap = snapshot();
    return load_fulltext_stats(*snap, "docs", column).value();
  }
  std::vector<std::string> index_list(std::string_view table = "docs") {
    auto snap = snapshot();
    return load_fulltext_index_list(*snap, table).value();
  }
  // The key spaces that hold what the full-text index of docs.column owns: "meta" (list and
  // statistics), the postings and the document lengths.
  std::vector<std::string> index_keyspaces(std::string_view column = "body") {
    return {"meta", std::string(fts_postings_keyspace("docs", column)),
            std::string(fts_doc_keyspace("docs", column))};
  }
  Dump index_dump(std::string_view column = "body") {
    return lsm::testing::dump_keyspaces(*snapshot(), index_keyspaces(column));
  }

  Result<std::vector<ScoredRow>> search(std::string_view query, std::uint32_t limit = 10,
                                        bool match_all = false, const Filter* filter = nullptr,
                                        std::string_view column = "body") {
    auto snap = snapshot();
    return fulltext_search(*snap, docs_, column, query, limit, match_all, filter);
  }
  // The ids of a search's rows, in rank order.
  std::vector<std::int64_t> ids(const std::vector<ScoredRow>& rows) {
    std::vector<std::int64_t> out;
    for (const ScoredRow& r : rows) out.push_back(r.row.pk.as_int());
    return out;
  }

  TableHandle docs_;
};

}  // namespace vekdb::relational::testing
