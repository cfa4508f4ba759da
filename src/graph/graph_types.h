// Plain graph types shared beyond the graph layer: the direction of an adjacency walk and one
// step of a path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vekdb::graph {

// The variant order is fixed: Out (edges leaving the node), In (edges entering it), Both (the Out
// entries followed by the In entries).
enum class Direction : std::uint8_t { Out, In, Both };

// One step of a path. The first step (the start) has neither via_edge_id nor edge_type; every
// later step has both: the edge walked to reach node_id and that edge's type.
struct PathStep {
  std::uint64_t node_id = 0;
  std::optional<std::uint64_t> via_edge_id;
  std::optional<std::string> edge_type;
  friend bool operator==(const PathStep&, const PathStep&) = default;
};

}  // namespace vekdb::graph
