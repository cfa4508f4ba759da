// Breadth-first traversal from one start node: every node reached, with the depth at which it was
// first reached, the edge it was reached through and the node it was reached from.
//
// What callers rely on:
// - Hits come in discovery order: the start (depth 0, reported unconditionally: it is not looked
//   up, and an id that names no node is still reported), then the depth-1 nodes in the order the
//   start's neighbour pairs list them, then depth 2 grouped by the order their parents were
//   reached, and so on. Each node appears once, through the first qualifying pair.
// - max_depth d reports nodes up to depth d and expands nodes up to depth d - 1; 0 reports the
//   start alone.
// - With a node label, a neighbour is marked seen before its label is tested: one that fails (or
//   has no record) is neither reported nor expanded, so nodes reachable only through it are
//   missing. The start is reported and expanded whatever its label. Without a label no record is
//   read.
// - A node's neighbour pairs (adjacent_edges_of_node): without edge types in key order (type
//   length, type bytes, neighbour, edge id); with edge types one typed scan per listed name, in
//   list order, so [T2, T1] discovers T2 neighbours first. Both is Out followed by In, so a node
//   that is both successor and predecessor is reached through its out-edge.
// Runs on any store view over one consistent state; the first failure ends the run and no hit
// is returned.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/adjacency_scan.h"
#include "graph/graph_types.h"
#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::graph {

using value::Result;

struct TraversalHit {
  std::uint64_t node_id = 0;
  std::uint32_t depth = 0;                   // edges from the start on the path that reached it
  std::optional<std::uint64_t> via_edge_id;  // absent for the start
  std::optional<std::uint64_t> parent_id;    // absent for the start
  friend bool operator==(const TraversalHit&, const TraversalHit&) = default;
};

// One traversal request over a view it borrows for its life. It cannot run without a start; until
// the caller sets them it follows every edge type out of each node, without a depth limit or a
// label filter.
struct Traversal {
  explicit Traversal(const kv::KvRead& over) : view(&over) {}

  const kv::KvRead* view;
  std::optional<std::uint64_t> start;
  Direction direction = Direction::Out;
  std::uint32_t max_depth = std::numeric_limits<std::uint32_t>::max();
  std::optional<std::vector<std::string>> edge_types;  // absent: every type
  std::optional<std::string> node_label;
};

// The request with its edge types set to copies of `names`, in order, replacing an earlier list.
// An empty list stays an empty list (it follows no edge), it does not become absent.
Traversal traversal_edge_types(Traversal traversal, std::span<const std::string> names);

// Fails with Encoding "traversal requires .start(id)" when the request has no start, reading
// nothing; otherwise runs bfs_traverse with the request's fields.
Result<std::vector<TraversalHit>> run_traversal(Traversal traversal);

Result<std::vector<TraversalHit>> bfs_traverse(const kv::KvRead& view, std::uint64_t start,
                                               Direction direction, EdgeTypeList edge_types,
                                               std::optional<std::string_view> node_label,
                                               std::uint32_t max_depth);

// The node's neighbour pairs in the order the traversal discovers them (see above). A name listed
// twice is scanned twice and its pairs appear twice.
Result<std::vector<NeighborPair>> adjacent_edges_of_node(const kv::KvRead& view, std::uint64_t node,
                                                         Direction direction,
                                                         EdgeTypeList edge_types);

}  // namespace vekdb::graph
