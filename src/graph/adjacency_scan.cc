/*
 * Turns adjacency walks into neighbour lists and counts. Each public function splits a direction
 * into its one-sided halves with direction_halves and adjacency_keyspace. It then hands the node's
 * whole range or one typed run to a walk, with a small visitor that appends or counts. A store
 * error is returned at once, and the partly filled vector is dropped. Counts decode every key
 * exactly as lists do, so a damaged key fails both alike.
 */
#include "graph/adjacency_scan.h"

#include <algorithm>
#include <stdexcept>

#include "graph/graph_keys.h"

namespace vekdb::graph {

using value::fail;

namespace {

Result<std::vector<NeighborPair>> scan_pairs_of_type(const kv::KvRead& view,
                                                     std::string_view key_space, std::uint64_t node,
                                                     std::string_view edge_type) {
  std::vector<NeighborPair> pairs;
  auto walked =
      walk_adjacency_of_type(view, key_space, node, edge_type, [&](const AdjacencyKeyView& key) {
        // The type is left out because the caller asked for it and already knows it.
        pairs.push_back(NeighborPair{key.other, key.edge_id});
      });
  if (!walked) return fail(std::move(walked.error()));
  return pairs;
}

// Appends one direction's half of a neighbour list.
Result<void> append_neighbors(const kv::KvRead& view, std::string_view key_space,
                              std::uint64_t node, std::optional<std::string_view> edge_type,
                              std::vector<AdjacencyEntry>& out) {
  if (edge_type) {
    return walk_adjacency_of_type(
        view, key_space, node, *edge_type, [&](const AdjacencyKeyView& key) {
          // The caller's type equals the key's type byte for byte. Either must be copied, because
          // key.edge_type points into a buffer that the next step reuses.
          out.push_back(AdjacencyEntry{std::string(*edge_type), key.other, key.edge_id});
        });
  }
  return walk_adjacency(view, key_space, node, [&](const AdjacencyKeyView& key) {
    // Copied into an owned string, because the view points into the walk's reused buffer.
    out.push_back(AdjacencyEntry{std::string(key.edge_type), key.other, key.edge_id});
  });
}

// The number of keys in the range. Each is decoded as a neighbour list would decode it, so that a
// damaged key fails a count exactly as it fails the list.
Result<std::uint64_t> count_keys(const kv::KvRead& view, std::string_view key_space,
                                 const kv::Bound& lower, const kv::Bound& upper) {
  std::uint64_t n = 0;
  // The key is decoded by the walk and then discarded; only the decode's checks matter here.
  auto count = [&n](const AdjacencyKeyView&) { ++n; };
  if (auto walked = adjacency_detail::walk_range(view, key_space, lower, upper, count); !walked) {
    return fail(std::move(walked.error()));
  }
  return n;
}

}  // namespace

std::span<const Direction> direction_halves(Direction direction) {
  // The array is static, so the returned spans outlive the call. Out takes the first element, In
  // the second, and Both the whole array in the order Out, In.
  static constexpr Direction kHalves[] = {Direction::Out, Direction::In};
  switch (direction) {
    case Direction::Out:
      return std::span(kHalves, 1);
    case Direction::In:
      return std::span(kHalves + 1, 1);
    case Direction::Both:
      break;
  }
  return kHalves;
}

std::string_view adjacency_keyspace(Direction direction) {
  switch (direction) {
    case Direction::Out:
      return kAdjOutKeyspace;
    case Direction::In:
      return kAdjInKeyspace;
    // Both falls out of the switch and reaches the throw.
    case Direction::Both:
      break;
  }
  throw std::logic_error("adjacency_keyspace asked for Both");
}

Result<std::vector<AdjacencyEntry>> scan_adjacency(const kv::KvRead& view,
                                                   std::string_view key_space, std::uint64_t node) {
  std::vector<AdjacencyEntry> entries;
  if (auto r = append_neighbors(view, key_space, node, std::nullopt, entries); !r) {
    return fail(std::move(r.error()));
  }
  return entries;
}

Result<std::vector<NeighborPair>> scan_out_edges_of_type(const kv::KvRead& view, std::uint64_t node,
                                                         std::string_view edge_type) {
  return scan_pairs_of_type(view, kAdjOutKeyspace, node, edge_type);
}

Result<std::vector<NeighborPair>> scan_in_edges_of_type(const kv::KvRead& view, std::uint64_t node,
                                                        std::string_view edge_type) {
  return scan_pairs_of_type(view, kAdjInKeyspace, node, edge_type);
}

Result<std::vector<AdjacencyEntry>> neighbors(const kv::KvRead& view, std::uint64_t node,
                                              Direction direction,
                                              std::optional<std::string_view> edge_type) {
  std::vector<AdjacencyEntry> entries;
  for (const Direction half : direction_halves(direction)) {
    if (auto r = append_neighbors(view, adjacency_keyspace(half), node, edge_type, entries); !r) {
      return fail(std::move(r.error()));
    }
  }
  return entries;
}

std::vector<AdjacencyEntry> filter_edges_by_types(std::vector<AdjacencyEntry> entries,
                                                  EdgeTypeList edge_types) {
  // With no list, entries are returned unchanged.
  if (!edge_types) return entries;
  // Each entry is checked with a linear search through the list, and erase_if keeps the survivors
  // in their order.
  std::erase_if(entries, [&](const AdjacencyEntry& entry) {
    return std::ranges::find(*edge_types, entry.edge_type) == edge_types->end();
  });
  return entries;
}

Result<std::uint64_t> count_adjacency(const kv::KvRead& view, std::string_view key_space,
                                      std::uint64_t node) {
  const auto [lower, upper] = adjacency_range(node);
  return count_keys(view, key_space, lower, upper);
}

Result<std::uint64_t> degree(const kv::KvRead& view, std::uint64_t node, Direction direction,
                             std::optional<std::string_view> edge_type) {
  std::uint64_t total = 0;
  for (const Direction half : direction_halves(direction)) {
    const std::string_view key_space = adjacency_keyspace(half);
    // Starting at 0 makes a type over kMaxEdgeTypeBytes count as zero without a read. This matches
    // walk_adjacency_of_type returning empty for such a type.
    Result<std::uint64_t> n = std::uint64_t{0};
    if (!edge_type) {
      n = count_adjacency(view, key_space, node);
    } else if (edge_type->size() <= kMaxEdgeTypeBytes) {
      // These are the same inclusive typed bounds that walk_adjacency_of_type uses, so the count
      // equals the length of the typed list.
      n = count_keys(view, key_space, kv::Bound::included(adjacency_type_prefix(node, *edge_type)),
                     kv::Bound::included(adjacency_type_upper_bound(node, *edge_type)));
    }
    // The first half's error is returned before the second half is read.
    if (!n) return n;
    total += *n;
  }
  return total;
}

}  // namespace vekdb::graph
