/*
 * Creates batches of nodes or edges inside the caller's write transaction. Each call reserves its
 * whole id block with allocate_ids before writing anything. It then gives the item at index i the
 * id first + i. Nodes share one IndexedPropertiesCache across the batch, and edges share an IdSet
 * of endpoints already found to exist. Any failure returns at once, leaving the earlier writes
 * pending in txn.
 */
#include "graph/bulk_write.h"

#include <utility>

#include "graph/adjacency_key.h"
#include "graph/graph_read.h"
#include "graph/graph_write.h"
#include "graph/id_counter.h"
#include "graph/id_map.h"
#include "graph/index_registry.h"
#include "graph/index_upkeep.h"

namespace vekdb::graph {

using value::CoreError;
using value::fail;

Result<std::vector<std::uint64_t>> create_nodes_bulk(kv::KvWrite& txn,
                                                     std::vector<NodeInput> inputs) {
  std::vector<std::uint64_t> ids;
  // Returning here skips both the marker and the counter, so an empty call writes nothing.
  if (inputs.empty()) return ids;
  if (auto r = init_label_index_marker(txn); !r) return fail(std::move(r.error()));
  auto first = allocate_ids(txn, kNextNodeIdKey, inputs.size());
  if (!first) return fail(std::move(first.error()));
  ids.reserve(inputs.size());
  IndexedPropertiesCache registry;  // no registry key is written below
  for (NodeInput& input : inputs) {
    // ids.size() counts the items written so far. With first = 4, the third input gets id 6.
    const std::uint64_t id = *first + ids.size();
    const NodeRecord record{std::move(input.label), std::move(input.properties)};
    if (auto r = write_new_node(txn, id, record, registry); !r) return fail(std::move(r.error()));
    ids.push_back(id);
  }
  return ids;
}

Result<std::vector<std::uint64_t>> create_edges_bulk(kv::KvWrite& txn,
                                                     std::vector<EdgeInput> inputs) {
  std::vector<std::uint64_t> ids;
  if (inputs.empty()) return ids;
  auto first = allocate_ids(txn, kNextEdgeIdKey, inputs.size());
  if (!first) return fail(std::move(first.error()));
  ids.reserve(inputs.size());
  IdSet present;
  for (EdgeInput& input : inputs) {
    // The type is refused before any endpoint is read.
    if (auto r = check_edge_type_length(input.edge_type); !r) return fail(std::move(r.error()));
    // `present` holds endpoints already found to exist. A self-loop, or a node shared by several
    // edges, is therefore read once per call.
    for (const std::uint64_t endpoint : {input.from, input.to}) {
      if (present.contains(endpoint)) continue;
      auto exists = node_exists(txn, endpoint);
      if (!exists) return fail(std::move(exists.error()));
      // A missing endpoint fails the call before this edge's record is written.
      if (!*exists) return fail(CoreError::not_found());
      present.insert(endpoint);
    }
    const std::uint64_t id = *first + ids.size();
    const EdgeRecord record{input.from, input.to, std::move(input.edge_type),
                            std::move(input.properties)};
    if (auto r = write_new_edge(txn, id, record); !r) return fail(std::move(r.error()));
    ids.push_back(id);
  }
  return ids;
}

}  // namespace vekdb::graph
