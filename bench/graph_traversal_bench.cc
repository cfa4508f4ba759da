// The graph's walks over a generated graph: 50,000 nodes and 500,000 edges (about nine random
// out-edges per node, and five hubs with 10,000 out-edges each), of two types, each edge with a
// weight property; fixed seed.
//
// Reads run on one snapshot, of the in-memory store (argument 0) and of the on-disk store with
// its default options (argument 1, a file in a temporary folder): neighbours of a random node,
// breadth-first traversal to depth 3, shortest and weighted paths between random pairs, top hubs
// (k = 10) with and without a label. Writes, on the in-memory store: the whole graph loaded in
// bulk in transactions of 10,000 items, and the cascade delete of a 10,000-node containment tree
// (rolled back after each run, which is not timed).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "graph/adjacency_scan.h"
#include "graph/bulk_write.h"
#include "graph/cascade_delete.h"
#include "graph/path_search.h"
#include "graph/top_hubs.h"
#include "graph/traversal.h"
#include "graph/weighted_path.h"
#include "kv/mem_store.h"
#include "lsm/lsm_store.h"

namespace vekdb::graph {
namespace {

using value::PropMap;
using value::PropValue;

constexpr std::uint64_t kNodes = 50'000;
constexpr std::uint64_t kEdges = 500'000;
constexpr std::uint64_t kHubs = 5;  // nodes 1 to 5
constexpr std::uint64_t kHubEdges = 10'000;
constexpr std::uint64_t kBatch = 10'000;
constexpr std::uint64_t kTreeNodes = 10'000;
constexpr std::uint64_t kTreeFanOut = 10;

template <class T>
T check(Result<T> r) {
  if (!r) throw std::runtime_error(value::fmt_core_error(r.error()));
  return std::move(*r);
}

void commit(kv::KvWrite& txn) {
  if (!txn.kv_commit()) throw std::runtime_error("commit failed");
}

std::vector<NodeInput> generated_nodes() {
  std::vector<NodeInput> nodes;
  nodes.reserve(kNodes);
  for (std::uint64_t i = 1; i <= kNodes; ++i) {
    PropMap props;
    std::string name = "n";
    name += std::to_string(i);
    props.insert("name", PropValue::str(std::move(name)));
    nodes.push_back(NodeInput{i % 10 == 0 ? "Org" : "Person", std::move(props)});
  }
  return nodes;
}

std::vector<EdgeInput> generated_edges() {
  std::mt19937_64 rng(42);
  std::vector<EdgeInput> edges;
  edges.reserve(kEdges);
  auto add = [&](std::uint64_t from) {
    PropMap props;
    props.insert("weight", PropValue::floating(1.0 + static_cast<double>(rng() % 1000) / 100.0));
    edges.push_back(
        EdgeInput{from, rng() % 4 == 0 ? "likes" : "knows", rng() % kNodes + 1, std::move(props)});
  };
  for (std::uint64_t hub = 1; hub <= kHubs; ++hub) {
    for (std::uint64_t i = 0; i < kHubEdges; ++i) add(hub);
  }
  while (edges.size() < kEdges) add(rng() % kNodes + 1);
  return edges;
}

// Loads the inputs into `store` in transactions of kBatch items each.
template <class Input, class Create>
void load_in_batches(kv::KvStore& store, const std::vector<Input>& inputs, Create create) {
  for (std::size_t at = 0; at < inputs.size(); at += kBatch) {
    auto txn = check(store.kv_begin_write());
    const std::size_t end = std::min(inputs.size(), at + kBatch);
    check(create(*txn, std::vector<Input>(inputs.begin() + at, inputs.begin() + end)));
    commit(*txn);
  }
}

template <class Store>
std::shared_ptr<Store> load_graph(std::shared_ptr<Store> store) {
  load_in_batches(*store, generated_nodes(), create_nodes_bulk);
  load_in_batches(*store, generated_edges(), create_edges_bulk);
  return store;
}

std::shared_ptr<kv::MemStore> generated_graph() {
  return load_graph(kv::new_mem_store());
}

// The graph in a file of its own, removed when the program ends.
class DiskGraph {
 public:
  DiskGraph() {
    std::string dir = (std::filesystem::temp_directory_path() / "vekdb-graph-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    store_ = load_graph(check(lsm::open_lsm_store((dir_ / "graph.db").string(), {})));
    snapshot_ = check(store_->kv_begin_read());
  }
  ~DiskGraph() {
    snapshot_.reset();
    store_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const kv::KvRead& snapshot() const { return *snapshot_; }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<lsm::LsmStore> store_;
  std::unique_ptr<kv::KvRead> snapshot_;
};

// A snapshot of the generated graph: in memory for 0, on disk for 1. Each is built on first use.
const kv::KvRead& graph_snapshot(std::int64_t on_disk) {
  if (on_disk != 0) {
    static DiskGraph disk;
    return disk.snapshot();
  }
  static std::unique_ptr<kv::KvRead> memory = check(generated_graph()->kv_begin_read());
  return *memory;
}

template <class Op>
void run_reads(benchmark::State& state, Op op) {
  const kv::KvRead& view = graph_snapshot(state.range(0));
  state.SetLabel(state.range(0) != 0 ? "on disk" : "in memory");
  std::mt19937_64 rng(7);
  std::uint64_t items = 0;
  for (auto _ : state) items += op(view, rng() % kNodes + 1, rng() % kNodes + 1);
  state.counters["items/op"] =
      benchmark::Counter(static_cast<double>(items), benchmark::Counter::kAvgIterations);
}

void BM_Neighbors(benchmark::State& state) {
  run_reads(state, [](const kv::KvRead& view, std::uint64_t node, std::uint64_t) {
    return check(neighbors(view, node, Direction::Both, std::nullopt)).size();
  });
}

void BM_NeighborsOfType(benchmark::State& state) {
  run_reads(state, [](const kv::KvRead& view, std::uint64_t node, std::uint64_t) {
    return check(neighbors(view, node, Direction::Out, "likes")).size();
  });
}

void BM_BfsDepth3(benchmark::State& state) {
  run_reads(state, [](const kv::KvRead& view, std::uint64_t start, std::uint64_t) {
    return check(bfs_traverse(view, start, Direction::Out, std::nullopt, std::nullopt, 3)).size();
  });
}

void BM_ShortestPath(benchmark::State& state) {
  run_reads(state, [](const kv::KvRead& view, std::uint64_t start, std::uint64_t target) {
    auto path = check(find_shortest_path(view, start, target, Direction::Out, std::nullopt));
    return path ? path->size() : 0;
  });
}

void BM_WeightedPath(benchmark::State& state) {
  run_reads(state, [](const kv::KvRead& view, std::uint64_t start, std::uint64_t target) {
    auto path =
        check(find_weighted_path(view, start, target, Direction::Out, std::nullopt, "weight", 1.0));
    return path ? path->steps.size() : 0;
  });
}

void BM_TopHubs(benchmark::State& state) {
  run_reads(state, [](const kv::KvRead& view, std::uint64_t, std::uint64_t) {
    return check(top_hubs(view, 10, Direction::Both, std::nullopt)).size();
  });
}

void BM_TopHubsOfLabel(benchmark::State& state) {
  run_reads(state, [](const kv::KvRead& view, std::uint64_t, std::uint64_t) {
    return check(top_hubs(view, 10, Direction::Both, "Org")).size();
  });
}

void BM_BulkLoad(benchmark::State& state) {
  const auto nodes = generated_nodes();
  const auto edges = generated_edges();
  for (auto _ : state) {
    auto store = kv::new_mem_store();
    load_in_batches(*store, nodes, create_nodes_bulk);
    load_in_batches(*store, edges, create_edges_bulk);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["items/s"] = benchmark::Counter(static_cast<double>(kNodes + kEdges),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Cascade10k(benchmark::State& state) {
  // The generated graph plus a tree of kTreeNodes "contains" edges, each tree node also linked
  // to a random node of the graph.
  auto store = generated_graph();
  std::uint64_t root = 0;
  {
    auto txn = check(store->kv_begin_write());
    const auto tree =
        check(create_nodes_bulk(*txn, std::vector<NodeInput>(kTreeNodes, {"Part", {}})));
    root = tree[0];
    std::mt19937_64 rng(9);
    std::vector<EdgeInput> edges;
    for (std::uint64_t i = 1; i < kTreeNodes; ++i) {
      edges.push_back(EdgeInput{tree[(i - 1) / kTreeFanOut], "contains", tree[i], {}});
      edges.push_back(EdgeInput{tree[i], "knows", rng() % kNodes + 1, {}});
    }
    check(create_edges_bulk(*txn, std::move(edges)));
    commit(*txn);
  }
  for (auto _ : state) {
    auto txn = check(store->kv_begin_write());
    benchmark::DoNotOptimize(check(cascade_delete(*txn, root, "contains")));
    state.PauseTiming();
    txn.reset();  // rolled back
    state.ResumeTiming();
  }
}

BENCHMARK(BM_Neighbors)->Arg(0)->Arg(1);
BENCHMARK(BM_NeighborsOfType)->Arg(0)->Arg(1);
BENCHMARK(BM_BfsDepth3)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShortestPath)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WeightedPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopHubs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopHubsOfLabel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Cascade10k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vekdb::graph

BENCHMARK_MAIN();
