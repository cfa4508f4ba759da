#include "graph/cascade_delete.h"

#include <ranges>
#include <utility>

#include "graph/adjacency_scan.h"
#include "graph/graph_read.h"
#include "graph/graph_write.h"
#include "graph/id_map.h"

namespace vekdb::graph {

using value::CoreError;
using value::fail;

Result<std::vector<std::uint64_t>> cascade_delete(kv::KvWrite& txn, std::uint64_t root,
                                                  std::string_view containment_edge_type) {
  auto record = get_node_record(txn, root);
  if (!record) return fail(std::move(record.error()));
  if (!*record) return fail(CoreError::not_found());

  // Every node is queued when it is first reached and visited in queue order, so the visit list
  // is the queue: `next` is the oldest entry not yet expanded.
  std::vector<std::uint64_t> visited{root};
  IdSet reached;
  reached.insert(root);
  for (std::size_t next = 0; next < visited.size(); ++next) {
    auto contained = scan_out_edges_of_type(txn, visited[next], containment_edge_type);
    if (!contained) return fail(std::move(contained.error()));
    for (const NeighborPair& pair : *contained) {
      if (reached.insert(pair.neighbor)) visited.push_back(pair.neighbor);
    }
  }
  for (const std::uint64_t id : visited | std::views::reverse) {
    if (auto r = delete_node(txn, id); !r) return fail(std::move(r.error()));
  }
  return visited;
}

}  // namespace vekdb::graph
