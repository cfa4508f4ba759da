// AnnIndex: one vector index opened for one operation (a row's upkeep, a creation with its
// backfill, a search, one entry of a listing) and dropped when it ends. Its metadata is read again
// from the caller's store view by every operation.
//
// The handle carries the index's AnnMeta, which insertion and removal change in place and only
// store_ann_meta writes back, the names the operation needs (each key-space name interned once
// here, not per read), and a cache of the nodes read so far. The cache records absent ids too, and
// insertion and removal keep it in step with their own writes, so within one operation it always
// agrees with the store view. A handle and its nodes belong to one thread.
//
// Nodes are the one thing that may outlive an operation: when the view offers the store's caches,
// a node the handle does not hold yet is looked up in the store's AnnStoreCache first, and a node
// read from the store is offered to it, under that cache's rules (ann_store_cache.h); a node the
// view holds a pending write of bypasses it both ways. Either way the handle holds its own copy.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kv/kv_store.h"
#include "relational/search/ann_meta.h"
#include "relational/search/ann_node.h"
#include "relational/search/ann_store_cache.h"
#include "relational/search/flat_id_table.h"
#include "relational/search/vector_metric.h"

namespace vekdb::relational {

// The handle's nodes by id; an empty reference records an id known to have no node. The nodes it
// decodes take their memory from one growing region of the cache's own, given back all at once
// when the cache goes: a search or a backfill reads thousands of nodes and frees them together.
class AnnNodeCache {
 public:
  AnnNodeCache() : memory_(std::make_unique<std::pmr::monotonic_buffer_resource>(kFirstBlock)) {}
  AnnNodeCache(AnnNodeCache&&) = default;
  // The nodes held go before the memory they live in.
  AnnNodeCache& operator=(AnnNodeCache&& other) noexcept {
    nodes_ = std::move(other.nodes_);
    memory_ = std::move(other.memory_);
    return *this;
  }

  AnnNodeRef* find(std::uint64_t id) { return nodes_.find(id); }
  AnnNodeRef& operator[](std::uint64_t id) { return *nodes_.try_emplace(id).first; }
  std::size_t size() const { return nodes_.size(); }
  // Where nodes decoded for this cache are to be placed.
  std::pmr::memory_resource* memory() { return memory_.get(); }

 private:
  static constexpr std::size_t kFirstBlock = 16 * 1024;

  // Declared first, so destroyed after the nodes in it.
  std::unique_ptr<std::pmr::monotonic_buffer_resource> memory_;
  FlatIdMap<AnnNodeRef> nodes_;
};

struct AnnIndex {
  AnnMeta ann_meta;
  std::string index_name;  // "{table}.{column}", the name messages quote
  std::string meta_key;    // "relannmeta:{table}:{column}"
  std::string_view vectors_keyspace;
  std::string_view links_keyspace;
  std::string_view pk_keyspace;
  AnnNodeCache node_cache;
  VectorMetric metric = VectorMetric::Cosine;
  AnnSharedNodes shared;  // the store's cache of this index's nodes, when the view offers it
};

// The index of `column` in `table`, or none when it has no metadata. A malformed record gives
// Encoding; an unknown metric byte Corruption "unknown vector index metric {}".
Result<std::optional<AnnIndex>> load_ann_meta(const kv::KvRead& view, std::string_view table,
                                              std::string_view column);

// Writes the handle's AnnMeta under its key, whether or not anything changed.
Result<void> store_ann_meta(const AnnIndex& index, kv::KvWrite& view);

// The node `id`, or an empty reference when there is none: from the cache when the id was met
// before in this handle, else from the store's cache or read and decoded (and then cached). A
// failed read or decoding is returned and leaves the caches as they were.
Result<AnnNodeRef> load_node_vector_cached(AnnIndex& index, const kv::KvRead& view,
                                           std::uint64_t id);

// As load_node_vector_cached, for the graph's inner loops: the node is borrowed from the cache
// (null for none) without touching its memory, so callers can prefetch it first. It stays valid
// while the cache holds it, that is until the id is recorded absent or the handle goes.
Result<const AnnNode*> borrow_node_cached(AnnIndex& index, const kv::KvRead& view,
                                          std::uint64_t id);

// borrow_node_cached for each of `ids` (distinct), out[i] for ids[i] (`out` as long as `ids`):
// the ids the handle has not met are looked up in the store's cache together, so that their reads
// from memory overlap. On a failure the nodes of the ids before the failing one may be cached.
Result<void> borrow_nodes_cached(AnnIndex& index, const kv::KvRead& view,
                                 std::span<const std::uint64_t> ids, std::span<const AnnNode*> out);

}  // namespace vekdb::relational
