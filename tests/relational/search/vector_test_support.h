// Shared fixture of the vector index and vector search tests: a table docs(id Int key, vec List,
// raw Bytes, tag Str, n Int) on every store kind, with short helpers to index, write rows, read an
// index's stored state back and search.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "relational/query_write.h"
#include "relational/relational_test_support.h"
#include "relational/row_write.h"
#include "relational/search/ann_index.h"
#include "relational/search/ann_keys.h"
#include "relational/search/vector_lifecycle.h"
#include "relational/search/vector_search.h"
#include "relational/search_upkeep.h"
#include "relational/table_write.h"

namespace vekdb::relational::testing {

using lsm::testing::Dump;

// A List of Floats.
inline PropValue FL(std::initializer_list<double> xs) {
  value::PropList list;
  // Each double becomes a Float element in the same order, so FL({1, 2}) gives a two-element List
  // of Floats.
  for (double x : xs) list.push_back(F(x));
  return PropValue::list(std::move(list));
}

// A List of the floats of `v`.
inline PropValue list_of(const std::vector<float>& v) {
  value::PropList list;
  for (float x : v) list.push_back(F(x));
  return PropValue::list(std::move(list));
}

// Bytes holding each component's f32 bit pattern, little-endian.
inline PropValue f32_bytes(std::initializer_list<float> xs) {
  value::Bytes out;
  for (float x : xs) {
    // Low byte first: 1.0f has bits 0x3F800000, so it adds the bytes 00 00 80 3F.
    const auto bits = std::bit_cast<std::uint32_t>(x);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  return PropValue::bytes(std::move(out));
}

// Creates the docs table before each test; every write helper runs its own write through `write`,
// and every read helper takes `snapshot()` at the moment it is called.
class VectorTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    docs_ =
        valid(schema("docs", {col("id", Kind::Int), col("vec", Kind::List), col("raw", Kind::Bytes),
                              col("tag", Kind::Str), col("n", Kind::Int)}));
    // The creation result must be true as well as succeed, or the test is marked failed.
    EXPECT_TRUE(create(table_def_to_schema(*docs_.def)).value());
  }

  Result<bool> create_index(std::string_view column = "vec", VectorIndexParams params = {},
                            std::string_view table = "docs") {
    return write([&](kv::KvWrite& w) { return create_vector_index(w, table, column, params); });
  }
  // Sets only the metric; every other index parameter keeps its default, and the table stays docs.
  Result<bool> create_index(VectorMetric metric, std::string_view column = "vec") {
    return create_index(column, VectorIndexParams{.metric = metric});
  }

  Result<void> put(std::vector<PropMap> rows, bool upsert = false) {
    return write([&](kv::KvWrite& w) -> Result<void> {
      auto r = insert_rows(w, docs_, rows, upsert);
      // Only a failure is passed on; the values insert_rows returns on success are dropped.
      if (!r) return value::fail(std::move(r.error()));
      return {};
    });
  }
  void put_ok(std::vector<PropMap> rows, bool upsert = false) {
    auto r = put(std::move(rows), upsert);
    // ASSERT in a void helper returns from this helper only, so the calling test carries on after
    // a failed put; the message shows the formatted error.
    ASSERT_TRUE(r.has_value()) << value::fmt_core_error(r.error());
  }
  Result<bool> update(std::int64_t id, std::vector<UpdatePair> pairs) {
    return write([&](kv::KvWrite& w) { return update_row(w, docs_, I(id), pairs); });
  }
  Result<bool> remove(std::int64_t id) {
    return write([&](kv::KvWrite& w) { return delete_row(w, docs_, I(id)); });
  }

  std::optional<AnnMeta> meta(std::string_view column = "vec") {
    // A failed load aborts through value(); a missing index yields an empty optional and so
    // nullopt.
    auto index = load_ann_meta(*snapshot(), "docs", column).value();
    if (!index) return std::nullopt;
    return index->ann_meta;
  }
  // The node id the index maps the row's key to, if any.
  std::optional<std::uint64_t> node_of(std::int64_t id, std::string_view column = "vec") {
    auto stored =
        snapshot()
            ->kv_get(ann_pk_keyspace("docs", column), value::encode_sortable_value(I(id)).value())
            .value();
    if (!stored) return std::nullopt;
    return load_ann_id(stored->data());
  }
  std::vector<std::string> index_list(std::string_view table = "docs") {
    return load_vector_index_list(*snapshot(), table).value();
  }
  std::vector<VectorIndexInfo> listing(std::string_view table = "docs") {
    return list_vector_indexes(*snapshot(), table).value();
  }
  // "meta" and the index's three key spaces.
  Dump index_dump(std::string_view column = "vec") {
    // Reading all four key spaces lets a test compare an index's whole stored state with one Dump
    // equality.
    return lsm::testing::dump_keyspaces(*snapshot(),
                                        {"meta", std::string(ann_vectors_keyspace("docs", column)),
                                         std::string(ann_links_keyspace("docs", column)),
                                         std::string(ann_pk_keyspace("docs", column))});
  }

  Result<std::vector<ScoredRow>> search(std::vector<float> query, std::uint64_t limit,
                                        VectorMetric metric, const Filter* filter = nullptr,
                                        VectorSearchOptions options = {},
                                        std::string_view column = "vec") {
    // Reads the snapshot taken at this call, so rows written before it are visible.
    return vector_search(*snapshot(), docs_, column, query, limit, metric, filter, options);
  }
  Result<std::vector<ScoredRow>> exact(std::vector<float> query, std::uint64_t limit,
                                       VectorMetric metric, const Filter* filter = nullptr) {
    // The same call as search, except that exact is true and ef_search is left unset.
    return search(std::move(query), limit, metric, filter,
                  VectorSearchOptions{.ef_search = std::nullopt, .exact = true});
  }

  static std::vector<std::int64_t> ids(const std::vector<ScoredRow>& rows) {
    std::vector<std::int64_t> out;
    // Keeps the result order, so tests can compare ranks; as_int requires the key to be an Int,
    // which id is in docs.
    for (const ScoredRow& r : rows) out.push_back(r.row.pk.as_int());
    return out;
  }
  static std::vector<double> scores(const std::vector<ScoredRow>& rows) {
    std::vector<double> out;
    // Scores come out in result order, parallel to ids of the same rows.
    for (const ScoredRow& r : rows) out.push_back(r.score);
    return out;
  }

  // Set in SetUp, then used by put, update, remove and search.
  TableHandle docs_;
};

}  // namespace vekdb::relational::testing
