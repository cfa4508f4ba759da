// Reading the graph's structure: the adjacency keys of one node (adjacency_key.h) turned into
// neighbour lists. Every walk of the graph (neighbours, traversal, paths, cascade delete, top hubs)
// goes through here; none of it reads a node or edge record.
//
// Order every result keeps: a node's keys come in key order, so entries are sorted by edge-type
// length, edge-type bytes, neighbour id, edge id (type b before aa; parallel edges by edge id). A
// typed scan returns its pairs by neighbour id, then edge id. Under Both the Out entries come
// first, then the In entries. Nothing is de-duplicated: a neighbour linked by k edges is listed k
// times, and under Both a self-loop is listed twice, its "adj_out" entry first.
//
// There is no existence check: an id that names no node has no keys and an empty list. An edge
// type longer than any stored one (kMaxEdgeTypeBytes) matches no key, so a typed scan for it reads
// nothing and is empty. All of it runs on any store view; on a write transaction the pending
// edge writes are seen. A key that does not decode is a damaged store and throws
// (decode_adjacency_key).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/adjacency_key.h"
#include "graph/graph_types.h"
#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::graph {

using value::Result;

// One adjacency of a node: the edge's type, the node at its far end and the edge's id. The node
// that owns the key is not kept.
struct AdjacencyEntry {
  std::string edge_type;
  std::uint64_t neighbor = 0;
  std::uint64_t edge_id = 0;
  friend bool operator==(const AdjacencyEntry&, const AdjacencyEntry&) = default;
};

// A neighbour and the edge that links it; the edge type is known to the caller.
struct NeighborPair {
  std::uint64_t neighbor = 0;
  std::uint64_t edge_id = 0;
  friend bool operator==(const NeighborPair&, const NeighborPair&) = default;
};

// An optional list of edge types, lent by the caller: absent follows every type, a list only the
// types byte-for-byte equal to one of its names (an empty list follows none).
using EdgeTypeList = std::optional<std::span<const std::string>>;

// The one-sided directions a walk in `direction` reads, in order: Out, In, or Out then In.
std::span<const Direction> direction_halves(Direction direction);

// "adj_out" for Out, "adj_in" for In. Both reads the two in turn and has no key space of its own:
// passing it is a caller's bug (std::logic_error).
std::string_view adjacency_keyspace(Direction direction);

// Every key of the node in `key_space` ("adj_out" or "adj_in"), one range read, in key order.
Result<std::vector<AdjacencyEntry>> scan_adjacency(const kv::KvRead& view,
                                                   std::string_view key_space, std::uint64_t node);

// The node's keys of one edge type in "adj_out" (neighbour = the edge's target) or "adj_in"
// (neighbour = the edge's source). The empty type is a type like any other.
Result<std::vector<NeighborPair>> scan_out_edges_of_type(const kv::KvRead& view, std::uint64_t node,
                                                         std::string_view edge_type);
Result<std::vector<NeighborPair>> scan_in_edges_of_type(const kv::KvRead& view, std::uint64_t node,
                                                        std::string_view edge_type);

// The node's neighbour list in `direction`: with an edge type only the keys of that type (typed
// scans), without one every key. Both is the Out list followed by the In list; a failure of
// either half fails the whole call. The engine's degree is the length of this list.
Result<std::vector<AdjacencyEntry>> neighbors(const kv::KvRead& view, std::uint64_t node,
                                              Direction direction,
                                              std::optional<std::string_view> edge_type);

// Keeps the entries whose type is in `edge_types` (exact bytes: case matters, nothing trimmed), in
// their order; absent keeps everything, an empty list nothing. Never fails.
std::vector<AdjacencyEntry> filter_edges_by_types(std::vector<AdjacencyEntry> entries,
                                                  EdgeTypeList edge_types);

// The number of keys of the node in `key_space`; each is decoded, so a damaged key fails the count
// as it fails scan_adjacency.
Result<std::uint64_t> count_adjacency(const kv::KvRead& view, std::string_view key_space,
                                      std::uint64_t node);

// The length of the list neighbors gives for the same arguments, counted the same way: edges, not
// distinct neighbours (a self-loop counts twice under Both).
Result<std::uint64_t> degree(const kv::KvRead& view, std::uint64_t node, Direction direction,
                             std::optional<std::string_view> edge_type);

// The walks behind the lists above, for callers that consume keys as they come: `visit` gets each
// decoded key (its type points into a buffer reused by the next step). A store failure ends the
// walk and is returned.
template <class Visit>
Result<void> walk_adjacency(const kv::KvRead& view, std::string_view key_space, std::uint64_t node,
                            Visit&& visit);
template <class Visit>
Result<void> walk_adjacency_of_type(const kv::KvRead& view, std::string_view key_space,
                                    std::uint64_t node, std::string_view edge_type, Visit&& visit);

namespace adjacency_detail {

template <class Visit>
Result<void> walk_range(const kv::KvRead& view, std::string_view key_space, const kv::Bound& lower,
                        const kv::Bound& upper, Visit& visit) {
  auto it = view.kv_iter(key_space, lower, upper);
  if (!it) return value::fail(std::move(it.error()));
  kv::KvPair scratch;
  std::string_view key;
  std::string_view ignored;
  for (;;) {
    auto more = (*it)->next_view(scratch, key, ignored);
    if (!more) return value::fail(std::move(more.error()));
    if (!*more) return {};
    visit(decode_adjacency_key_view(key));
  }
}

}  // namespace adjacency_detail

template <class Visit>
Result<void> walk_adjacency(const kv::KvRead& view, std::string_view key_space, std::uint64_t node,
                            Visit&& visit) {
  const auto [lower, upper] = adjacency_range(node);
  return adjacency_detail::walk_range(view, key_space, lower, upper, visit);
}

template <class Visit>
Result<void> walk_adjacency_of_type(const kv::KvRead& view, std::string_view key_space,
                                    std::uint64_t node, std::string_view edge_type, Visit&& visit) {
  if (edge_type.size() > kMaxEdgeTypeBytes) return {};
  return adjacency_detail::walk_range(
      view, key_space, kv::Bound::included(adjacency_type_prefix(node, edge_type)),
      kv::Bound::included(adjacency_type_upper_bound(node, edge_type)), visit);
}

}  // namespace vekdb::graph
