// The services the pattern walk calls for every candidate: the node test, the anchor candidates and
// the expansion of one relationship from a bound node. All of them only read, reach records
// through the run's caches, and run on any store view.
//
// Node test: the node exists, carries the pattern's label (exact bytes) and holds every inline
// property with a value equal under the partial order (Int 30 equals Float 30.0; Null equals
// nothing).
//
// Expansion order, which the results of a query follow: the zero-hop result first (for a minimum
// of 0), then every result of hop 1, then of hop 2 and so on; within a hop by the order of the
// paths that reached the previous hop, and within one node by its adjacency: "adj_out" before
// "adj_in", each listed type in turn (or every type in key order when none is listed). An edge is
// never taken twice in one match: not one the match already binds, nor one already on the path.
// Nodes may repeat; only the far node is tested, by the caller. A relationship with inline
// properties reads each edge's record and follows only edges that hold them; without, it follows
// adjacency entries without reading records. A relationship's types count once each, however
// often they are written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "graph/adjacency_cursor.h"
#include "graph/adjacency_scan.h"
#include "kv/kv_store.h"
#include "lang/graph/node_reader.h"
#include "lang/graph/query_context.h"
#include "value/core_error.h"
#include "value/prop_value.h"

namespace vekdb::lang::graph {

// The edges a match already binds: membership by a scan while few, by a hash set beyond.
class UsedEdges {
 public:
  bool contains(std::uint64_t edge) const;
  void push(std::uint64_t edge);
  // Removes the last `n` edges pushed.
  void pop(std::size_t n);
  std::size_t size() const { return order_.size(); }

 private:
  static constexpr std::size_t kScanLimit = 32;
  std::vector<std::uint64_t> order_;
  std::unordered_multiset<std::uint64_t> set_;  // filled once order_ passes kScanLimit
};

// One way to extend a match along a relationship: the node reached and the edges of the path in
// walk order (the first touches the start node; none for the zero-hop result).
struct RelExpansion {
  std::uint64_t far_node = 0;
  std::vector<std::uint64_t> path_edges;
};

// A path of at most kMaxHops edges, without allocation.
struct PathEdges {
  std::array<std::uint64_t, kMaxHops> edges{};
  std::size_t size = 0;
  const std::uint64_t* begin() const { return edges.data(); }
  const std::uint64_t* end() const { return edges.data() + size; }
};

// The expansions of one relationship from one start node, produced one at a time in the order
// above. The paths of each length are walked depth first, one length after the other (a path of
// length k is found again, through its cached adjacency, on the way to the paths of length k + 1
// that extend it), so that the expander holds one path and the adjacency of the nodes it has
// met, never the paths of a whole hop: memory follows the graph, not the number of paths. The
// depth-first order of the paths of one length is the order in which the hops produce them one
// after the other (by the order of the shorter path each extends, then by candidate), and every
// adjacency or edge record is first read at the point where a hop-by-hop expansion reads it. A
// walk that stops early leaves the later paths unread.
class RelExpander {
 public:
  RelExpander() = default;

  // Starts over for relationship `rel` from `start`; `forward` is the pattern's left-to-right
  // orientation (from node i to node i + 1). Storage of earlier uses is kept.
  void reset(const GraphQueryContext& ctx, std::size_t rel, std::uint64_t start, bool forward);

  // The next expansion into `far_node` and `path`, true; false when there are no more. `used` is
  // the match's bound edges, unchanged while one expander runs.
  value::Result<bool> next(GraphQueryContext& ctx, const UsedEdges& used, std::uint64_t& far_node,
                           PathEdges& path);

 private:
  using Candidates = std::vector<vekdb::graph::NeighborPair>;
  struct Level {  // the hop that leaves the path's node at this depth
    const Candidates* candidates;
    std::size_t next;  // the next candidate to try
  };

  value::Result<const Candidates*> candidates_of(GraphQueryContext& ctx, std::uint64_t node);
  value::Result<void> load_candidates(GraphQueryContext& ctx, std::uint64_t node, Candidates& out);
  value::Result<bool> edge_has_properties(GraphQueryContext& ctx, std::uint64_t edge);
  bool on_path(std::size_t depth, std::uint64_t edge) const;

  std::size_t rel_ = 0;
  std::uint64_t start_ = 0;
  bool forward_ = true;
  std::uint64_t min_ = 1;
  std::uint64_t max_ = 1;
  bool started_ = false;
  std::uint64_t length_ = 0;  // the length of the paths being walked
  bool found_ = false;        // whether a path of that length was found
  std::vector<Level> levels_;
  PathEdges path_;
  // One list for a single hop; by node for several, as every length walks them again.
  Candidates single_;
  std::unordered_map<std::uint64_t, Candidates> adjacency_;
  std::unordered_set<std::uint64_t> seen_;  // candidates of one node under Both
  // "adj_out", "adj_in": a walk from node after node in ascending order reads each key space
  // through one iterator.
  std::array<vekdb::graph::AdjacencyCursor, 2> cursors_;
};

// Whether node `id` exists and satisfies node pattern `i`.
value::Result<bool> node_matches_pattern(GraphQueryContext& ctx, std::size_t i, std::uint64_t id);

// The index hint of an anchor: a property key and the value an index lookup is made for.
using IndexHint = std::pair<std::string, value::PropValue>;

// The anchor candidates of node pattern `i`, one at a time, in ascending id order: the ids an id
// hint can name, else the index lookup of a labelled pattern, else the label's nodes, else every
// node. The full scan is read lazily and fills the node cache as it goes. With `lend` (a walk that
// is done with each candidate before it asks for the next), the records read ahead are lent
// (query_context.h) rather than cached: each is valid until the next call.
class AnchorCandidates {
 public:
  static value::Result<AnchorCandidates> open(GraphQueryContext& ctx, std::size_t i,
                                              const value::PropValue* id_hint,
                                              const IndexHint* index_hint, bool lend = false);
  // The next id, or none at the end.
  value::Result<std::optional<std::uint64_t>> next(GraphQueryContext& ctx);

 private:
  // Lists this long are read ahead by a forward walk of "nodes" (node_reader.h).
  static constexpr std::size_t kReadAheadFrom = 32;

  std::vector<std::uint64_t> ids_;
  std::size_t next_ = 0;
  bool lend_ = false;
  std::unique_ptr<kv::KvIter> scan_;  // set for the full scan
  kv::KvPair scratch_;
  std::unique_ptr<AscendingNodeReader> reader_;
};

// The node ids equal, as id(n) values, to an id hint: an Int names the id with the same 64 bits;
// a Float names every id whose Int value equals it (one id below 2^53, none when it is not a whole
// number); every other kind names none.
std::vector<std::uint64_t> ids_named_by_hint(const value::PropValue& hint);

// All anchor candidates at once (AnchorCandidates drained).
value::Result<std::vector<std::uint64_t>> anchor_candidate_ids(GraphQueryContext& ctx,
                                                               std::size_t i,
                                                               const value::PropValue* id_hint,
                                                               const IndexHint* index_hint);

// All expansions at once (RelExpander drained).
value::Result<std::vector<RelExpansion>> expand_relationship(GraphQueryContext& ctx, std::size_t i,
                                                             std::uint64_t start, bool forward,
                                                             const UsedEdges& used_edges);

}  // namespace vekdb::lang::graph
