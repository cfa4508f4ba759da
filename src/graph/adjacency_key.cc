/*
 * Builds and splits the fixed-layout adjacency keys and the scan bounds that cover them. Every
 * encoder first passes the type through require_fitting_type, so the 16-bit length that
 * append_type_prefix writes cannot wrap. The range helpers build on the same prefix, so their
 * bounds line up byte for byte with stored keys. The decoders check the key's length and the
 * type's UTF-8 before reading any field.
 */
#include "graph/adjacency_key.h"

#include <limits>
#include <stdexcept>

#include "graph/graph_keys.h"
#include "value/text_format.h"
#include "value/utf8.h"

namespace vekdb::graph {

using value::CoreError;
using value::fmt;

namespace {

constexpr std::size_t kTypeLengthBytes = 2;
// The bytes every key has besides its type: with 8-byte ids, 8 + 2 + 8 + 8 = 26.
constexpr std::size_t kFixedBytes = kIdBytes + kTypeLengthBytes + 2 * kIdBytes;

// Callers are expected to have refused long types through check_edge_type_length. Throwing here
// keeps the 16-bit cast below from wrapping: a 65536-byte type would otherwise be written with
// length 0.
void require_fitting_type(std::string_view edge_type) {
  if (edge_type.size() > kMaxEdgeTypeBytes) {
    throw std::logic_error(
        fmt("edge type of {} bytes reached an adjacency key unchecked", edge_type.size()));
  }
}

// The length goes before the type bytes so that types sort by length first. This is what keeps the
// run of "knows" apart from that of "knowsabout".
void append_type_prefix(std::string& out, std::uint64_t node, std::string_view edge_type) {
  append_be64(out, node);
  append_be16(out, static_cast<std::uint16_t>(edge_type.size()));
  out.append(edge_type);
}

}  // namespace

Result<void> check_edge_type_length(std::string_view edge_type) {
  if (edge_type.size() <= kMaxEdgeTypeBytes) return {};
  return value::fail(CoreError::encoding(
      fmt("edge type too long for an adjacency key ({} bytes)", edge_type.size())));
}

std::string encode_adjacency_key(std::uint64_t node, std::string_view edge_type,
                                 std::uint64_t other, std::uint64_t edge_id) {
  require_fitting_type(edge_type);
  std::string out;
  // Reserving the final length means the appends below never reallocate.
  out.reserve(kFixedBytes + edge_type.size());
  append_type_prefix(out, node, edge_type);
  append_be64(out, other);
  append_be64(out, edge_id);
  return out;
}

AdjacencyKey decode_adjacency_key(std::string_view key) {
  const AdjacencyKeyView view = decode_adjacency_key_view(key);
  return AdjacencyKey{view.node, std::string(view.edge_type), view.other, view.edge_id};
}

AdjacencyKeyView decode_adjacency_key_view(std::string_view key) {
  // The first check covers only the fixed fields, so the length field at offset 8 can be read. The
  // second check adds n: a "knows" key needs 26 + 5 = 31 bytes.
  if (key.size() < kFixedBytes) {
    throw std::logic_error(fmt("adjacency key of {} bytes is shorter than its fields", key.size()));
  }
  const std::size_t n = load_be16(key.data() + kIdBytes);
  if (key.size() < kFixedBytes + n) {
    throw std::logic_error(
        fmt("adjacency key of {} bytes is shorter than its {}-byte edge type", key.size(), n));
  }
  const std::string_view edge_type = key.substr(kIdBytes + kTypeLengthBytes, n);
  // A returned error means the type bytes are not valid UTF-8.
  if (auto bad = value::validate_utf8(edge_type)) {
    throw std::logic_error(fmt("edge_type is valid utf8: {}", bad->message()));
  }
  // The far node starts at offset 10 + n and the edge id 8 bytes after it.
  const char* tail = key.data() + kIdBytes + kTypeLengthBytes + n;
  return AdjacencyKeyView{load_be64(key.data()), edge_type, load_be64(tail),
                          load_be64(tail + kIdBytes)};
}

std::string adjacency_type_prefix(std::uint64_t node, std::string_view edge_type) {
  require_fitting_type(edge_type);
  std::string out;
  out.reserve(kIdBytes + kTypeLengthBytes + edge_type.size());
  append_type_prefix(out, node, edge_type);
  return out;
}

std::string adjacency_type_upper_bound(std::uint64_t node, std::string_view edge_type) {
  require_fitting_type(edge_type);
  std::string out;
  out.reserve(kFixedBytes + edge_type.size());
  append_type_prefix(out, node, edge_type);
  // Sixteen 0xFF bytes are the largest far node and edge id, so this inclusive bound sorts at or
  // above every key of the typed run.
  out.append(2 * kIdBytes, '\xFF');
  return out;
}

void assign_adjacency_type_range(std::uint64_t node, std::string_view edge_type, std::string& lower,
                                 std::string& upper) {
  require_fitting_type(edge_type);
  // clear() keeps the string's capacity, so repeated calls for node after node reuse both buffers.
  lower.clear();
  append_type_prefix(lower, node, edge_type);
  upper.assign(lower);
  upper.append(2 * kIdBytes, '\xFF');
}

std::pair<kv::Bound, kv::Bound> adjacency_range(std::uint64_t node) {
  kv::Bound lower = kv::Bound::included(node_key(node));
  // For the largest id, node + 1 would wrap to 0 and give an upper end below the lower one, so the
  // range is left open above.
  if (node == std::numeric_limits<std::uint64_t>::max()) return {lower, kv::Bound::unbounded()};
  return {std::move(lower), kv::Bound::excluded(node_key(node + 1))};
}

}  // namespace vekdb::graph
