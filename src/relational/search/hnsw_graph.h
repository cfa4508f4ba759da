// The graph primitives shared by insertion, removal and search of a vector index.
//
// Every node and list is read through the handle (AnnReader, ann_index.h), and an id without a
// node (a stale link to a removed node) is skipped or dropped, never an error. Distances are
// vector_distance under the handle's metric; the base vector of each call is named below.
//
// Nothing here reserves memory by ef or by a cap: widths come from stored metadata and callers and
// can be far larger than the graph (up to about 1.7e10), so every heap, set and list grows only
// with the entries that actually arrive.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "kv/kv_store.h"
#include "relational/search/ann_index.h"
#include "relational/search/hnsw_candidate.h"

namespace vekdb::relational {

// Copies. Rows may hold one vector many times over, or under Cosine vectors of one direction at
// other lengths, which the index keeps as unit vectors a few ulps apart. Every node lies at one
// distance from all the copies of a vector, so rules that take ties in id order and admit no tie
// into a full result would link each new copy to the same few old ones, close copies into groups
// that no link leaves, and stop a search on the plateau they form. So:
// - an insertion's search takes the copies of the new vector newest first, so that a new copy
//   links to the newest copies;
// - pruning keeps two copies of the owner at most, those with the nearest smaller and larger ids,
//   which threads the copies of a vector into a chain in id order on every level;
// - selection never lets a copy of the base reject a candidate;
// - an insertion spreads its links to a run of copies of another vector over all of them
//   (hnsw_insert.cc), so that a way off the copies starts from many of them;
// - a query search walks on past a full result through nodes exactly as far as its farthest, for
//   a bounded number of steps, so that a plateau of copies does not end it.
// Without two equal (or, under Cosine, parallel) vectors none of this changes the stored graph.

// Whether `v` at `distance` from `base` is a copy of it: under Euclidean at distance 0; under
// Cosine within (dim + 8) x 2^-24, the rounding of the dot product of two unit vectors of one
// direction, and parallel to within rounding (tested in f64), as vectors a few tenths of a degree
// apart also lie within that distance at many dimensions; under Dot, where a vector's distance to
// itself is not the least, equal components.
bool hnsw_copy_of_base(const AnnIndex& index, float distance, std::span<const float> base,
                       std::span<const float> v);

// The distance at which an insertion's layer search holds and returns a copy of its query: below
// every distance of Cosine and Euclidean, the metrics whose searches mark copies.
inline constexpr float kHnswCopyMark = -std::numeric_limits<float>::infinity();

// Whether an insertion's layer search returned `c` as a copy of its query.
bool hnsw_marked_copy(const AnnIndex& index, const HnswCandidate& c);

// Best-first search of level `level` from `entry_points` towards a caller's `query`: at most `ef`
// candidates, in candidate order. The frontier stops when the nearest unexpanded candidate is
// farther (plain comparison) than the farthest of a full result; a node is
// admitted to a full result only when strictly nearer (plain comparison) than its farthest, which
// it replaces. A node exactly as far as the farthest of a full result is kept aside instead: when
// the frontier stops, the search expands those still as far as the result's farthest, in the
// order met, up to kHnswPlateauSteps x ef of them, and a nearer node met so goes on as usual.
// ef 0 gives the empty list.
Result<std::vector<HnswCandidate>> hnsw_search_layer(AnnIndex& index, const kv::KvRead& view,
                                                     std::span<const float> query,
                                                     std::span<const HnswCandidate> entry_points,
                                                     std::uint64_t ef, std::uint8_t level);

// How many nodes per unit of ef a query search may expand across a plateau: enough to find a way
// off the copies of a vector, few enough that a vector held by a million rows costs a search near
// it a bounded number of steps more, not a walk across all of them.
inline constexpr std::uint64_t kHnswPlateauSteps = 4;

// The layer search of an insertion, towards the new vector `query`: as hnsw_search_layer without
// the plateau walk, except that copies of the query (hnsw_copy_of_base) count as distance
// kHnswCopyMark and come newest (largest id) first in the frontier and the result, and a copy
// replaces an older copy that is the farthest of a full result. The result is in that order:
// candidate order, but the copies of the query (first, at kHnswCopyMark) newest first. An entry
// point at kHnswCopyMark is taken for a copy: entry points come from the query's caller or from
// an earlier insertion search for the same query.
Result<std::vector<HnswCandidate>> hnsw_search_layer_for_insertion(
    AnnIndex& index, const kv::KvRead& view, std::span<const float> query,
    std::span<const HnswCandidate> entry_points, std::uint64_t ef, std::uint8_t level);

// The diversity rule: walks `candidates` in the given order (each distance is to `base`) and
// accepts one unless a node accepted before it that is not a copy of the base
// (hnsw_copy_of_base) is strictly nearer to it than the base is (a tie accepts); stops at `cap`
// accepted ids. Rejected candidates are not used to fill up: the result
// may be shorter than cap. Ids in acceptance order.
Result<std::vector<std::uint64_t>> hnsw_select_neighbors(AnnIndex& index, const kv::KvRead& view,
                                                         std::span<const float> base,
                                                         std::span<const HnswCandidate> candidates,
                                                         std::uint64_t cap);

// The neighbour list `ids` of node `owner`, whose vector is `base`, on `level`, cut back to its cap
// (2 x m on level 0, m above): ids without a node are dropped; a list still over the cap keeps
// two copies of the base at most (the nearest larger id than the owner's, the nearest smaller,
// then the newest), followed by the other nodes, sorted in candidate order and passed through the
// diversity rule for the places left; otherwise it stays in its order.
Result<std::vector<std::uint64_t>> hnsw_prune_links(AnnIndex& index, const kv::KvRead& view,
                                                    std::uint64_t owner,
                                                    std::span<const float> base,
                                                    std::vector<std::uint64_t> ids,
                                                    std::uint8_t level);

// Corruption "vector index '{}' lost its entry point": the metadata names an entry point that has
// no node.
value::CoreError hnsw_lost_entry_point(const AnnIndex& index);

// The most ids a list of `level` may hold before it is pruned, computed in 64 bits (m is read
// from the store unchecked).
inline std::uint64_t hnsw_link_cap(const AnnIndex& index, std::uint8_t level) {
  const std::uint64_t m = index.ann_meta.m;
  return level == 0 ? 2 * m : m;
}

}  // namespace vekdb::relational
