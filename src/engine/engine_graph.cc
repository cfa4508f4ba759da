// VekDbEngine: the graph methods and the graph sync batch.
//
// Each body hands one operation of graph_ops.h (or of the graph layer, where nothing needs
// converting) to write() or read(), which run the engine's checks and the store work: a write in
// one write transaction, committed on success and rolled back on failure, a read on one snapshot.
// None of the graph methods has an argument conversion that can fail.
#include "engine/engine.h"
#include "engine/graph_ops.h"
#include "engine/sync_batch.h"
#include "graph/cascade_delete.h"
#include "graph/graph_write.h"
#include "graph/index_admin.h"
#include "graph/index_lookup.h"

namespace vekdb::engine {

// ---- Writes ----

FfiResult<std::uint64_t> VekDbEngine::create_node(std::string label, FfiPropMap properties) {
  // The label and properties live in this frame for the whole call, because write runs the op
  // before it returns, so capturing by reference is enough. The properties are moved into the op
  // since the body never uses them again.
  return write(
      [&](kv::KvWrite& txn) { return create_node_in_txn(txn, label, std::move(properties)); });
}

FfiResult<std::uint64_t> VekDbEngine::create_edge(std::uint64_t from, std::string edge_type,
                                                  std::uint64_t to, FfiPropMap properties) {
  // write commits only if create_edge_in_txn succeeds. On any failure the transaction is rolled
  // back, so a failed call leaves no edge behind.
  return write([&](kv::KvWrite& txn) {
    return create_edge_in_txn(txn, from, edge_type, to, std::move(properties));
  });
}

FfiResult<std::vector<std::uint64_t>> VekDbEngine::create_nodes_bulk(
    std::vector<FfiNodeInput> nodes) {
  // All the nodes go into one write transaction. The call either returns the ids it gets from
  // create_nodes_bulk_in_txn or rolls back, so a failure partway through writes none of them.
  return write([&](kv::KvWrite& txn) { return create_nodes_bulk_in_txn(txn, std::move(nodes)); });
}

FfiResult<std::vector<std::uint64_t>> VekDbEngine::create_edges_bulk(
    std::vector<FfiEdgeInput> edges) {
  // The edges get the same all-or-nothing rule as create_nodes_bulk: one transaction, rolled back
  // whole on failure.
  return write([&](kv::KvWrite& txn) { return create_edges_bulk_in_txn(txn, std::move(edges)); });
}

FfiResult<void> VekDbEngine::update_node_properties(std::uint64_t id, FfiPropMap set,
                                                    std::vector<std::string> unset) {
  return write([&](kv::KvWrite& txn) {
    // set and unset are applied in one transaction, so a failure rolls back both and leaves the
    // node's properties as they were.
    return update_node_properties_in_txn(txn, id, std::move(set), std::move(unset));
  });
}

FfiResult<void> VekDbEngine::update_edge_properties(std::uint64_t id, FfiPropMap set,
                                                    std::vector<std::string> unset) {
  return write([&](kv::KvWrite& txn) {
    return update_edge_properties_in_txn(txn, id, std::move(set), std::move(unset));
  });
}

FfiResult<void> VekDbEngine::delete_node(std::uint64_t id) {
  // Only id is needed from the frame, so it is captured by value.
  return write([id](kv::KvWrite& txn) { return graph::delete_node(txn, id); });
}

FfiResult<bool> VekDbEngine::delete_edge(std::uint64_t id) {
  return write([id](kv::KvWrite& txn) { return graph::delete_edge(txn, id); });
}

FfiResult<std::vector<std::uint64_t>> VekDbEngine::cascade_delete(std::uint64_t root,
                                                                  std::string containment_edge) {
  // The ids that graph::cascade_delete returns come back unchanged. A failure rolls back every
  // deletion the walk made in this transaction.
  return write(
      [&](kv::KvWrite& txn) { return graph::cascade_delete(txn, root, containment_edge); });
}

// Index administration goes through write like any data change. It therefore fails with
// TransactionInProgress while an explicit transaction is open.
FfiResult<bool> VekDbEngine::create_node_index(std::string label, std::string property) {
  return write([&](kv::KvWrite& txn) { return graph::create_node_index(txn, label, property); });
}

FfiResult<bool> VekDbEngine::drop_node_index(std::string label, std::string property) {
  return write([&](kv::KvWrite& txn) { return graph::drop_node_index(txn, label, property); });
}

FfiResult<void> VekDbEngine::rebuild_graph_indexes() {
  // The whole rebuild runs in one write transaction, so a failed rebuild is rolled back as a unit.
  return write([](kv::KvWrite& txn) { return graph::rebuild_graph_indexes(txn); });
}

FfiResult<FfiSyncResult> VekDbEngine::sync_batch(FfiSyncBatch batch) {
  // The entire batch is one write transaction, committed only if apply_sync_batch succeeds;
  // otherwise nothing from the batch is kept.
  return write([&](kv::KvWrite& txn) { return apply_sync_batch(txn, std::move(batch)); });
}

// ---- Reads ----

FfiResult<std::optional<FfiNodeRecord>> VekDbEngine::get_node(std::uint64_t id) {
  // read passes kRead, so with_store skips the transaction_open check. Reads therefore still run
  // while an explicit transaction is open, each on one snapshot.
  return read([id](const kv::KvRead& view) { return get_node_in_view(view, id); });
}

FfiResult<std::optional<FfiEdgeRecord>> VekDbEngine::get_edge(std::uint64_t id) {
  return read([id](const kv::KvRead& view) { return get_edge_in_view(view, id); });
}

FfiResult<std::vector<std::uint64_t>> VekDbEngine::find_nodes(std::string label,
                                                              std::string property,
                                                              FfiPropValue value) {
  return read([&](const kv::KvRead& view) {
    return find_nodes_in_view(view, label, property, std::move(value));
  });
}

FfiResult<std::vector<std::uint64_t>> VekDbEngine::nodes_by_label(std::string label) {
  return read([&](const kv::KvRead& view) { return graph::nodes_by_label(view, label); });
}

FfiResult<std::uint64_t> VekDbEngine::count_nodes(std::string label) {
  // Counting reuses nodes_by_label, so the read checks run once, inside that call, and the whole
  // id list is built just to take its size. For example, a label with three nodes gives three ids
  // and a count of 3. An error from that call, such as DatabaseClosed, is passed on unchanged.
  auto ids = nodes_by_label(std::move(label));
  if (!ids) return ffi_fail(std::move(ids.error()));
  return ids->size();
}

FfiResult<std::vector<FfiPropertyIndex>> VekDbEngine::list_node_indexes() {
  return read([](const kv::KvRead& view) { return list_node_indexes_in_view(view); });
}

FfiResult<std::vector<FfiTypedNeighbor>> VekDbEngine::neighbors(
    std::uint64_t node, FfiDirection direction, std::optional<std::string> edge_type) {
  return read(
      [&](const kv::KvRead& view) { return neighbors_in_view(view, node, direction, edge_type); });
}

FfiResult<std::vector<FfiNeighbor>> VekDbEngine::neighbors_in(std::uint64_t node,
                                                              std::string edge_type) {
  return read([&](const kv::KvRead& view) { return neighbors_in_of_type(view, node, edge_type); });
}

FfiResult<std::vector<FfiNeighbor>> VekDbEngine::neighbors_out(std::uint64_t node,
                                                               std::string edge_type) {
  return read([&](const kv::KvRead& view) { return neighbors_out_of_type(view, node, edge_type); });
}

FfiResult<std::uint64_t> VekDbEngine::degree(std::uint64_t node, FfiDirection direction,
                                             std::optional<std::string> edge_type) {
  return read(
      [&](const kv::KvRead& view) { return degree_in_view(view, node, direction, edge_type); });
}

// Like any other read, this runs on one snapshot and is refused only by step 1, a closed store or
// a close in progress.
FfiResult<std::vector<FfiHubRecord>> VekDbEngine::top_hubs(std::uint32_t k, FfiDirection direction,
                                                           std::optional<std::string> edge_type) {
  // The argument's name says edge type, but it is a node label: it picks the candidates and
  // leaves every edge counted.
  return read(
      [&](const kv::KvRead& view) { return top_hubs_in_view(view, k, direction, edge_type); });
}

FfiResult<std::vector<FfiTraversalHit>> VekDbEngine::traverse(
    std::uint64_t start, FfiDirection direction, std::uint32_t max_depth,
    std::optional<std::vector<std::string>> edge_types, std::optional<std::string> node_label) {
  return read([&](const kv::KvRead& view) {
    // traverse takes edge_types and node_label by move, since the body never uses them again.
    return traverse_in_view(view, start, direction, max_depth, std::move(edge_types),
                            std::move(node_label));
  });
}

FfiResult<std::optional<FfiPathResult>> VekDbEngine::find_shortest_path(
    std::uint64_t start, std::uint64_t target, FfiDirection direction,
    std::optional<std::vector<std::string>> edge_types) {
  return read([&](const kv::KvRead& view) {
    // Here edge_types is passed as an lvalue captured by reference, and it stays valid because
    // read runs the op before the body returns.
    return shortest_path_in_view(view, start, target, direction, edge_types);
  });
}

FfiResult<std::optional<FfiWeightedPath>> VekDbEngine::find_weighted_path(
    std::uint64_t start, std::uint64_t target, FfiDirection direction,
    std::optional<std::vector<std::string>> edge_types, std::string weight_property,
    double default_weight) {
  return read([&](const kv::KvRead& view) {
    // weight_property and default_weight are passed to run_weighted_path unchanged. The engine
    // applies no conversion or check to them before the store work.
    return run_weighted_path(view, start, target, direction, edge_types, weight_property,
                             default_weight);
  });
}

}  // namespace vekdb::engine
