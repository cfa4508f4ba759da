// The two questions the graph indexes answer, on any store view: which nodes carry a label, and
// which nodes of a label hold a value in a property. Both answer the same with or without an
// index; an index only lets them read index keys instead of node records.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "value/core_error.h"
#include "value/prop_value.h"

namespace vekdb::graph {

using value::PropValue;
using value::Result;

// The ids of the nodes whose label equals `label` byte for byte, ascending.
// - Label index complete (the marker is present): the label's keys in "node_labels", no record
//   read; a label of 65,536 bytes or more fails with "name too long for an index key ({} bytes)".
// - Otherwise every node of the graph is read and decoded (read_all_nodes), and any bad entry
//   fails the call whatever its label; no name length is checked on this path.
Result<std::vector<std::uint64_t>> nodes_by_label(const kv::KvRead& view, std::string_view label);

// The ids of the nodes of `label` whose `property` is prop_value_eq to `value` (same kind and
// value: Int 1 never matches Float 1.0, NaN matches nothing), ascending.
// - An Int or NUL-free Str value with a registered (label, property) index reads that index's
//   keys for the value. Index keys carry no kind or length, so a key is taken only when it is
//   exactly prefix + value bytes + 8 bytes long; and when those value bytes could also be another
//   kind's (8 bytes ending in the only 0x00: a 7-byte Str and an Int share them), each hit's
//   record is read and kept only when its property equals the value. No other record is read.
// - Every other case scans the label's nodes (nodes_by_label), reading each record.
// A name of 65,536 bytes or more fails only where a key must be built: never for a value that
// has no value bytes.
Result<std::vector<std::uint64_t>> find_nodes_by_property(const kv::KvRead& view,
                                                          std::string_view label,
                                                          std::string_view property,
                                                          const PropValue& value);

}  // namespace vekdb::graph
