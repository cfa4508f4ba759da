// The registry of the graph's indexes in "meta": which property indexes exist, and whether the
// label index is complete (graph_index_keys.h has the key layouts). Nothing here is cached: every
// call reads the registry in the caller's view, so an index created or dropped earlier in the same
// transaction is seen at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::graph {

using value::Result;

// One registered property index.
struct PropertyIndex {
  std::string label;
  std::string property;
  friend bool operator==(const PropertyIndex&, const PropertyIndex&) = default;
};

// Called by node creation before it reserves an id. Sets the marker "graph:label_index" = 0x01
// only in a store that never reserved a node id and has no marker yet: a store that allocated
// ids before the marker existed may lack label keys of its older nodes, so its label index is
// complete only once rebuild_graph_indexes has run. Written in the same transaction as the first
// node, the marker commits or rolls back with that node's label key.
Result<void> init_label_index_marker(kv::KvWrite& txn);

// Whether "meta" holds the marker (its value is never looked at).
Result<bool> label_index_complete(const kv::KvRead& view);

// Every registered index in registry key order (label length, label bytes, property length,
// property bytes: an index on zz before one on aaa). Bytes after a key's property name are
// ignored. A malformed key fails the whole listing with Encoding
// "corrupt property index registry key" (a name field cut short) or the UTF-8 error text
// ("invalid utf-8 sequence of {} bytes from index {}", "incomplete utf-8 byte sequence from
// index {}").
Result<std::vector<PropertyIndex>> list_property_indexes(const kv::KvRead& view);

// The indexed properties of one label, in registry key order (property length, then bytes).
// Only that label's entries are read: the length-prefixed label makes the prefix exact. Fails as
// list_property_indexes does, and with "name too long for an index key ({} bytes)" for a label
// of 65,536 bytes or more.
Result<std::vector<std::string>> indexed_properties_of_label(const kv::KvRead& view,
                                                             std::string_view label);

}  // namespace vekdb::graph
