// The relational read road over a 1,000,000-row table on the in-memory store: a point select by
// primary key, an equality on an indexed column, a 1% index range with ORDER BY and LIMIT 10
// (once ordered by the range column itself, which streams, and once by another column, which
// keeps only the ten best rows), a filtered full-scan count and a GROUP BY over 100 groups.
//
// Then a sorted window over Lists, on both stores: ORDER BY a List column LIMIT 10 over
// 1,000,000 rows, each holding a one-element List of an Int, and again with the middle row's List
// holding a Null. The sort order does not order such Lists consistently, so that window keeps
// every row, and reads them all again from the start when it meets the Null after it dropped
// rows; peak_MB is the growth of the process's peak resident memory while the query runs.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_store.h"
#include "kv/mem_store.h"
#include "relational/aggregate.h"
#include "relational/schema.h"
#include "relational/select.h"
#include "relational/table_lifecycle.h"
#include "relational/table_write.h"

namespace vekdb::relational {
namespace {

using value::PropValue;

constexpr std::int64_t kRows = 1'000'000;
constexpr std::int64_t kValRange = 1'000'000;  // val is uniform in [0, kValRange)
constexpr std::int64_t kCodes = 100'000;       // code = id % kCodes: ten rows per code

template <class T>
T check(Result<T> r) {
  if (!r) throw std::runtime_error(value::fmt_core_error(r.error()));
  return std::move(*r);
}

// bench(id Int key, grp Int, code Int indexed, val Int indexed, score Int, name Str)
struct Fixture {
  std::shared_ptr<kv::MemStore> store = kv::new_mem_store();
  TableHandle table;

  Fixture() {
    TableSchema s;
    s.name = "bench";
    s.columns = {
        {"id", ValueKind::Int, false, false, {}},   {"grp", ValueKind::Int, true, false, {}},
        {"code", ValueKind::Int, true, false, {}},  {"val", ValueKind::Int, true, false, {}},
        {"score", ValueKind::Int, true, false, {}}, {"name", ValueKind::Str, true, false, {}}};
    s.primary_key = "id";
    s.indexed_columns = {"code", "val"};
    table = check(validate_table_schema(std::move(s)));
    auto txn = check(store->kv_begin_write());
    check(create_table(*txn, table));
    std::mt19937_64 rng(42);
    std::vector<PropMap> batch;
    for (std::int64_t id = 0; id < kRows; ++id) {
      PropMap row;
      row.insert("id", PropValue::integer(id));
      row.insert("grp", PropValue::integer(id % 100));
      row.insert("code", PropValue::integer(id % kCodes));
      row.insert("val", PropValue::integer(static_cast<std::int64_t>(rng() % kValRange)));
      row.insert("score", PropValue::integer(static_cast<std::int64_t>(rng() % 1000)));
      row.insert("name", PropValue::str("name-" + std::to_string(rng() % 1'000'000)));
      batch.push_back(std::move(row));
      if (batch.size() == 10'000) {
        check(insert_rows(*txn, table, batch, false));
        batch.clear();
      }
    }
    if (auto r = txn->kv_commit(); !r) throw std::runtime_error("commit failed");
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

Filter cmp(std::string column, CompareOp op, std::int64_t v) {
  return Filter::Compare{std::move(column), PropValue::integer(v), op};
}

void run_select(benchmark::State& state, const std::function<Query(std::mt19937_64&)>& make) {
  Fixture& f = fixture();
  auto snap = check(f.store->kv_begin_read());
  std::mt19937_64 rng(7);
  std::size_t rows = 0;
  for (auto _ : state) {
    auto result = check(select_rows(*snap, f.table, make(rng)));
    rows += result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["rows/query"] = static_cast<double>(rows) /
                                 static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

void BM_PointSelectByKey(benchmark::State& state) {
  run_select(state, [](std::mt19937_64& rng) {
    Query q;
    q.filter.push_back(cmp("id", CompareOp::Eq, static_cast<std::int64_t>(rng() % kRows)));
    return q;
  });
}

void BM_IndexedEquality(benchmark::State& state) {
  run_select(state, [](std::mt19937_64& rng) {
    Query q;
    q.filter.push_back(cmp("code", CompareOp::Eq, static_cast<std::int64_t>(rng() % kCodes)));
    return q;
  });
}

// val in [x, x + 1%) ORDER BY `order` LIMIT 10.
void range_order_limit(benchmark::State& state, const char* order) {
  run_select(state, [order](std::mt19937_64& rng) {
    const auto lo = static_cast<std::int64_t>(rng() % (kValRange - kValRange / 100));
    Query q;
    q.filter.push_back(cmp("val", CompareOp::Ge, lo));
    q.filter.push_back(cmp("val", CompareOp::Lt, lo + kValRange / 100));
    q.order_by.push_back(OrderBy{order, false});
    q.limit = 10;
    return q;
  });
}
void BM_RangeOrderByIndexedLimit10(benchmark::State& state) {
  range_order_limit(state, "val");
}
void BM_RangeOrderByOtherLimit10(benchmark::State& state) {
  range_order_limit(state, "name");
}

void BM_FullScanCountWithFilter(benchmark::State& state) {
  Fixture& f = fixture();
  auto snap = check(f.store->kv_begin_read());
  Query q;
  q.filter.push_back(cmp("score", CompareOp::Lt, 100));
  for (auto _ : state) benchmark::DoNotOptimize(check(count_rows(*snap, f.table, q)));
}

void BM_GroupBy100Groups(benchmark::State& state) {
  Fixture& f = fixture();
  auto snap = check(f.store->kv_begin_read());
  const std::vector<std::string> group_by = {"grp"};
  const std::vector<Agg> aggs = {{Agg::Kind::Count, ""}, {Agg::Kind::Sum, "val"}};
  for (auto _ : state) {
    auto groups = check(aggregate_rows(*snap, f.table, Query{}, group_by, aggs));
    if (groups.size() != 100) throw std::runtime_error("expected 100 groups");
    benchmark::DoNotOptimize(groups);
  }
}

// ---- A sorted window over Lists ----

constexpr std::int64_t kListRows = 1'000'000;

// lists(id Int key, v List): v = [an Int uniform in [0, kValRange)].
struct ListFixture {
  bench::BenchStore store;
  TableHandle table;

  explicit ListFixture(bool on_disk) : store(on_disk, "vekdb-relational-bench") {
    TableSchema s;
    s.name = "lists";
    s.columns = {{"id", ValueKind::Int, false, false, {}}, {"v", ValueKind::List, true, false, {}}};
    s.primary_key = "id";
    table = check(validate_table_schema(std::move(s)));
    auto txn = check(store.kv->kv_begin_write());
    check(create_table(*txn, table));
    std::mt19937_64 rng(42);
    std::vector<PropMap> batch;
    for (std::int64_t id = 0; id < kListRows; ++id) {
      batch.push_back(row(id, PropValue::integer(static_cast<std::int64_t>(rng() % kValRange))));
      if (batch.size() == 10'000) {
        check(insert_rows(*txn, table, batch, false));
        batch.clear();
      }
    }
    if (auto r = txn->kv_commit(); !r) throw std::runtime_error("commit failed");
  }

  // Sets the middle row's List to hold `element`, in a commit of its own.
  void set_middle(PropValue element) {
    auto txn = check(store.kv->kv_begin_write());
    check(insert_rows(*txn, table, std::vector<PropMap>{row(kListRows / 2, std::move(element))},
                      true));
    if (auto r = txn->kv_commit(); !r) throw std::runtime_error("commit failed");
  }

  static PropMap row(std::int64_t id, PropValue element) {
    PropMap row;
    row.insert("id", PropValue::integer(id));
    row.insert("v", PropValue::list({std::move(element)}));
    return row;
  }
};

ListFixture& list_fixture(bool on_disk) {
  static ListFixture memory(false);
  if (!on_disk) return memory;
  static ListFixture disk(true);
  return disk;
}

double status_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) return std::strtod(line.c_str() + prefix.size(), nullptr) / 1024;
  }
  return 0;
}

// Args: on disk (0/1), the middle row's List holds a Null (0/1).
void BM_ListOrderLimit10(benchmark::State& state) {
  ListFixture& f = list_fixture(state.range(0) != 0);
  f.set_middle(state.range(1) != 0 ? PropValue::null() : PropValue::integer(kValRange / 2));
  auto snap = check(f.store.kv->kv_begin_read());
  Query q;
  q.order_by.push_back(OrderBy{"v", false});
  q.limit = 10;
  malloc_trim(0);  // what earlier runs freed goes back, so that this run's own memory shows
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const double before = status_mb("VmRSS");
  for (auto _ : state) {
    auto rows = check(select_rows(*snap, f.table, q));
    if (rows.size() != 10) throw std::runtime_error("expected 10 rows");
    benchmark::DoNotOptimize(rows);
  }
  state.counters["peak_MB"] = status_mb("VmHWM") - before;
}

BENCHMARK(BM_PointSelectByKey);
BENCHMARK(BM_IndexedEquality);
BENCHMARK(BM_RangeOrderByIndexedLimit10);
BENCHMARK(BM_RangeOrderByOtherLimit10);
BENCHMARK(BM_FullScanCountWithFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupBy100Groups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListOrderLimit10)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"disk", "null"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace
}  // namespace vekdb::relational

BENCHMARK_MAIN();
