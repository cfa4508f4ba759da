// The vector index on the in-memory store, as its callers use it: nothing of the index stays in
// memory between operations, so every operation opens the index (and its node cache) anew.
//   Build        a backfill: 10,000 clustered 64-d vectors inserted through one handle in one
//                write transaction (the handle's cache stays warm for the whole build)
//   Search/ef    one query against the built index: open the handle, search at ef 16, 64, 128
//   Insert       1,000 single inserts into the built index, each its own write transaction
//                (open, insert, store the metadata, commit), as a row write's upkeep does
// Cosine, m 16, ef_construction 200 (the defaults of index creation).
//
// Then the same vectors as rows of a table docs(id Int, embedding List, tag Int), on either store
// (on disk after a compaction, so rows and index are read from segments):
//   CreateIndex        create_vector_index over the 10,000 rows (reads the rows, backfills)
//   VectorSearch       vector_search with limit 10, through the index or by the exact scan, with
//                      no filter or with tag = 7 (1% of the rows; tag has no secondary index, so
//                      the scan reads every row and the index path widens its candidates)
//   RowWrites          1,000 single-row upserts that change the vector, each its own transaction,
//                      with the index live (the old node goes, the new vector is inserted)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_store.h"
#include "kv/mem_store.h"
#include "lsm/lsm_compaction.h"
#include "lsm/lsm_store.h"
#include "relational/catalog.h"
#include "relational/schema.h"
#include "relational/search/ann_index.h"
#include "relational/search/ann_keys.h"
#include "relational/search/clustered_vectors.h"
#include "relational/search/hnsw_insert.h"
#include "relational/search/hnsw_search.h"
#include "relational/search/vector_lifecycle.h"
#include "relational/search/vector_search.h"
#include "relational/table_lifecycle.h"
#include "relational/table_write.h"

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

// --- Through the table. ---

constexpr std::int64_t kTags = 100;
constexpr std::int64_t kSelectedTag = 7;

TableHandle docs_table() {
  TableSchema s;
  s.name = "docs";
  s.columns = {{"id", ValueKind::Int, false, false, {}},
               {"embedding", ValueKind::List, true, false, {}},
               {"tag", ValueKind::Int, true, false, {}}};
  s.primary_key = "id";
  return check(validate_table_schema(std::move(s)));
}

PropMap doc_row(std::int64_t id, const std::vector<float>& vector) {
  value::PropList list;
  for (float x : vector) list.push_back(PropValue::floating(x));
  PropMap row;
  row.insert("id", PropValue::integer(id));
  row.insert("embedding", PropValue::list(std::move(list)));
  row.insert("tag", PropValue::integer(id % kTags));
  return row;
}

// The store of a benchmark, named for its temporary folder.
struct Store : bench::BenchStore {
  explicit Store(bool on_disk) : BenchStore(on_disk, "vekdb-ann") {}
};

// The table with the first kVectors vectors as rows 0, 1, ..., not yet indexed.
void fill(kv::KvStore& store, const TableHandle& table) {
  auto txn = check(store.kv_begin_write());
  check(create_table(*txn, table));
  std::vector<PropMap> rows;
  for (std::size_t i = 0; i < kVectors; ++i) {
    rows.push_back(doc_row(static_cast<std::int64_t>(i), data().vectors[i]));
  }
  check(insert_rows(*txn, table, rows, false));
  check(txn->kv_commit());
}

void create_index(kv::KvStore& store) {
  auto txn = check(store.kv_begin_write());
  if (!check(create_vector_index(*txn, "docs", "embedding", {}))) {
    throw std::runtime_error("index existed");
  }
  check(txn->kv_commit());
}

void BM_CreateIndex(benchmark::State& state) {
  const bool on_disk = state.range(0) != 0;
  const TableHandle table = docs_table();
  data();
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<Store>(on_disk);
    fill(*store->kv, table);
    state.ResumeTiming();
    create_index(*store->kv);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kVectors));
}
BENCHMARK(BM_CreateIndex)
    ->ArgName("disk")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

struct TableFixture {
  Store store;
  TableHandle table = docs_table();
  explicit TableFixture(bool on_disk) : store(on_disk) {
    fill(*store.kv, table);
    create_index(*store.kv);
    if (store.lsm) check(lsm::lsm_compact(*store.lsm));
  }
};

TableFixture& table_fixture(bool on_disk) {
  if (on_disk) {
    static TableFixture disk(true);
    return disk;
  }
  static TableFixture mem(false);
  return mem;
}

void BM_VectorSearch(benchmark::State& state) {
  TableFixture& f = table_fixture(state.range(0) != 0);
  const VectorSearchOptions options{.ef_search = std::nullopt, .exact = state.range(1) != 0};
  const Filter selective = Filter::Compare{"tag", PropValue::integer(kSelectedTag), CompareOp::Eq};
  const Filter* filter = state.range(2) != 0 ? &selective : nullptr;
  auto snap = check(f.store.kv->kv_begin_read());
  std::size_t i = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto hits = check(vector_search(*snap, f.table, "embedding", data().query(i++), 10,
                                    VectorMetric::Cosine, filter, options));
    rows += hits.size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["rows/query"] = static_cast<double>(rows) /
                                 static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_VectorSearch)
    ->ArgNames({"disk", "exact", "filter"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_RowWrites(benchmark::State& state) {
  const bool on_disk = state.range(0) != 0;
  const TableHandle table = docs_table();
  data();
  Store store(on_disk);
  fill(*store.kv, table);
  create_index(*store.kv);
  std::size_t round = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kInserts; ++i, ++round) {
      // Row k takes vector kVectors + k: a new vector each time.
      const std::vector<PropMap> rows = {
          doc_row(static_cast<std::int64_t>((round * 7919) % kVectors),
                  data().vectors[kVectors + round % kInserts])};
      auto txn = check(store.kv->kv_begin_write());
      check(insert_rows(*txn, table, rows, true));
      check(txn->kv_commit());
    }
  }
  state.counters["writes/s"] =
      benchmark::Counter(static_cast<double>(kInserts) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RowWrites)
    ->ArgName("disk")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace vekdb::relational

BENCHMARK_MAIN();
