// The vector index on the in-memory store, as its callers use it: nothing of the index stays in
// memory between operations, so every operation opens the index (and its node cache) anew.
//   Build        a backfill: 10,000 clustered 64-d vectors inserted through one handle in one
//                write transaction (the handle's cache stays warm for the whole build)
//   Search/ef    one query against the built index: open the handle, search at ef 16, 64, 128
//   Insert       1,000 single inserts into the built index, each its own write transaction
//                (open, insert, store the metadata, commit), as a row write's upkeep does
// Cosine, m 16, ef_construction 200 (the defaults of index creation).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kv/mem_store.h"
#include "relational/catalog.h"
#include "relational/search/ann_index.h"
#include "relational/search/ann_keys.h"
#include "relational/search/clustered_vectors.h"
#include "relational/search/hnsw_insert.h"
#include "relational/search/hnsw_search.h"

namespace vekdb::relational {
namespace {

constexpr std::size_t kVectors = 10'000;
constexpr std::size_t kQueries = 1'000;
constexpr std::size_t kInserts = 1'000;
constexpr std::size_t kDim = 64;

template <class T>
T check(Result<T> r) {
  if (!r) throw std::runtime_error(value::fmt_core_error(r.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

std::string key_of(std::size_t i) {
  std::string key;
  append_ann_id(key, static_cast<std::uint64_t>(i) ^ (1ull << 63));  // the sortable Int key
  return key;
}

struct Data {
  std::vector<std::vector<float>> vectors;  // kVectors to build, kInserts to add, kQueries
  Data() {
    vectors = testing::clustered_vectors(kVectors + kInserts + kQueries, kDim, 50, 0.3, 42);
  }
  const std::vector<float>& query(std::size_t i) const {
    return vectors[kVectors + kInserts + i % kQueries];
  }
};

const Data& data() {
  static Data d;
  return d;
}

AnnIndex open_index(const kv::KvRead& view) {
  auto index = check(load_ann_meta(view, "bench", "embedding"));
  if (!index) throw std::runtime_error("no index");
  return std::move(*index);
}

// A store holding the index over the first kVectors vectors.
std::shared_ptr<kv::MemStore> build_index() {
  auto store = kv::new_mem_store();
  auto txn = check(store->kv_begin_write());
  AnnMeta meta;
  meta.metric = static_cast<std::uint8_t>(VectorMetric::Cosine);
  meta.m = 16;
  meta.ef_construction = 200;
  check(txn->kv_put(kMetaKeyspace, ann_meta_key("bench", "embedding"), encode_ann_meta(meta)));
  AnnIndex index = open_index(*txn);
  for (std::size_t i = 0; i < kVectors; ++i) {
    check(hnsw_insert_vector(index, *txn, key_of(i), data().vectors[i]));
  }
  check(store_ann_meta(index, *txn));
  check(txn->kv_commit());
  return store;
}

std::shared_ptr<kv::MemStore>& built() {
  static std::shared_ptr<kv::MemStore> store = build_index();
  return store;
}

void BM_Build(benchmark::State& state) {
  data();
  for (auto _ : state) benchmark::DoNotOptimize(build_index());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kVectors));
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Search(benchmark::State& state) {
  const auto ef = static_cast<std::uint64_t>(state.range(0));
  auto snapshot = check(built()->kv_begin_read());
  std::size_t i = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    AnnIndex index = open_index(*snapshot);
    // Cosine queries are normalised by the caller.
    auto q = normalize_vector(VectorMetric::Cosine, data().query(i++));
    found += check(hnsw_search(index, *snapshot, *q, ef)).size();
  }
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_Search)->Arg(16)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_Insert(benchmark::State& state) {
  auto store = built();
  std::size_t i = 0;
  for (auto _ : state) {
    auto txn = check(store->kv_begin_write());
    AnnIndex index = open_index(*txn);
    check(hnsw_insert_vector(index, *txn, key_of(kVectors + i), data().vectors[kVectors + i]));
    check(store_ann_meta(index, *txn));
    check(txn->kv_commit());
    ++i;
  }
}
BENCHMARK(BM_Insert)->Unit(benchmark::kMicrosecond)->Iterations(kInserts);

}  // namespace
}  // namespace vekdb::relational

BENCHMARK_MAIN();
