#include "relational/search/hnsw_graph.h"

#include <algorithm>
#include <utility>

#include "relational/search/ann_links.h"
#include "relational/search/flat_id_table.h"
#include "relational/search/vector_metric.h"
#include "value/text_format.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;

namespace {

// Heap orders for std::push_heap and friends, whose top is the "largest" element.
// The frontier: nearest on top (on equal distance the smaller id).
bool farther_first(const HnswCandidate& a, const HnswCandidate& b) {
  return candidate_before(b, a);
}
// The result: farthest on top (on equal distance the larger id).
bool nearer_first(const HnswCandidate& a, const HnswCandidate& b) {
  return candidate_before(a, b);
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
  FlatIdSet visited;
  std::vector<HnswCandidate> frontier;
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

  std::vector<std::uint64_t> links;
  while (!frontier.empty()) {
    std::pop_heap(frontier.begin(), frontier.end(), farther_first);
    const HnswCandidate current = frontier.back();
    frontier.pop_back();
    if (!result.empty() && result.size() >= ef && current.distance > result.front().distance) {
      break;
    }
    if (auto r = load_node_links_into(index.links_keyspace, view, current.id, level, links); !r) {
      return fail(std::move(r.error()));
    }
    for (std::uint64_t id : links) {
      if (!visited.insert(id)) continue;
      auto node = load_node_vector_cached(index, view, id);
      if (!node) return fail(std::move(node.error()));
      if (!*node) continue;
      const float d = vector_distance(index.metric, query, (*node)->vector());
      const bool admit = result.size() < ef || (!result.empty() && d < result.front().distance);
      if (!admit) continue;
      frontier.push_back({id, d});
      std::push_heap(frontier.begin(), frontier.end(), farther_first);
      result.push_back({id, d});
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
                                                         std::uint64_t cap) {
  std::vector<std::uint64_t> chosen;
  std::vector<AnnNodeRef> chosen_nodes;
  for (const HnswCandidate& c : candidates) {
    if (chosen.size() >= cap) break;
    auto node = load_node_vector_cached(index, view, c.id);
    if (!node) return fail(std::move(node.error()));
    if (!*node) continue;
    const std::span<const float> v = (*node)->vector();
    // `>` is false for NaN: a NaN distance to an accepted node rejects the candidate.
    const bool diverse =
        std::all_of(chosen_nodes.begin(), chosen_nodes.end(), [&](const AnnNodeRef& a) {
          return vector_distance(index.metric, v, a->vector()) > c.distance;
        });
    if (!diverse) continue;
    chosen.push_back(c.id);
    chosen_nodes.push_back(std::move(*node));
  }
  return chosen;
}

Result<std::vector<std::uint64_t>> hnsw_prune_links(AnnIndex& index, const kv::KvRead& view,
                                                    std::span<const float> base,
                                                    std::vector<std::uint64_t> ids,
                                                    std::uint8_t level) {
  std::vector<HnswCandidate> present;
  present.reserve(ids.size());
  for (std::uint64_t id : ids) {
    auto node = load_node_vector_cached(index, view, id);
    if (!node) return fail(std::move(node.error()));
    if (*node) present.push_back({id, vector_distance(index.metric, base, (*node)->vector())});
  }
  if (present.size() > hnsw_link_cap(index, level)) {
    std::sort(present.begin(), present.end(), candidate_before);
    return hnsw_select_neighbors(index, view, present, hnsw_link_cap(index, level));
  }
  ids.clear();
  for (const HnswCandidate& c : present) ids.push_back(c.id);
  return ids;
}

}  // namespace vekdb::relational
