// The two sides of the vector comparisons: this engine through the exported functions of
// libvekdb_ffi.so (a table "vecs" of an Int key and a List of Floats, or Bytes with VEC_BYTES set,
// create_vector_index over it, search_vector; arguments written and hits read in the interface
// byte format) and hnswlib through its C++ API (addPoint, searchKnn), with what both measure
// against: exact distances in f64.
#pragma once

#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compare_util.h"
#include "vekdb_client.h"

namespace vekdb::bench {

using Vector = std::vector<float>;

inline constexpr std::size_t kM = 16;
inline constexpr std::size_t kRowsPerCall = 1'000;
inline const bool kBytesColumn = std::getenv("VEC_BYTES") != nullptr;

enum class Metric { Cosine, Euclidean };
inline const char* name_of(Metric m) {
  return m == Metric::Cosine ? "Cosine" : "Euclidean";
}

inline Vector normalised(const Vector& v) {
  double sum = 0;
  for (float c : v) sum += static_cast<double>(c) * c;
  const double norm = std::sqrt(sum);
  Vector out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<float>(v[i] / norm);
  return out;
}

// The exact distance (Euclidean) or 1 - cosine similarity, in f64: what "nearer" means.
inline double exact_distance(Metric m, const Vector& a, const Vector& b) {
  double dot = 0, aa = 0, bb = 0, sq = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double x = a[i], y = b[i];
    dot += x * y;
    aa += x * x;
    bb += y * y;
    sq += (x - y) * (x - y);
  }
  return m == Metric::Euclidean ? std::sqrt(sq) : 1.0 - dot / std::sqrt(aa * bb);
}

// Base vectors (row i holds base[i] under key i), queries, and vectors to insert later.
struct Data {
  std::string name;
  std::size_t dim = 0;
  std::vector<Vector> base, queries, inserts;
};

// What one side does; each side holds one index at a time.
class Side {
 public:
  virtual ~Side() = default;
  virtual double build(const Data& d) = 0;  // seconds
  // The ids of at most `limit` nearest rows found at width `ef`, nearest first.
  virtual std::vector<std::uint64_t> search(const Vector& q, std::size_t ef, std::size_t limit) = 0;
  virtual void insert(std::uint64_t id, const Vector& v) = 0;
  // Deletes the rows of `ids` (all at once where the side can).
  virtual void remove(const std::vector<std::uint64_t>& ids) = 0;
};

// ---- This engine ----

class Vekdb final : public Side, private VekdbClient {
 public:
  // Opens `path` (in memory when empty) and makes the table there, or with `table_exists` finds
  // it (and its index) there already.
  Vekdb(const std::string& path, Metric metric, std::size_t ef_construction,
        bool table_exists = false)
      : VekdbClient(path), metric_(metric), ef_construction_(ef_construction) {
    if (table_exists) return;
    VekWriter schema{};
    vek_write_str(&schema, "vecs");
    vek_write_count(&schema, 2);
    column(schema, "id", VEK_COLUMN_INT, false);
    column(schema, "emb", kBytesColumn ? VEK_COLUMN_BYTES : VEK_COLUMN_LIST, false);
    vek_write_str(&schema, "id");
    vek_write_bool(&schema, 0);
    vek_write_count(&schema, 0);
    pontix_vekdb_ffi_fn_method_vekdbengine_create_table(ref(), finish(schema), &st_);
    check("create_table");
  }

  double build(const Data& d) override {
    const std::size_t base = d.base.size();
    for (std::size_t first = 0; first < base; first += kRowsPerCall) {
      VekWriter rows{};
      const std::size_t n = std::min(kRowsPerCall, base - first);
      vek_write_count(&rows, n);
      for (std::size_t i = first; i < first + n; ++i) row(rows, i, d.base[i]);
      release(pontix_vekdb_ffi_fn_method_vekdbengine_insert_many(ref(), text("vecs"), finish(rows),
                                                                 &st_));
      check("insert_many");
    }
    const auto start = Clock::now();
    pontix_vekdb_ffi_fn_method_vekdbengine_create_vector_index(
        ref(), text("vecs"), text("emb"), metric_variant(), kM, ef_construction_, &st_);
    check("create_vector_index");
    return seconds_since(start);
  }

  std::vector<std::uint64_t> search(const Vector& q, std::size_t ef, std::size_t limit) override {
    VekWriter query{};
    vek_write_count(&query, q.size());
    for (float c : q) vek_write_f32(&query, c);
    VekWriter no_filter{};
    vek_write_count(&no_filter, 0);
    VekWriter ef_search{};
    vek_write_some(&ef_search);
    vek_write_u32(&ef_search, static_cast<std::uint32_t>(ef));
    DalmBuffer hits = pontix_vekdb_ffi_fn_method_vekdbengine_search_vector(
        ref(), text("vecs"), text("emb"), finish(query), limit, metric_variant(), finish(no_filter),
        0, finish(ef_search), &st_);
    check("search_vector");
    std::vector<std::uint64_t> ids;
    VekReader r = vek_reader(hits);
    for (std::int32_t i = 0, n = vek_read_count(&r); i < n; ++i) {
      vek_read_i32(&r);  // the key's kind: Int
      ids.push_back(static_cast<std::uint64_t>(vek_read_i64(&r)));
      VekMapEntry none[1];
      vek_read_map(&r, none, 0);  // the row's values, walked
      vek_read_f64(&r);           // the score
    }
    release(hits);
    return ids;
  }

  void insert(std::uint64_t id, const Vector& v) override {
    VekWriter w{};
    row(w, id, v);
    release(pontix_vekdb_ffi_fn_method_vekdbengine_insert(ref(), text("vecs"), finish(w), &st_));
    check("insert");
  }

  // One delete_rows of the keys in `ids`.
  void remove(const std::vector<std::uint64_t>& ids) override {
    if (ids.empty()) return;
    VekWriter query{};
    vek_write_count(&query, 1);  // the filter: one node, id In ids
    vek_write_i32(&query, VEK_OP_IN);
    vek_write_some(&query);
    vek_write_str(&query, "id");
    vek_write_count(&query, ids.size());
    for (std::uint64_t id : ids) vek_write_int_value(&query, static_cast<std::int64_t>(id));
    vek_write_count(&query, 0);  // its children
    vek_write_count(&query, 0);  // no order
    vek_write_u64(&query, 0);    // offset
    vek_write_none(&query);      // limit
    vek_write_none(&query);      // columns
    const std::uint64_t deleted = pontix_vekdb_ffi_fn_method_vekdbengine_delete_rows(
        ref(), text("vecs"), finish(query), &st_);
    check("delete_rows");
    if (deleted != ids.size()) die("delete_rows deleted another number of rows");
  }

 private:
  DalmBuffer metric_variant() {
    return variant(metric_ == Metric::Cosine ? VEK_METRIC_COSINE : VEK_METRIC_EUCLIDEAN);
  }
  static void row(VekWriter& w, std::uint64_t id, const Vector& v) {
    vek_write_count(&w, 2);
    vek_write_str(&w, "id");
    vek_write_int_value(&w, static_cast<std::int64_t>(id));
    vek_write_str(&w, "emb");
    if (kBytesColumn) {
      vek_write_i32(&w, VEK_BYTES);
      vek_write_count(&w, v.size() * 4);
      for (float c : v) {
        std::uint32_t bits;
        std::memcpy(&bits, &c, 4);
        for (int b = 0; b < 4; ++b) vek_write_u8(&w, static_cast<std::uint8_t>(bits >> (8 * b)));
      }
    } else {
      vek_write_i32(&w, VEK_LIST);
      vek_write_count(&w, v.size());
      for (float c : v) vek_write_float_value(&w, c);
    }
  }

  Metric metric_;
  std::size_t ef_construction_;
};

// ---- hnswlib ----

class Hnsw final : public Side {
 public:
  Hnsw(const Data& d, Metric metric, std::size_t ef_construction) : metric_(metric) {
    if (metric == Metric::Cosine) {
      space_ = std::make_unique<hnswlib::InnerProductSpace>(d.dim);
    } else {
      space_ = std::make_unique<hnswlib::L2Space>(d.dim);
    }
    index_ = std::make_unique<hnswlib::HierarchicalNSW<float>>(
        space_.get(), d.base.size() + d.inserts.size(), kM, ef_construction, 100);
  }

  double build(const Data& d) override {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < d.base.size(); ++i) add(i, d.base[i]);
    return seconds_since(start);
  }
  std::vector<std::uint64_t> search(const Vector& q, std::size_t ef, std::size_t limit) override {
    index_->setEf(ef);
    auto found = metric_ == Metric::Cosine ? index_->searchKnn(normalised(q).data(), limit)
                                           : index_->searchKnn(q.data(), limit);
    std::vector<std::uint64_t> ids;
    for (; !found.empty(); found.pop()) ids.push_back(found.top().second);
    std::reverse(ids.begin(), ids.end());
    return ids;
  }
  void insert(std::uint64_t id, const Vector& v) override { add(id, v); }
  void remove(const std::vector<std::uint64_t>& ids) override {
    for (std::uint64_t id : ids) index_->markDelete(id);
  }

 private:
  void add(std::uint64_t id, const Vector& v) {
    if (metric_ == Metric::Cosine) {
      index_->addPoint(normalised(v).data(), id);
    } else {
      index_->addPoint(v.data(), id);
    }
  }

  Metric metric_;
  std::unique_ptr<hnswlib::SpaceInterface<float>> space_;
  std::unique_ptr<hnswlib::HierarchicalNSW<float>> index_;
};

}  // namespace vekdb::bench
