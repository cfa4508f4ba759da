/*
 * Adapts each engine graph method to the graph layer: it converts the interface arguments into
 * core form, calls one graph function on the transaction or view it is given, and converts a
 * successful result back into interface form. Writes take a kv::KvWrite and leave their changes
 * pending in it; reads take any kv::KvRead. Failures from the graph layer pass through as they
 * are, because the `converted` helper runs its conversion only on success. The anonymous-namespace
 * helpers lend views of the caller's optionals, so what they return lives no longer than the
 * argument it points into.
 */
#include "engine/graph_ops.h"

#include <span>
#include <utility>

#include "engine/conversions.h"
#include "engine/graph_conversions.h"
#include "graph/adjacency_scan.h"
#include "graph/bulk_write.h"
#include "graph/graph_read.h"
#include "graph/graph_write.h"
#include "graph/index_lookup.h"
#include "graph/index_registry.h"
#include "graph/path_search.h"
#include "graph/property_update.h"
#include "graph/top_hubs.h"
#include "graph/traversal.h"
#include "graph/weighted_path.h"

namespace vekdb::engine {

namespace {

using value::fail;
using value::Result;

// The lent form of an optional list of edge types: absent stays absent, an empty list stays a list.
graph::EdgeTypeList edge_type_list(const std::optional<std::vector<std::string>>& edge_types) {
  // An absent list and an empty one must stay apart: for a path search, absent follows every edge
  // type and an empty list follows none.
  if (!edge_types) return std::nullopt;
  // The span points into the caller's vector, so it is only valid while that optional lives, which
  // here is for the one graph call it is passed to.
  return std::span<const std::string>(*edge_types);
}

// Lends an optional string as an optional view; none means no filter on edge type or label, and
// the view lives only as long as `text`.
std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// A core result turned into its interface form by `convert` when it succeeded.
template <class T, class Fn>
auto converted(Result<T> result, Fn convert) -> Result<decltype(convert(std::move(*result)))> {
  // A failed result keeps its error unchanged and `convert` is never called, so a conversion only
  // ever sees a value.
  if (!result) return fail(std::move(result.error()));
  // The return type is taken from what `convert` gives, so the same helper serves plain values,
  // optionals and lists.
  return convert(std::move(*result));
}

}  // namespace

// ---- In a write transaction ----

Result<std::uint64_t> create_node_in_txn(kv::KvWrite& txn, std::string_view label,
                                         FfiPropMap properties) {
  // The property map is converted into core form before the graph call, and that conversion cannot
  // fail.
  return graph::create_node(txn, label, props_from_ffi(std::move(properties)));
}

// As create_node_in_txn, for an edge from `from` to `to`; any check on the endpoints is done by
// graph::create_edge.
Result<std::uint64_t> create_edge_in_txn(kv::KvWrite& txn, std::uint64_t from,
                                         std::string_view edge_type, std::uint64_t to,
                                         FfiPropMap properties) {
  return graph::create_edge(txn, from, edge_type, to, props_from_ffi(std::move(properties)));
}

// Converts the whole input list into core form, then hands it to the bulk create, which gives one
// id per input.
Result<std::vector<std::uint64_t>> create_nodes_bulk_in_txn(kv::KvWrite& txn,
                                                            std::vector<FfiNodeInput> nodes) {
  return graph::create_nodes_bulk(txn, node_inputs_from_ffi(std::move(nodes)));
}

Result<std::vector<std::uint64_t>> create_edges_bulk_in_txn(kv::KvWrite& txn,
                                                            std::vector<FfiEdgeInput> edges) {
  return graph::create_edges_bulk(txn, edge_inputs_from_ffi(std::move(edges)));
}

// `set` is converted into core form, and `unset` is passed through as the list of property names
// to drop.
Result<void> update_node_properties_in_txn(kv::KvWrite& txn, std::uint64_t id, FfiPropMap set,
                                           std::vector<std::string> unset) {
  return graph::update_node_properties(txn, id, props_from_ffi(std::move(set)), std::move(unset));
}

Result<void> update_edge_properties_in_txn(kv::KvWrite& txn, std::uint64_t id, FfiPropMap set,
                                           std::vector<std::string> unset) {
  return graph::update_edge_properties(txn, id, props_from_ffi(std::move(set)), std::move(unset));
}

// ---- On any view ----

Result<std::optional<FfiNodeRecord>> get_node_in_view(const kv::KvRead& view, std::uint64_t id) {
  // The lambda captures `id` because the stored record holds none: the returned record carries the
  // id that was asked for.
  return converted(graph::get_node_record(view, id),
                   [id](std::optional<graph::NodeRecord> record) -> std::optional<FfiNodeRecord> {
                     // No record for the id gives none, not an error.
                     if (!record) return std::nullopt;
                     return node_record_to_ffi(id, std::move(*record));
                   });
}

Result<std::optional<FfiEdgeRecord>> get_edge_in_view(const kv::KvRead& view, std::uint64_t id) {
  return converted(graph::get_edge_record(view, id),
                   [id](std::optional<graph::EdgeRecord> record) -> std::optional<FfiEdgeRecord> {
                     if (!record) return std::nullopt;
                     return edge_record_to_ffi(id, std::move(*record));
                   });
}

// Only the value to compare against needs converting; the ids come back from the graph layer as
// they are.
Result<std::vector<std::uint64_t>> find_nodes_in_view(const kv::KvRead& view,
                                                      std::string_view label,
                                                      std::string_view property,
                                                      FfiPropValue value) {
  return graph::find_nodes_by_property(view, label, property,
                                       prop_value_from_ffi(std::move(value)));
}

Result<std::vector<FfiPropertyIndex>> list_node_indexes_in_view(const kv::KvRead& view) {
  // The conversion function is passed directly; it takes the list by value, so the moved result is
  // consumed.
  return converted(graph::list_property_indexes(view), property_indexes_to_ffi);
}

Result<std::vector<FfiTypedNeighbor>> neighbors_in_view(
    const kv::KvRead& view, std::uint64_t node, FfiDirection direction,
    const std::optional<std::string>& edge_type) {
  // The edge type, when present, is lent as a view for the call; the entries keep their edge type
  // in FfiTypedNeighbor form.
  return converted(
      graph::neighbors(view, node, direction_from_ffi(direction), optional_view(edge_type)),
      typed_neighbors_to_ffi);
}

Result<std::uint64_t> degree_in_view(const kv::KvRead& view, std::uint64_t node,
                                     FfiDirection direction,
                                     const std::optional<std::string>& edge_type) {
  // The count needs no conversion, so the graph result is returned as it is.
  return graph::degree(view, node, direction_from_ffi(direction), optional_view(edge_type));
}

Result<std::vector<FfiNeighbor>> neighbors_in_of_type(const kv::KvRead& view, std::uint64_t node,
                                                      std::string_view edge_type) {
  // Each neighbor pair becomes an FfiNeighbor of node id and edge id, in the order of the scan.
  return converted(graph::scan_in_edges_of_type(view, node, edge_type),
                   [](const std::vector<graph::NeighborPair>& p) { return neighbors_to_ffi(p); });
}

Result<std::vector<FfiNeighbor>> neighbors_out_of_type(const kv::KvRead& view, std::uint64_t node,
                                                       std::string_view edge_type) {
  return converted(graph::scan_out_edges_of_type(view, node, edge_type),
                   [](const std::vector<graph::NeighborPair>& p) { return neighbors_to_ffi(p); });
}

// `k` and the optional label go to graph::top_hubs unchanged; each hub entry becomes a node id and
// degree record.
Result<std::vector<FfiHubRecord>> top_hubs_in_view(const kv::KvRead& view, std::uint32_t k,
                                                   FfiDirection direction,
                                                   const std::optional<std::string>& label) {
  return converted(graph::top_hubs(view, k, direction_from_ffi(direction), optional_view(label)),
                   [](const std::vector<graph::HubEntry>& h) { return hubs_to_ffi(h); });
}

Result<std::vector<FfiTraversalHit>> traverse_in_view(
    const kv::KvRead& view, std::uint64_t start, FfiDirection direction, std::uint32_t max_depth,
    std::optional<std::vector<std::string>> edge_types, std::optional<std::string> node_label) {
  // The traversal is built on the view and its fields are then filled in; it is moved into
  // run_traversal, which consumes it.
  graph::Traversal traversal(view);
  traversal.start = start;
  traversal.direction = direction_from_ffi(direction);
  traversal.max_depth = max_depth;
  // Moved as an optional, so an absent list and an empty one reach the traversal unchanged.
  traversal.edge_types = std::move(edge_types);
  traversal.node_label = std::move(node_label);
  return converted(
      graph::run_traversal(std::move(traversal)),
      [](const std::vector<graph::TraversalHit>& h) { return traversal_hits_to_ffi(h); });
}

// No path gives none; a found path's steps become an FfiPathResult through path_to_ffi.
Result<std::optional<FfiPathResult>> shortest_path_in_view(
    const kv::KvRead& view, std::uint64_t start, std::uint64_t target, FfiDirection direction,
    const std::optional<std::vector<std::string>>& edge_types) {
  return converted(
      graph::find_shortest_path(view, start, target, direction_from_ffi(direction),
                                edge_type_list(edge_types)),
      [](std::optional<std::vector<graph::PathStep>> path) -> std::optional<FfiPathResult> {
        if (!path) return std::nullopt;
        return path_to_ffi(std::move(*path));
      });
}

// The check on the default weight is made by graph::find_weighted_path; this function only
// converts its arguments and its result.
Result<std::optional<FfiWeightedPath>> run_weighted_path(
    const kv::KvRead& view, std::uint64_t start, std::uint64_t target, FfiDirection direction,
    const std::optional<std::vector<std::string>>& edge_types, std::string_view weight_property,
    double default_weight) {
  return converted(
      graph::find_weighted_path(view, start, target, direction_from_ffi(direction),
                                edge_type_list(edge_types), weight_property, default_weight),
      [](std::optional<graph::WeightedPath> path) -> std::optional<FfiWeightedPath> {
        // A missing path is none, not an error; a found one carries its steps and its total cost.
        if (!path) return std::nullopt;
        return weighted_path_to_ffi(std::move(*path));
      });
}

}  // namespace vekdb::engine
