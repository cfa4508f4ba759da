// Full-text indexes on both stores: the backfill of 20,000 documents (create_fulltext_index over a
// filled table), 2,000 single-row writes with the index live (each its own transaction, each
// changing the text, so the old document goes and the new one comes), and searches with limit 10
// for one term, two terms and a prefix over the indexed 20,000 documents (on disk after a
// compaction, so the index is read from segments).
//
// Documents are 20 to 60 words drawn from a Zipf-like distribution over 8,000 made-up words of two
// to four syllables, so common words have long posting lists and prefixes expand to many words.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_store.h"
#include "kv/mem_store.h"
#include "lsm/lsm_compaction.h"
#include "lsm/lsm_store.h"
#include "relational/schema.h"
#include "relational/search/fulltext_lifecycle.h"
#include "relational/search/fulltext_search.h"
#include "relational/table_lifecycle.h"
#include "relational/table_write.h"

namespace vekdb::relational {
namespace {

using value::PropValue;

constexpr int kDocs = 20'000;
constexpr int kRowWrites = 2'000;
constexpr int kVocabulary = 8'000;

template <class T>
T check(Result<T> r) {
  if (!r) throw std::runtime_error(value::fmt_core_error(r.error()));
  return std::move(*r);
}
void check(Result<void> r) {
  if (!r) throw std::runtime_error(value::fmt_core_error(r.error()));
}

std::string word(int i) {
  static const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo",
                                     "be", "da", "fu", "go", "hi", "jo", "pe", "zu"};
  // Every digit of i in base 16 is a syllable, so the words are distinct.
  std::string w;
  const int n = 2 + i % 3;
  for (int k = 0; k < n || i > 0; ++k, i /= 16) w += kSyllables[i % 16];
  return w;
}

class Corpus {
 public:
  Corpus() : rng_(42) {
    std::vector<double> weights;
    for (int r = 1; r <= kVocabulary; ++r) weights.push_back(1.0 / r);
    zipf_ = std::discrete_distribution<int>(weights.begin(), weights.end());
  }
  std::string document() {
    const int n = 20 + static_cast<int>(rng_() % 41);
    std::string text;
    for (int k = 0; k < n; ++k) {
      if (k > 0) text += (k % 9 == 0) ? ". " : " ";
      text += word(zipf_(rng_));
    }
    return text;
  }

 private:
  std::mt19937_64 rng_;
  std::discrete_distribution<int> zipf_;
};

TableHandle docs_table() {
  TableSchema s;
  s.name = "docs";
  s.columns = {{"id", ValueKind::Int, false, false, {}}, {"body", ValueKind::Str, true, false, {}}};
  s.primary_key = "id";
  return check(validate_table_schema(std::move(s)));
}

// The store of a benchmark, named for its temporary folder.
struct Store : bench::BenchStore {
  explicit Store(bool on_disk) : BenchStore(on_disk, "vekdb-fts") {}
};

// The table with kDocs rows, not yet indexed.
void fill(kv::KvStore& store, const TableHandle& table, Corpus& corpus) {
  auto txn = check(store.kv_begin_write());
  check(create_table(*txn, table));
  std::vector<PropMap> rows;
  for (int id = 0; id < kDocs; ++id) {
    PropMap row;
    row.insert("id", PropValue::integer(id));
    row.insert("body", PropValue::str(corpus.document()));
    rows.push_back(std::move(row));
  }
  check(insert_rows(*txn, table, rows, false));
  check(txn->kv_commit());
}

void create_index(kv::KvStore& store) {
  auto txn = check(store.kv_begin_write());
  check(create_fulltext_index(*txn, "docs", "body"));
  check(txn->kv_commit());
}

void BM_Backfill(benchmark::State& state) {
  const bool on_disk = state.range(0) != 0;
  const TableHandle table = docs_table();
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<Store>(on_disk);
    Corpus corpus;
    fill(*store->kv, table, corpus);
    state.ResumeTiming();
    create_index(*store->kv);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["docs/s"] =
      benchmark::Counter(static_cast<double>(kDocs) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_RowWritesWithIndex(benchmark::State& state) {
  const bool on_disk = state.range(0) != 0;
  const TableHandle table = docs_table();
  Store store(on_disk);
  Corpus corpus;
  fill(*store.kv, table, corpus);
  create_index(*store.kv);
  std::vector<std::string> texts;
  for (int i = 0; i < 64; ++i) texts.push_back(corpus.document());
  std::mt19937_64 rng(7);
  std::size_t round = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRowWrites; ++i) {
      PropMap row;
      row.insert("id", PropValue::integer(static_cast<std::int64_t>(rng() % kDocs)));
      row.insert("body", PropValue::str(texts[(round++) % texts.size()]));
      auto txn = check(store.kv->kv_begin_write());
      check(insert_rows(*txn, table, std::vector<PropMap>{std::move(row)}, true));
      check(txn->kv_commit());
    }
  }
  state.counters["writes/s"] =
      benchmark::Counter(static_cast<double>(kRowWrites) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

struct SearchFixture {
  Store store;
  TableHandle table = docs_table();
  explicit SearchFixture(bool on_disk) : store(on_disk) {
    Corpus corpus;
    fill(*store.kv, table, corpus);
    create_index(*store.kv);
    if (store.lsm) check(lsm::lsm_compact(*store.lsm));
  }
};

SearchFixture& search_fixture(bool on_disk) {
  if (on_disk) {
    static SearchFixture disk(true);
    return disk;
  }
  static SearchFixture mem(false);
  return mem;
}

void run_search(benchmark::State& state, const std::vector<std::string>& queries) {
  SearchFixture& f = search_fixture(state.range(0) != 0);
  auto snap = check(f.store.kv->kv_begin_read());
  std::size_t i = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto hits = check(
        fulltext_search(*snap, f.table, "body", queries[i++ % queries.size()], 10, false, nullptr));
    rows += hits.size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["rows/query"] = static_cast<double>(rows) /
                                 static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

// Words of rank 10 to 40: each in several thousand documents.
void BM_SearchOneTerm(benchmark::State& state) {
  std::vector<std::string> queries;
  for (int r = 10; r < 40; ++r) queries.push_back(word(r));
  run_search(state, queries);
}

void BM_SearchTwoTerms(benchmark::State& state) {
  std::vector<std::string> queries;
  for (int r = 10; r < 40; ++r) queries.push_back(word(r) + " " + word(r * 7 + 3));
  run_search(state, queries);
}

// Two-syllable prefixes: each expands to dozens of stored words.
void BM_SearchPrefix(benchmark::State& state) {
  std::vector<std::string> queries;
  for (int r = 10; r < 40; ++r) queries.push_back(word(r).substr(0, 4) + "*");
  run_search(state, queries);
}

BENCHMARK(BM_Backfill)
    ->ArgName("disk")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_RowWritesWithIndex)->ArgName("disk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchOneTerm)->ArgName("disk")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchTwoTerms)->ArgName("disk")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchPrefix)->ArgName("disk")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vekdb::relational

BENCHMARK_MAIN();
