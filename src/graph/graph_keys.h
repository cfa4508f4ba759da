// Where the property graph lies in the store: its key spaces, the keys of its records and the
// big-endian integers every graph key is built from.
//
//   key space       key                                   value
//   "nodes"         node id, 8 bytes big-endian           NodeRecord (graph_records.h)
//   "edges"         edge id, 8 bytes big-endian           EdgeRecord
//   "adj_out"       adjacency key (adjacency_key.h)       empty
//   "adj_in"        adjacency key                         empty
//   "meta"          "next_node_id", "next_edge_id"        the next id, 8 bytes big-endian
//                                                         (id_counter.h)
//   "meta"          "graph:label_index", "graph:prop_index:..."   (graph_index_keys.h)
//   "node_labels"   label index key                       empty
//   "node_props"    property index key                    empty
//
// Ids are big-endian everywhere, so key order is id order: a scan of "nodes" or "edges" lists ids
// ascending, and the keys of one node in an adjacency or index key space sort by id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "value/core_error.h"

namespace vekdb::graph {

using value::CoreError;
using value::Result;

inline constexpr std::string_view kNodesKeyspace = "nodes";
inline constexpr std::string_view kEdgesKeyspace = "edges";
inline constexpr std::string_view kAdjOutKeyspace = "adj_out";
inline constexpr std::string_view kAdjInKeyspace = "adj_in";
inline constexpr std::string_view kMetaKeyspace = "meta";
inline constexpr std::string_view kNodeLabelsKeyspace = "node_labels";
inline constexpr std::string_view kNodePropsKeyspace = "node_props";

inline constexpr std::size_t kIdBytes = 8;

inline void append_be16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

inline void append_be64(std::string& out, std::uint64_t v) {
  char buf[kIdBytes];
  for (std::size_t i = 0; i < kIdBytes; ++i) {
    buf[i] = static_cast<char>((v >> (8 * (kIdBytes - 1 - i))) & 0xFF);
  }
  out.append(buf, kIdBytes);
}

// The integer of the bytes at `p`; the caller has checked that they are there.
inline std::uint16_t load_be16(const char* p) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(p[0]) << 8) |
                                    static_cast<std::uint8_t>(p[1]));
}
inline std::uint64_t load_be64(const char* p) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < kIdBytes; ++i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
  return v;
}

// The 8-byte big-endian key of a node in "nodes" or of an edge in "edges".
std::string node_key(std::uint64_t id);
std::string edge_key(std::uint64_t id);

// The id of a "nodes" key; Encoding "invalid node key length" unless it is exactly 8 bytes.
Result<std::uint64_t> node_id_from_key(std::string_view key);

}  // namespace vekdb::graph
