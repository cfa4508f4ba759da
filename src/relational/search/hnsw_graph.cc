#include "relational/search/hnsw_graph.h"

#include <algorithm>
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

Result<std::vector<HnswCandidate>> hnsw_search_layer(AnnIndex& index, const kv::KvRead& view,
                                                     std::span<const float> query,
                                                     std::span<const HnswCandidate> entry_points,
                                                     std::uint64_t ef, std::uint8_t level) {
  AnnReader reader(index, view);
  LayerSearchSpace& space = thread_layer_search_space();
  VisitedIds& visited = space.visited;
  visited.start(index.ann_meta.next_id);
  std::vector<HnswCandidate>& frontier = space.frontier;
  frontier.clear();
  std::vector<HnswCandidate> result;
  for (const HnswCandidate& e : entry_points) {
    visited.insert(e.id);
    frontier.push_back(e);
    std::push_heap(frontier.begin(), frontier.end(), farther_first);
    result.push_back(e);
    std::push_heap(result.begin(), result.end(), nearer_first);
  }
  while (result.size() > ef) {
    std::pop_heap(result.begin(), result.end(), nearer_first);
    result.pop_back();
  }

  // Buffers of one expansion.
  std::vector<std::uint64_t>& scratch = space.scratch;
  std::vector<std::uint64_t>& unvisited = space.unvisited;
  std::vector<const AnnNode*>& found = space.found;
  std::vector<std::uint64_t>& fresh_ids = space.fresh_ids;
  std::vector<std::span<const float>>& fresh_vectors = space.fresh_vectors;
  std::vector<float>& distances = space.distances;
  while (!frontier.empty()) {
    std::pop_heap(frontier.begin(), frontier.end(), farther_first);
    const HnswCandidate current = frontier.back();
    frontier.pop_back();
    if (!result.empty() && result.size() >= ef && current.distance > result.front().distance) {
      break;
    }
    auto links = reader.links(current.id, level, scratch);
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
      const float d = distances[i];
      const bool admit = result.size() < ef || (!result.empty() && d < result.front().distance);
      if (!admit) continue;
      frontier.push_back({fresh_ids[i], d});
      std::push_heap(frontier.begin(), frontier.end(), farther_first);
      result.push_back({fresh_ids[i], d});
      std::push_heap(result.begin(), result.end(), nearer_first);
      if (result.size() > ef) {
        std::pop_heap(result.begin(), result.end(), nearer_first);
        result.pop_back();
      }
    }
  }
  std::sort_heap(result.begin(), result.end(), nearer_first);
  return result;
}

Result<std::vector<std::uint64_t>> hnsw_select_neighbors(AnnIndex& index, const kv::KvRead& view,
                                                         std::span<const HnswCandidate> candidates,
                                                         std::uint64_t cap,
                                                         TiedCopies tied_copies) {
  AnnReader reader(index, view);
  std::vector<std::uint64_t> chosen;
  std::vector<std::span<const float>> chosen_vectors;
  float distances[kDistanceBatch];
  for (const HnswCandidate& c : candidates) {
    if (chosen.size() >= cap) break;
    auto node = reader.node(c.id);
    if (!node) return fail(std::move(node.error()));
    if (*node == nullptr) continue;
    const std::span<const float> v = (*node)->vector();
    // Distances to the accepted nodes a batch at a time, tested in acceptance order. Only an
    // accepted node strictly nearer to the candidate than the base rejects it: a copy of the base
    // (or of an accepted node) lies at distance 0, so every candidate ties with it, and rejecting
    // ties would leave a copy linked to nothing but copies. `>=` is false for NaN, so a NaN
    // distance still rejects.
    //
    // Copies of the base tie with each other, though, and a pruned list that kept them all would
    // fill with copies and cut every link from outside them, closing them into a group that no
    // search leaves. Pruning rejects a candidate that ties with an accepted node of the same
    // vector (equal vectors give equal distances, so the tie is exact).
    bool diverse = true;
    for (std::size_t i = 0; diverse && i < chosen_vectors.size(); i += kDistanceBatch) {
      const std::size_t n = std::min(kDistanceBatch, chosen_vectors.size() - i);
      vector_distances(index.metric, v, std::span(chosen_vectors).subspan(i, n), distances);
      diverse = std::all_of(distances, distances + n, [&](float d) { return d >= c.distance; });
      for (std::size_t k = 0; diverse && tied_copies == TiedCopies::kReject && k < n; ++k) {
        const std::span<const float> accepted = chosen_vectors[i + k];
        diverse = distances[k] != c.distance ||
                  !std::equal(v.begin(), v.end(), accepted.begin(), accepted.end());
      }
    }
    if (!diverse) continue;
    chosen.push_back(c.id);
    chosen_vectors.push_back(v);
  }
  return chosen;
}

Result<std::vector<std::uint64_t>> hnsw_prune_links(AnnIndex& index, const kv::KvRead& view,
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
  if (present.size() > hnsw_link_cap(index, level)) {
    std::sort(present.begin(), present.end(), candidate_before);
    return hnsw_select_neighbors(index, view, present, hnsw_link_cap(index, level),
                                 TiedCopies::kReject);
  }
  ids.clear();
  for (const HnswCandidate& c : present) ids.push_back(c.id);
  return ids;
}

}  // namespace vekdb::relational
