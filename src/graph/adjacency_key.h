// Adjacency keys: the graph's structure. Each edge e = (from, type, to) has the key
// (from, type, to, e) in "adj_out" and (to, type, from, e) in "adj_in", both with empty values;
// traversals read the graph only through them.
//
// Layout (26 + n bytes, integers big-endian):
//   offset 0       8  node: the node whose list holds the key
//   offset 8       2  n: byte length of the edge type
//   offset 10      n  edge type (UTF-8)
//   offset 10 + n  8  other: the node at the far end
//   offset 18 + n  8  edge id
// Example: edge 3 from 1 to 2 of type knows has the 31-byte "adj_out" key
// be64(1) 00 05 "knows" be64(2) be64(3).
//
// Orders the readers rely on:
// - The keys of one node are one contiguous run, its adjacency range [be64(id), be64(id + 1));
//   for id 2^64 - 1 the range has no upper end.
// - Within a node's run keys sort by type length, type bytes, other node, edge id: type b lists
//   before type aa, and the length field keeps the run of knows apart from that of knowsabout.
// - The typed run of (node, type) is exactly [adjacency_type_prefix, adjacency_type_upper_bound],
//   both ends included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::graph {

using value::Result;

// The longest edge type an adjacency key can carry (its length field is 16 bits).
inline constexpr std::size_t kMaxEdgeTypeBytes = 65535;

// Refuses an edge type that no adjacency key can carry: Encoding
// "edge type too long for an adjacency key ({} bytes)". Edge writes call it before writing.
Result<void> check_edge_type_length(std::string_view edge_type);

struct AdjacencyKey {
  std::uint64_t node = 0;
  std::string edge_type;
  std::uint64_t other = 0;
  std::uint64_t edge_id = 0;
};

// The key, built in one buffer of its final length. The type must fit (check_edge_type_length);
// an over-long one is a caller's bug and throws std::logic_error, as do the two functions below.
std::string encode_adjacency_key(std::uint64_t node, std::string_view edge_type,
                                 std::uint64_t other, std::uint64_t edge_id);

// Splits a key written by encode_adjacency_key; bytes after its last field are ignored. A key too
// short for its fields, or whose type is not UTF-8, marks a damaged store: it throws
// std::logic_error (the text of the UTF-8 case begins "edge_type is valid utf8").
AdjacencyKey decode_adjacency_key(std::string_view key);

// The same split and the same checks without copying the type: edge_type points into `key`. The
// walks that only need the far node and the edge id decode through this.
struct AdjacencyKeyView {
  std::uint64_t node = 0;
  std::string_view edge_type;
  std::uint64_t other = 0;
  std::uint64_t edge_id = 0;
};
AdjacencyKeyView decode_adjacency_key_view(std::string_view key);

// be64(node) be16(n) type: the common prefix of every key of that node and type.
std::string adjacency_type_prefix(std::uint64_t node, std::string_view edge_type);
// The prefix followed by 16 bytes 0xFF: the inclusive upper end of the typed run.
std::string adjacency_type_upper_bound(std::uint64_t node, std::string_view edge_type);

// The two above written into `lower` and `upper` in place, reusing their room: for a walk that
// reads the typed runs of node after node.
void assign_adjacency_type_range(std::uint64_t node, std::string_view edge_type, std::string& lower,
                                 std::string& upper);

// The node's adjacency range as scan bounds: Included(be64(node)) to Excluded(be64(node + 1)),
// Unbounded above for node 2^64 - 1.
std::pair<kv::Bound, kv::Bound> adjacency_range(std::uint64_t node);

}  // namespace vekdb::graph
