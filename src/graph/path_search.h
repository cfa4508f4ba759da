// Finding one path between two nodes: the path with the fewest edges (breadth-first). The
// path with the least weight is in weighted_path.h; both take a node's edges from
// expand_path_neighbors.
//
// A path is a list of PathStep (graph_types.h) from the start to the target. The via edge of a
// step was followed in the search's direction: under Out it leads from the previous node to this
// one, under In from this node to the previous one, under Both either way.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "graph/adjacency_scan.h"
#include "graph/graph_types.h"
#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::graph {

using value::Result;

// The node's adjacency entries in `direction` whose type is in `edge_types` (absent: every type;
// an empty list: none), in scan order (type length, type bytes, neighbour, edge id), Out before In.
// A listed type is read by a typed scan of its own, each distinct type once and in that same
// order, so the entries are those of the whole range filtered by filter_edges_by_types. A failure
// of either half fails the call.
Result<std::vector<AdjacencyEntry>> expand_path_neighbors(const kv::KvRead& view,
                                                          std::uint64_t node, Direction direction,
                                                          EdgeTypeList edge_types);

// The path with the fewest edges, or none.
// - start = target: the one-step path when the node has a record, none when it has not
//   (direction and edge types play no part).
// - Otherwise neither node is looked up, and no node or edge record is read at all: an id that
//   names no node simply has no edges. The target is recognised when it is first discovered;
//   among several shortest paths the first discovered wins (parents in queue order, each node's
//   entries in the order of expand_path_neighbors).
// A store failure ends the search and is returned.
Result<std::optional<std::vector<PathStep>>> find_shortest_path(const kv::KvRead& view,
                                                                std::uint64_t start,
                                                                std::uint64_t target,
                                                                Direction direction,
                                                                EdgeTypeList edge_types);

}  // namespace vekdb::graph
