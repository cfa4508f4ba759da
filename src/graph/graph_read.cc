/*
 * Fetches single node or edge records by id, tests whether a node is present without decoding it,
 * and scans all nodes. The single reads share get_record, which keeps three outcomes apart: a
 * store error, an absent key (an empty optional, not an error) and a decode failure.
 * read_all_nodes walks the whole "nodes" key space in key order, which is id order, and stops at
 * the first bad key or record.
 */
#include "graph/graph_read.h"

#include "graph/graph_keys.h"

namespace vekdb::graph {

using value::fail;

namespace {

template <class Record, class Decode>
Result<std::optional<Record>> get_record(const kv::KvRead& view, std::string_view keyspace,
                                         const std::string& key, Decode decode) {
  // The key is built by the caller, so this helper serves both "nodes" and "edges".
  auto stored = view.kv_get(keyspace, key);
  if (!stored) return fail(std::move(stored.error()));
  // A missing key is a normal empty result; only store and decode failures are errors.
  if (!*stored) return std::optional<Record>();
  auto record = decode(**stored);
  if (!record) return fail(std::move(record.error()));
  return std::optional<Record>(std::move(*record));
}

}  // namespace

Result<std::optional<NodeRecord>> get_node_record(const kv::KvRead& view, std::uint64_t id) {
  return get_record<NodeRecord>(view, kNodesKeyspace, node_key(id), decode_node_record);
}

Result<std::optional<EdgeRecord>> get_edge_record(const kv::KvRead& view, std::uint64_t id) {
  return get_record<EdgeRecord>(view, kEdgesKeyspace, edge_key(id), decode_edge_record);
}

Result<bool> node_exists(const kv::KvRead& view, std::uint64_t id) {
  auto stored = view.kv_get(kNodesKeyspace, node_key(id));
  if (!stored) return fail(std::move(stored.error()));
  return stored->has_value();
}

Result<std::vector<std::pair<std::uint64_t, NodeRecord>>> read_all_nodes(const kv::KvRead& view) {
  auto pairs = view.kv_scan(kNodesKeyspace, kv::Bound::unbounded(), kv::Bound::unbounded());
  if (!pairs) return fail(std::move(pairs.error()));
  std::vector<std::pair<std::uint64_t, NodeRecord>> nodes;
  // One slot per stored pair, since each pair becomes exactly one node or the whole read fails.
  nodes.reserve(pairs->size());
  for (const kv::KvPair& pair : *pairs) {
    // The key's length is checked before its value is decoded, so a bad key fails ahead of a bad
    // record.
    auto id = node_id_from_key(pair.key);
    if (!id) return fail(std::move(id.error()));
    auto record = decode_node_record(pair.value);
    if (!record) return fail(std::move(record.error()));
    nodes.emplace_back(*id, std::move(*record));
  }
  return nodes;
}

}  // namespace vekdb::graph
