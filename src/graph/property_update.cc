/*
 * Rewrites one stored node or edge record with merged properties. Each update reads the record
 * through the transaction itself, so it sees the transaction's own earlier writes. It merges unset
 * and then set into the record, re-encodes it and puts it under its own key. For nodes, the old
 * record is kept beside the merged copy so that reindex_node_properties can compare the two before
 * the put.
 */
#include "graph/property_update.h"

#include <utility>

#include "graph/graph_keys.h"
#include "graph/graph_read.h"
#include "graph/index_upkeep.h"

namespace vekdb::graph {

using value::CoreError;
using value::fail;

void merge_property_updates(PropMap& properties, PropMap set, std::vector<std::string> unset) {
  for (const std::string& name : unset) properties.erase(name);
  for (PropMap::Entry& entry : set) properties.insert(std::move(entry.key), std::move(entry.value));
}

Result<void> update_node_properties(kv::KvWrite& txn, std::uint64_t id, PropMap set,
                                    std::vector<std::string> unset) {
  auto old_record = get_node_record(txn, id);
  if (!old_record) return fail(std::move(old_record.error()));
  if (!*old_record) return fail(CoreError::not_found());
  // This is a copy: reindex_node_properties receives both versions, so the stored record must stay
  // unmerged.
  NodeRecord record = **old_record;
  merge_property_updates(record.properties, std::move(set), std::move(unset));
  // On a failed reindex or encode, the record put is skipped, but index writes already made stay
  // pending in the transaction.
  if (auto r = reindex_node_properties(txn, id, **old_record, record); !r) return r;
  auto bytes = encode_node_record(record);
  if (!bytes) return fail(std::move(bytes.error()));
  return txn.kv_put(kNodesKeyspace, node_key(id), *bytes);
}

Result<void> update_edge_properties(kv::KvWrite& txn, std::uint64_t id, PropMap set,
                                    std::vector<std::string> unset) {
  auto record = get_edge_record(txn, id);
  if (!record) return fail(std::move(record.error()));
  if (!*record) return fail(CoreError::not_found());
  // There is no index step here, so the record is merged in place and the old properties are not
  // kept.
  merge_property_updates((*record)->properties, std::move(set), std::move(unset));
  auto bytes = encode_edge_record(**record);
  if (!bytes) return fail(std::move(bytes.error()));
  return txn.kv_put(kEdgesKeyspace, edge_key(id), *bytes);
}

}  // namespace vekdb::graph
