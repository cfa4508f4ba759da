// The in-memory store's hot paths: one-key commits into a growing key space (a commit copies one
// tree path, so its cost must not grow with the store beyond log n and cache misses; std::map
// inserts of the same keys show what the cache alone does) and point reads (against a std::map of
// the same size).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kv/mem_store.h"

namespace vekdb::kv {
namespace {

constexpr std::string_view kSpace = "rows";
const std::string kValue(32, 'v');  // about a small row

// The 8-byte big-endian key of `i`; with `scattered` the keys arrive in a fixed pseudo-random
// order instead of ascending, so each commit lands somewhere else in the tree.
std::string key_of(std::uint64_t i, bool scattered) {
  if (scattered) {  // the splitmix64 finalizer: a bijection, so no key repeats
    i ^= i >> 30;
    i *= 0xBF58476D1CE4E5B9ull;
    i ^= i >> 27;
    i *= 0x94D049BB133111EBull;
    i ^= i >> 31;
  }
  std::string key(8, '\0');
  for (int b = 0; b < 8; ++b) key[b] = static_cast<char>(i >> (56 - 8 * b));
  return key;
}

// Each run fills an empty container with n items, one at a time, in ascending or scattered key
// order; the time per item is the figure that matters.
void growth_runs(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})
      ->ArgNames({"n", "scattered"})
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3)
      ->ReportAggregatesOnly(true);
}

void report_per_item(benchmark::State& state, const char* name, std::uint64_t n) {
  state.counters[name] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

void BM_SingleKeyCommits(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const bool scattered = state.range(1) != 0;
  for (auto _ : state) {
    auto store = new_mem_store();
    for (std::uint64_t i = 0; i < n; ++i) {
      auto txn = std::move(*store->kv_begin_write());
      (void)txn->kv_put(kSpace, key_of(i, scattered), kValue);
      (void)txn->kv_commit();
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  report_per_item(state, "per_commit", n);
}
BENCHMARK(BM_SingleKeyCommits)->Apply(growth_runs);

// The baseline for the commits: the same inserts into a plain std::map, which shares nothing and
// has no transactions. Its cost per insert grows with the size too, from cache misses alone.
void BM_StdMapInserts(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const bool scattered = state.range(1) != 0;
  for (auto _ : state) {
    std::map<std::string, std::string> map;
    for (std::uint64_t i = 0; i < n; ++i) map.emplace(key_of(i, scattered), kValue);
    state.PauseTiming();
    map.clear();
    state.ResumeTiming();
  }
  report_per_item(state, "per_insert", n);
}
BENCHMARK(BM_StdMapInserts)->Apply(growth_runs);

// The keys read by the point-read benchmarks: present keys in a fixed random order.
std::vector<std::string> probe_keys(std::uint64_t n) {
  std::mt19937_64 rng(7);
  std::vector<std::string> keys(4096);
  for (auto& k : keys) k = key_of(rng() % n, true);
  return keys;
}

std::shared_ptr<MemStore> filled_store(std::uint64_t n) {
  auto store = new_mem_store();
  auto txn = std::move(*store->kv_begin_write());
  for (std::uint64_t i = 0; i < n; ++i) (void)txn->kv_put(kSpace, key_of(i, true), kValue);
  for (std::string_view other : {"meta", "nodes", "edges", "rows__idx_a"}) {
    (void)txn->kv_put(other, "k", "v");
  }
  (void)txn->kv_commit();
  return store;
}

void BM_PointReadSnapshot(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  auto store = filled_store(n);
  const auto keys = probe_keys(n);
  auto snap = std::move(*store->kv_begin_read());
  std::size_t i = 0;
  for (auto _ : state) {
    auto v = snap->kv_get(kSpace, keys[i++ & 4095]);
    benchmark::DoNotOptimize(v);
  }
}

// What a reading engine call does: take a snapshot, read, drop it.
void BM_PointReadFreshSnapshot(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  auto store = filled_store(n);
  const auto keys = probe_keys(n);
  std::size_t i = 0;
  for (auto _ : state) {
    auto snap = std::move(*store->kv_begin_read());
    auto v = snap->kv_get(kSpace, keys[i++ & 4095]);
    benchmark::DoNotOptimize(v);
  }
}

// The baseline: a lookup in a std::map of the same size, copying the value out as a store read
// must.
void BM_PointReadStdMap(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  std::map<std::string, std::string> map;
  for (std::uint64_t i = 0; i < n; ++i) map.emplace(key_of(i, true), kValue);
  const auto keys = probe_keys(n);
  std::size_t i = 0;
  for (auto _ : state) {
    auto it = map.find(keys[i++ & 4095]);
    std::optional<std::string> v;
    if (it != map.end()) v = it->second;
    benchmark::DoNotOptimize(v);
  }
}

BENCHMARK(BM_PointReadStdMap)->Arg(10'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(BM_PointReadSnapshot)->Arg(10'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(BM_PointReadFreshSnapshot)->Arg(10'000)->Arg(100'000)->Arg(1'000'000);

}  // namespace
}  // namespace vekdb::kv

BENCHMARK_MAIN();
