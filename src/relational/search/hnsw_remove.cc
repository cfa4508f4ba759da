#include "relational/search/hnsw_remove.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "relational/search/ann_keys.h"
#include "relational/search/ann_links.h"
#include "relational/search/flat_id_table.h"
#include "relational/search/hnsw_graph.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;

namespace {

CoreError malformed_id() {
  return CoreError::corruption("malformed vector index id");
}

// In `neighbour`'s list of `level`: the removed id replaced by the removed node's other
// neighbours, then pruned. A neighbour that does not list the removed id is left untouched.
Result<void> repair_neighbour(AnnIndex& index, kv::KvWrite& view, std::uint64_t removed,
                              std::uint64_t neighbour, std::span<const std::uint64_t> own,
                              std::uint8_t level) {
  AnnReader reader(index, view);
  auto node = reader.node(neighbour);
  if (!node) return fail(std::move(node.error()));
  if (*node == nullptr) return {};
  std::vector<std::uint64_t> scratch;
  auto listed = reader.links(neighbour, level, scratch);
  if (!listed) return fail(std::move(listed.error()));
  std::vector<std::uint64_t> list(listed->begin(), listed->end());
  if (std::erase(list, removed) == 0) return {};
  FlatIdSet present;
  for (std::uint64_t id : list) present.insert(id);
  for (std::uint64_t id : own) {
    if (id != neighbour && present.insert(id)) list.push_back(id);
  }
  auto kept = hnsw_prune_links(index, view, neighbour, (*node)->vector(), std::move(list), level);
  if (!kept) return fail(std::move(kept.error()));
  return store_links(index, view, neighbour, level, *kept);
}

// The node of highest level among those `lists` name, higher lists first, the first of equal
// levels within a list; none when no listed id has a node.
Result<std::optional<std::pair<std::uint64_t, std::uint8_t>>> best_listed_node(
    AnnIndex& index, const kv::KvRead& view, const std::vector<std::vector<std::uint64_t>>& lists) {
  for (auto list = lists.rbegin(); list != lists.rend(); ++list) {
    std::optional<std::pair<std::uint64_t, std::uint8_t>> best;
    for (std::uint64_t id : *list) {
      auto node = load_node_vector_cached(index, view, id);
      if (!node) return fail(std::move(node.error()));
      if (*node != nullptr && (!best || (*node)->level() > best->second)) {
        best = {{id, (*node)->level()}};
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

// The node of highest level in the whole index, the smallest id among equals. Reads only each
// record's level byte.
Result<std::optional<std::pair<std::uint64_t, std::uint8_t>>> best_stored_node(
    const AnnIndex& index, const kv::KvRead& view) {
  auto iter = view.kv_iter(index.vectors_keyspace, kv::Bound::unbounded(), kv::Bound::unbounded());
  if (!iter) return fail(std::move(iter.error()));
  std::optional<std::pair<std::uint64_t, std::uint8_t>> best;
  kv::KvPair item;
  for (;;) {
    auto more = (*iter)->next(item);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    if (item.value.empty()) return fail(CoreError::corruption("malformed vector index node"));
    const auto level = static_cast<std::uint8_t>(item.value[0]);
    if (best && level <= best->second) continue;
    if (item.key.size() != kAnnIdBytes) return fail(malformed_id());
    best = {{load_ann_id(item.key.data()), level}};
  }
  return best;
}

}  // namespace

Result<void> hnsw_remove_vector(AnnIndex& index, kv::KvWrite& view, std::string_view pk_bytes) {
  auto stored = view.kv_get(index.pk_keyspace, pk_bytes);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return {};
  if ((*stored)->size() != kAnnIdBytes) return fail(malformed_id());
  const std::uint64_t id = load_ann_id((*stored)->data());
  if (auto r = view.kv_delete(index.pk_keyspace, pk_bytes); !r) return r;

  auto node = load_node_vector_cached(index, view, id);
  if (!node) return fail(std::move(node.error()));
  // Taken before the id is recorded absent, which may let the node go.
  const bool present = *node != nullptr;
  const std::uint8_t node_level = present ? (*node)->level() : 0;
  const AnnIdKey id_key = ann_id_key(id);
  if (auto r = view.kv_delete(index.vectors_keyspace, key_view(id_key)); !r) return r;
  index.node_cache[id] = AnnNodeRef();
  if (!present) return {};

  AnnMeta& meta = index.ann_meta;
  if (meta.count > 0) --meta.count;
  // The removed node's own lists, one per level, kept for the choice of a new entry point.
  std::vector<std::vector<std::uint64_t>> own_lists;
  AnnReader reader(index, view);
  std::vector<std::uint64_t> scratch;
  for (unsigned l = 0; l <= node_level; ++l) {
    const auto level = static_cast<std::uint8_t>(l);
    auto listed = reader.links(id, level, scratch);
    if (!listed) return fail(std::move(listed.error()));
    std::vector<std::uint64_t> own(listed->begin(), listed->end());
    if (auto r = delete_links(index, view, id, level); !r) return r;
    for (std::uint64_t n : own) {
      if (auto r = repair_neighbour(index, view, id, n, own, level); !r) return r;
    }
    own_lists.push_back(std::move(own));
  }

  if (meta.entry != id) return {};
  meta.entry.reset();
  meta.max_level = 0;
  auto best = best_listed_node(index, view, own_lists);
  if (!best) return fail(std::move(best.error()));
  if (!*best && meta.count > 0) {
    best = best_stored_node(index, view);
    if (!best) return fail(std::move(best.error()));
  }
  if (*best) {
    meta.entry = (*best)->first;
    meta.max_level = (*best)->second;
  }
  return {};
}

}  // namespace vekdb::relational
