// The path of least weight between two nodes (Dijkstra's search), where an edge's weight is one
// of its properties.
//
// What callers rely on:
// - The default weight is checked before anything is read: NaN, an infinity or a value below zero
//   fails with Encoding "default edge weight must be finite and >= 0, got {}" even when neither
//   node exists; -0.0 is not below zero and is accepted.
// - Start or target without a record: no path. start = target (existing): one step, cost 0.
// - An edge's weight is its `weight_property` when that is a Float, the nearest double when it is
//   an Int, and the default weight otherwise (missing, any other kind, or no edge record). Every
//   entry examined is weighed, whether or not it can improve anything, so an invalid weight (NaN,
//   infinite or below zero) fails the search with Encoding
//   "edge {} has invalid weight {} (must be finite and >= 0)" even on an edge into a node already
//   settled. Edges never examined (the search stops when it takes the target off the queue) are
//   never weighed.
// - Relaxation is strict: a route found later at the same cost never replaces the first, and the
//   order in which routes are found follows the queue (lowest cost, then lowest node id) and the
//   entry order of expand_path_neighbors (path_search.h).
// Numbers in the messages use plain_decimal (plain_decimal.h). A store failure or an edge record
// that does not decode ends the search and is returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "graph/adjacency_scan.h"
#include "graph/graph_types.h"
#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::graph {

using value::Result;

struct WeightedPath {
  std::vector<PathStep> steps;
  double cost = 0;  // the sum of the weights of the path's edges; 0 for a one-step path
};

// One entry of the search's queue: a node and a cost at which it was reached.
struct CostEntry {
  double cost = 0;
  std::uint64_t node = 0;
  friend bool operator==(const CostEntry&, const CostEntry&) = default;
};

// The search's queue: a binary heap, lowest cost first (costs in IEEE 754 total order), and among
// equal costs the lowest node id. Entries leave only by being popped; outdated ones stay until
// then (lazy deletion).
class CostQueue {
 public:
  void push(CostEntry entry);
  bool empty() const { return heap_.empty(); }

 private:
  friend std::optional<CostEntry> pop_lowest_cost(CostQueue& queue);
  std::vector<CostEntry> heap_;
};

// Removes and returns the first entry in the queue's order; none when it is empty.
std::optional<CostEntry> pop_lowest_cost(CostQueue& queue);

Result<std::optional<WeightedPath>> find_weighted_path(const kv::KvRead& view, std::uint64_t start,
                                                       std::uint64_t target, Direction direction,
                                                       EdgeTypeList edge_types,
                                                       std::string_view weight_property,
                                                       double default_weight);

}  // namespace vekdb::graph
