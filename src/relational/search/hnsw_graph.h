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
#include <span>
#include <vector>

#include "kv/kv_store.h"
#include "relational/search/ann_index.h"
#include "relational/search/hnsw_candidate.h"

namespace vekdb::relational {

// Best-first search of level `level` from `entry_points` towards `query`: at most `ef` candidates,
// in candidate order. The frontier stops when the nearest unexpanded candidate is farther (plain
// comparison; a NaN never stops it) than the farthest of a full result; a node is admitted to a
// full result only when strictly nearer (plain comparison) than its farthest, which it replaces.
// ef 0 gives the empty list.
Result<std::vector<HnswCandidate>> hnsw_search_layer(AnnIndex& index, const kv::KvRead& view,
                                                     std::span<const float> query,
                                                     std::span<const HnswCandidate> entry_points,
                                                     std::uint64_t ef, std::uint8_t level);

// What the diversity rule does with a candidate that ties with an accepted node holding the same
// vector (a second copy of the base, in practice).
enum class TiedCopies : bool { kAccept, kReject };

// The diversity rule: walks `candidates` in the given order (each distance is to the base vector)
// and accepts one unless a node accepted before it is strictly nearer to it than the base is (a
// tie accepts; a NaN distance rejects), or, with TiedCopies::kReject, ties with it and holds the
// same vector; stops at `cap` accepted ids. Rejected candidates are not used to fill up: the
// result may be shorter than cap. Ids in acceptance order.
Result<std::vector<std::uint64_t>> hnsw_select_neighbors(AnnIndex& index, const kv::KvRead& view,
                                                         std::span<const HnswCandidate> candidates,
                                                         std::uint64_t cap, TiedCopies tied_copies);

// The neighbour list `ids` of a node with vector `base` on `level`, cut back to its cap (2 x m on
// level 0, m above): ids without a node are dropped; a list still over the cap is sorted in
// candidate order and passed through the diversity rule, rejecting tied copies, so that it keeps
// one copy of the base's vector at most; otherwise it stays in its order.
Result<std::vector<std::uint64_t>> hnsw_prune_links(AnnIndex& index, const kv::KvRead& view,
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
