/*
 * Builds the 8-byte big-endian keys of node and edge records and parses a node key back to its id.
 * Node and edge keys share one encoding and differ only in their key space.
 */
#include "graph/graph_keys.h"

namespace vekdb::graph {

namespace {

std::string id_key(std::uint64_t id) {
  std::string out;
  out.reserve(kIdBytes);
  append_be64(out, id);
  return out;
}

}  // namespace

std::string node_key(std::uint64_t id) {
  return id_key(id);
}
std::string edge_key(std::uint64_t id) {
  return id_key(id);
}

Result<std::uint64_t> node_id_from_key(std::string_view key) {
  // Unlike the index-key reader, this demands the exact length, so a 7- or 9-byte key fails.
  if (key.size() != kIdBytes) return value::fail(CoreError::encoding("invalid node key length"));
  return load_be64(key.data());
}

}  // namespace vekdb::graph
