#include "relational/search/hnsw_graph.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include "relational/search/flat_id_table.h"
#include "relational/search/vector_metric.h"
#include "value/text_format.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;

namespace {

// Heap orders for std::push_heap and friends, whose top is the "largest" element; objects rather
// than functions, so that the heap code calls them inline.
// The frontier: nearest on top (on equal distance the smaller id).
constexpr auto farther_first = [](const HnswCandidate& a, const HnswCandidate& b) {
  return candidate_before(b, a);
};
// The result: farthest on top (on equal distance the larger id).
constexpr auto nearer_first = [](const HnswCandidate& a, const HnswCandidate& b) {
  return candidate_before(a, b);
};

// How many distances to accepted neighbours the selection computes at once: enough to overlap
// their sums, few enough that an early rejection wastes little.
constexpr std::size_t kDistanceBatch = 4;

// Asks for the first lines of a node (header and the start of its vector) ahead of their use.
void prefetch_node(const AnnNode* node) {
#if defined(__GNUC__)
  const char* p = reinterpret_cast<const char*>(node);
  for (int line = 0; line < 4; ++line) __builtin_prefetch(p + 64 * line);
#else
  (void)node;
#endif
}

// The ids one layer search has met. Ids below the bound it was started with (the index's next id,
// so every id handed out) are marked in an array of tags, and a new search takes the next tag
// instead of clearing the array; an id at or above it (a stored link is not trusted) goes to a
// hash set.
class VisitedIds {
 public:
  void start(std::uint64_t bound) {
    if (++tag_ == 0) {
      std::fill(tags_.begin(), tags_.end(), std::uint16_t{0});
      tag_ = 1;
    }
    const std::uint64_t wanted = std::min(bound, kMostTagged);
    if (tags_.size() < wanted) tags_.resize(wanted, 0);
    if (others_.size() != 0) others_ = FlatIdSet();
  }
  // Whether `id` was not met before (it is now).
  bool insert(std::uint64_t id) {
    if (id >= tags_.size()) return others_.insert(id);
    if (tags_[id] == tag_) return false;
    tags_[id] = tag_;
    return true;
  }

 private:
  static constexpr std::uint64_t kMostTagged = std::uint64_t{1} << 22;
  std::vector<std::uint16_t> tags_;
  std::uint16_t tag_ = 0;
  FlatIdSet others_;
};

// What a layer search works in besides its result: one per thread, reused by every search on it
// (a search runs to its end before the next one on the thread begins), so that a search allocates
// only while its buffers grow past the largest seen.
struct LayerSearchSpace {
  VisitedIds visited;
  std::vector<HnswCandidate> frontier;
  std::vector<HnswCandidate> plateau;
  std::vector<std::uint64_t> scratch;
  std::vector<std::uint64_t> unvisited;
  std::vector<const AnnNode*> found;
  std::vector<std::uint64_t> fresh_ids;
  std::vector<std::span<const float>> fresh_vectors;
  std::vector<float> distances;
};

// Not inlined: the caller gets a plain address, where an inlined thread-local would be looked up
// again at every use inside the loops of a shared library's code.
[[gnu::noinline]] LayerSearchSpace& thread_layer_search_space() {
  thread_local LayerSearchSpace space;
  return space;
}

}  // namespace

CoreError hnsw_lost_entry_point(const AnnIndex& index) {
  return CoreError::corruption(
      value::fmt("vector index '{}' lost its entry point", index.index_name));
}

namespace {

// The largest distance from a base at which a node may be a copy of it: 0 under Euclidean; under
// Cosine the rounding of the dot product of two unit vectors of one direction, (dim + 8) x 2^-24;
// NaN under Dot, where no distance is (not even -inf), as nothing compares below or equal to a NaN.
float copy_limit(const AnnIndex& index) {
  switch (index.metric) {
    case VectorMetric::Euclidean:
      return 0.0f;
    case VectorMetric::Cosine:
      return static_cast<float>(index.ann_meta.dim + 8) * 0x1p-24f;
    case VectorMetric::Dot:
      break;
  }
  return std::numeric_limits<float>::quiet_NaN();
}

// How far from parallel two Cosine copies may be: the squared sine of the angle between them, at
// most 1e-10 (about 0.0006 degrees). Unit vectors of one direction made from other lengths differ
// by a few ulps, a squared sine near 1e-14; vectors 0.02 degrees apart, near-copies and not copies,
// give 1.2e-7.
constexpr double kMostParallelSine2 = 1e-10;

// Whether `a` and `b` are parallel to within rounding, in f64, where the products of f32
// components are exact: |a|^2 |b|^2 - (a.b)^2 <= kMostParallelSine2 |a|^2 |b|^2, and a.b >= 0.
[[gnu::noinline]] bool parallel(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size()) return false;
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double x = a[i], y = b[i];
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return ab >= 0.0 && aa * bb - ab * ab <= kMostParallelSine2 * aa * bb;
}

// Whether `v`, within the copy limit of `base`, is a copy of it: under Cosine only when parallel
// as well, since at many dimensions the limit takes in vectors up to a degree apart.
bool copy_within_limit(const AnnIndex& index, std::span<const float> base,
                       std::span<const float> v) {
  return index.metric != VectorMetric::Cosine || parallel(base, v);
}

}  // namespace

bool hnsw_marked_copy(const AnnIndex& index, const HnswCandidate& c) {
  return c.distance == kHnswCopyMark && index.metric != VectorMetric::Dot;
}

namespace {

// What sets the two layer searches apart. A search holds each node it meets as a candidate made
// by `candidate` (`entry` for an entry point, whose vector is read only if needed) and expands the
// node `node_of` it.
struct QueryWalk {
  static constexpr bool kWalksPlateaus = true;
  HnswCandidate candidate(std::uint64_t id, float distance, std::span<const float>) const {
    return {id, distance};
  }
  Result<HnswCandidate> entry(AnnReader&, const HnswCandidate& e) const { return e; }
  std::uint64_t node_of(const HnswCandidate& c) const { return c.id; }
  bool newer_copy(const HnswCandidate&, const HnswCandidate&) const { return false; }
};

// An insertion's search holds a copy of the query as kHnswCopyMark and its id inverted, so that
// under candidate order all copies come first, tie on distance and come newest first, at no cost
// to the comparisons of the heaps; the inversion is undone where the node is expanded and in the
// result.
struct InsertionWalk {
  const AnnIndex& index;
  std::span<const float> query;
  // copy_limit of the index: NaN, so that nothing is a copy, under Dot.
  float copy_limit;
  static constexpr bool kWalksPlateaus = false;
  HnswCandidate candidate(std::uint64_t id, float distance, std::span<const float> v) const {
    if (distance <= copy_limit && copy_within_limit(index, query, v)) [[unlikely]] {
      return {~id, kHnswCopyMark};
    }
    return {id, distance};
  }
  // An entry point at kHnswCopyMark came from an insertion search for this query, which found it
  // a copy; any other within the limit is tested on its vector.
  Result<HnswCandidate> entry(AnnReader& reader, const HnswCandidate& e) const {
    if (!(e.distance <= copy_limit)) return e;
    if (is_copy(e)) return HnswCandidate{~e.id, kHnswCopyMark};
    auto node = reader.node(e.id);
    if (!node) return fail(std::move(node.error()));
    if (*node == nullptr) return e;
    return candidate(e.id, e.distance, (*node)->vector());
  }
  std::uint64_t node_of(const HnswCandidate& c) const { return is_copy(c) ? ~c.id : c.id; }
  bool is_copy(const HnswCandidate& c) const { return hnsw_marked_copy(index, c); }
  // Whether `fresh` and the farthest of a full result are copies of the query, `fresh` newer.
  bool newer_copy(const HnswCandidate& fresh, const HnswCandidate& farthest) const {
    return is_copy(fresh) && is_copy(farthest) && candidate_before(fresh, farthest);
  }
};

template <class Walk>
Result<std::vector<HnswCandidate>> search_layer(AnnIndex& index, const kv::KvRead& view,
                                                std::span<const float> query,
                                                std::span<const HnswCandidate> entry_points,
                                                std::uint64_t ef, std::uint8_t level,
                                                const Walk walk) {
  AnnReader reader(index, view);
  LayerSearchSpace& space = thread_layer_search_space();
  VisitedIds& visited = space.visited;
  visited.start(index.ann_meta.next_id);
  std::vector<HnswCandidate>& frontier = space.frontier;
  frontier.clear();
  std::vector<HnswCandidate> result;
  for (const HnswCandidate& entry : entry_points) {
    auto held = walk.entry(reader, entry);
    if (!held) return fail(std::move(held.error()));
    const HnswCandidate e = *held;
    visited.insert(entry.id);
    frontier.push_back(e);
    std::push_heap(frontier.begin(), frontier.end(), farther_first);
    result.push_back(e);
    std::push_heap(result.begin(), result.end(), nearer_first);
  }
  while (result.size() > ef) {
    std::pop_heap(result.begin(), result.end(), nearer_first);
    result.pop_back();
  }
  // A query search's plateau: nodes met exactly as far as the farthest of a full result, in the
  // order met, and how many of them it may still expand (saturating, as ef comes from the caller).
  std::vector<HnswCandidate>& plateau = space.plateau;
  plateau.clear();
  std::size_t plateau_next = 0;
  std::uint64_t plateau_steps =
      ef > UINT64_MAX / kHnswPlateauSteps ? UINT64_MAX : ef * kHnswPlateauSteps;

  // Buffers of one expansion.
  std::vector<std::uint64_t>& scratch = space.scratch;
  std::vector<std::uint64_t>& unvisited = space.unvisited;
  std::vector<const AnnNode*>& found = space.found;
  std::vector<std::uint64_t>& fresh_ids = space.fresh_ids;
  std::vector<std::span<const float>>& fresh_vectors = space.fresh_vectors;
  std::vector<float>& distances = space.distances;
  for (;;) {
    const bool full = !result.empty() && result.size() >= ef;
    HnswCandidate current;
    if (!frontier.empty() && !(full && frontier.front().distance > result.front().distance)) {
      std::pop_heap(frontier.begin(), frontier.end(), farther_first);
      current = frontier.back();
      frontier.pop_back();
    } else if (!Walk::kWalksPlateaus || !full || plateau_steps == 0) {
      break;
    } else {
      // The ordinary search has ended: step across the plateau, whose nodes stay on it only
      // while the result's farthest is as far as they are.
      while (plateau_next < plateau.size() &&
             plateau[plateau_next].distance != result.front().distance) {
        ++plateau_next;
      }
      if (plateau_next == plateau.size()) break;
      current = plateau[plateau_next++];
      --plateau_steps;
    }
    auto links = reader.links(walk.node_of(current), level, scratch);
    if (!links) return fail(std::move(links.error()));
    // The unvisited neighbours that have a node; their memory is fetched while the others are
    // looked up, and their distances are computed side by side.
    unvisited.clear();
    for (std::uint64_t id : *links) {
      if (visited.insert(id)) unvisited.push_back(id);
    }
    found.resize(unvisited.size());
    if (auto r = reader.nodes(unvisited, found); !r) return fail(std::move(r.error()));
    fresh_ids.clear();
    fresh_vectors.clear();
    for (std::size_t i = 0; i < unvisited.size(); ++i) {
      if (found[i] == nullptr) continue;
      prefetch_node(found[i]);
      fresh_ids.push_back(unvisited[i]);
      fresh_vectors.push_back(found[i]->vector());
    }
    distances.resize(fresh_vectors.size());
    vector_distances(index.metric, query, fresh_vectors, distances.data());
    for (std::size_t i = 0; i < fresh_ids.size(); ++i) {
      const HnswCandidate fresh = walk.candidate(fresh_ids[i], distances[i], fresh_vectors[i]);
      bool admit = result.size() < ef;
      if (!admit && !result.empty()) {
        // Plain comparison, except that a copy of an insertion's query beats an older copy.
        const HnswCandidate& farthest = result.front();
        admit = fresh.distance < farthest.distance || walk.newer_copy(fresh, farthest);
        if constexpr (Walk::kWalksPlateaus) {
          if (!admit && fresh.distance == farthest.distance && plateau_steps > 0) {
            plateau.push_back(fresh);
          }
        }
      }
      if (!admit) continue;
      frontier.push_back(fresh);
      std::push_heap(frontier.begin(), frontier.end(), farther_first);
      result.push_back(fresh);
      std::push_heap(result.begin(), result.end(), nearer_first);
      if (result.size() > ef) {
        std::pop_heap(result.begin(), result.end(), nearer_first);
        result.pop_back();
      }
    }
  }
  std::sort_heap(result.begin(), result.end(), nearer_first);
  for (HnswCandidate& c : result) c.id = walk.node_of(c);
  return result;
}

}  // namespace

bool hnsw_copy_of_base(const AnnIndex& index, float distance, std::span<const float> base,
                       std::span<const float> v) {
  if (index.metric == VectorMetric::Dot) {
    return std::equal(base.begin(), base.end(), v.begin(), v.end());
  }
  return distance <= copy_limit(index) && copy_within_limit(index, base, v);
}

Result<std::vector<HnswCandidate>> hnsw_search_layer(AnnIndex& index, const kv::KvRead& view,
                                                     std::span<const float> query,
                                                     std::span<const HnswCandidate> entry_points,
                                                     std::uint64_t ef, std::uint8_t level) {
  return search_layer(index, view, query, entry_points, ef, level, QueryWalk{});
}

Result<std::vector<HnswCandidate>> hnsw_search_layer_for_insertion(
    AnnIndex& index, const kv::KvRead& view, std::span<const float> query,
    std::span<const HnswCandidate> entry_points, std::uint64_t ef, std::uint8_t level) {
  return search_layer(index, view, query, entry_points, ef, level,
                      InsertionWalk{index, query, copy_limit(index)});
}

Result<std::vector<std::uint64_t>> hnsw_select_neighbors(AnnIndex& index, const kv::KvRead& view,
                                                         std::span<const float> base,
                                                         std::span<const HnswCandidate> candidates,
                                                         std::uint64_t cap) {
  AnnReader reader(index, view);
  std::vector<std::uint64_t> chosen;
  // The accepted nodes that can reject: all but copies of the base.
  std::vector<std::span<const float>> rejecting;
  float distances[kDistanceBatch];
  for (const HnswCandidate& c : candidates) {
    if (chosen.size() >= cap) break;
    auto node = reader.node(c.id);
    if (!node) return fail(std::move(node.error()));
    if (*node == nullptr) continue;
    const std::span<const float> v = (*node)->vector();
    // Distances to the rejecting nodes a batch at a time, tested in acceptance order. Only one
    // strictly nearer to the candidate than the base rejects it. A copy of the base lies as far
    // from every candidate as the base does, give or take the rounding of a unit vector under
    // Cosine, so it rejects nobody; nor does a tie, which would leave a copy linked to nothing
    // but copies.
    bool diverse = true;
    for (std::size_t i = 0; diverse && i < rejecting.size(); i += kDistanceBatch) {
      const std::size_t n = std::min(kDistanceBatch, rejecting.size() - i);
      vector_distances(index.metric, v, std::span(rejecting).subspan(i, n), distances);
      diverse = std::all_of(distances, distances + n, [&](float d) { return d >= c.distance; });
    }
    if (!diverse) continue;
    chosen.push_back(c.id);
    if (!hnsw_copy_of_base(index, c.distance, base, v)) rejecting.push_back(v);
  }
  return chosen;
}

namespace {

// Of `copies` (ids of copies of the owner's vector, distinct), at most `most` to keep: the nearest
// larger id than `owner`, the nearest smaller, then the newest. Every copy keeping its id
// neighbours threads all of them into one chain, whichever of them a search reaches first.
std::vector<std::uint64_t> copies_to_keep(std::vector<std::uint64_t> copies, std::uint64_t owner,
                                          std::size_t most) {
  std::sort(copies.begin(), copies.end(), std::greater<>());
  const auto larger = std::find_if(copies.rbegin(), copies.rend(),
                                   [owner](std::uint64_t id) { return id > owner; });
  const auto smaller =
      std::find_if(copies.begin(), copies.end(), [owner](std::uint64_t id) { return id < owner; });
  std::vector<std::uint64_t> kept;
  const auto keep = [&](std::uint64_t id) {
    if (kept.size() < most && std::find(kept.begin(), kept.end(), id) == kept.end()) {
      kept.push_back(id);
    }
  };
  if (larger != copies.rend()) keep(*larger);
  if (smaller != copies.end()) keep(*smaller);
  for (std::uint64_t id : copies) keep(id);
  return kept;
}

// How many copies of its own vector a pruned list keeps.
constexpr std::size_t kKeptCopies = 2;

}  // namespace

Result<std::vector<std::uint64_t>> hnsw_prune_links(AnnIndex& index, const kv::KvRead& view,
                                                    std::uint64_t owner,
                                                    std::span<const float> base,
                                                    std::vector<std::uint64_t> ids,
                                                    std::uint8_t level) {
  AnnReader reader(index, view);
  std::vector<HnswCandidate> present;
  std::vector<std::span<const float>> vectors;
  present.reserve(ids.size());
  vectors.reserve(ids.size());
  for (std::uint64_t id : ids) {
    auto node = reader.node(id);
    if (!node) return fail(std::move(node.error()));
    if (*node == nullptr) continue;
    present.push_back({id, 0.0f});
    vectors.push_back((*node)->vector());
  }
  std::vector<float> distances(vectors.size());
  vector_distances(index.metric, base, vectors, distances.data());
  for (std::size_t i = 0; i < present.size(); ++i) present[i].distance = distances[i];
  const std::uint64_t cap = hnsw_link_cap(index, level);
  ids.clear();
  if (present.size() <= cap) {
    for (const HnswCandidate& c : present) ids.push_back(c.id);
    return ids;
  }
  std::vector<std::uint64_t> copies;
  std::vector<HnswCandidate> others;
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (hnsw_copy_of_base(index, present[i].distance, base, vectors[i])) {
      copies.push_back(present[i].id);
    } else {
      others.push_back(present[i]);
    }
  }
  ids = copies_to_keep(std::move(copies), owner, std::min<std::uint64_t>(kKeptCopies, cap));
  std::sort(others.begin(), others.end(), candidate_before);
  auto chosen = hnsw_select_neighbors(index, view, base, others, cap - ids.size());
  if (!chosen) return fail(std::move(chosen.error()));
  ids.insert(ids.end(), chosen->begin(), chosen->end());
  return ids;
}

}  // namespace vekdb::relational
