// The stored records of the graph: one NodeRecord per node in "nodes", one EdgeRecord per edge in
// "edges" (graph_keys.h). The id is the record's key, never a field.
//
// Stored forms, in the stored record encoding (little-endian, no header, no version byte):
//   NodeRecord  u64 label length L | L label bytes | properties
//   EdgeRecord  u64 from | u64 to | u64 edge type length T | T type bytes | properties
// where properties is the stored form of a PropMap (u64 entry count, then per entry in key order
// the u64 key length, the key bytes and the stored value). Example: the node labelled Person
// without properties is 22 bytes; the edge 1 -> 2 of type knows without properties is 37 bytes.
//
// Decoding reads the fields strictly in order, fails with Encoding carrying the record decoder's
// text (cut short, text that is not UTF-8, a bad value) and ignores bytes after the last field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "value/core_error.h"
#include "value/prop_value.h"

namespace vekdb::graph {

using value::PropMap;
using value::PropValue;
using value::Result;

struct NodeRecord {
  std::string label;  // UTF-8, may be empty
  PropMap properties;
};

struct EdgeRecord {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::string edge_type;  // UTF-8, may be empty, at most kMaxEdgeTypeBytes (adjacency_key.h)
  PropMap properties;
};

// Encoders compute the exact size first and write into one buffer of it; they do not fail for any
// record (the Result keeps the codec's shape).
Result<std::string> encode_node_record(const NodeRecord& record);
Result<NodeRecord> decode_node_record(std::string_view bytes);
Result<std::string> encode_edge_record(const EdgeRecord& record);
Result<EdgeRecord> decode_edge_record(std::string_view bytes);

}  // namespace vekdb::graph
