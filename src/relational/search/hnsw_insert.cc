#include "relational/search/hnsw_insert.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "relational/search/ann_keys.h"
#include "relational/search/hnsw_graph.h"
#include "relational/search/hnsw_level.h"
#include "value/text_format.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;

namespace {

// Orders each run of equal distances in `found` (in the order of an insertion's search: a run of
// copies of the new vector newest first, every other run by ascending id) for the new node `id`.
// Selection fills its slots in the order it is given and takes one node of a run of copies at
// most (the others lie nearer to it than to the new node), so the order decides which copy gains a
// link:
// - the copies of the new node's own vector stay newest first: the new copy joins the chain of
//   copies at its newest end;
// - every other run starts at a place set by the new id and wraps around, so that the nodes near
//   a vector held by many rows link to copies spread over all of them, not all to the newest or
//   the oldest, and a search that meets the copies finds a way off them wherever it meets them.
// Without equal distances nothing moves, so such a graph is what it was.
void order_ties(const AnnIndex& index, std::vector<HnswCandidate>& found, std::uint64_t id) {
  auto run = found.begin();
  while (run != found.end()) {
    const std::uint32_t key = distance_order_key(run->distance);
    auto end = run + 1;
    while (end != found.end() && distance_order_key(end->distance) == key) ++end;
    const auto length = static_cast<std::uint64_t>(end - run);
    if (length > 1 && !hnsw_marked_copy(index, *run)) {
      std::rotate(run, run + static_cast<std::ptrdiff_t>(id % length), end);
    }
    run = end;
  }
}

// Links the new node `id` into level `level` from `entry_points`; the level's search result
// becomes the next level's entry points.
Result<void> link_level(AnnIndex& index, kv::KvWrite& view, std::uint64_t id,
                        std::span<const float> vector, std::vector<HnswCandidate>& entry_points,
                        std::uint8_t level) {
  AnnMeta& meta = index.ann_meta;
  const std::uint64_t ef = std::max(meta.m, meta.ef_construction);
  auto found = hnsw_search_layer_for_insertion(index, view, vector, entry_points, ef, level);
  if (!found) return fail(std::move(found.error()));
  // The next level's search starts from `found` whatever its order: its ids are distinct and the
  // search's heaps order them totally.
  order_ties(index, *found, id);
  auto chosen = hnsw_select_neighbors(index, view, vector, *found, meta.m);
  if (!chosen) return fail(std::move(chosen.error()));
  if (auto r = store_links(index, view, id, level, *chosen); !r) return r;
  AnnReader reader(index, view);
  std::vector<std::uint64_t> scratch;
  for (std::uint64_t n : *chosen) {
    auto node = reader.node(n);
    if (!node) return fail(std::move(node.error()));
    if (*node == nullptr) continue;
    auto listed = reader.links(n, level, scratch);
    if (!listed) return fail(std::move(listed.error()));
    std::vector<std::uint64_t> list(listed->begin(), listed->end());
    list.push_back(id);
    auto kept = hnsw_prune_links(index, view, n, (*node)->vector(), std::move(list), level);
    if (!kept) return fail(std::move(kept.error()));
    if (auto r = store_links(index, view, n, level, *kept); !r) return r;
  }
  entry_points = std::move(*found);
  return {};
}

}  // namespace

Result<void> hnsw_insert_vector(AnnIndex& index, kv::KvWrite& view, std::string_view pk_bytes,
                                std::vector<float> vector) {
  if (vector.empty()) return {};
  AnnMeta& meta = index.ann_meta;
  if (meta.count == 0) {
    meta.dim = static_cast<std::uint32_t>(vector.size());
  } else if (vector.size() != meta.dim) {
    return fail(CoreError::invalid_query(
        value::fmt("vector index '{}' holds {}-dimensional vectors; this row has {}",
                   index.index_name, meta.dim, vector.size())));
  }
  auto normalized = normalize_vector(index.metric, std::move(vector));
  if (!normalized) return {};
  const std::vector<float>& v = *normalized;

  const std::uint64_t id = meta.next_id++;
  const std::uint8_t level = hnsw_level_for_key(pk_bytes, meta.m);
  const AnnIdKey id_key = ann_id_key(id);
  if (auto r = view.kv_put(index.vectors_keyspace, key_view(id_key),
                           encode_ann_node(level, pk_bytes, v));
      !r) {
    return r;
  }
  if (auto r = view.kv_put(index.pk_keyspace, pk_bytes, key_view(id_key)); !r) return r;
  ++meta.count;
  index.node_cache[id] = AnnNode::make(level, pk_bytes, v, index.node_cache.memory());

  if (!meta.entry) {
    meta.entry = id;
    meta.max_level = level;
    return {};
  }
  const std::uint8_t top = std::min(meta.max_level, level);
  auto entry = load_node_vector_cached(index, view, *meta.entry);
  if (!entry) return fail(std::move(entry.error()));
  if (!*entry) return fail(hnsw_lost_entry_point(index));
  std::vector<HnswCandidate> current{
      {*meta.entry, vector_distance(index.metric, v, (*entry)->vector())}};
  for (unsigned l = meta.max_level; l > top; --l) {
    auto closer =
        hnsw_search_layer_for_insertion(index, view, v, current, 1, static_cast<std::uint8_t>(l));
    if (!closer) return fail(std::move(closer.error()));
    current = std::move(*closer);
  }
  for (int l = top; l >= 0; --l) {
    if (auto r = link_level(index, view, id, v, current, static_cast<std::uint8_t>(l)); !r) {
      return r;
    }
  }
  if (level > meta.max_level) {
    meta.entry = id;
    meta.max_level = level;
  }
  return {};
}

}  // namespace vekdb::relational
