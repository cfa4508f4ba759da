// The keys of the graph's indexes: the label index in "node_labels", the property indexes in
// "node_props", and their entries in "meta" (the property-index registry and the completeness
// marker of the label index). Every index key has an empty value.
//
// Name field, name(x): u16 big-endian byte length, then the UTF-8 bytes unchanged. Names of
// 65,536 bytes or more have no name field; every builder below fails on them with Encoding
// "name too long for an index key ({} bytes)".
//
// Value bytes: only Int and Str values are indexed. Int is 8 bytes big-endian of the value with
// its sign bit flipped (byte order is numeric order); Str is its UTF-8 bytes and one 0x00, and a
// Str holding 0x00 is never indexed. The bytes carry no kind tag and no length, so the bytes of
// different values may run into each other under one prefix: readers must check what they find
// (index_lookup.h).
//
//   "node_labels"  name(label) | be64(id)                                 the node has the label
//   "node_props"   name(label) | name(property) | value bytes | be64(id)  the node holds the value
//   "meta"         "graph:prop_index:" | name(label) | name(property)     the index is registered
//   "meta"         "graph:label_index" = 0x01                             the label index is
//   complete
//
// Label keys of one label ascend by id; the keys of one property index ascend by value bytes,
// then id; registry keys ascend by label length, label bytes, property length, property bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "value/core_error.h"
#include "value/prop_value.h"

namespace vekdb::graph {

using value::PropValue;
using value::Result;

inline constexpr std::string_view kLabelIndexMarkerKey = "graph:label_index";
// The marker's stored value; readers only test that the key is present.
inline constexpr std::string_view kLabelIndexMarkerValue = "\x01";
inline constexpr std::string_view kPropertyIndexRegistryPrefix = "graph:prop_index:";

// The longest name an index key can carry.
inline constexpr std::size_t kMaxIndexNameBytes = 65535;

// name(x); room is reserved for a node id to follow without a second allocation.
Result<std::string> encode_u16_len_name(std::string_view name);

// name(label) | be64(id).
Result<std::string> label_index_key(std::string_view label, std::uint64_t id);

// name(label) | name(property): the prefix of every key of one property index. The label is
// checked first, so with both names too long the message carries the label's length.
Result<std::string> property_index_prefix(std::string_view label, std::string_view property);

// The "node_props" key of a node's value, or none when the value is absent or has no value bytes.
// The value is looked at first: a value that is never indexed gives none even when a name is too
// long.
Result<std::optional<std::string>> property_index_key(std::string_view label,
                                                      std::string_view property,
                                                      const PropValue* value, std::uint64_t id);

// "graph:prop_index:" | name(label) | name(property).
Result<std::string> property_index_registry_key(std::string_view label, std::string_view property);

// The value bytes of an Int or of a Str without 0x00; none for every other value.
std::optional<std::string> indexable_value_bytes(const PropValue& value);

// The node id of a "node_labels" or "node_props" key: its last 8 bytes. A key shorter than 8
// bytes fails with Encoding "corrupt graph index key"; nothing else of the key is looked at.
Result<std::uint64_t> node_id_from_index_key(std::string_view key);

}  // namespace vekdb::graph
