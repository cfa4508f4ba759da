/*
 * Converts graph inputs from interface form into graph types, and graph results back into
 * interface records. Each list conversion goes through map_list, which keeps element order and
 * moves elements when it is given an rvalue vector. Property maps go through props_from_ffi and
 * props_to_ffi. None of these functions returns an error result; direction_from_ffi throws instead
 * when given a value outside its three variants.
 */
#include "engine/graph_conversions.h"

#include <stdexcept>
#include <type_traits>
#include <utility>

#include "engine/conversions.h"

namespace vekdb::engine {

namespace {

// Every element converted in order; the elements of a list passed as an rvalue are moved from.
template <class Out, class Seq, class Fn>
std::vector<Out> map_list(Seq&& in, Fn convert) {
  std::vector<Out> out;
  out.reserve(in.size());
  for (auto& item : in) {
    // Seq is deduced as an lvalue reference only when the caller passes an lvalue. For example,
    // hubs_to_ffi passes a const vector, so each element is handed over as a const reference.
    // node_inputs_from_ffi passes std::move(inputs), so each FfiNodeInput is moved into
    // node_input_from_ffi.
    if constexpr (std::is_lvalue_reference_v<Seq>) {
      out.push_back(convert(item));
    } else {
      out.push_back(convert(std::move(item)));
    }
  }
  return out;
}

}  // namespace

// Every case returns, so control passes the switch only for an enum value outside the three
// variants; the throw makes that case defined rather than falling off the end of the function.
graph::Direction direction_from_ffi(FfiDirection direction) {
  switch (direction) {
    case FfiDirection::Out:
      return graph::Direction::Out;
    case FfiDirection::In:
      return graph::Direction::In;
    case FfiDirection::Both:
      return graph::Direction::Both;
  }
  // The byte reader admits only the three variants.
  throw std::logic_error("FfiDirection out of range");
}

graph::NodeInput node_input_from_ffi(FfiNodeInput input) {
  // The input is taken by value, and its label and properties are moved out of it.
  return graph::NodeInput{std::move(input.label), props_from_ffi(std::move(input.properties))};
}

graph::EdgeInput edge_input_from_ffi(FfiEdgeInput input) {
  // from and to are taken as they are, while the edge type and the properties are moved.
  return graph::EdgeInput{input.from, std::move(input.edge_type), input.to,
                          props_from_ffi(std::move(input.properties))};
}

std::vector<graph::NodeInput> node_inputs_from_ffi(std::vector<FfiNodeInput> inputs) {
  return map_list<graph::NodeInput>(std::move(inputs), node_input_from_ffi);
}

std::vector<graph::EdgeInput> edge_inputs_from_ffi(std::vector<FfiEdgeInput> inputs) {
  return map_list<graph::EdgeInput>(std::move(inputs), edge_input_from_ffi);
}

// The id is supplied by the caller alongside the record; the record's label and properties are
// moved out.
FfiNodeRecord node_record_to_ffi(std::uint64_t id, graph::NodeRecord record) {
  return FfiNodeRecord{.id = id,
                       .label = std::move(record.label),
                       .properties = props_to_ffi(std::move(record.properties))};
}

FfiEdgeRecord edge_record_to_ffi(std::uint64_t id, graph::EdgeRecord record) {
  return FfiEdgeRecord{.id = id,
                       .from = record.from,
                       .to = record.to,
                       .edge_type = std::move(record.edge_type),
                       .properties = props_to_ffi(std::move(record.properties))};
}

std::vector<FfiTypedNeighbor> typed_neighbors_to_ffi(std::vector<graph::AdjacencyEntry> entries) {
  // The lambda takes an rvalue reference, which matches the moving branch of map_list; passing an
  // lvalue vector here would not compile.
  return map_list<FfiTypedNeighbor>(std::move(entries), [](graph::AdjacencyEntry&& e) {
    return FfiTypedNeighbor{
        .node_id = e.neighbor, .edge_id = e.edge_id, .edge_type = std::move(e.edge_type)};
  });
}

// Takes the pairs by const reference, so each field is copied and the input is left unchanged.
std::vector<FfiNeighbor> neighbors_to_ffi(const std::vector<graph::NeighborPair>& pairs) {
  return map_list<FfiNeighbor>(pairs, [](const graph::NeighborPair& p) {
    return FfiNeighbor{.node_id = p.neighbor, .edge_id = p.edge_id};
  });
}

std::vector<FfiHubRecord> hubs_to_ffi(const std::vector<graph::HubEntry>& hubs) {
  return map_list<FfiHubRecord>(hubs, [](const graph::HubEntry& h) {
    return FfiHubRecord{.node_id = h.node_id, .degree = h.degree};
  });
}

std::vector<FfiTraversalHit> traversal_hits_to_ffi(const std::vector<graph::TraversalHit>& hits) {
  return map_list<FfiTraversalHit>(hits, [](const graph::TraversalHit& h) {
    return FfiTraversalHit{.node_id = h.node_id,
                           .depth = h.depth,
                           .via_edge_id = h.via_edge_id,
                           .parent_id = h.parent_id};
  });
}

// The steps are moved into path_to_ffi, and the cost is carried over alongside them.
FfiWeightedPath weighted_path_to_ffi(graph::WeightedPath path) {
  return FfiWeightedPath{.path = path_to_ffi(std::move(path.steps)), .cost = path.cost};
}

std::vector<FfiPropertyIndex> property_indexes_to_ffi(std::vector<graph::PropertyIndex> indexes) {
  return map_list<FfiPropertyIndex>(std::move(indexes), [](graph::PropertyIndex&& i) {
    return FfiPropertyIndex{.label = std::move(i.label), .property = std::move(i.property)};
  });
}

}  // namespace vekdb::engine
