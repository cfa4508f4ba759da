/*
 * Breadth-first traversal over the adjacency key spaces. append_pairs scans one direction half:
 * either the node's whole range, or one typed range per listed name. append_adjacent_edges runs
 * the halves in the order direction_halves gives them. bfs_traverse expands nodes from a growing
 * hit list, and an IdSet stops any node from being reported twice. run_traversal checks the start
 * and lends the request's owned strings to bfs_traverse as views.
 */
#include "graph/traversal.h"

#include <utility>

#include "graph/graph_read.h"
#include "graph/id_map.h"

namespace vekdb::graph {

using value::CoreError;
using value::fail;

namespace {

// Appends the node's pairs for one direction half (Out or In).
Result<void> append_pairs(const kv::KvRead& view, std::uint64_t node, Direction half,
                          const EdgeTypeList& edge_types, std::vector<NeighborPair>& out) {
  const std::string_view key_space = adjacency_keyspace(half);
  auto append = [&](const AdjacencyKeyView& key) {
    out.push_back(NeighborPair{key.other, key.edge_id});
  };
  // With no edge types, one walk covers the whole range in key order. With an empty list, the loop
  // below runs no scan and adds nothing.
  if (!edge_types) return walk_adjacency(view, key_space, node, append);
  // Names are scanned in list order, duplicates included, and each scan appends its pairs after
  // those of the previous one.
  for (const std::string& name : *edge_types) {
    if (auto r = walk_adjacency_of_type(view, key_space, node, name, append); !r) return r;
  }
  return {};
}

Result<void> append_adjacent_edges(const kv::KvRead& view, std::uint64_t node, Direction direction,
                                   const EdgeTypeList& edge_types, std::vector<NeighborPair>& out) {
  // Under Both, the Out pairs precede the In pairs, so a node that is both successor and
  // predecessor is discovered through its out-edge.
  for (const Direction half : direction_halves(direction)) {
    if (auto r = append_pairs(view, node, half, edge_types, out); !r) return r;
  }
  return {};
}

// Whether the node has a record whose label is exactly `label`.
Result<bool> has_label(const kv::KvRead& view, std::uint64_t node, std::string_view label) {
  auto record = get_node_record(view, node);
  if (!record) return fail(std::move(record.error()));
  // A missing record is a non-match, not a failure; only a store error fails the call.
  return record->has_value() && (*record)->label == label;
}

}  // namespace

Traversal traversal_edge_types(Traversal traversal, std::span<const std::string> names) {
  traversal.edge_types.emplace(names.begin(), names.end());
  return traversal;
}

Result<std::vector<TraversalHit>> run_traversal(Traversal traversal) {
  if (!traversal.start) return fail(CoreError::encoding("traversal requires .start(id)"));
  EdgeTypeList edge_types;
  if (traversal.edge_types) edge_types.emplace(*traversal.edge_types);
  std::optional<std::string_view> node_label;
  // The views point into `traversal`, which lives until bfs_traverse returns.
  if (traversal.node_label) node_label.emplace(*traversal.node_label);
  return bfs_traverse(*traversal.view, *traversal.start, traversal.direction, edge_types,
                      node_label, traversal.max_depth);
}

Result<std::vector<TraversalHit>> bfs_traverse(const kv::KvRead& view, std::uint64_t start,
                                               Direction direction, EdgeTypeList edge_types,
                                               std::optional<std::string_view> node_label,
                                               std::uint32_t max_depth) {
  // Every hit but the start is queued exactly when it is reported, so the hits double as the
  // first-in first-out queue: `next` is the oldest entry not yet taken.
  std::vector<TraversalHit> hits{TraversalHit{start, 0, std::nullopt, std::nullopt}};
  IdSet visited;
  visited.insert(start);
  std::vector<NeighborPair> pairs;  // one expansion's, reused
  for (std::size_t next = 0; next < hits.size(); ++next) {
    // The node and depth are copied out because the push_back below may reallocate `hits`.
    const std::uint64_t node = hits[next].node_id;
    const std::uint32_t depth = hits[next].depth;
    // Nodes at max_depth are reported but not expanded: with max_depth 2, depth-2 hits are added
    // by depth-1 nodes and skipped here. This also keeps depth + 1 within uint32 even at the
    // default maximum.
    if (depth >= max_depth) continue;
    pairs.clear();
    if (auto r = append_adjacent_edges(view, node, direction, edge_types, pairs); !r) {
      return fail(std::move(r.error()));
    }
    for (const NeighborPair& pair : pairs) {
      // The neighbour is marked before its label test, so one rejected by its label is never tried
      // again through another parent.
      if (!visited.insert(pair.neighbor)) continue;
      if (node_label) {
        auto matches = has_label(view, pair.neighbor, *node_label);
        if (!matches) return fail(std::move(matches.error()));
        if (!*matches) continue;
      }
      // One push both reports and queues the node. The loop re-reads hits.size(), so this node is
      // expanded later in the same run.
      hits.push_back(TraversalHit{pair.neighbor, depth + 1, pair.edge_id, node});
    }
  }
  return hits;
}

Result<std::vector<NeighborPair>> adjacent_edges_of_node(const kv::KvRead& view, std::uint64_t node,
                                                         Direction direction,
                                                         EdgeTypeList edge_types) {
  // This is the expansion of one bfs step, returned without the visited filter or the label test.
  std::vector<NeighborPair> pairs;
  if (auto r = append_adjacent_edges(view, node, direction, edge_types, pairs); !r) {
    return fail(std::move(r.error()));
  }
  return pairs;
}

}  // namespace vekdb::graph
