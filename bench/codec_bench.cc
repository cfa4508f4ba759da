// The store's own CRC-32 and LZ4 block compressor beside zlib's and liblz4's, on the input sizes
// the file sees: header slots and log frames (tens of bytes), blocks (4 KiB) and the long runs of
// a compaction or a bulk load. The compressor runs on blocks shaped like segment blocks (keys with
// a common prefix, half-repetitive values); "ratio" is compressed bytes over raw bytes.
#include <lz4.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lsm/checksum.h"
#include "lsm/lz4_block.h"

namespace {

std::string random_bytes(std::size_t n) {
  std::mt19937_64 rng(5);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

void BM_Crc32Own(benchmark::State& state) {
  const std::string data = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vekdb::lsm::crc32(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Crc32Zlib(benchmark::State& state) {
  const std::string data = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_Crc32Own)->Arg(40)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Crc32Zlib)->Arg(40)->Arg(4096)->Arg(1 << 20);

// 4 KiB blocks of key/value entries, as the segment writer fills them.
const std::vector<std::string>& blocks() {
  static const std::vector<std::string> all = [] {
    std::mt19937_64 rng(42);
    std::vector<std::string> out;
    std::string block;
    for (std::size_t i = 0; out.size() < 256; ++i) {
      char key[32];
      std::snprintf(key, sizeof key, "user:%012zu", i * 2);
      std::string value(100, 'x');
      for (std::size_t j = 0; j < 50; ++j) value[j] = static_cast<char>('a' + rng() % 26);
      block += std::string(key) + value;
      if (block.size() >= 4096) {
        out.push_back(block.substr(0, 4096));
        block.clear();
      }
    }
    return out;
  }();
  return all;
}

void BM_Lz4CompressOwn(benchmark::State& state) {
  std::size_t raw = 0, packed = 0;
  for (auto _ : state) {
    for (const std::string& b : blocks()) {
      auto out = vekdb::lsm::lz4_compress_if_smaller(b);
      raw += b.size();
      packed += out ? out->size() : b.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(raw));
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(raw);
}

void BM_Lz4CompressLiblz4(benchmark::State& state) {
  std::size_t raw = 0, packed = 0;
  std::string out(LZ4_compressBound(4096), '\0');
  for (auto _ : state) {
    for (const std::string& b : blocks()) {
      const int n = LZ4_compress_default(b.data(), out.data(), static_cast<int>(b.size()),
                                         static_cast<int>(b.size()) - 1);
      raw += b.size();
      packed += n > 0 ? static_cast<std::size_t>(n) : b.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(raw));
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(raw);
}

BENCHMARK(BM_Lz4CompressOwn);
BENCHMARK(BM_Lz4CompressLiblz4);

}  // namespace

BENCHMARK_MAIN();
