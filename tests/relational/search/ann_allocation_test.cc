// Search widths come from callers and can dwarf the graph: a search must take memory as entries
// arrive, never by its width up front. This program replaces the global allocation functions to
// see the largest single request.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "kv/mem_store.h"
#include "relational/catalog.h"
#include "relational/schema.h"
#include "relational/search/ann_index.h"
#include "relational/search/ann_keys.h"
#include "relational/search/hnsw_insert.h"
#include "relational/search/hnsw_search.h"
#include "relational/search/vector_lifecycle.h"
#include "relational/search/vector_search.h"
#include "relational/table_lifecycle.h"
#include "relational/table_write.h"

// The replacements below pair malloc with free, which GCC cannot see through once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::size_t largest_request = 0;
bool watching = false;

}  // namespace

void* operator new(std::size_t size) {
  if (watching && size > largest_request) largest_request = size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Sorting asks for its scratch room this way.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (watching && size > largest_request) largest_request = size;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace vekdb::relational {
namespace {

TEST(AnnAllocationTest, HugeWidthReservesNothing) {
  auto store = kv::new_mem_store();
  auto txn = *store->kv_begin_write();
  AnnMeta meta;
  meta.metric = static_cast<std::uint8_t>(VectorMetric::Euclidean);
  ASSERT_TRUE(txn->kv_put(kMetaKeyspace, ann_meta_key("t", "v"), encode_ann_meta(meta)));
  AnnIndex index = std::move(**load_ann_meta(*txn, "t", "v"));
  for (std::int64_t i = 0; i < 20; ++i) {
    std::string key;
    append_ann_id(key, static_cast<std::uint64_t>(i));
    ASSERT_TRUE(hnsw_insert_vector(index, *txn, key, {static_cast<float>(i), 1}));
  }
  const std::vector<float> query{3, 1};
  watching = true;
  auto found = hnsw_search(index, *txn, query, 10'000'000'000ull);
  watching = false;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 20u);
  EXPECT_LT(largest_request, 64u * 1024);
}

// The interface allows a limit of 2^32 - 1 and filtered attempts widen the candidate list far
// beyond the table: neither the scan's heap nor the index path's lists may be sized by them.
TEST(AnnAllocationTest, HugeLimitReservesNothing) {
  auto store = kv::new_mem_store();
  auto txn = *store->kv_begin_write();
  TableSchema schema;
  schema.name = "t";
  for (auto [name, kind] :
       {std::pair{"id", value::ValueKind::Int}, std::pair{"v", value::ValueKind::List},
        std::pair{"n", value::ValueKind::Int}}) {
    ColumnSchema column;
    column.name = name;
    column.kind = kind;
    schema.columns.push_back(std::move(column));
  }
  schema.primary_key = "id";
  auto table = validate_table_schema(schema);
  ASSERT_TRUE(table && create_table(*txn, *table));
  std::vector<PropMap> rows;
  for (std::int64_t i = 1; i <= 40; ++i) {
    PropMap row;
    row.insert("id", PropValue::integer(i));
    row.insert("v", PropValue::list(
                        {PropValue::floating(static_cast<double>(i)), PropValue::floating(1.0)}));
    row.insert("n", PropValue::integer(i % 2));
    rows.push_back(std::move(row));
  }
  ASSERT_TRUE(insert_rows(*txn, *table, rows, false));
  ASSERT_TRUE(create_vector_index(*txn, "t", "v", {.metric = VectorMetric::Euclidean}));

  const std::vector<float> query{3, 1};
  const Filter odd = Filter::Compare{"n", PropValue::integer(1), CompareOp::Eq};
  constexpr std::uint64_t kLimit = 4'294'967'295;
  for (const Filter* filter : {static_cast<const Filter*>(nullptr), &odd}) {
    for (bool exact : {false, true}) {
      largest_request = 0;
      watching = true;
      auto found = vector_search(*txn, *table, "v", query, kLimit, VectorMetric::Euclidean, filter,
                                 {.ef_search = std::nullopt, .exact = exact});
      watching = false;
      ASSERT_TRUE(found);
      EXPECT_EQ(found->size(), filter == nullptr ? 40u : 20u);
      EXPECT_LT(largest_request, 64u * 1024) << exact;
    }
  }
}

}  // namespace
}  // namespace vekdb::relational
