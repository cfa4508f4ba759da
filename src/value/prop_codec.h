// The stored form of PropValue and PropMap in the stored record encoding (record_codec.h).
//
// A value is its u32 variant index (the kind's tag, 0 Null to 9 Map) and its payload: nothing for
// Null; one byte for Bool; the i64 for Int and Timestamp; the double's bits for Float; size and
// bytes for Str and Bytes; the 16 bytes for Uuid; a count and the elements for List; a count and
// (key text, value) pairs in key order for Map. A property map stored on its own (row values,
// node and edge properties) is the Map payload without the variant index.
//
// Decoding accepts map keys in any order (the map comes out sorted, a repeated key keeps its last
// value) and ignores bytes after the map. It refuses values nested deeper than kMaxValueDepth
// (a scalar has depth 1, each enclosing List or Map adds one), so no stored bytes can exhaust the
// stack, and it reserves memory only within RecordReader's bounds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "value/core_error.h"
#include "value/prop_value.h"
#include "value/record_codec.h"

namespace vekdb::value {

// Exact encoded sizes, so that encoders allocate once.
std::size_t prop_value_encoded_size(const PropValue& v);
std::size_t prop_map_encoded_size(const PropMap& m);

// Appends one value (variant index and payload) / one map (count and entries).
void serialize_prop_value(RecordWriter& out, const PropValue& v);
void serialize_prop_map(RecordWriter& out, const PropMap& m);

// Reads one value / one map at the reader's cursor.
Result<PropValue> deserialize_prop_value(RecordReader& in);
Result<PropMap> deserialize_prop_map(RecordReader& in);

// A whole property map to and from its stored bytes. Encoding allocates exactly once and does not
// fail for any map; decoding fails with CoreError Encoding carrying the decoder's text.
Result<std::string> encode_prop_map(const PropMap& m);
Result<PropMap> decode_prop_map(std::string_view bytes);

// "value nesting is deeper than the limit of 1000 levels"
std::string value_depth_text();

}  // namespace vekdb::value
