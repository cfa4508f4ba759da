// VekDbEngine: the graph methods and the graph sync batch.
#include "ffi/engine.h"

namespace vekdb::ffi {

// Removing nodes is classed as a write. In this file every result is what not_available_yet gives
// for the method's access tag and its own name.
FfiResult<std::vector<std::uint64_t>> VekDbEngine::cascade_delete(
    std::uint64_t /*root*/, std::string /*containment_edge*/) {
  return not_available_yet(MethodAccess::kWrite, "cascade_delete");
}

// Counting only reads the store, so it takes the read tag.
FfiResult<std::uint64_t> VekDbEngine::count_nodes(std::string /*label*/) {
  return not_available_yet(MethodAccess::kRead, "count_nodes");
}

// Adding an edge changes the graph, so it takes the write tag, as do the node and index creators
// below.
FfiResult<std::uint64_t> VekDbEngine::create_edge(std::uint64_t /*from*/, std::string /*edge_type*/,
                                                  std::uint64_t /*to*/, FfiPropMap /*properties*/) {
  return not_available_yet(MethodAccess::kWrite, "create_edge");
}

// The bulk form reports under its own name rather than create_edge's, so the outcome names the
// export the caller used.
FfiResult<std::vector<std::uint64_t>> VekDbEngine::create_edges_bulk(
    std::vector<FfiEdgeInput> /*edges*/) {
  return not_available_yet(MethodAccess::kWrite, "create_edges_bulk");
}

FfiResult<std::uint64_t> VekDbEngine::create_node(std::string /*label*/,
                                                  FfiPropMap /*properties*/) {
  return not_available_yet(MethodAccess::kWrite, "create_node");
}

// Creating an index on a label's property counts as a write, as does dropping one at
// drop_node_index; listing them at list_node_indexes is a read.
FfiResult<bool> VekDbEngine::create_node_index(std::string /*label*/, std::string /*property*/) {
  return not_available_yet(MethodAccess::kWrite, "create_node_index");
}

FfiResult<std::vector<std::uint64_t>> VekDbEngine::create_nodes_bulk(
    std::vector<FfiNodeInput> /*nodes*/) {
  return not_available_yet(MethodAccess::kWrite, "create_nodes_bulk");
}

// Degree, the neighbor lookups, top_hubs and traverse only look at nodes and edges, so each takes
// the read tag.
FfiResult<std::uint64_t> VekDbEngine::degree(std::uint64_t /*node*/, FfiDirection /*direction*/,
                                             std::optional<std::string> /*edge_type*/) {
  return not_available_yet(MethodAccess::kRead, "degree");
}

// delete_edge answers with a bool and delete_node with nothing, but both are writes.
FfiResult<bool> VekDbEngine::delete_edge(std::uint64_t /*id*/) {
  return not_available_yet(MethodAccess::kWrite, "delete_edge");
}

FfiResult<void> VekDbEngine::delete_node(std::uint64_t /*id*/) {
  return not_available_yet(MethodAccess::kWrite, "delete_node");
}

FfiResult<bool> VekDbEngine::drop_node_index(std::string /*label*/, std::string /*property*/) {
  return not_available_yet(MethodAccess::kWrite, "drop_node_index");
}

// A lookup by label, property and value only reads.
FfiResult<std::vector<std::uint64_t>> VekDbEngine::find_nodes(std::string /*label*/,
                                                              std::string /*property*/,
                                                              FfiPropValue /*value*/) {
  return not_available_yet(MethodAccess::kRead, "find_nodes");
}

// Both path searches, plain and weighted, take the read tag.
FfiResult<std::optional<FfiPathResult>> VekDbEngine::find_shortest_path(
    std::uint64_t /*start*/, std::uint64_t /*target*/, FfiDirection /*direction*/,
    std::optional<std::vector<std::string>> /*edge_types*/) {
  return not_available_yet(MethodAccess::kRead, "find_shortest_path");
}

FfiResult<std::optional<FfiWeightedPath>> VekDbEngine::find_weighted_path(
    std::uint64_t /*start*/, std::uint64_t /*target*/, FfiDirection /*direction*/,
    std::optional<std::vector<std::string>> /*edge_types*/, std::string /*weight_property*/,
    double /*default_weight*/) {
  return not_available_yet(MethodAccess::kRead, "find_weighted_path");
}

// Fetching a single edge or node by id is a read.
FfiResult<std::optional<FfiEdgeRecord>> VekDbEngine::get_edge(std::uint64_t /*id*/) {
  return not_available_yet(MethodAccess::kRead, "get_edge");
}

FfiResult<std::optional<FfiNodeRecord>> VekDbEngine::get_node(std::uint64_t /*id*/) {
  return not_available_yet(MethodAccess::kRead, "get_node");
}

FfiResult<std::vector<FfiPropertyIndex>> VekDbEngine::list_node_indexes() {
  return not_available_yet(MethodAccess::kRead, "list_node_indexes");
}

FfiResult<std::vector<FfiTypedNeighbor>> VekDbEngine::neighbors(
    std::uint64_t /*node*/, FfiDirection /*direction*/, std::optional<std::string> /*edge_type*/) {
  return not_available_yet(MethodAccess::kRead, "neighbors");
}

FfiResult<std::vector<FfiNeighbor>> VekDbEngine::neighbors_in(std::uint64_t /*node*/,
                                                              std::string /*edge_type*/) {
  return not_available_yet(MethodAccess::kRead, "neighbors_in");
}

FfiResult<std::vector<FfiNeighbor>> VekDbEngine::neighbors_out(std::uint64_t /*node*/,
                                                               std::string /*edge_type*/) {
  return not_available_yet(MethodAccess::kRead, "neighbors_out");
}

// Listing the ids under one label is a read.
FfiResult<std::vector<std::uint64_t>> VekDbEngine::nodes_by_label(std::string /*label*/) {
  return not_available_yet(MethodAccess::kRead, "nodes_by_label");
}

// Rebuilding the graph indexes takes no arguments but changes stored state, so it is classed as a
// write.
FfiResult<void> VekDbEngine::rebuild_graph_indexes() {
  return not_available_yet(MethodAccess::kWrite, "rebuild_graph_indexes");
}

FfiResult<std::vector<FfiHubRecord>> VekDbEngine::top_hubs(
    std::uint32_t /*k*/, FfiDirection /*direction*/, std::optional<std::string> /*edge_type*/) {
  return not_available_yet(MethodAccess::kRead, "top_hubs");
}

FfiResult<std::vector<FfiTraversalHit>> VekDbEngine::traverse(
    std::uint64_t /*start*/, FfiDirection /*direction*/, std::uint32_t /*max_depth*/,
    std::optional<std::vector<std::string>> /*edge_types*/,
    std::optional<std::string> /*node_label*/) {
  return not_available_yet(MethodAccess::kRead, "traverse");
}

// Property updates on edges and on nodes both take the write tag.
FfiResult<void> VekDbEngine::update_edge_properties(std::uint64_t /*id*/, FfiPropMap /*set*/,
                                                    std::vector<std::string> /*unset*/) {
  return not_available_yet(MethodAccess::kWrite, "update_edge_properties");
}

FfiResult<void> VekDbEngine::update_node_properties(std::uint64_t /*id*/, FfiPropMap /*set*/,
                                                    std::vector<std::string> /*unset*/) {
  return not_available_yet(MethodAccess::kWrite, "update_node_properties");
}

// The whole batch goes under a single write tag and a single name, whatever kinds of change it
// holds.
FfiResult<FfiSyncResult> VekDbEngine::sync_batch(FfiSyncBatch /*batch*/) {
  return not_available_yet(MethodAccess::kWrite, "sync_batch");
}

}  // namespace vekdb::ffi
