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
#include "relational/search/ann_index.h"
#include "relational/search/ann_keys.h"
#include "relational/search/hnsw_insert.h"
#include "relational/search/hnsw_search.h"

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

}  // namespace
}  // namespace vekdb::relational
