/*
 * Administers the graph indexes inside the caller's write transaction. A property index is
 * switched on by its registry key in "meta", and its keys live in "node_props" under a prefix that
 * is the registry key minus the registry's head. Creating an index writes the registry entry and
 * then backfills it. Dropping one deletes the entry and then every key under that prefix. A
 * rebuild first rewrites the whole label index and sets its marker, so each later backfill,
 * through nodes_by_label, reads that fresh label index instead of decoding every node again.
 */
#include "graph/index_admin.h"

#include <string>
#include <utility>

#include "graph/graph_index_keys.h"
#include "graph/graph_keys.h"
#include "graph/graph_read.h"
#include "graph/index_lookup.h"
#include "graph/index_registry.h"
#include "graph/prefix_keys.h"

namespace vekdb::graph {

using value::fail;

namespace {

// The registry key of the index and whether it is present.
Result<std::pair<std::string, bool>> registry_entry(const kv::KvRead& view, std::string_view label,
                                                    std::string_view property) {
  // Building the key can fail; its error ends the call before anything is read.
  auto key = property_index_registry_key(label, property);
  if (!key) return fail(std::move(key.error()));
  auto stored = view.kv_get(kMetaKeyspace, *key);
  if (!stored) return fail(std::move(stored.error()));
  // The key is handed back so callers can reuse it for their put or delete and to derive the index
  // prefix.
  return std::pair<std::string, bool>(std::move(*key), stored->has_value());
}

}  // namespace

Result<void> build_property_index(kv::KvWrite& txn, std::string_view label,
                                  std::string_view property) {
  auto prefix = property_index_prefix(label, property);
  if (!prefix) return fail(std::move(prefix.error()));
  // Clearing first means a build reflects only the current records: running it twice gives the
  // same keys, and it never keeps keys of values that no node holds anymore.
  if (auto r = delete_keys_with_prefix(txn, kNodePropsKeyspace, *prefix); !r) return r;
  auto ids = nodes_by_label(txn, label);
  if (!ids) return fail(std::move(ids.error()));
  for (const std::uint64_t id : *ids) {
    auto record = get_node_record(txn, id);
    if (!record) return fail(std::move(record.error()));
    // An id whose record reads as absent is skipped rather than failing the backfill.
    if (!*record) continue;
    // find gives nullptr when the node lacks the property; property_index_key then yields no key,
    // and the node is skipped.
    auto key = property_index_key(label, property, (*record)->properties.find(property), id);
    if (!key) return fail(std::move(key.error()));
    if (!*key) continue;
    // The key alone carries the entry, so the stored value is empty.
    if (auto r = txn.kv_put(kNodePropsKeyspace, **key, ""); !r) return r;
  }
  return {};
}

Result<bool> create_node_index(kv::KvWrite& txn, std::string_view label,
                               std::string_view property) {
  auto entry = registry_entry(txn, label, property);
  if (!entry) return fail(std::move(entry.error()));
  // A registered index returns false before any write, so its existing keys are not rebuilt.
  if (entry->second) return false;
  // Both writes go into the same transaction, so a failing backfill leaves this put pending for
  // the caller to drop along with it.
  if (auto r = txn.kv_put(kMetaKeyspace, entry->first, ""); !r) return fail(std::move(r.error()));
  if (auto r = build_property_index(txn, label, property); !r) return fail(std::move(r.error()));
  return true;
}

Result<bool> drop_node_index(kv::KvWrite& txn, std::string_view label, std::string_view property) {
  auto entry = registry_entry(txn, label, property);
  if (!entry) return fail(std::move(entry.error()));
  if (!entry->second) return false;
  if (auto r = txn.kv_delete(kMetaKeyspace, entry->first); !r) return fail(std::move(r.error()));
  // The registry key is the index's prefix behind the registry's own head.
  const std::string_view prefix =
      std::string_view(entry->first).substr(kPropertyIndexRegistryPrefix.size());
  // This removes every key of the index, whatever values they hold.
  if (auto r = delete_keys_with_prefix(txn, kNodePropsKeyspace, prefix); !r) {
    return fail(std::move(r.error()));
  }
  return true;
}

Result<void> rebuild_graph_indexes(kv::KvWrite& txn) {
  auto nodes = read_all_nodes(txn);
  if (!nodes) return fail(std::move(nodes.error()));
  // An empty prefix clears every label key, including those of nodes that are no longer stored.
  if (auto r = delete_keys_with_prefix(txn, kNodeLabelsKeyspace, ""); !r) return r;
  for (const auto& [id, record] : *nodes) {
    auto key = label_index_key(record.label, id);
    if (!key) return fail(std::move(key.error()));
    if (auto r = txn.kv_put(kNodeLabelsKeyspace, *key, ""); !r) return r;
  }
  // The marker is set before the property backfills so that their nodes_by_label calls use the
  // label index just written.
  if (auto r = txn.kv_put(kMetaKeyspace, kLabelIndexMarkerKey, kLabelIndexMarkerValue); !r)
    return r;
  // Only registered indexes are rebuilt; "node_props" keys of other prefixes are left in place.
  auto indexes = list_property_indexes(txn);
  if (!indexes) return fail(std::move(indexes.error()));
  for (const PropertyIndex& index : *indexes) {
    if (auto r = build_property_index(txn, index.label, index.property); !r) return r;
  }
  return {};
}

}  // namespace vekdb::graph
