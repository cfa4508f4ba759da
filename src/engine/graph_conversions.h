// Conversions between the interface records of the graph methods and the graph layer's types.
// None can fail; each consumes its input. Property maps go through props_from_ffi and
// props_to_ffi (conversions.h), paths through path_to_ffi.
//
// The stored records hold no id: the id of an FfiNodeRecord or FfiEdgeRecord is the one the
// caller asked for. Lists keep their order; an adjacency entry becomes an FfiNeighbor by dropping
// its edge type.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/records.h"
#include "graph/adjacency_scan.h"
#include "graph/bulk_write.h"
#include "graph/graph_records.h"
#include "graph/graph_types.h"
#include "graph/index_registry.h"
#include "graph/top_hubs.h"
#include "graph/traversal.h"
#include "graph/weighted_path.h"

namespace vekdb::engine {

// Out, In and Both on both sides, in the same order.
graph::Direction direction_from_ffi(FfiDirection direction);

graph::NodeInput node_input_from_ffi(FfiNodeInput input);
graph::EdgeInput edge_input_from_ffi(FfiEdgeInput input);
std::vector<graph::NodeInput> node_inputs_from_ffi(std::vector<FfiNodeInput> inputs);
std::vector<graph::EdgeInput> edge_inputs_from_ffi(std::vector<FfiEdgeInput> inputs);

FfiNodeRecord node_record_to_ffi(std::uint64_t id, graph::NodeRecord record);
FfiEdgeRecord edge_record_to_ffi(std::uint64_t id, graph::EdgeRecord record);

std::vector<FfiTypedNeighbor> typed_neighbors_to_ffi(std::vector<graph::AdjacencyEntry> entries);
std::vector<FfiNeighbor> neighbors_to_ffi(const std::vector<graph::NeighborPair>& pairs);
std::vector<FfiHubRecord> hubs_to_ffi(const std::vector<graph::HubEntry>& hubs);
std::vector<FfiTraversalHit> traversal_hits_to_ffi(const std::vector<graph::TraversalHit>& hits);
FfiWeightedPath weighted_path_to_ffi(graph::WeightedPath path);
std::vector<FfiPropertyIndex> property_indexes_to_ffi(std::vector<graph::PropertyIndex> indexes);

}  // namespace vekdb::engine
