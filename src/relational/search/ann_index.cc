/*
 * Loads an ANN index's stored metadata into a handle and reads its nodes and neighbour lists
 * through several layers. The handle's own node cache and written-links memo are checked first.
 * Next comes a store-wide cache indexed by commit number, used only when the view belongs to the
 * same store that filled it. Last comes the key-value view itself, and what is decoded there is
 * offered back to the shared cache. Link writes and deletes go to the view and to the handle's
 * memo together, so later reads through the same handle see them. AnnReader keeps references to
 * the handle and the view, so it must not outlive either.
 */
#include "relational/search/ann_index.h"

#include <algorithm>
#include <utility>

#include "relational/catalog.h"
#include "relational/search/ann_keys.h"
#include "relational/search/ann_links.h"
#include "value/text_format.h"

namespace vekdb::relational {

using value::fail;

// Returns none when no metadata key exists. A read, decode or metric error fails the whole load,
// and in that case no handle is built.
Result<std::optional<AnnIndex>> load_ann_meta(const kv::KvRead& view, std::string_view table,
                                              std::string_view column) {
  std::string key = ann_meta_key(table, column);
  auto stored = view.kv_get(kMetaKeyspace, key);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return std::nullopt;
  auto meta = decode_ann_meta(**stored);
  if (!meta) return fail(std::move(meta.error()));

  std::optional<AnnIndex> index(std::in_place);
  index->index_name = value::fmt("{}.{}", table, column);
  index->meta_key = std::move(key);
  index->vectors_keyspace = ann_vectors_keyspace(table, column);
  index->links_keyspace = ann_links_keyspace(table, column);
  index->pk_keyspace = ann_pk_keyspace(table, column);
  auto metric = vector_metric_from_u8(meta->metric);
  if (!metric) return fail(std::move(metric.error()));
  index->metric = *metric;
  index->ann_meta = *meta;
  // The shared part is set up only when the view exposes store caches. Without one, every read
  // falls through to the view.
  if (kv::StoreCaches* caches = view.kv_store_caches()) {
    auto& cache = caches->get<AnnStoreCache>();
    index->shared = AnnSharedNodes{
        caches, &cache, cache.part(index->vectors_keyspace, index->links_keyspace), cache.pin()};
  }
  return index;
}

Result<void> store_ann_meta(const AnnIndex& index, kv::KvWrite& view) {
  return view.kv_put(kMetaKeyspace, index.meta_key, encode_ann_meta(index.ann_meta));
}

// The shared cache is used only when this view's caches are the very object that filled the
// handle. check_each_ records whether the view has pending writes, which turns off the batch
// lookup in nodes().
AnnReader::AnnReader(AnnIndex& index, const kv::KvRead& view) : index_(index), view_(view) {
  if (index.shared && view.kv_store_caches() == index.shared.owner) {
    cached_ = true;
    check_each_ = view.kv_state_memo().pending_writes;
    commit_number_ = view.kv_commit_number();
  }
}

// An id with no stored node leaves the empty reference. That empty entry is still held in the
// handle cache, is not offered to the shared cache, and returns null.
Result<const AnnNode*> AnnReader::node(std::uint64_t id) {
  if (const AnnNodeRef* held = index_.node_cache.find(id)) return held->get();
  const AnnIdKey key = ann_id_key(id);
  const bool shared = shares(index_.vectors_keyspace, key_view(key));
  if (shared) {
    const AnnStoreCache& cache = *index_.shared.cache;
    if (const AnnNode* found = cache.find_node(*index_.shared.part, id, commit_number_)) {
      return found;
    }
  }
  Result<AnnNodeRef> decoded = AnnNodeRef{};
  auto read = kv::visit(view_, index_.vectors_keyspace, key_view(key),
                        [&](std::optional<std::string_view> stored) {
                          if (stored)
                            decoded = decode_ann_node(*stored, index_.node_cache.memory());
                        });
  if (!read) return fail(std::move(read.error()));
  if (!decoded) return fail(std::move(decoded.error()));
  if (shared && *decoded) {
    index_.shared.cache->offer_node(*index_.shared.part, id, commit_number_, **decoded);
  }
  AnnNodeRef& entry = index_.node_cache[id];
  entry = std::move(*decoded);
  return entry.get();
}

// out must hold ids.size() entries. The batch lookup leaves null where the shared cache has
// nothing, and only those ids, or every id when not batching, fall back to node().
Result<void> AnnReader::nodes(std::span<const std::uint64_t> ids, std::span<const AnnNode*> out) {
  const bool together = cached_ && !check_each_;
  if (together) index_.shared.cache->find_nodes(*index_.shared.part, ids, commit_number_, out);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // What the handle holds goes first: it may have removed or inserted the node itself.
    if (const AnnNodeRef* held = index_.node_cache.find(ids[i])) {
      out[i] = held->get();
    } else if (!together || out[i] == nullptr) {
      auto found = node(ids[i]);
      if (!found) return fail(std::move(found.error()));
      out[i] = *found;
    }
  }
  return {};
}

// An entry in written_links wins even when empty, so a level deleted through this handle reads as
// having no links without touching the view.
Result<std::span<const std::uint64_t>> AnnReader::links(std::uint64_t id, std::uint8_t level,
                                                        std::vector<std::uint64_t>& scratch) {
  if (const std::vector<std::uint64_t>* written = index_.written_links.find(id, level)) {
    return std::span<const std::uint64_t>(*written);
  }
  const AnnLinkKey key = ann_link_key(id, level);
  const bool shared = shares(index_.links_keyspace, key_view(key));
  if (shared) {
    const AnnStoreCache& cache = *index_.shared.cache;
    if (auto found = cache.find_links(*index_.shared.part, id, level, commit_number_)) {
      return *found;
    }
  }
  // Clearing scratch makes a missing key read as an empty list, and that empty list is offered to
  // the shared cache too. A span into scratch is overwritten by the next call that lends the same
  // scratch.
  scratch.clear();
  auto read = kv::visit(view_, index_.links_keyspace, key_view(key),
                        [&](std::optional<std::string_view> stored) {
                          if (stored) decode_links(*stored, scratch);
                        });
  if (!read) return fail(std::move(read.error()));
  if (shared) {
    index_.shared.cache->offer_links(*index_.shared.part, id, level, commit_number_, scratch);
  }
  return std::span<const std::uint64_t>(scratch);
}

// Builds a reader for a single lookup. Its cache checks are redone on every call.
Result<const AnnNode*> load_node_vector_cached(AnnIndex& index, const kv::KvRead& view,
                                               std::uint64_t id) {
  return AnnReader(index, view).node(id);
}

// The memo is updated only after the store write succeeds, so a failed write leaves reads through
// the handle unchanged.
Result<void> store_links(AnnIndex& index, kv::KvWrite& view, std::uint64_t id, std::uint8_t level,
                         std::span<const std::uint64_t> ids) {
  if (auto r = store_node_links(index.links_keyspace, view, id, level, ids); !r) return r;
  index.written_links.assign(id, level, ids);
  return {};
}

// Assigning an empty list to the memo records the deletion for later links() calls on this handle.
Result<void> delete_links(AnnIndex& index, kv::KvWrite& view, std::uint64_t id,
                          std::uint8_t level) {
  const AnnLinkKey key = ann_link_key(id, level);
  if (auto r = view.kv_delete(index.links_keyspace, key_view(key)); !r) return r;
  index.written_links.assign(id, level, {});
  return {};
}

}  // namespace vekdb::relational
