#include "relational/search/ann_index.h"

#include <algorithm>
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

// Whether node `id` may be looked up in and offered to the store's cache through `view`.
bool shares_node(const AnnIndex& index, const kv::KvRead& view, std::uint64_t id) {
  const AnnIdKey key = ann_id_key(id);
  return index.shared && view.kv_store_caches() == index.shared.owner &&
         !view.kv_has_pending_write(index.vectors_keyspace, key_view(key));
}

// Node `id` read from the store and decoded (empty when there is none), and offered to the
// store's cache when `shared`.
Result<AnnNodeRef> read_node(AnnIndex& index, const kv::KvRead& view, std::uint64_t id,
                             bool shared) {
  const AnnIdKey key = ann_id_key(id);
  auto stored = view.kv_get(index.vectors_keyspace, key_view(key));
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return AnnNodeRef{};
  auto decoded = decode_ann_node(**stored, index.node_cache.memory());
  if (!decoded) return fail(std::move(decoded.error()));
  if (shared) {
    index.shared.cache->offer(*index.shared.part, id, view.kv_commit_number(), **decoded);
  }
  return std::move(*decoded);
}

// The cache entry of `id`, read into the cache on a miss. The pointer is valid until the cache's
// next insertion.
Result<const AnnNodeRef*> cached_entry(AnnIndex& index, const kv::KvRead& view, std::uint64_t id) {
  if (const AnnNodeRef* cached = index.node_cache.find(id)) return cached;
  const bool shared = shares_node(index, view, id);
  AnnNodeRef node;
  if (shared) {
    node = index.shared.cache->find(*index.shared.part, id, view.kv_commit_number(),
                                    index.node_cache.memory());
  }
  if (!node) {
    auto read = read_node(index, view, id, shared);
    if (!read) return fail(std::move(read.error()));
    node = std::move(*read);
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

Result<void> borrow_nodes_cached(AnnIndex& index, const kv::KvRead& view,
                                 std::span<const std::uint64_t> ids,
                                 std::span<const AnnNode*> out) {
  constexpr std::size_t kBatch = 32;
  for (std::size_t first = 0; first < ids.size(); first += kBatch) {
    const std::size_t n = std::min(kBatch, ids.size() - first);
    // The ids the handle has not met yet; those the store's cache may answer go to it together.
    std::uint64_t wanted[kBatch];
    std::size_t wanted_at[kBatch];
    bool shared[kBatch];
    std::uint64_t asked[kBatch];
    std::size_t asked_at[kBatch];
    std::size_t m = 0;
    std::size_t a = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint64_t id = ids[first + k];
      if (const AnnNodeRef* held = index.node_cache.find(id)) {
        out[first + k] = held->get();
        continue;
      }
      shared[m] = shares_node(index, view, id);
      if (shared[m]) {
        asked[a] = id;
        asked_at[a++] = m;
      }
      wanted[m] = id;
      wanted_at[m++] = first + k;
    }
    AnnNodeRef found[kBatch];
    if (a > 0) {
      AnnNodeRef answered[kBatch];
      index.shared.cache->find_many(*index.shared.part, std::span(asked, a),
                                    view.kv_commit_number(), index.node_cache.memory(),
                                    std::span(answered, a));
      for (std::size_t i = 0; i < a; ++i) found[asked_at[i]] = std::move(answered[i]);
    }
    for (std::size_t j = 0; j < m; ++j) {
      if (!found[j]) {
        auto read = read_node(index, view, wanted[j], shared[j]);
        if (!read) return fail(std::move(read.error()));
        found[j] = std::move(*read);
      }
      AnnNodeRef& entry = index.node_cache[wanted[j]];
      entry = std::move(found[j]);
      out[wanted_at[j]] = entry.get();
    }
  }
  return {};
}

}  // namespace vekdb::relational
