/*
 * Creates and deletes nodes and edges, writing each record together with its adjacency or index
 * keys. Creation reserves an id from a counter and puts the encoded record; a node then gets its
 * index keys, an edge its "adj_out" and "adj_in" keys. delete_edge starts from the edge record and
 * rebuilds its two adjacency keys from it. delete_node starts from the node's adjacency ranges,
 * removes each listed edge through both key spaces, then unindexes and deletes the node. Each step
 * returns at its first failure and leaves earlier writes pending.
 */
#include "graph/graph_write.h"

#include <string>
#include <utility>

#include "graph/adjacency_key.h"
#include "graph/graph_keys.h"
#include "graph/graph_read.h"
#include "graph/id_counter.h"
#include "graph/index_registry.h"
#include "graph/index_upkeep.h"

namespace vekdb::graph {

using value::CoreError;
using value::fail;

namespace {

// Deletes every edge listed under the node in `own` ("adj_out" or "adj_in"): the key, its mirror in
// `mirror` and the edge record. The range is read whole before the first delete.
Result<void> delete_edges_listed(kv::KvWrite& txn, std::uint64_t id, std::string_view own,
                                 std::string_view mirror) {
  // Every key in `own` that begins with this node's id lies within this range.
  const auto [lower, upper] = adjacency_range(id);
  auto listed = txn.kv_scan(own, lower, upper);
  if (!listed) return fail(std::move(listed.error()));
  for (const kv::KvPair& pair : *listed) {
    // The key names the neighbour, the type and the edge id, so the mirror key and the edge record
    // are found without reading the edge.
    const AdjacencyKey adj = decode_adjacency_key(pair.key);
    if (auto r = txn.kv_delete(own, pair.key); !r) return r;
    // The mirror swaps the ends. Edge 9 from 3 to 7, listed under 3 in "adj_out", has the mirror
    // (7, type, 3, 9) in "adj_in".
    const std::string mirrored = encode_adjacency_key(adj.other, adj.edge_type, id, adj.edge_id);
    if (auto r = txn.kv_delete(mirror, mirrored); !r) return r;
    if (auto r = txn.kv_delete(kEdgesKeyspace, edge_key(adj.edge_id)); !r) return r;
  }
  return {};
}

}  // namespace

Result<void> write_new_node(kv::KvWrite& txn, std::uint64_t id, const NodeRecord& record,
                            IndexedPropertiesCache& registry) {
  auto bytes = encode_node_record(record);
  if (!bytes) return fail(std::move(bytes.error()));
  // The record goes in before its index keys; if indexing fails, this put stays pending.
  if (auto r = txn.kv_put(kNodesKeyspace, node_key(id), *bytes); !r) return r;
  return index_new_node(txn, id, record, registry);
}

Result<void> write_new_edge(kv::KvWrite& txn, std::uint64_t id, const EdgeRecord& record) {
  auto bytes = encode_edge_record(record);
  if (!bytes) return fail(std::move(bytes.error()));
  if (auto r = txn.kv_put(kEdgesKeyspace, edge_key(id), *bytes); !r) return r;
  // The record comes first; both adjacency keys have an empty value, so the key alone is the
  // entry.
  if (auto r = txn.kv_put(kAdjOutKeyspace,
                          encode_adjacency_key(record.from, record.edge_type, record.to, id), "");
      !r) {
    return r;
  }
  return txn.kv_put(kAdjInKeyspace,
                    encode_adjacency_key(record.to, record.edge_type, record.from, id), "");
}

Result<std::uint64_t> create_node(kv::KvWrite& txn, std::string_view label, PropMap properties) {
  // Runs on every create and comes before the id is reserved.
  if (auto r = init_label_index_marker(txn); !r) return fail(std::move(r.error()));
  auto id = allocate_ids(txn, kNextNodeIdKey, 1);
  if (!id) return id;
  IndexedPropertiesCache registry;
  const NodeRecord record{std::string(label), std::move(properties)};
  if (auto r = write_new_node(txn, *id, record, registry); !r) return fail(std::move(r.error()));
  return id;
}

Result<std::uint64_t> create_edge(kv::KvWrite& txn, std::uint64_t from, std::string_view edge_type,
                                  std::uint64_t to, PropMap properties) {
  if (auto r = check_edge_type_length(edge_type); !r) return fail(std::move(r.error()));
  // from is checked before to; a self-loop checks the same node twice.
  for (const std::uint64_t endpoint : {from, to}) {
    auto exists = node_exists(txn, endpoint);
    if (!exists) return fail(std::move(exists.error()));
    // A missing endpoint fails before any edge id is reserved, so no id is used up.
    if (!*exists) return fail(CoreError::not_found());
  }
  auto id = allocate_ids(txn, kNextEdgeIdKey, 1);
  if (!id) return id;
  const EdgeRecord record{from, to, std::string(edge_type), std::move(properties)};
  if (auto r = write_new_edge(txn, *id, record); !r) return fail(std::move(r.error()));
  return id;
}

Result<bool> delete_edge(kv::KvWrite& txn, std::uint64_t id) {
  // The record supplies the endpoints and type needed to rebuild both adjacency keys.
  auto record = get_edge_record(txn, id);
  if (!record) return fail(std::move(record.error()));
  // An absent edge writes nothing and is not an error.
  if (!*record) return false;
  const EdgeRecord& edge = **record;
  if (auto r = txn.kv_delete(kAdjOutKeyspace,
                             encode_adjacency_key(edge.from, edge.edge_type, edge.to, id));
      !r) {
    return fail(std::move(r.error()));
  }
  if (auto r = txn.kv_delete(kAdjInKeyspace,
                             encode_adjacency_key(edge.to, edge.edge_type, edge.from, id));
      !r) {
    return fail(std::move(r.error()));
  }
  if (auto r = txn.kv_delete(kEdgesKeyspace, edge_key(id)); !r) return fail(std::move(r.error()));
  return true;
}

Result<void> delete_node(kv::KvWrite& txn, std::uint64_t id) {
  if (auto r = delete_edges_listed(txn, id, kAdjOutKeyspace, kAdjInKeyspace); !r) return r;
  // Runs after the outgoing pass and sees its deletes, so a self-loop is not met twice.
  if (auto r = delete_edges_listed(txn, id, kAdjInKeyspace, kAdjOutKeyspace); !r) return r;
  // Read after the edges are gone; the label and properties locate the node's index keys.
  auto record = get_node_record(txn, id);
  if (!record) return fail(std::move(record.error()));
  // Without a record there are no index keys to remove, but the final delete still runs.
  if (*record) {
    if (auto r = unindex_node(txn, id, **record); !r) return r;
  }
  return txn.kv_delete(kNodesKeyspace, node_key(id));
}

}  // namespace vekdb::graph
