/*
 * Finds a shortest path by edge count with a breadth-first search. NeighborExpander plans the
 * typed adjacency scans once per search and fills a reused entry vector for each node;
 * expand_path_neighbors is its one-shot form. Each node reached for the first time gets a parent
 * link in an IdMap, and those links double as the visited set. When the target is first reached,
 * walk_back follows the links back to build the path. An unreachable target gives an empty
 * optional.
 */
#include "graph/path_search.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "graph/graph_read.h"
#include "graph/id_map.h"
#include "graph/path_links.h"

namespace vekdb::graph {

using value::fail;

namespace path_detail {

NeighborExpander::NeighborExpander(const kv::KvRead& view, Direction direction,
                                   EdgeTypeList edge_types)
    : view_(view), direction_(direction) {
  // Without a type list, expand scans each node's whole range in one pass.
  if (!edge_types) return;
  std::vector<std::string_view> types;
  for (const std::string& name : *edge_types) {
    // A name longer than kMaxEdgeTypeBytes is dropped. If every name is dropped, types_ holds an
    // empty list, not an absent one, so expand finds no entries.
    if (name.size() <= kMaxEdgeTypeBytes) types.push_back(name);
  }
  // Typed runs sit in a node's range by type length, then type bytes.
  std::ranges::sort(types, [](std::string_view a, std::string_view b) {
    // Example: "zz" sorts before "aaa" because it is shorter.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  // Duplicates sit next to each other after the sort, so a type listed twice is scanned once.
  types.erase(std::unique(types.begin(), types.end()), types.end());
  types_ = std::move(types);
}

value::Result<void> NeighborExpander::expand(std::uint64_t node,
                                             std::vector<AdjacencyEntry>& out) const {
  // out is reused across calls, so earlier entries are cleared first.
  out.clear();
  // Each half is scanned in its own keyspace, and the entries of all halves are appended in turn.
  for (const Direction half : direction_halves(direction_)) {
    const std::string_view key_space = adjacency_keyspace(half);
    if (!types_) {
      auto r = walk_adjacency(view_, key_space, node, [&](const AdjacencyKeyView& key) {
        out.push_back(AdjacencyEntry{std::string(key.edge_type), key.other, key.edge_id});
      });
      if (!r) return r;
      continue;
    }
    for (const std::string_view type : *types_) {
      auto r =
          walk_adjacency_of_type(view_, key_space, node, type, [&](const AdjacencyKeyView& key) {
            // The type comes from the planned list rather than the key.
            out.push_back(AdjacencyEntry{std::string(type), key.other, key.edge_id});
          });
      if (!r) return r;
    }
  }
  return {};
}

}  // namespace path_detail

using path_detail::NeighborExpander;
using path_detail::PathLink;

Result<std::vector<AdjacencyEntry>> expand_path_neighbors(const kv::KvRead& view,
                                                          std::uint64_t node, Direction direction,
                                                          EdgeTypeList edge_types) {
  std::vector<AdjacencyEntry> entries;
  if (auto r = NeighborExpander(view, direction, edge_types).expand(node, entries); !r) {
    return fail(std::move(r.error()));
  }
  return entries;
}

Result<std::optional<std::vector<PathStep>>> find_shortest_path(const kv::KvRead& view,
                                                                std::uint64_t start,
                                                                std::uint64_t target,
                                                                Direction direction,
                                                                EdgeTypeList edge_types) {
  using Path = std::optional<std::vector<PathStep>>;
  // A path from a node to itself needs no expansion: a one-step path if the node exists, otherwise
  // an empty optional.
  if (start == target) {
    auto record = get_node_record(view, start);
    if (!record) return fail(std::move(record.error()));
    if (!*record) return Path();
    return Path(std::vector<PathStep>{PathStep{start, std::nullopt, std::nullopt}});
  }

  const NeighborExpander expander(view, direction, edge_types);
  // A node is visited once it is the start or has a parent link, so the links are the visited set.
  IdMap<PathLink> parents;
  // FIFO order visits nodes level by level, so the first link to a node uses the fewest edges.
  std::deque<std::uint64_t> queue{start};
  std::vector<AdjacencyEntry> entries;  // one expansion's, reused
  while (!queue.empty()) {
    const std::uint64_t node = queue.front();
    queue.pop_front();
    if (auto r = expander.expand(node, entries); !r) return fail(std::move(r.error()));
    for (AdjacencyEntry& entry : entries) {
      // The start has no link; skipping it keeps it from getting one and from being queued again.
      if (entry.neighbor == start) continue;
      // The link is inserted with an empty type, and the type is moved in only when the node is
      // new.
      const auto [link, fresh] =
          parents.try_emplace(entry.neighbor, PathLink{node, entry.edge_id, {}});
      if (!fresh) continue;
      link->edge_type = std::move(entry.edge_type);
      // The target is checked when it is discovered, not when it is dequeued. The path is still
      // shortest because the levels are expanded in order.
      if (entry.neighbor == target) {
        return Path(path_detail::walk_back(
            start, target, [&](std::uint64_t id) { return parents.find(id); }, parents.size(),
            "parent exists"));
      }
      queue.push_back(entry.neighbor);
    }
  }
  // The queue ran empty without reaching the target.
  return Path();
}

}  // namespace vekdb::graph
