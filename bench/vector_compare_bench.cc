// Vector search beside hnswlib on the same data, in one run: this engine through the exported
// functions of libvekdb_ffi.so (a table of rows, create_vector_index over them, search_vector; the
// arguments written and the hits read in the interface byte format), hnswlib through its C++ API
// (addPoint, searchKnn). One thread, one query at a time, fixed seeds.
//
// Data:
//   clustered  10,000 base vectors, 500 queries and 1,000 vectors to insert later, 64 components,
//              around 50 Gaussian clusters. Metrics: Cosine (hnswlib: inner product over
//              normalised vectors) and Euclidean (hnswlib: squared L2, which orders alike).
//              M 16, ef_construction 100 and 200.
//   fashion    Fashion-MNIST images (Debian's dataset-fashion-mnist): the first 20,000 training
//              images as base rows, the next 1,000 to insert later, the first 500 test images as
//              queries; 784 pixels each, scaled to [0, 1]. Euclidean, M 16, ef_construction 200.
// k 10.
//
// For each metric and ef_construction:
//   build     ours: create_vector_index over the 10,000 inserted rows (rows inserted beforehand,
//             not timed), in memory and on disk; hnswlib: 10,000 addPoint calls
//   search    after one untimed pass of the queries at ef 256 (which fills our store's node cache
//             as searches after an open would, and warms hnswlib's graph alike),
//             500 queries at ef 16, 32, 64, 128, 256: recall@10 against brute force (the id sets,
//             and the distance form that counts a hit as right when it is no farther than the
//             true tenth, which forgives ties), queries per second, p50 and p99 latency
//   insert    1,000 single-row inserts into the live index, each its own transaction (in memory)
//             / 1,000 addPoint calls
// Every figure is the median over the rounds, and the two sides take turns going first, round by
// round, so that a noisy neighbour on a shared machine hits both alike. "QPS ratio at equal
// recall" divides hnswlib's QPS, read off its own recall/QPS curve at our recall (linear between
// its ef points), by ours.
//
// Usage: vector_compare_bench [rounds [directory [clustered|fashion]]]   (default 3 rounds, both
//        data sets; on-disk builds go in the directory, or when it is absent or empty in a fresh
//        folder under the system temp folder)
//        vector_compare_bench profile <ef> [clustered|fashion [passes]]   (our searches alone
//        for 20 s, or `passes` times over the queries, for a profiler or counters: Cosine over
//        the clustered set, or Euclidean over the images)
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compare_util.h"
#include "relational/search/clustered_vectors.h"
#include "vector_sides.h"

namespace {

using namespace vekdb::bench;

constexpr std::size_t kQueries = 500;
constexpr std::size_t kInserts = 1'000;
constexpr std::size_t kK = 10;
constexpr std::size_t kEfs[] = {16, 32, 64, 128, 256};

Data clustered_data() {
  constexpr std::size_t kBase = 10'000, kDim = 64, kClusters = 50;
  auto all = vekdb::relational::testing::clustered_vectors(kBase + kQueries + kInserts, kDim,
                                                           kClusters, 0.3, 20);
  Data d{"clustered, 64-d", kDim, {}, {}, {}};
  d.base.assign(all.begin(), all.begin() + kBase);
  d.queries.assign(all.begin() + kBase, all.begin() + kBase + kQueries);
  d.inserts.assign(all.begin() + kBase + kQueries, all.end());
  return d;
}

constexpr const char* kFashionFolder = "/usr/share/datasets/fashion-mnist";

// The first `count` images of an idx3 file (gzip), each pixel scaled to [0, 1]; empty when the file
// is not there.
std::vector<Vector> read_idx_images(const std::string& path, std::size_t count) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  unsigned char header[16];
  if (gzread(f, header, sizeof header) != sizeof header) die("short idx header in " + path);
  const auto be32 = [&](int at) {
    return std::uint32_t{header[at]} << 24 | std::uint32_t{header[at + 1]} << 16 |
           std::uint32_t{header[at + 2]} << 8 | header[at + 3];
  };
  if (be32(0) != 0x803) die("not an idx3 image file: " + path);
  if (be32(4) < count) die("too few images in " + path);
  const std::size_t pixels = std::size_t{be32(8)} * be32(12);
  std::vector<Vector> out(count, Vector(pixels));
  std::vector<unsigned char> image(pixels);
  for (Vector& v : out) {
    if (gzread(f, image.data(), static_cast<unsigned>(pixels)) != static_cast<int>(pixels)) {
      die("short image in " + path);
    }
    for (std::size_t i = 0; i < pixels; ++i) v[i] = static_cast<float>(image[i]) / 255.0f;
  }
  gzclose(f);
  return out;
}

// Empty (no base vectors) when the data set is not installed.
Data fashion_data() {
  constexpr std::size_t kBase = 20'000;
  const std::string folder = kFashionFolder;
  auto train = read_idx_images(folder + "/train-images-idx3-ubyte.gz", kBase + kInserts);
  Data d{"Fashion-MNIST, 784-d", 784, {}, {}, {}};
  if (train.empty()) return d;
  d.queries = read_idx_images(folder + "/t10k-images-idx3-ubyte.gz", kQueries);
  d.base.assign(train.begin(), train.begin() + kBase);
  d.inserts.assign(train.begin() + kBase, train.end());
  return d;
}

// The true ten nearest base vectors of every query, and the tenth one's distance.
struct Truth {
  std::vector<std::vector<std::uint64_t>> ids;
  std::vector<double> tenth;
  Truth(const Data& d, Metric m) {
    for (const Vector& q : d.queries) {
      std::vector<std::pair<double, std::uint64_t>> all;
      all.reserve(d.base.size());
      for (std::size_t i = 0; i < d.base.size(); ++i) {
        all.emplace_back(exact_distance(m, q, d.base[i]), i);
      }
      std::partial_sort(all.begin(), all.begin() + kK, all.end());
      std::vector<std::uint64_t> top;
      for (std::size_t i = 0; i < kK; ++i) top.push_back(all[i].second);
      ids.push_back(std::move(top));
      tenth.push_back(all[kK - 1].first);
    }
  }
};

struct Recall {
  double ids = 0;       // |found ∩ true ten| / 10
  double distance = 0;  // found no farther than the true tenth, / 10
};

Recall recall_of(const Data& d, const Truth& t, Metric m,
                 const std::vector<std::vector<std::uint64_t>>& found) {
  double by_id = 0, by_distance = 0;
  for (std::size_t q = 0; q < found.size(); ++q) {
    for (std::uint64_t id : found[q]) {
      by_id += std::count(t.ids[q].begin(), t.ids[q].end(), id) > 0;
      const double dist = exact_distance(m, d.queries[q], d.base[id]);
      by_distance += dist <= t.tenth[q] + 1e-9 * std::max(1.0, std::abs(t.tenth[q]));
    }
  }
  const double n = static_cast<double>(found.size() * kK);
  return {by_id / n, by_distance / n};
}

// ---- Measuring ----

struct Sweep {
  std::vector<std::vector<std::uint64_t>> found;  // per query
  std::vector<double> latency_us;                 // per query
  double seconds = 0;
};

Sweep sweep(Side& side, const Data& d, std::size_t ef) {
  Sweep s;
  const auto start = Clock::now();
  for (const Vector& q : d.queries) {
    const auto t = Clock::now();
    s.found.push_back(side.search(q, ef, kK));
    s.latency_us.push_back(seconds_since(t) * 1e6);
  }
  s.seconds = seconds_since(start);
  return s;
}

double inserts(Side& side, const Data& d) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < d.inserts.size(); ++i) side.insert(d.base.size() + i, d.inserts[i]);
  return seconds_since(start);
}

// Per side, across rounds.
struct Figures {
  std::vector<double> build_s, disk_build_s, insert_s;
  std::vector<std::vector<double>> qps, p50, p99;  // [ef][round]
  std::vector<Recall> recall;                      // [ef]
  Figures() : qps(std::size(kEfs)), p50(std::size(kEfs)), p99(std::size(kEfs)) {}
};

// hnswlib's QPS at `recall`, read off its curve (recall rising with ef); none past its ends.
double qps_at_recall(const Figures& f, double recall) {
  for (std::size_t i = 0; i + 1 < std::size(kEfs); ++i) {
    const double r0 = f.recall[i].ids, r1 = f.recall[i + 1].ids;
    const double q0 = median(f.qps[i]), q1 = median(f.qps[i + 1]);
    if (recall < r0 && i == 0) return q0;  // below the curve: its fastest point
    if (recall >= r0 && recall <= r1) {
      return r1 == r0 ? q0 : q0 + (q1 - q0) * (recall - r0) / (r1 - r0);
    }
  }
  return NAN;
}

void run_config(const Data& d, const Truth& truth, Metric metric, std::size_t efc, int rounds,
                const std::string& dir) {
  Figures ours, peer;
  for (int round = 0; round < rounds; ++round) {
    // A fresh index per round on each side; they take turns going first.
    Vekdb vek("", metric, efc);
    Hnsw hnsw(d, metric, efc);
    Side* sides[2] = {&vek, &hnsw};
    Figures* figures[2] = {&ours, &peer};
    const int first = round % 2;
    for (int k = 0; k < 2; ++k) {
      const int s = (first + k) % 2;
      figures[s]->build_s.push_back(sides[s]->build(d));
    }
    // One untimed pass at the widest ef first, so that every timed sweep meets a warm index: our
    // store's cache of nodes fills as searches read them, hnswlib's graph is warm from its build.
    for (int k = 0; k < 2; ++k) sweep(*sides[(first + k) % 2], d, kEfs[std::size(kEfs) - 1]);
    for (std::size_t e = 0; e < std::size(kEfs); ++e) {
      for (int k = 0; k < 2; ++k) {
        const int s = (first + k) % 2;
        Sweep sw = sweep(*sides[s], d, kEfs[e]);
        figures[s]->qps[e].push_back(kQueries / sw.seconds);
        figures[s]->p50[e].push_back(percentile(sw.latency_us, 0.50));
        figures[s]->p99[e].push_back(percentile(sw.latency_us, 0.99));
        if (round == 0) figures[s]->recall.push_back(recall_of(d, truth, metric, sw.found));
      }
    }
    for (int k = 0; k < 2; ++k) {
      const int s = (first + k) % 2;
      figures[s]->insert_s.push_back(inserts(*sides[s], d));
    }
    // The same build on disk, beside the in-memory one above.
    const std::string path = dir + "/vectors-" + std::to_string(round) + ".vekdb";
    std::filesystem::remove(path);
    {
      Vekdb on_disk(path, metric, efc);
      ours.disk_build_s.push_back(on_disk.build(d));
    }
    std::filesystem::remove(path);
  }

  std::printf("\n%s: %s, M %zu, ef_construction %zu (%d rounds, medians)\n", d.name.c_str(),
              name_of(metric), kM, efc, rounds);
  std::printf("  build: ours %.2f s in memory, %.2f s on disk; hnswlib %.2f s (ratio %.1fx)\n",
              median(ours.build_s), median(ours.disk_build_s), median(peer.build_s),
              median(ours.build_s) / median(peer.build_s));
  const double n = static_cast<double>(d.inserts.size());
  std::printf("  %zu single inserts, index live: ours %.0f /s, hnswlib %.0f /s (ratio %.1fx)\n",
              d.inserts.size(), n / median(ours.insert_s), n / median(peer.insert_s),
              median(ours.insert_s) / median(peer.insert_s));
  std::printf("  %4s | %-21s | %-21s | %-17s | %-17s | %-17s | %s\n", "ef",
              "recall@10 ids ours/hnsw", "recall@10 dist ours/hnsw", "QPS ours/hnsw",
              "p50 us ours/hnsw", "p99 us ours/hnsw", "QPS ratio same ef / same recall");
  for (std::size_t e = 0; e < std::size(kEfs); ++e) {
    const double q_ours = median(ours.qps[e]), q_peer = median(peer.qps[e]);
    std::printf(
        "  %4zu | %9.4f / %9.4f | %9.4f / %9.4f  | %7.0f / %7.0f | %7.0f / %7.0f | %7.0f / %7.0f | "
        "%5.2fx / %5.2fx\n",
        kEfs[e], ours.recall[e].ids, peer.recall[e].ids, ours.recall[e].distance,
        peer.recall[e].distance, q_ours, q_peer, median(ours.p50[e]), median(peer.p50[e]),
        median(ours.p99[e]), median(peer.p99[e]), q_peer / q_ours,
        qps_at_recall(peer, ours.recall[e].ids) / q_ours);
  }
  std::fflush(stdout);
}

}  // namespace

// Only our searches, over and over, for a profiler, at the given ef: for 20 s, or `passes` times
// over the queries when that is given (a fixed amount of work, for counters such as cycles).
void profile_searches(const Data& d, Metric metric, std::size_t ef, int passes) {
  Vekdb vek("", metric, 200);
  vek.build(d);
  std::size_t n = 0;
  const auto start = Clock::now();
  for (int pass = 0; passes < 0 ? seconds_since(start) < 20 : pass < passes; ++pass) {
    for (const Vector& q : d.queries) n += vek.search(q, ef, kK).size();
  }
  std::printf("%zu hits\n", n);
}

void run_data(const Data& data, const std::vector<std::pair<Metric, std::size_t>>& configs,
              int rounds, const std::string& dir) {
  std::printf(
      "\nvector search over %s: %zu base vectors, %zu queries, %zu inserts, k %zu, one "
      "thread\n",
      data.name.c_str(), data.base.size(), data.queries.size(), data.inserts.size(), kK);
  for (Metric metric : {Metric::Cosine, Metric::Euclidean}) {
    std::optional<Truth> truth;
    for (const auto& [m, efc] : configs) {
      if (m != metric) continue;
      if (!truth) truth.emplace(data, metric);
      run_config(data, *truth, metric, efc, rounds, dir);
    }
  }
}

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "profile") {
    const bool fashion = argc > 3 && std::string(argv[3]) == "fashion";
    const Data data = fashion ? fashion_data() : clustered_data();
    if (data.base.empty()) die(std::string("no data set in ") + kFashionFolder);
    const int passes = argc > 4 ? std::atoi(argv[4]) : -1;
    profile_searches(data, fashion ? Metric::Euclidean : Metric::Cosine,
                     static_cast<std::size_t>(std::atoi(argv[2])), passes);
    return 0;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string only = argc > 3 ? argv[3] : "";
  bool temporary = false;
  // The folder is the second argument here (an empty one: a temporary folder): shift it into
  // place for data_folder.
  const bool named = argc > 2 && argv[2][0] != '\0';
  char* folder_args[2] = {argv[0], named ? argv[2] : nullptr};
  const std::string dir = data_folder(named ? 2 : 1, folder_args, "vekdb-vectors", temporary);

  if (only.empty() || only == "clustered") {
    run_data(clustered_data(),
             {{Metric::Cosine, 100},
              {Metric::Cosine, 200},
              {Metric::Euclidean, 100},
              {Metric::Euclidean, 200}},
             rounds, dir);
  }
  if (only.empty() || only == "fashion") {
    const Data fashion = fashion_data();
    if (fashion.base.empty()) {
      std::printf("\nFashion-MNIST skipped: no data set in %s (dataset-fashion-mnist)\n",
                  kFashionFolder);
    } else {
      run_data(fashion, {{Metric::Euclidean, 200}}, rounds, dir);
    }
  }
  if (temporary) std::filesystem::remove_all(dir);
  return 0;
}
