// Deleting a node together with everything it contains: the nodes reachable from it along
// outgoing edges of one containment type, inside the caller's write transaction.
//
// What callers rely on:
// - The walk is breadth-first from the root over outgoing edges of exactly that type, each node's
//   edges by neighbour id, then edge id; a node reached along several paths, or along a cycle
//   back to an earlier node, is visited once. The result is the visiting order, root first.
// - The walk completes before anything is deleted; then the nodes are deleted from the last
//   visited to the first, the root last. Each takes all of its edges with it (delete_node), of
//   any type and in both directions: edges from outside into the set go, the nodes at their far
//   ends stay.
// - A root without a record fails with NotFound and writes nothing. A failure while deleting
//   leaves the deletes before it pending for the caller to drop.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::graph {

using value::Result;

Result<std::vector<std::uint64_t>> cascade_delete(kv::KvWrite& txn, std::uint64_t root,
                                                  std::string_view containment_edge_type);

}  // namespace vekdb::graph
