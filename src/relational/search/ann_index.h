// AnnIndex: one vector index opened for one operation (a row's upkeep, a creation with its
// backfill, a search, one entry of a listing) and dropped when it ends. Its metadata is read again
// from the caller's store view by every operation.
//
// The handle carries the index's AnnMeta, which insertion and removal change in place and only
// store_ann_meta writes back, the names the operation needs (each key-space name interned once
// here, not per read), and a cache of the nodes read from the view so far. It records absent ids
// too, and insertion and removal keep it in step with their own writes, so within one operation it
// always agrees with the store view. A handle and its nodes belong to one thread.
//
// Nodes and neighbour lists may outlive an operation: when the view offers the store's caches,
// what the handle does not hold yet is looked up in the store's AnnStoreCache first and read where
// it lies there (the handle pins the cache for its life), and what is read from the store is
// offered to it, under that cache's rules (ann_store_cache.h); a key the view holds a pending write
// of bypasses it both ways. The lists the handle writes it keeps itself, and reads back from there.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The neighbour lists this handle wrote (an empty one for a list it deleted), by level and id.
class AnnLinkCache {
 public:
  const std::vector<std::uint64_t>* find(std::uint64_t id, std::uint8_t level) const {
    return level < levels_.size() ? levels_[level].find(id) : nullptr;
  }
  void assign(std::uint64_t id, std::uint8_t level, std::span<const std::uint64_t> ids) {
    if (level >= levels_.size()) levels_.resize(level + 1u);
    std::vector<std::uint64_t>& list = *levels_[level].try_emplace(id).first;
    list.assign(ids.begin(), ids.end());
  }

 private:
  std::vector<FlatIdMap<std::vector<std::uint64_t>>> levels_;
};

struct AnnIndex {
  AnnMeta ann_meta;
  std::string index_name;  // "{table}.{column}", the name messages quote
  std::string meta_key;    // "relannmeta:{table}:{column}"
  std::string_view vectors_keyspace;
  std::string_view links_keyspace;
  std::string_view pk_keyspace;
  AnnNodeCache node_cache;  // nodes read from the view, inserted or removed through the handle
  AnnLinkCache written_links;
  VectorMetric metric = VectorMetric::Cosine;
  AnnSharedNodes shared;  // the store's cache of this index, when the view offers it
};

// The index of `column` in `table`, or none when it has no metadata. A malformed record gives
// Encoding; an unknown metric byte Corruption "unknown vector index metric {}".
Result<std::optional<AnnIndex>> load_ann_meta(const kv::KvRead& view, std::string_view table,
                                              std::string_view column);

// Writes the handle's AnnMeta under its key, whether or not anything changed.
Result<void> store_ann_meta(const AnnIndex& index, kv::KvWrite& view);

// How one view reads one handle's nodes and lists. Made once per graph operation, so that what
// it asks of the view (whether it offers the store's caches, whether it may hold pending writes)
// is asked once rather than per node. A failed read or decoding is returned and leaves the caches
// as they were.
class AnnReader {
 public:
  AnnReader(AnnIndex& index, const kv::KvRead& view);

  // Node `id`, or null when there is none: from the handle when it met the id before, else from
  // the store's cache, else read and decoded (and then kept by the handle). Valid while the
  // handle holds it, that is until the id is recorded absent or the handle goes.
  Result<const AnnNode*> node(std::uint64_t id);

  // node() for each of `ids` (out[i] for ids[i], `out` as long as `ids`), with the lookups in the
  // store's cache made together so that their reads from memory overlap. On a failure the ids
  // before the failing one may be kept by the handle.
  Result<void> nodes(std::span<const std::uint64_t> ids, std::span<const AnnNode*> out);

  // The list of (`id`, `level`), an absent one empty: the handle's own write of it, else the
  // store's cache, else read from the view into `scratch`. Valid until the handle writes that
  // list or `scratch` changes.
  Result<std::span<const std::uint64_t>> links(std::uint64_t id, std::uint8_t level,
                                               std::vector<std::uint64_t>& scratch);

 private:
  // Whether `key` of `keyspace` may be looked up in and offered to the store's cache.
  bool shares(std::string_view keyspace, std::string_view key) const {
    return cached_ && !(check_each_ && view_.kv_has_pending_write(keyspace, key));
  }

  AnnIndex& index_;
  const kv::KvRead& view_;
  bool cached_ = false;      // the view offers the cache the handle pinned
  bool check_each_ = false;  // the view may hold pending writes: ask per key
  std::uint64_t commit_number_ = 0;
};

// AnnReader(index, view).node(id).
Result<const AnnNode*> load_node_vector_cached(AnnIndex& index, const kv::KvRead& view,
                                               std::uint64_t id);

// Puts the list of (`id`, `level`) and keeps it in the handle; an empty list is put as an empty
// value.
Result<void> store_links(AnnIndex& index, kv::KvWrite& view, std::uint64_t id, std::uint8_t level,
                         std::span<const std::uint64_t> ids);
// Deletes the list's key; the handle then reads the list as empty.
Result<void> delete_links(AnnIndex& index, kv::KvWrite& view, std::uint64_t id, std::uint8_t level);

}  // namespace vekdb::relational
