// The graph operations behind the engine's graph methods, written once against the store views so
// that every caller that holds a view can run them: the engine inside its own write transaction or
// read snapshot, an explicit transaction's worker inside the transaction it keeps open, and the
// graph sync batch for its nodes and edges.
//
// Each takes a method's arguments as the interface lifted them and gives its result in interface
// form, converting on the way in and out (graph_conversions.h); none of the conversions can fail.
// The methods whose arguments and results need no conversion (delete_node, delete_edge,
// cascade_delete, the index administration, nodes_by_label) call the graph layer directly.
//
// The reads take any view: a write transaction passed as one sees its own pending writes. The
// writes leave their writes pending and undo nothing on failure: the caller drops the transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.h"
#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::engine {

// ---- In a write transaction ----

value::Result<std::uint64_t> create_node_in_txn(kv::KvWrite& txn, std::string_view label,
                                                FfiPropMap properties);
value::Result<std::uint64_t> create_edge_in_txn(kv::KvWrite& txn, std::uint64_t from,
                                                std::string_view edge_type, std::uint64_t to,
                                                FfiPropMap properties);
// One id per input, in input order; every property map is converted before any id is reserved.
value::Result<std::vector<std::uint64_t>> create_nodes_bulk_in_txn(kv::KvWrite& txn,
                                                                   std::vector<FfiNodeInput> nodes);
value::Result<std::vector<std::uint64_t>> create_edges_bulk_in_txn(kv::KvWrite& txn,
                                                                   std::vector<FfiEdgeInput> edges);
// NotFound for an id without a record; `unset` goes first, so a name in both ends up set.
value::Result<void> update_node_properties_in_txn(kv::KvWrite& txn, std::uint64_t id,
                                                  FfiPropMap set, std::vector<std::string> unset);
value::Result<void> update_edge_properties_in_txn(kv::KvWrite& txn, std::uint64_t id,
                                                  FfiPropMap set, std::vector<std::string> unset);

// ---- On any view ----

// None when no record has the id; the record comes back with the id asked for.
value::Result<std::optional<FfiNodeRecord>> get_node_in_view(const kv::KvRead& view,
                                                             std::uint64_t id);
value::Result<std::optional<FfiEdgeRecord>> get_edge_in_view(const kv::KvRead& view,
                                                             std::uint64_t id);
// The ids of the label's nodes whose property equals the value, ascending.
value::Result<std::vector<std::uint64_t>> find_nodes_in_view(const kv::KvRead& view,
                                                             std::string_view label,
                                                             std::string_view property,
                                                             FfiPropValue value);
value::Result<std::vector<FfiPropertyIndex>> list_node_indexes_in_view(const kv::KvRead& view);

// The node's adjacency in `direction` (Both: the Out entries, then the In entries), over every
// type or one; no existence check, so a missing node has none.
value::Result<std::vector<FfiTypedNeighbor>> neighbors_in_view(
    const kv::KvRead& view, std::uint64_t node, FfiDirection direction,
    const std::optional<std::string>& edge_type);
// The number of entries neighbors_in_view gives for the same arguments, counted without a list:
// edges, not distinct neighbours, so a self-loop counts twice under Both.
value::Result<std::uint64_t> degree_in_view(const kv::KvRead& view, std::uint64_t node,
                                            FfiDirection direction,
                                            const std::optional<std::string>& edge_type);
// The node's edges of one type entering it (neighbors_in) or leaving it (neighbors_out), each as
// the node at the far end and the edge.
value::Result<std::vector<FfiNeighbor>> neighbors_in_of_type(const kv::KvRead& view,
                                                             std::uint64_t node,
                                                             std::string_view edge_type);
value::Result<std::vector<FfiNeighbor>> neighbors_out_of_type(const kv::KvRead& view,
                                                              std::uint64_t node,
                                                              std::string_view edge_type);

// The k nodes of highest degree, ascending by (degree, id): the largest hub comes last. `label`
// restricts the candidates to the nodes of that label; every edge is counted.
value::Result<std::vector<FfiHubRecord>> top_hubs_in_view(const kv::KvRead& view, std::uint32_t k,
                                                          FfiDirection direction,
                                                          const std::optional<std::string>& label);

// A breadth-first walk from `start`, reported first at depth 0 whether or not it exists.
value::Result<std::vector<FfiTraversalHit>> traverse_in_view(
    const kv::KvRead& view, std::uint64_t start, FfiDirection direction, std::uint32_t max_depth,
    std::optional<std::vector<std::string>> edge_types, std::optional<std::string> node_label);

// The path with the fewest edges, or none. Absent edge types follow every edge, an empty list none.
value::Result<std::optional<FfiPathResult>> shortest_path_in_view(
    const kv::KvRead& view, std::uint64_t start, std::uint64_t target, FfiDirection direction,
    const std::optional<std::vector<std::string>>& edge_types);

// The path of least weight, or none. A default weight that is NaN, infinite or below zero fails
// with Encoding before anything is read.
value::Result<std::optional<FfiWeightedPath>> run_weighted_path(
    const kv::KvRead& view, std::uint64_t start, std::uint64_t target, FfiDirection direction,
    const std::optional<std::vector<std::string>>& edge_types, std::string_view weight_property,
    double default_weight);

}  // namespace vekdb::engine
