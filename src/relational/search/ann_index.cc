#include "relational/search/ann_index.h"

#include <utility>

#include "relational/catalog.h"
#include "relational/search/ann_keys.h"
#include "value/text_format.h"

namespace vekdb::relational {

using value::fail;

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
  if (kv::StoreCaches* caches = view.kv_store_caches()) {
    auto& cache = caches->get<AnnStoreCache>();
    index->shared = AnnSharedNodes{caches, &cache, cache.part(index->vectors_keyspace)};
  }
  return index;
}

Result<void> store_ann_meta(const AnnIndex& index, kv::KvWrite& view) {
  return view.kv_put(kMetaKeyspace, index.meta_key, encode_ann_meta(index.ann_meta));
}

namespace {

// The cache entry of `id`, read into the cache on a miss. The pointer is valid until the cache's
// next insertion.
Result<const AnnNodeRef*> cached_entry(AnnIndex& index, const kv::KvRead& view, std::uint64_t id) {
  if (const AnnNodeRef* cached = index.node_cache.find(id)) return cached;
  const AnnIdKey key = ann_id_key(id);
  const bool shared = index.shared && view.kv_store_caches() == index.shared.owner &&
                      !view.kv_has_pending_write(index.vectors_keyspace, key_view(key));
  const std::uint64_t commit_number = shared ? view.kv_commit_number() : 0;
  AnnNodeRef node;
  if (shared) {
    node =
        index.shared.cache->find(*index.shared.part, id, commit_number, index.node_cache.memory());
  }
  if (!node) {
    auto stored = view.kv_get(index.vectors_keyspace, key_view(key));
    if (!stored) return fail(std::move(stored.error()));
    if (*stored) {
      auto decoded = decode_ann_node(**stored, index.node_cache.memory());
      if (!decoded) return fail(std::move(decoded.error()));
      node = std::move(*decoded);
      if (shared) index.shared.cache->offer(*index.shared.part, id, commit_number, *node);
    }
  }
  AnnNodeRef& entry = index.node_cache[id];
  entry = std::move(node);
  return &entry;
}

}  // namespace

Result<AnnNodeRef> load_node_vector_cached(AnnIndex& index, const kv::KvRead& view,
                                           std::uint64_t id) {
  auto entry = cached_entry(index, view, id);
  if (!entry) return fail(std::move(entry.error()));
  return **entry;
}

Result<const AnnNode*> borrow_node_cached(AnnIndex& index, const kv::KvRead& view,
                                          std::uint64_t id) {
  auto entry = cached_entry(index, view, id);
  if (!entry) return fail(std::move(entry.error()));
  return (*entry)->get();
}

}  // namespace vekdb::relational
