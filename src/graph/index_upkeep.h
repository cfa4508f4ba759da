// Keeping the label and property indexes in step with node writes, inside the writer's
// transaction. The callers hand over the record(s) they hold; nothing here reads or writes
// "nodes". The indexed properties of the label are read afresh from the registry on every call.
//
// What each operation writes, in this order:
// - index_new_node: puts the label key (whether or not the label index is marked complete), then
//   one property key per indexed property whose value is an Int or a NUL-free Str.
// - unindex_node: deletes the label key (without looking whether it is there), then the property
//   key of every indexed property that has one.
// - reindex_node_properties: per indexed property (of the new label) whose value changed under
//   prop_value_eq (added, removed, another value, or another kind: Int 1 against Float 1.0),
//   deletes the old key if the old value has one, then puts the new key if the new value has
//   one. Unchanged values write nothing; the label key is never touched.
// The first failure ends a call; the writes before it stay pending for the caller to drop. A
// label of 65,536 bytes or more fails with "name too long for an index key ({} bytes)".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph_records.h"
#include "kv/kv_store.h"
#include "value/core_error.h"
#include "value/string_hash.h"

namespace vekdb::graph {

using value::Result;

Result<void> index_new_node(kv::KvWrite& txn, std::uint64_t id, const NodeRecord& record);

// The indexed properties of each label, read from the registry the first time a label is asked
// for. Valid only while the registry does not change: a writer of many nodes in one call, which
// writes no registry key, keeps one for the call.
class IndexedPropertiesCache {
 public:
  // The label's indexed properties (indexed_properties_of_label); the pointer lives as long as
  // the cache.
  Result<const std::vector<std::string>*> of_label(const kv::KvRead& view, std::string_view label);

 private:
  value::StringMap<std::vector<std::string>> by_label_;
};

// index_new_node with the registry read through `registry`: the same writes in the same order.
Result<void> index_new_node(kv::KvWrite& txn, std::uint64_t id, const NodeRecord& record,
                            IndexedPropertiesCache& registry);
Result<void> unindex_node(kv::KvWrite& txn, std::uint64_t id, const NodeRecord& record);
Result<void> reindex_node_properties(kv::KvWrite& txn, std::uint64_t id,
                                     const NodeRecord& old_record, const NodeRecord& new_record);

}  // namespace vekdb::graph
