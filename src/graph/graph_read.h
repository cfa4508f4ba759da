// Reading graph records by id, on any store view. On a write transaction the reads see its own
// pending writes (a node created earlier in the transaction is there). Each read hands the caller
// its own decoded copy.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "graph/graph_records.h"
#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::graph {

using value::Result;

// The node's record, or none when there is no node of that id (0 included). A record that does not
// decode fails with the decoder's Encoding error; store errors pass through.
Result<std::optional<NodeRecord>> get_node_record(const kv::KvRead& view, std::uint64_t id);
Result<std::optional<EdgeRecord>> get_edge_record(const kv::KvRead& view, std::uint64_t id);

// Whether "nodes" holds the id; the record is not decoded.
Result<bool> node_exists(const kv::KvRead& view, std::uint64_t id);

// Every node of the graph, ascending by id, each decoded. The first key that is not 8 bytes
// ("invalid node key length") or record that does not decode fails the whole read, whatever its
// label; so does a store error.
Result<std::vector<std::pair<std::uint64_t, NodeRecord>>> read_all_nodes(const kv::KvRead& view);

}  // namespace vekdb::graph
