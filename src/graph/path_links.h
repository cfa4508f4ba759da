// What the two path searches share: how one search reads a node's entries, and how a path is read
// back from the links the search left behind. Internal to path_search.cc and weighted_path.cc.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "graph/adjacency_scan.h"
#include "graph/graph_types.h"
#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::graph::path_detail {

// How a search reached a node: from `prev` through edge `edge_id` of type `edge_type`.
struct PathLink {
  std::uint64_t prev = 0;
  std::uint64_t edge_id = 0;
  std::string edge_type;
};

// The entries of expand_path_neighbors for one search: the list of typed scans is planned once.
class NeighborExpander {
 public:
  NeighborExpander(const kv::KvRead& view, Direction direction, EdgeTypeList edge_types);

  // Replaces the contents of `out` with the node's entries.
  value::Result<void> expand(std::uint64_t node, std::vector<AdjacencyEntry>& out) const;

 private:
  const kv::KvRead& view_;
  Direction direction_;
  // Absent: every type, one scan of the whole range. Otherwise the distinct listed types that a
  // key can carry, by (length, bytes): the order their runs have inside the node's range.
  std::optional<std::vector<std::string_view>> types_;
};

// The path from start to target: the links are followed back from the target. A node on the way
// without a link (other than start) breaks the search's own invariant and throws std::logic_error
// with `missing_link_text`; so does a walk longer than `link_count`, which only a cycle of links
// could make.
template <class LinkOf>
std::vector<PathStep> walk_back(std::uint64_t start, std::uint64_t target, LinkOf&& link_of,
                                std::size_t link_count, const char* missing_link_text) {
  std::vector<PathStep> steps;
  for (std::uint64_t current = target; current != start;) {
    const PathLink* link = link_of(current);
    if (link == nullptr || steps.size() >= link_count) throw std::logic_error(missing_link_text);
    steps.push_back(PathStep{current, link->edge_id, link->edge_type});
    current = link->prev;
  }
  steps.push_back(PathStep{start, std::nullopt, std::nullopt});
  std::ranges::reverse(steps);
  return steps;
}

}  // namespace vekdb::graph::path_detail
