// Changing the properties of an existing node or edge inside the caller's write transaction: a
// set of values to write and a list of names to remove. Label, endpoints and edge type never
// change, so adjacency keys and the label index stay as they are.
//
// What callers rely on:
// - The unset names are removed first (a name not there is ignored), then the set values are
//   written, replacing older ones: a name both set and unset ends up set. Any name, the empty one
//   included, is taken as it comes.
// - An id without a record fails with NotFound and writes nothing; a record that does not decode
//   fails with the decoder's Encoding error.
// - The record is written back even when nothing changed. For a node, the property index keys of
//   its label are brought in step (reindex_node_properties) before the record is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graph/graph_records.h"
#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::graph {

using value::Result;

// Applies `unset`, then `set`, to `properties`. Cannot fail.
void merge_property_updates(PropMap& properties, PropMap set, std::vector<std::string> unset);

Result<void> update_node_properties(kv::KvWrite& txn, std::uint64_t id, PropMap set,
                                    std::vector<std::string> unset);
Result<void> update_edge_properties(kv::KvWrite& txn, std::uint64_t id, PropMap set,
                                    std::vector<std::string> unset);

}  // namespace vekdb::graph
