/*
 * Answers a query by greedy descent: the entry point's distance seeds a one-candidate list, each
 * level above 0 narrows it by a width-1 layer search whose result seeds the next, and level 0 is
 * searched at width ef; found ids are then mapped to primary-key bytes.
 */
#include "relational/search/hnsw_search.h"

#include <utility>

#include "relational/search/hnsw_graph.h"
#include "relational/search/vector_metric.h"

namespace vekdb::relational {

using value::fail;

Result<std::vector<std::string>> hnsw_search(AnnIndex& index, const kv::KvRead& view,
                                             std::span<const float> query, std::uint64_t ef) {
  const AnnMeta& meta = index.ann_meta;
  if (!meta.entry) return std::vector<std::string>{};
  auto entry = load_node_vector_cached(index, view, *meta.entry);
  if (!entry) return fail(std::move(entry.error()));
  if (!*entry) return fail(hnsw_lost_entry_point(index));
  std::vector<HnswCandidate> current{
      {*meta.entry, vector_distance(index.metric, query, (*entry)->vector())}};
  // With max_level 0 this loop is skipped and level 0 starts from the entry point alone.
  for (unsigned l = meta.max_level; l > 0; --l) {
    auto closer = hnsw_search_layer(index, view, query, current, 1, static_cast<std::uint8_t>(l));
    if (!closer) return fail(std::move(closer.error()));
    current = std::move(*closer);
  }
  auto found = hnsw_search_layer(index, view, query, current, ef, 0);
  if (!found) return fail(std::move(found.error()));
  std::vector<std::string> keys;
  keys.reserve(found->size());
  for (const HnswCandidate& c : *found) {
    auto node = load_node_vector_cached(index, view, c.id);
    if (!node) return fail(std::move(node.error()));
    // A found id whose node is gone is skipped, so fewer keys than candidates may come back.
    if (*node != nullptr) keys.emplace_back((*node)->pk_bytes());
  }
  return keys;
}

}  // namespace vekdb::relational
