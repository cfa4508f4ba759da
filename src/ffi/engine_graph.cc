// VekDbEngine: the graph methods and the graph sync batch.
#include "ffi/engine.h"

namespace vekdb::ffi {

FfiResult<std::vector<std::uint64_t>> VekDbEngine::cascade_delete(
    std::uint64_t /*root*/, std::string /*containment_edge*/) {
  method_not_available("cascade_delete");
}

FfiResult<std::uint64_t> VekDbEngine::count_nodes(std::string /*label*/) {
  method_not_available("count_nodes");
}

FfiResult<std::uint64_t> VekDbEngine::create_edge(std::uint64_t /*from*/, std::string /*edge_type*/,
                                                  std::uint64_t /*to*/, FfiPropMap /*properties*/) {
  method_not_available("create_edge");
}

FfiResult<std::vector<std::uint64_t>> VekDbEngine::create_edges_bulk(
    std::vector<FfiEdgeInput> /*edges*/) {
  method_not_available("create_edges_bulk");
}

FfiResult<std::uint64_t> VekDbEngine::create_node(std::string /*label*/,
                                                  FfiPropMap /*properties*/) {
  method_not_available("create_node");
}

FfiResult<bool> VekDbEngine::create_node_index(std::string /*label*/, std::string /*property*/) {
  method_not_available("create_node_index");
}

FfiResult<std::vector<std::uint64_t>> VekDbEngine::create_nodes_bulk(
    std::vector<FfiNodeInput> /*nodes*/) {
  method_not_available("create_nodes_bulk");
}

FfiResult<std::uint64_t> VekDbEngine::degree(std::uint64_t /*node*/, FfiDirection /*direction*/,
                                             std::optional<std::string> /*edge_type*/) {
  method_not_available("degree");
}

FfiResult<bool> VekDbEngine::delete_edge(std::uint64_t /*id*/) {
  method_not_available("delete_edge");
}

FfiResult<void> VekDbEngine::delete_node(std::uint64_t /*id*/) {
  method_not_available("delete_node");
}

FfiResult<bool> VekDbEngine::drop_node_index(std::string /*label*/, std::string /*property*/) {
  method_not_available("drop_node_index");
}

FfiResult<std::vector<std::uint64_t>> VekDbEngine::find_nodes(std::string /*label*/,
                                                              std::string /*property*/,
                                                              FfiPropValue /*value*/) {
  method_not_available("find_nodes");
}

FfiResult<std::optional<FfiPathResult>> VekDbEngine::find_shortest_path(
    std::uint64_t /*start*/, std::uint64_t /*target*/, FfiDirection /*direction*/,
    std::optional<std::vector<std::string>> /*edge_types*/) {
  method_not_available("find_shortest_path");
}

FfiResult<std::optional<FfiWeightedPath>> VekDbEngine::find_weighted_path(
    std::uint64_t /*start*/, std::uint64_t /*target*/, FfiDirection /*direction*/,
    std::optional<std::vector<std::string>> /*edge_types*/, std::string /*weight_property*/,
    double /*default_weight*/) {
  method_not_available("find_weighted_path");
}

FfiResult<std::optional<FfiEdgeRecord>> VekDbEngine::get_edge(std::uint64_t /*id*/) {
  method_not_available("get_edge");
}

FfiResult<std::optional<FfiNodeRecord>> VekDbEngine::get_node(std::uint64_t /*id*/) {
  method_not_available("get_node");
}

FfiResult<std::vector<FfiPropertyIndex>> VekDbEngine::list_node_indexes() {
  method_not_available("list_node_indexes");
}

FfiResult<std::vector<FfiTypedNeighbor>> VekDbEngine::neighbors(
    std::uint64_t /*node*/, FfiDirection /*direction*/, std::optional<std::string> /*edge_type*/) {
  method_not_available("neighbors");
}

FfiResult<std::vector<FfiNeighbor>> VekDbEngine::neighbors_in(std::uint64_t /*node*/,
                                                              std::string /*edge_type*/) {
  method_not_available("neighbors_in");
}

FfiResult<std::vector<FfiNeighbor>> VekDbEngine::neighbors_out(std::uint64_t /*node*/,
                                                               std::string /*edge_type*/) {
  method_not_available("neighbors_out");
}

FfiResult<std::vector<std::uint64_t>> VekDbEngine::nodes_by_label(std::string /*label*/) {
  method_not_available("nodes_by_label");
}

FfiResult<void> VekDbEngine::rebuild_graph_indexes() {
  method_not_available("rebuild_graph_indexes");
}

FfiResult<std::vector<FfiHubRecord>> VekDbEngine::top_hubs(
    std::uint32_t /*k*/, FfiDirection /*direction*/, std::optional<std::string> /*edge_type*/) {
  method_not_available("top_hubs");
}

FfiResult<std::vector<FfiTraversalHit>> VekDbEngine::traverse(
    std::uint64_t /*start*/, FfiDirection /*direction*/, std::uint32_t /*max_depth*/,
    std::optional<std::vector<std::string>> /*edge_types*/,
    std::optional<std::string> /*node_label*/) {
  method_not_available("traverse");
}

FfiResult<void> VekDbEngine::update_edge_properties(std::uint64_t /*id*/, FfiPropMap /*set*/,
                                                    std::vector<std::string> /*unset*/) {
  method_not_available("update_edge_properties");
}

FfiResult<void> VekDbEngine::update_node_properties(std::uint64_t /*id*/, FfiPropMap /*set*/,
                                                    std::vector<std::string> /*unset*/) {
  method_not_available("update_node_properties");
}

FfiResult<FfiSyncResult> VekDbEngine::sync_batch(FfiSyncBatch /*batch*/) {
  method_not_available("sync_batch");
}

}  // namespace vekdb::ffi
