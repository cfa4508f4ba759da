// The relational read road over a 1,000,000-row table on the in-memory store: a point select by
// primary key, an equality on an indexed column, a 1% index range with ORDER BY and LIMIT 10
// (once ordered by the range column itself, which streams, and once by another column, which
// keeps only the ten best rows), a filtered full-scan count and a GROUP BY over 100 groups.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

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

BENCHMARK(BM_PointSelectByKey);
BENCHMARK(BM_IndexedEquality);
BENCHMARK(BM_RangeOrderByIndexedLimit10);
BENCHMARK(BM_RangeOrderByOtherLimit10);
BENCHMARK(BM_FullScanCountWithFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupBy100Groups)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vekdb::relational

BENCHMARK_MAIN();
