// Vector search over an index where many rows hold one vector, beside hnswlib on the same data.
//
// Data per seed: 2,000 base rows and 200 queries, 16 components each, uniform in [0, 1). Then the
// copies: "first N" sets the first N rows inserted to row 0's vector, "last N" the last N rows to
// row 2000-N's, "random N" N rows drawn at random (after the queries) to the first drawn one's;
// "none" leaves the rows as they are. "at other lengths" then scales each copy by its own factor
// drawn from [0.5, 2), which under Cosine leaves them one point; "deleted" then deletes the given
// numbers of copies and of other rows, drawn at random, in one delete_rows (hnswlib: markDelete).
// "near-copies" makes each copy a unit vector 0.02 to 0.1 degrees from the copied row's direction
// (towards a direction of its own), and every query another such vector: at these angles a Cosine
// distance in f32 is 0 or a few dozen ulps, so only the exact distances of the hits rank them.
// Euclidean unless named, M 16, ef_construction 200, rows loaded before the index is made (ours)
// or added in key order (hnswlib).
//
// Figures per setting, as the least and the most over the seeds, over the rows left:
//   recall@10 at ef 64 and 256, counting a hit when it is no farther from the query than the true
//             tenth nearest row (so that every copy counts alike)
//   own missed  rows whose own vector, searched with limit 1 at ef 256, gives no hit at distance 0
//             (under Cosine: a similarity within 1e-5 of 1)
//   copies found  the copied vector searched with a limit of the number of copies (and an ef as
//             wide): how many of them come back
// Ours is also built on disk, closed and opened again, and every search above is repeated there:
// the answers must be the ones the in-memory index gave.
//
// Usage: vector_copies_bench [seeds [directory]]   (default 10 seeds, 0 to 9; the on-disk files
//        go in the directory, or when it is absent in a fresh folder under the system temp folder)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "relational/search/clustered_vectors.h"
#include "vector_sides.h"

namespace {

using namespace vekdb::bench;
using vekdb::relational::testing::SplitMix64;

constexpr std::size_t kRows = 2'000, kQueries = 200, kDim = 16, kK = 10;
constexpr std::size_t kEfs[] = {64, 256};
constexpr std::size_t kOwnEf = 256;
constexpr std::size_t kEfConstruction = 200;

enum class Placement { None, First, Last, Random };

struct Setting {
  const char* name;
  Placement placement;
  std::size_t copies;
  Metric metric = Metric::Euclidean;
  bool other_lengths = false;
  std::size_t deleted_copies = 0, deleted_others = 0;
  bool near_copies = false;
};

constexpr Setting kSettings[] = {
    {"none", Placement::None, 0},
    {"first 300", Placement::First, 300},
    {"first 1000", Placement::First, 1000},
    {"last 300", Placement::Last, 300},
    {"last 1000", Placement::Last, 1000},
    {"random 300", Placement::Random, 300},
    {"random 1000", Placement::Random, 1000},
    {"first 1000, 500 of them and 200 others deleted", Placement::First, 1000, Metric::Euclidean,
     false, 500, 200},
    {"first 1000, 500 of them and 200 others deleted, Cosine", Placement::First, 1000,
     Metric::Cosine, false, 500, 200},
    {"first 1000 at other lengths, Cosine", Placement::First, 1000, Metric::Cosine, true},
    {"random 500 near-copies, queries among them, Cosine", Placement::Random, 500, Metric::Cosine,
     false, 0, 0, true},
};

// The near-copies' angles to their direction, in degrees: about the rounding of a Cosine distance
// at 16 components (24 x 2^-24, 0.097 degrees apart), far above that of a unit vector.
constexpr double kNearLowDegrees = 0.02, kNearHighDegrees = 0.1;


Vector uniform_vector(SplitMix64& rng) {
  Vector v(kDim);
  for (float& c : v) c = static_cast<float>(rng.uniform());
  return v;
}

// One seed's data, the copied vector (empty for "none"), which rows are copies and which are
// left after the deletions.
struct Case {
  Data data;
  Metric metric;
  Vector copy;
  std::vector<bool> is_copy, live;
  std::vector<std::uint64_t> deleted;
};

// Draws `n` of `from` at random, in the order drawn.
std::vector<std::size_t> draw(std::vector<std::size_t> from, std::size_t n, SplitMix64& rng) {
  for (std::size_t i = 0; i < n; ++i) std::swap(from[i], from[i + rng.next() % (from.size() - i)]);
  from.resize(n);
  return from;
}

Case copies_data(const Setting& s, std::uint64_t seed) {
  SplitMix64 rng(seed);
  Data d{s.name, kDim, {}, {}, {}};
  for (std::size_t i = 0; i < kRows; ++i) d.base.push_back(uniform_vector(rng));
  for (std::size_t i = 0; i < kQueries; ++i) d.queries.push_back(uniform_vector(rng));
  std::vector<std::size_t> rows(kRows);
  for (std::size_t i = 0; i < kRows; ++i) rows[i] = i;
  switch (s.placement) {
    case Placement::None:
      rows.clear();
      break;
    case Placement::First:
      rows.resize(s.copies);
      break;
    case Placement::Last:
      rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(s.copies));
      break;
    case Placement::Random:
      rows = draw(std::move(rows), s.copies, rng);
      break;
  }
  Case c{std::move(d), s.metric, {}, std::vector<bool>(kRows), std::vector<bool>(kRows, true), {}};
  if (!rows.empty()) c.copy = c.data.base[rows[0]];
  std::vector<double> direction;
  if (s.near_copies) {
    c.copy = normalised(c.copy);
    direction.assign(c.copy.begin(), c.copy.end());
  }
  const auto draw_near_copy = [&] {
    return vekdb::relational::testing::near_copy(direction, kNearLowDegrees, kNearHighDegrees, rng);
  };
  std::vector<std::size_t> others;
  for (std::size_t row : rows) c.is_copy[row] = true;
  for (std::size_t row = 0; row < kRows; ++row) {
    if (!c.is_copy[row]) others.push_back(row);
  }
  for (std::size_t row : rows) {
    c.data.base[row] = s.near_copies ? draw_near_copy() : c.copy;
    if (s.other_lengths) {
      const auto length = static_cast<float>(0.5 + 1.5 * rng.uniform());
      for (float& x : c.data.base[row]) x *= length;
    }
  }
  if (s.near_copies) {
    for (Vector& q : c.data.queries) q = draw_near_copy();
  }
  for (const auto& [from, n] : {std::pair{rows, s.deleted_copies}, {others, s.deleted_others}}) {
    for (std::size_t row : draw(from, n, rng)) {
      c.live[row] = false;
      c.deleted.push_back(row);
    }
  }
  return c;
}

// Whether `v` is as near to `w` as the metric can tell: equal under Euclidean, a similarity within
// 1e-5 of 1 under Cosine.
bool same_point(Metric m, const Vector& v, const Vector& w) {
  return m == Metric::Euclidean ? v == w : exact_distance(m, v, w) <= 1e-5;
}

// Every answer one index gives over a data set.
struct Answers {
  std::vector<std::vector<std::vector<std::uint64_t>>> found;  // [ef][query]
  std::vector<std::vector<std::uint64_t>> own;                 // [row]
  std::vector<std::uint64_t> copies;
  bool operator==(const Answers&) const = default;
};

std::size_t live_copies(const Case& c) {
  std::size_t n = 0;
  for (std::size_t row = 0; row < kRows; ++row) n += c.is_copy[row] && c.live[row];
  return n;
}

Answers answers_of(Side& side, const Case& c) {
  const Data& d = c.data;
  Answers a;
  for (std::size_t ef : kEfs) {
    auto& at_ef = a.found.emplace_back();
    for (const Vector& q : d.queries) at_ef.push_back(side.search(q, ef, kK));
  }
  for (std::size_t row = 0; row < kRows; ++row) {
    if (c.live[row]) a.own.push_back(side.search(d.base[row], kOwnEf, 1));
  }
  if (const std::size_t copies = live_copies(c); copies > 0) {
    a.copies = side.search(c.copy, std::max(kOwnEf, copies), copies);
  }
  return a;
}

struct Scores {
  double recall[std::size(kEfs)] = {};
  double own_missed = 0;
  double copies_found = 0;
};

Scores scores_of(const Case& c, const Answers& a) {
  const Data& d = c.data;
  Scores s;
  for (std::size_t e = 0; e < std::size(kEfs); ++e) {
    double hits = 0;
    for (std::size_t q = 0; q < d.queries.size(); ++q) {
      std::vector<double> all;
      for (std::size_t row = 0; row < kRows; ++row) {
        if (c.live[row]) all.push_back(exact_distance(c.metric, d.queries[q], d.base[row]));
      }
      std::nth_element(all.begin(), all.begin() + kK - 1, all.end());
      const double tenth = all[kK - 1] + 1e-12;
      for (std::uint64_t id : a.found[e][q]) {
        hits += exact_distance(c.metric, d.queries[q], d.base[id]) <= tenth;
      }
    }
    s.recall[e] = hits / static_cast<double>(d.queries.size() * kK);
  }
  std::size_t searched = 0;
  for (std::size_t row = 0; row < kRows; ++row) {
    if (!c.live[row]) continue;
    const auto& hit = a.own[searched++];
    s.own_missed += hit.empty() || !same_point(c.metric, d.base[row], d.base[hit[0]]);
  }
  for (std::uint64_t id : a.copies) s.copies_found += same_point(c.metric, d.base[id], c.copy);
  return s;
}

// The least and the most of one figure over the seeds.
struct Range {
  double low = 1e300, high = -1e300;
  void add(double x) {
    low = std::min(low, x);
    high = std::max(high, x);
  }
};

struct SideRanges {
  Range recall[std::size(kEfs)];
  Range own_missed, copies_found;
  void add(const Scores& s) {
    for (std::size_t e = 0; e < std::size(kEfs); ++e) recall[e].add(s.recall[e]);
    own_missed.add(s.own_missed);
    copies_found.add(s.copies_found);
  }
};

void print_side(const char* who, const SideRanges& r, std::size_t copies) {
  std::printf("    %-8s", who);
  for (std::size_t e = 0; e < std::size(kEfs); ++e) {
    std::printf("  recall@10 ef %3zu %.3f-%.3f", kEfs[e], r.recall[e].low, r.recall[e].high);
  }
  std::printf("  own missed %.0f-%.0f", r.own_missed.low, r.own_missed.high);
  if (copies > 0) {
    std::printf("  copies found %.0f-%.0f of %zu", r.copies_found.low, r.copies_found.high, copies);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  bool temporary = false;
  // The folder is the second argument: shift it into place for data_folder.
  char* folder_args[2] = {argv[0], argc > 2 ? argv[2] : nullptr};
  const std::string dir = data_folder(argc > 2 ? 2 : 1, folder_args, "vekdb-copies", temporary);
  int differing_settings = 0;
  std::printf(
      "vector search with copies of one vector: %zu rows and %zu queries of %zu uniform "
      "components, M %zu, ef_construction %zu, seeds 0-%d\n",
      kRows, kQueries, kDim, kM, kEfConstruction, seeds - 1);
  for (const Setting& setting : kSettings) {
    SideRanges ours, peer;
    int disk_differs = 0;
    for (int seed = 0; seed < seeds; ++seed) {
      const Case c = copies_data(setting, static_cast<std::uint64_t>(seed));
      const Data& d = c.data;
      Answers in_memory;
      {
        Vekdb vek("", c.metric, kEfConstruction);
        vek.build(d);
        vek.remove(c.deleted);
        in_memory = answers_of(vek, c);
      }
      ours.add(scores_of(c, in_memory));
      const std::string path = dir + "/copies.vekdb";
      std::filesystem::remove(path);
      {
        Vekdb on_disk(path, c.metric, kEfConstruction);
        on_disk.build(d);
        on_disk.remove(c.deleted);
      }
      {
        Vekdb reopened(path, c.metric, kEfConstruction, /*table_exists=*/true);
        disk_differs += !(answers_of(reopened, c) == in_memory);
      }
      std::filesystem::remove(path);
      Hnsw hnsw(d, c.metric, kEfConstruction);
      hnsw.build(d);
      hnsw.remove(c.deleted);
      peer.add(scores_of(c, answers_of(hnsw, c)));
    }
    std::printf("  %s:\n", setting.name);
    const std::size_t copies = setting.copies - setting.deleted_copies;
    print_side("ours", ours, copies);
    print_side("hnswlib", peer, copies);
    if (disk_differs == 0) {
      std::printf("    on disk after a reopen: the same answers\n");
    } else {
      std::printf("    on disk after a reopen: other answers on %d seeds\n", disk_differs);
      ++differing_settings;
    }
    std::fflush(stdout);
  }
  if (temporary) std::filesystem::remove_all(dir);
  return differing_settings == 0 ? 0 : 1;
}
