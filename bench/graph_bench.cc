// The graph store over 100,000 nodes on the in-memory store: creating nodes without and with two
// indexed properties, creating edges, finding nodes by a property value through its index and by
// scanning the label, and listing a label's nodes through the label index.
//
// Writes run 1,000 to a transaction, the commit counted in; reads run on one snapshot.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "graph/graph_write.h"
#include "graph/index_admin.h"
#include "graph/index_lookup.h"
#include "kv/mem_store.h"

namespace vekdb::graph {
namespace {

using value::PropMap;
using value::PropValue;

constexpr std::uint64_t kNodes = 100'000;
constexpr std::int64_t kAges = 1'000;  // age = id % kAges: 100 nodes per age
constexpr std::int64_t kCities = 50;   // city = id % kCities: 2,000 nodes per city
constexpr std::uint64_t kWritesPerTxn = 1'000;

template <class T>
T check(Result<T> r) {
  if (!r) throw std::runtime_error(value::fmt_core_error(r.error()));
  return std::move(*r);
}

PropMap person(std::uint64_t i) {
  PropMap m;
  m.insert("age", PropValue::integer(static_cast<std::int64_t>(i) % kAges));
  m.insert("city", PropValue::integer(static_cast<std::int64_t>(i) % kCities));
  m.insert("name", PropValue::str("person-" + std::to_string(i)));
  return m;
}

// 100,000 Person nodes (age and name indexed, city not) and 100,000 random knows edges.
std::shared_ptr<kv::MemStore> person_graph() {
  auto store = kv::new_mem_store();
  auto txn = check(store->kv_begin_write());
  check(create_node_index(*txn, "Person", "age"));
  check(create_node_index(*txn, "Person", "name"));
  for (std::uint64_t i = 0; i < kNodes; ++i) check(create_node(*txn, "Person", person(i)));
  std::mt19937_64 rng(42);
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    check(create_edge(*txn, rng() % kNodes + 1, "knows", rng() % kNodes + 1, {}));
  }
  if (!txn->kv_commit()) throw std::runtime_error("commit failed");
  return store;
}

std::shared_ptr<kv::MemStore>& read_graph() {
  static auto store = person_graph();
  return store;
}

// Runs `op` once per iteration in write transactions of kWritesPerTxn operations each, on a fresh
// copy of the 100,000-node graph.
template <class Op>
void run_writes(benchmark::State& state, Op op) {
  auto store = person_graph();  // before the loop: not timed
  std::mt19937_64 rng(7);
  std::unique_ptr<kv::KvWrite> txn;
  std::uint64_t in_txn = 0;
  for (auto _ : state) {
    if (!txn) txn = check(store->kv_begin_write());
    benchmark::DoNotOptimize(op(*txn, rng));
    if (++in_txn == kWritesPerTxn) {
      if (!txn->kv_commit()) throw std::runtime_error("commit failed");
      txn.reset();
      in_txn = 0;
    }
  }
  if (txn && !txn->kv_commit()) throw std::runtime_error("commit failed");
}

void BM_CreateNodeNoIndexedProperties(benchmark::State& state) {
  std::uint64_t i = 0;
  run_writes(state, [&](kv::KvWrite& txn, std::mt19937_64&) {
    return check(create_node(txn, "Place", person(i++)));
  });
}

void BM_CreateNodeTwoIndexedProperties(benchmark::State& state) {
  std::uint64_t i = kNodes;
  run_writes(state, [&](kv::KvWrite& txn, std::mt19937_64&) {
    return check(create_node(txn, "Person", person(i++)));
  });
}

void BM_CreateEdge(benchmark::State& state) {
  run_writes(state, [](kv::KvWrite& txn, std::mt19937_64& rng) {
    return check(create_edge(txn, rng() % kNodes + 1, "knows", rng() % kNodes + 1, {}));
  });
}

template <class Lookup>
void run_reads(benchmark::State& state, Lookup lookup) {
  auto snap = check(read_graph()->kv_begin_read());
  std::mt19937_64 rng(7);
  std::size_t found = 0;
  for (auto _ : state) {
    auto ids = check(lookup(*snap, rng));
    found += ids.size();
    benchmark::DoNotOptimize(ids);
  }
  state.counters["ids/lookup"] = static_cast<double>(found) /
                                 static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

void BM_FindByIndexedProperty(benchmark::State& state) {
  run_reads(state, [](const kv::KvRead& view, std::mt19937_64& rng) {
    return find_nodes_by_property(view, "Person", "age",
                                  PropValue::integer(static_cast<std::int64_t>(rng() % kAges)));
  });
}

void BM_FindByUnindexedProperty(benchmark::State& state) {
  run_reads(state, [](const kv::KvRead& view, std::mt19937_64& rng) {
    return find_nodes_by_property(view, "Person", "city",
                                  PropValue::integer(static_cast<std::int64_t>(rng() % kCities)));
  });
}

void BM_NodesByLabel(benchmark::State& state) {
  run_reads(state, [](const kv::KvRead& view, std::mt19937_64&) {
    return nodes_by_label(view, "Person");
  });
}

BENCHMARK(BM_CreateNodeNoIndexedProperties);
BENCHMARK(BM_CreateNodeTwoIndexedProperties);
BENCHMARK(BM_CreateEdge);
BENCHMARK(BM_FindByIndexedProperty);
BENCHMARK(BM_FindByUnindexedProperty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodesByLabel)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vekdb::graph

BENCHMARK_MAIN();
