// Writing single nodes and edges inside the caller's write transaction. These are the only writers
// of node records, edge records and adjacency keys one at a time, and they keep three invariants:
// - an edge e = (from, type, to) exists exactly when its record in "edges", its "adj_out" key
//   (from, type, to, e) and its "adj_in" key (to, type, from, e) all exist: the three are written
//   and removed together;
// - both endpoints existed when the edge was created, and deleting a node deletes every edge that
//   starts or ends at it, so no edge outlives an endpoint;
// - a node's label and property index keys exist from its creation to its deletion.
// Ids come from the counters of id_counter.h and are never reused.
//
// Core writes are not atomic on their own: an operation stops at its first failure and leaves
// what it wrote before pending in the transaction; callers never commit after a failure.
#pragma once

#include <cstdint>
#include <string_view>

#include "graph/graph_records.h"
#include "graph/index_upkeep.h"
#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::graph {

using value::Result;

// Marks a fresh store's label index complete (init_label_index_marker), reserves an id, puts the
// record and its index keys; returns the id. A label of 65,536 bytes or more fails with
// "name too long for an index key ({} bytes)" after the record put.
Result<std::uint64_t> create_node(kv::KvWrite& txn, std::string_view label, PropMap properties);

// Checks the edge type fits an adjacency key (check_edge_type_length), then that `from` and then
// `to` exist (NotFound otherwise) before any id is reserved; puts the record and both adjacency
// keys; returns the id. Self-loops and parallel edges are allowed, each edge with its own id.
Result<std::uint64_t> create_edge(kv::KvWrite& txn, std::uint64_t from, std::string_view edge_type,
                                  std::uint64_t to, PropMap properties);

// The writes of a node whose id is already reserved: its record, then its index keys
// (index_new_node through `registry`).
Result<void> write_new_node(kv::KvWrite& txn, std::uint64_t id, const NodeRecord& record,
                            IndexedPropertiesCache& registry);

// The writes of an edge whose id is already reserved and whose endpoints and type were checked:
// its record, its "adj_out" key, then its "adj_in" key.
Result<void> write_new_edge(kv::KvWrite& txn, std::uint64_t id, const EdgeRecord& record);

// Removes the edge's three keys: true when it existed, false (nothing written) when not.
Result<bool> delete_edge(kv::KvWrite& txn, std::uint64_t id);

// Removes every edge out of the node (its record and both adjacency keys), then every edge into
// it, then its index keys and its record. Edge records are not read: each id comes from an
// adjacency key. A node that does not exist is no error; any adjacency keys under its id go.
Result<void> delete_node(kv::KvWrite& txn, std::uint64_t id);

}  // namespace vekdb::graph
