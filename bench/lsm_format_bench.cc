// Segment write throughput and point-lookup latency of the on-disk format, on a real file.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lsm/os/file_system.h"
#include "lsm/sstable.h"
#include "lsm/sstable_writer.h"

namespace {

using namespace vekdb::lsm;

constexpr std::size_t kEntries = 100000;
constexpr std::size_t kValueBytes = 100;

std::string key_of(std::size_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "user:%012zu", i * 2);
  return buf;
}

struct Dataset {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::vector<SpanEntrySource::Entry> entries;

  Dataset() {
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i < kEntries; ++i) {
      keys.push_back(key_of(i));
      // Half repetitive, half random: compresses about as well as typical row values.
      std::string v(kValueBytes, 'x');
      for (std::size_t j = 0; j < kValueBytes / 2; ++j) v[j] = static_cast<char>('a' + rng() % 26);
      values.push_back(std::move(v));
    }
    for (std::size_t i = 0; i < kEntries; ++i) entries.push_back({keys[i], values[i]});
  }
};

const Dataset& dataset() {
  static const Dataset d;
  return d;
}

std::string temp_path(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string("vekdb-bench-") + std::to_string(::getpid()) + "-" + name))
      .string();
}

std::shared_ptr<os::File> fresh_file(const std::string& path) {
  auto f = os::posix_file_system().open(path, os::OpenMode::kCreateTruncate);
  if (!f) throw std::runtime_error(f.error().message);
  return std::shared_ptr<os::File>(std::move(*f));
}

void BM_SegmentWrite(benchmark::State& state) {
  const Dataset& d = dataset();
  const std::string path = temp_path("write");
  SstableWriteOptions options{4096, state.range(0) != 0};
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto file = fresh_file(path);
    SpanEntrySource source(d.entries);
    auto sst = sstable_write(file, 1, source, kEntries, options);
    if (!sst) state.SkipWithError(sst.error().message.c_str());
    bytes += (*sst)->length;
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SegmentWrite)->Arg(0)->Arg(1)->ArgName("compression")->Unit(benchmark::kMillisecond);

// One segment of kEntries entries, reopened from its file as the store would.
std::shared_ptr<const Sstable> lookup_segment(bool compression) {
  const std::string path = temp_path(compression ? "lookup-lz4" : "lookup-raw");
  auto file = fresh_file(path);
  SpanEntrySource source(dataset().entries);
  auto written = sstable_write(file, 1, source, kEntries, {4096, compression});
  auto sst = sstable_open(file, 1, 0, (*written)->length);
  std::filesystem::remove(path);  // the open handle and mapping keep the data
  return *sst;
}

void BM_PointLookup(benchmark::State& state) {
  static const std::shared_ptr<const Sstable> raw = lookup_segment(false);
  static const std::shared_ptr<const Sstable> lz4 = lookup_segment(true);
  const Sstable& sst = state.range(0) ? *lz4 : *raw;
  const bool hit = state.range(1) != 0;
  std::mt19937_64 rng(7);
  std::vector<std::string> probes;
  for (int i = 0; i < 4096; ++i) {
    const std::size_t k = rng() % kEntries;
    probes.push_back(hit ? key_of(k) : key_of(k) + "!");
  }
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    auto r = sstable_get(sst, probes[i++ & 4095]);
    found += r && r->kind == GetKind::kValue;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PointLookup)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"compression", "hit"})
    ->Unit(benchmark::kNanosecond);

// The same key looked up again and again: the decoded-block cache answers.
void BM_PointLookupRepeated(benchmark::State& state) {
  static const std::shared_ptr<const Sstable> lz4 = lookup_segment(true);
  const std::string key = key_of(12345);
  for (auto _ : state) benchmark::DoNotOptimize(sstable_get(*lz4, key));
}
BENCHMARK(BM_PointLookupRepeated)->Unit(benchmark::kNanosecond);

void BM_FullScan(benchmark::State& state) {
  static const std::shared_ptr<const Sstable> lz4 = lookup_segment(true);
  for (auto _ : state) {
    SstableIter it = sstable_iter_new(lz4, KeyBound::unbounded(), KeyBound::unbounded());
    SstableItem item;
    std::size_t n = 0;
    while (*it.next(item)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
