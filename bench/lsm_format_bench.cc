// Segment write throughput and point-lookup latency of the on-disk format, on a real file.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lsm/block_cache.h"
#include "lsm/sstable.h"
#include "lsm/sstable_writer.h"
#include "os/file_system.h"

namespace {

using namespace vekdb::lsm;
namespace os = vekdb::os;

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
  auto f = os::real_file_system().open(path, os::OpenMode::kCreateTruncate);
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
  std::filesystem::remove(path);  // the open handle keeps the data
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

// A segment several times the block cache's capacity, written from generated entries (so the
// process holds none of them) and reopened as the store would: random point reads on it miss the
// block cache nearly every time and read their block from the file (from the system's page cache,
// the file having just been written).
constexpr std::size_t kLargeEntries = 600000;  // about 70 MiB of keys and values

class GeneratedSource final : public SstableEntrySource {
 public:
  Result<bool> next(std::string_view& key, std::optional<std::string_view>& value) override {
    if (next_ == kLargeEntries) return false;
    key_ = key_of(next_);
    value_.assign(kValueBytes, 'x');
    for (std::size_t j = 0; j < kValueBytes / 2; ++j)
      value_[j] = static_cast<char>('a' + rng_() % 26);
    ++next_;
    key = key_;
    value = value_;
    return true;
  }

 private:
  std::size_t next_ = 0;
  std::mt19937_64 rng_{42};
  std::string key_;
  std::string value_;
};

// The process's resident memory in MiB.
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

struct LargeSegment {
  std::shared_ptr<const Sstable> sst;
  double resident_at_open = 0;  // before any block was read
};

const LargeSegment& large_segment() {
  static const LargeSegment large = [] {
    const std::string path = temp_path("large");
    auto file = fresh_file(path);
    GeneratedSource source;
    auto written = sstable_write(file, 1, source, kLargeEntries, {4096, true});
    if (!written) throw std::runtime_error(written.error().message);
    auto opened = sstable_open(file, 1, 0, (*written)->length);
    std::filesystem::remove(path);  // the open handle keeps the data
    if (!opened) throw std::runtime_error(opened.error().message);
    return LargeSegment{*opened, resident_mib()};
  }();
  return large;
}

// Random keys over the whole large segment: the block cache cold. The resident memory that reading
// added since the segment was opened is reported beside the segment's size: reading blocks must
// not pull the file into it.
void BM_PointLookupCacheCold(benchmark::State& state) {
  const std::shared_ptr<const Sstable>& sst = large_segment().sst;
  std::mt19937_64 rng(9);
  std::vector<std::string> probes;
  for (int i = 0; i < 65536; ++i) probes.push_back(key_of(rng() % kLargeEntries));
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    auto r = sstable_get(*sst, probes[i++ & 65535]);
    found += r && r->kind == GetKind::kValue;
  }
  benchmark::DoNotOptimize(found);
  state.counters["segment_MiB"] = static_cast<double>(sst->length) / (1 << 20);
  state.counters["rss_growth_MiB"] = resident_mib() - large_segment().resident_at_open;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PointLookupCacheCold)->Unit(benchmark::kNanosecond);

// Random keys among the first few thousand of the large segment: their blocks stay in the block
// cache, so the file is read only on the first pass.
void BM_PointLookupCacheWarm(benchmark::State& state) {
  const std::shared_ptr<const Sstable>& sst = large_segment().sst;
  std::mt19937_64 rng(11);
  std::vector<std::string> probes;
  for (int i = 0; i < 4096; ++i) probes.push_back(key_of(rng() % 8192));
  for (const std::string& key : probes) benchmark::DoNotOptimize(sstable_get(*sst, key));
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    auto r = sstable_get(*sst, probes[i++ & 4095]);
    found += r && r->kind == GetKind::kValue;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PointLookupCacheWarm)->Unit(benchmark::kNanosecond);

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
