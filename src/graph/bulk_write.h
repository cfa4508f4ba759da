// Creating many nodes or many edges in one call, inside the caller's write transaction, with one
// block of ids per call. The inputs are core values: the interface converts its records first.
//
// What callers rely on:
// - An empty list returns an empty list and reads and writes nothing (no counter, no marker).
// - Ids are consecutive from one reservation, in input order: three nodes on an empty store get
//   1, 2, 3, and the next single create_node gets 4. The whole block is reserved before any input
//   is written or any endpoint examined.
// - Nodes: the label-index marker step (init_label_index_marker), the block, then per node its
//   record and index keys. Each label's indexed properties are read once per call.
// - Edges: per edge, in input order, its type is refused first when no adjacency key can carry it
//   (Encoding "edge type too long for an adjacency key ({} bytes)"), then `from` and then `to`
//   must exist (NotFound), each distinct node id read at most once per call; then its record and
//   both adjacency keys. An endpoint may be a node created earlier in the same transaction.
//   Self-loops and parallel edges are allowed, each edge with its own id.
// - A failure ends the call and leaves what was written before it (the id block, the earlier
//   items) pending: the caller drops the transaction, and then none of the call's items, nor any
//   of its ids, was ever used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graph/graph_records.h"
#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::graph {

using value::Result;

struct NodeInput {
  std::string label;
  PropMap properties;
};

struct EdgeInput {
  std::uint64_t from = 0;
  std::string edge_type;
  std::uint64_t to = 0;
  PropMap properties;
};

// The new node ids, one per input, in input order.
Result<std::vector<std::uint64_t>> create_nodes_bulk(kv::KvWrite& txn,
                                                     std::vector<NodeInput> inputs);
// The new edge ids, one per input, in input order.
Result<std::vector<std::uint64_t>> create_edges_bulk(kv::KvWrite& txn,
                                                     std::vector<EdgeInput> inputs);

}  // namespace vekdb::graph
