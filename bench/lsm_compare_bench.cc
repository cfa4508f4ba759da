// The on-disk store beside LevelDB and RocksDB on the same workloads, in one run, on the same
// disk: 16-byte keys and 100-byte values,
//   (a) 20,000 single-key commits, each synced,
//   (b) 1,000,000 keys in commits of 1,000, each commit synced, in four rounds with the engines
//       taking turns (median of the rounds),
//   (c) 200,000 random point reads of the keys of (b),
//   (d) a 1,000-key range scan from a random key, repeated 1,000 times,
// (c) and (d) in three rounds with the engines taking turns (medians of the rounds),
// plus the latency of one small append and fsync on that disk, the floor of a durable commit.
// Each engine runs with its own defaults and a 10-bit Bloom filter (the peers have none by
// default; ours always has one). Reads go through a fresh snapshot each, as the engine's read
// methods do.
//
// Usage: lsm_compare_bench [directory]   (default: a fresh folder under the system temp folder)
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/write_batch.h>
#include <rocksdb/db.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/table.h>
#include <rocksdb/write_batch.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "compare_util.h"
#include "lsm/lsm_store.h"

namespace {

using namespace vekdb::bench;
using KV = std::pair<std::string, std::string>;

constexpr std::size_t kSingleCommits = 20'000;
constexpr std::size_t kBulkKeys = 1'000'000;
constexpr std::size_t kBatch = 1'000;
constexpr std::size_t kReads = 200'000;
constexpr std::size_t kScanLength = 1'000;
constexpr std::size_t kScans = 1'000;
constexpr std::size_t kValueBytes = 100;

// 16 hex digits: keys arrive in a scattered order.
std::string key_of(std::uint64_t i) {
  static const char kHex[] = "0123456789abcdef";
  std::string k(16, '0');
  std::uint64_t h = mix(i);
  for (int d = 15; d >= 0; --d, h >>= 4) k[d] = kHex[h & 15];
  return k;
}

// 100 bytes drawn from 62 symbols: neither LZ4 nor Snappy shrinks them much.
std::string value_of(std::uint64_t i) {
  static const char kSymbols[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string v(kValueBytes, ' ');
  std::uint64_t h = mix(i ^ 0x5DEECE66Dull);
  for (std::size_t j = 0; j < kValueBytes; ++j) {
    if (j % 10 == 0) h = mix(h + j);
    v[j] = kSymbols[h % 62];
    h /= 62;
  }
  return v;
}

class Engine {
 public:
  virtual ~Engine() = default;
  virtual const char* name() const = 0;
  virtual void commit(const std::vector<KV>& batch) = 0;  // one synced commit
  virtual bool get(const std::string& key, std::string& value) = 0;
  virtual std::size_t scan(const std::string& from, std::size_t n) = 0;  // keys visited
};

constexpr std::string_view kSpace = "bench";

class Ours final : public Engine {
 public:
  explicit Ours(const std::string& path) {
    auto s = vekdb::lsm::open_lsm_store(path, vekdb::lsm::LsmOptions{});
    if (!s) die("open failed: " + vekdb::value::fmt_core_error(s.error()));
    store_ = std::move(*s);
  }
  const char* name() const override { return "vekdb"; }
  void commit(const std::vector<KV>& batch) override {
    auto txn = std::move(*store_->kv_begin_write());
    for (const auto& [k, v] : batch) (void)txn->kv_put(kSpace, k, v);
    if (auto r = txn->kv_commit(); !r) die("commit failed");
  }
  bool get(const std::string& key, std::string& value) override {
    auto snap = std::move(*store_->kv_begin_read());
    auto r = snap->kv_get(kSpace, key);
    if (!r || !*r) return false;
    value = std::move(**r);
    return true;
  }
  std::size_t scan(const std::string& from, std::size_t n) override {
    auto snap = std::move(*store_->kv_begin_read());
    auto it = std::move(
        *snap->kv_iter(kSpace, vekdb::kv::Bound::included(from), vekdb::kv::Bound::unbounded()));
    vekdb::kv::KvPair item;
    std::size_t seen = 0;
    while (seen < n && it->next(item).value_or(false)) ++seen;
    return seen;
  }

 private:
  std::shared_ptr<vekdb::lsm::LsmStore> store_;
};

// LevelDB and RocksDB share the shape of their interface, so one class drives both.
template <class Db, class Batch, class ReadOptions, class WriteOptions, class Iterator>
class Peer final : public Engine {
 public:
  // `keep` holds what the database needs to outlive it (a filter policy).
  Peer(const char* name, Db* db, std::shared_ptr<const void> keep = {})
      : name_(name), keep_(std::move(keep)), db_(db) {
    sync_.sync = true;
  }
  const char* name() const override { return name_; }
  void commit(const std::vector<KV>& batch) override {
    Batch b;
    for (const auto& [k, v] : batch) b.Put(k, v);
    if (!db_->Write(sync_, &b).ok()) die(std::string(name_) + " write failed");
  }
  bool get(const std::string& key, std::string& value) override {
    return db_->Get(ReadOptions(), key, &value).ok();
  }
  std::size_t scan(const std::string& from, std::size_t n) override {
    std::unique_ptr<Iterator> it(db_->NewIterator(ReadOptions()));
    std::size_t seen = 0;
    for (it->Seek(from); seen < n && it->Valid(); it->Next()) {
      volatile std::size_t touch = it->key().size() + it->value().size();
      (void)touch;
      ++seen;
    }
    return seen;
  }

 private:
  const char* name_;
  std::shared_ptr<const void> keep_;  // destroyed after db_
  std::unique_ptr<Db> db_;
  WriteOptions sync_;
};

using LevelPeer = Peer<leveldb::DB, leveldb::WriteBatch, leveldb::ReadOptions,
                       leveldb::WriteOptions, leveldb::Iterator>;
using RocksPeer = Peer<rocksdb::DB, rocksdb::WriteBatch, rocksdb::ReadOptions,
                       rocksdb::WriteOptions, rocksdb::Iterator>;

std::unique_ptr<Engine> open_ours(const std::string& path) {
  return std::make_unique<Ours>(path);
}

std::unique_ptr<Engine> open_leveldb(const std::string& path) {
  std::shared_ptr<const leveldb::FilterPolicy> filter(leveldb::NewBloomFilterPolicy(10));
  leveldb::Options o;
  o.create_if_missing = true;
  o.filter_policy = filter.get();
  leveldb::DB* db = nullptr;
  if (!leveldb::DB::Open(o, path, &db).ok()) die("leveldb open failed");
  return std::make_unique<LevelPeer>("LevelDB", db, filter);
}

std::unique_ptr<Engine> open_rocksdb(const std::string& path) {
  rocksdb::Options o;
  o.create_if_missing = true;
  rocksdb::BlockBasedTableOptions t;
  t.filter_policy.reset(rocksdb::NewBloomFilterPolicy(10));
  o.table_factory.reset(rocksdb::NewBlockBasedTableFactory(t));
  rocksdb::DB* db = nullptr;
  if (!rocksdb::DB::Open(o, path, &db).ok()) die("rocksdb open failed");
  return std::make_unique<RocksPeer>("RocksDB", db);
}

struct Figures {
  double single_commit_us = 0;  // (a) per commit
  double bulk_keys_per_s = 0;   // (b)
  double read_us = 0;           // (c) per read
  double scan_us = 0;           // (d) per 1,000-key scan
};

// (a), for the three engines and the bare disk in turns, so that the figures share the load the
// machine happens to carry.
void run_single_commits(const std::string& dir, Figures& ours, Figures& level, Figures& rocks,
                        double& fsync_us) {
  std::unique_ptr<Engine> engines[] = {open_ours(dir + "/ours-single"),
                                       open_leveldb(dir + "/leveldb-single"),
                                       open_rocksdb(dir + "/rocksdb-single")};
  double* figures[] = {&ours.single_commit_us, &level.single_commit_us, &rocks.single_commit_us};
  constexpr std::size_t kRounds = 4;
  constexpr std::size_t kPerRound = kSingleCommits / kRounds;
  std::vector<KV> one(1);
  fsync_us = 0;
  for (std::size_t round = 0; round < kRounds; ++round) {
    fsync_us += fsync_latency_us(dir, static_cast<int>(kPerRound)) / kRounds;
    for (std::size_t e = 0; e < 3; ++e) {
      const auto start = Clock::now();
      for (std::size_t i = round * kPerRound; i < (round + 1) * kPerRound; ++i) {
        one[0] = {key_of(i), value_of(i)};
        engines[e]->commit(one);
      }
      *figures[e] += seconds_since(start) * 1e6 / kSingleCommits;
    }
  }
}

// (b), the three engines taking turns in rounds of a quarter of the keys each, so that they
// share whatever load the machine carries; the figure is the median of the rounds' rates.
void run_bulk(Engine* const (&engines)[3], Figures* const (&figures)[3]) {
  constexpr std::size_t kRounds = 4;
  constexpr std::size_t kPerRound = kBulkKeys / kRounds;
  std::vector<double> rates[3];
  std::vector<KV> batch;
  batch.reserve(kBatch);
  for (std::size_t round = 0; round < kRounds; ++round) {
    for (std::size_t e = 0; e < 3; ++e) {
      const auto start = Clock::now();
      for (std::size_t i = round * kPerRound; i < (round + 1) * kPerRound; i += kBatch) {
        batch.clear();
        for (std::size_t j = i; j < i + kBatch; ++j) batch.emplace_back(key_of(j), value_of(j));
        engines[e]->commit(batch);
      }
      rates[e].push_back(kPerRound / seconds_since(start));
    }
  }
  for (std::size_t e = 0; e < 3; ++e) figures[e]->bulk_keys_per_s = median(rates[e]);
}

// (c) and (d) over the keys of (b), in rounds, the three engines taking turns in each round, so
// that they share whatever load the machine carries; the figures are the medians of the rounds.
void run_reads(Engine* const (&engines)[3], Figures* const (&figures)[3]) {
  constexpr std::size_t kRounds = 3;
  std::vector<double> read_us[3];
  std::vector<double> scan_us[3];
  std::mt19937_64 rnd(42);
  for (std::size_t round = 0; round < kRounds; ++round) {
    std::vector<std::string> probes;
    probes.reserve(kReads);
    for (std::size_t i = 0; i < kReads; ++i) probes.push_back(key_of(rnd() % kBulkKeys));
    std::vector<std::string> starts;
    for (std::size_t i = 0; i < kScans; ++i) starts.push_back(key_of(rnd() % kBulkKeys));
    for (std::size_t e = 0; e < 3; ++e) {
      Engine& engine = *engines[e];
      std::string value;
      std::size_t found = 0;
      auto start = Clock::now();
      for (const std::string& k : probes) found += engine.get(k, value);
      read_us[e].push_back(seconds_since(start) * 1e6 / kReads);
      if (found != kReads) die(std::string(engine.name()) + ": a read missed its key");

      std::size_t visited = 0;
      start = Clock::now();
      for (const std::string& from : starts) visited += engine.scan(from, kScanLength);
      scan_us[e].push_back(seconds_since(start) * 1e6 / kScans);
      if (visited < kScans * kScanLength / 2) {
        die(std::string(engine.name()) + ": scans came up short");
      }
    }
  }
  for (std::size_t e = 0; e < 3; ++e) {
    figures[e]->read_us = median(read_us[e]);
    figures[e]->scan_us = median(scan_us[e]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool temporary = false;
  const std::string dir = vekdb::bench::data_folder(argc, argv, "vekdb-compare", temporary);
  std::printf("data in %s\n\n", dir.c_str());
  Figures ours, level, rocks;
  double fsync_us = 0;
  run_single_commits(dir, ours, level, rocks, fsync_us);
  {
    std::unique_ptr<Engine> opened[] = {open_ours(dir + "/ours"), open_leveldb(dir + "/leveldb"),
                                        open_rocksdb(dir + "/rocksdb")};
    Figures* const figures[] = {&ours, &level, &rocks};
    Engine* const engines[] = {opened[0].get(), opened[1].get(), opened[2].get()};
    run_bulk(engines, figures);
    run_reads(engines, figures);
  }

  std::printf("%-44s %12s %12s %12s %10s %10s\n", "workload", "vekdb", "LevelDB", "RocksDB",
              "vs LevelDB", "vs RocksDB");
  // Ratios read "how many times the peer's cost ours is" (below 1 is faster than the peer).
  auto row_time = [](const char* what, double a, double b, double c) {
    std::printf("%-44s %12.2f %12.2f %12.2f %9.2fx %9.2fx\n", what, a, b, c, a / b, a / c);
  };
  auto row_rate = [](const char* what, double a, double b, double c) {
    std::printf("%-44s %12.0f %12.0f %12.0f %9.2fx %9.2fx\n", what, a, b, c, b / a, c / a);
  };
  row_time("(a) single-key synced commit, us", ours.single_commit_us, level.single_commit_us,
           rocks.single_commit_us);
  row_rate("(b) keys/s in synced commits of 1,000", ours.bulk_keys_per_s, level.bulk_keys_per_s,
           rocks.bulk_keys_per_s);
  row_time("(c) random point read, us", ours.read_us, level.read_us, rocks.read_us);
  row_time("(d) 1,000-key range scan, us", ours.scan_us, level.scan_us, rocks.scan_us);
  std::printf("\ndisk: one 128-byte append + fsync = %.1f us, measured between the runs of (a)\n",
              fsync_us);
  std::printf("(a) vekdb commit / (append + fsync): %.2f\n", ours.single_commit_us / fsync_us);

  if (temporary) std::filesystem::remove_all(dir);
  return 0;
}
