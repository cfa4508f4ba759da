// Administering the graph indexes inside the caller's write transaction: registering a property
// index with its backfill, dropping one, and rebuilding every index from the stored nodes. The
// registry entry and the keys commit together. Every failure ends the call at once and leaves the
// writes before it pending for the caller to drop.
#pragma once

#include <string_view>

#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::graph {

using value::Result;

// The backfill of one index: deletes every key under its prefix, then puts the key of each node of
// the label (nodes_by_label) whose value of the property is an Int or a NUL-free Str.
Result<void> build_property_index(kv::KvWrite& txn, std::string_view label,
                                  std::string_view property);

// Registers and backfills the index: true, or false (nothing written) when it is registered
// already. The label need not have nodes nor the property any value yet.
Result<bool> create_node_index(kv::KvWrite& txn, std::string_view label, std::string_view property);

// Removes the registry entry and every key of the index: true, or false (nothing written) when it
// was not registered.
Result<bool> drop_node_index(kv::KvWrite& txn, std::string_view label, std::string_view property);

// Reads and decodes every node first (any bad entry fails before anything is written), replaces
// the whole label index with one key per node, marks it complete, then backfills every registered
// property index from it. "node_props" keys of no registered index stay as they are. Running it
// again gives the same indexes.
Result<void> rebuild_graph_indexes(kv::KvWrite& txn);

}  // namespace vekdb::graph
