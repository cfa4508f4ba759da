// The byte layouts of graph records, adjacency keys and index keys: pure functions, no store.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph/adjacency_key.h"
#include "graph/graph_index_keys.h"
#include "graph/graph_keys.h"
#include "graph/graph_records.h"
#include "graph_test_support.h"
#include "value/prop_codec.h"
#include "value/value_debug.h"

namespace vekdb::graph::testing {
namespace {

// Writes 8 little-endian bytes, low byte first, as record length fields use. For example, le64(6)
// is 0x06 followed by seven zero bytes.
std::string le64(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

std::string encoded_props(const PropMap& m) {
  return value::encode_prop_map(m).value();
}

// A node record is an 8-byte label length, the label bytes, then the property map. An empty map is
// le64(0), so "Person" takes 8 + 6 + 8 = 22 bytes.
TEST(GraphRecords, NodeBytesAndRoundTrip) {
  const std::string person = encode_node_record({"Person", {}}).value();
  EXPECT_EQ(person, le64(6) + "Person" + le64(0));
  EXPECT_EQ(person.size(), 22u);

  const PropMap props = M({{"age", I(30)}, {"name", S("Ann")}});
  const std::string empty_label = encode_node_record({"", props}).value();
  // An empty label is just a zero length followed directly by the property bytes.
  EXPECT_EQ(empty_label, le64(0) + encoded_props(props));

  // Bytes after the last field are ignored.
  auto decoded = decode_node_record(empty_label + "trailing").value();
  EXPECT_EQ(decoded.label, "");
  EXPECT_EQ(encoded_props(decoded.properties), encoded_props(props));
}

TEST(GraphRecords, EdgeBytesAndRoundTrip) {
  const std::string knows = encode_edge_record({1, 2, "knows", {}}).value();
  // from, to and the type length take 8 bytes each, then come the type and the empty map: 8 + 8 +
  // 8 + 5 + 8 = 37.
  EXPECT_EQ(knows, le64(1) + le64(2) + le64(5) + "knows" + le64(0));
  EXPECT_EQ(knows.size(), 37u);

  const PropMap props = M({{"since", I(2001)}, {"w", F(0.5)}});
  const std::string bytes = encode_edge_record({kMaxId, 7, "", props}).value();
  // As with nodes, the trailing "x" is ignored.
  auto decoded = decode_edge_record(bytes + "x").value();
  EXPECT_EQ(decoded.from, kMaxId);
  EXPECT_EQ(decoded.to, 7u);
  EXPECT_EQ(decoded.edge_type, "");
  EXPECT_EQ(encoded_props(decoded.properties), encoded_props(props));
}

TEST(GraphRecords, DecodeFailuresCarryTheDecoderText) {
  const std::string eof = "io error: unexpected end of file";
  struct Case {
    const char* what;
    bool edge;
    std::string bytes;
    std::string message;
  };
  // In "bad value kind", the label length is 0, the map count is 1 and the key is "k", followed by
  // a 4-byte variant tag of 10, just past the allowed 0 to 9. "\xC3(" is a UTF-8 lead byte
  // followed by a non-continuation byte.
  const std::vector<Case> cases = {
      {"label length cut short", false, "\x06\x00\x00", eof},
      {"label runs past the end", false, le64(9) + "Person", "io error: "},
      {"label not UTF-8", false, le64(1) + "\xFF" + le64(0),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"properties missing", false, le64(1) + "P", eof},
      {"bad value kind", false, le64(0) + le64(1) + le64(1) + "k" + std::string("\x0A\0\0\0", 4),
       "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {"to cut short", true, le64(1) + "\x02", eof},
      {"type not UTF-8", true, le64(1) + le64(2) + le64(2) + "\xC3(" + le64(0),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Case& c : cases) {
    auto error = c.edge ? decode_edge_record(c.bytes).error() : decode_node_record(c.bytes).error();
    // The decoder's message is carried inside an encoding error, so the whole text must match.
    EXPECT_EQ(error, CoreError::encoding(c.message)) << c.what;
  }
}

TEST(GraphKeys, NodeKeys) {
  // Node keys are big-endian, so byte order follows id order: 258 becomes seven bytes 0x00 0x00
  // 0x00 0x00 0x00 0x00 0x01 and then 0x02.
  EXPECT_EQ(node_key(258), be64(258));
  EXPECT_EQ(node_id_from_key(be64(kMaxId)).value(), kMaxId);
  // The key length must be exactly 8, and keys one byte short or one byte long both fail.
  for (std::size_t size : {7u, 9u}) {
    EXPECT_EQ(node_id_from_key(std::string(size, '\1')).error(),
              CoreError::encoding("invalid node key length"));
  }
}

TEST(AdjacencyKeys, LayoutAndDecode) {
  const std::string out = encode_adjacency_key(1, "knows", 2, 3);
  // The layout is the node (be64), the type length (be16), the type, the other end (be64) and the
  // edge id (be64): 8 + 2 + 5 + 8 + 8 = 31 bytes, or 26 with an empty type.
  EXPECT_EQ(out, be64(1) + be16(5) + "knows" + be64(2) + be64(3));
  EXPECT_EQ(out.size(), 31u);
  EXPECT_EQ(encode_adjacency_key(2, "knows", 1, 3),
            be64(2) + be16(5) + "knows" + be64(1) + be64(3));
  EXPECT_EQ(encode_adjacency_key(4, "", 5, 6).size(), 26u);

  // Bytes after the edge id are ignored.
  const AdjacencyKey k = decode_adjacency_key(out + "extra");
  EXPECT_EQ(k.node, 1u);
  EXPECT_EQ(k.edge_type, "knows");
  EXPECT_EQ(k.other, 2u);
  EXPECT_EQ(k.edge_id, 3u);
}

TEST(AdjacencyKeys, DamagedKeysStopTheOperation) {
  // Damaged adjacency keys throw logic_error instead of returning an error. 25 bytes is one short
  // of the 26-byte minimum.
  EXPECT_THROW(decode_adjacency_key(std::string(25, '\0')), std::logic_error);
  // The length field promises more type bytes than the key has.
  EXPECT_THROW(decode_adjacency_key(be64(1) + be16(9) + "knows" + be64(2) + be64(3)),
               std::logic_error);
  try {
    decode_adjacency_key(be64(1) + be16(1) + "\xFF" + be64(2) + be64(3));
    ADD_FAILURE() << "a type that is not UTF-8 was accepted";
  } catch (const std::logic_error& e) {
    // rfind with position 0 checks that the message starts with this text.
    EXPECT_EQ(std::string(e.what()).rfind("edge_type is valid utf8", 0), 0u) << e.what();
  }
}

// One byte over the limit is reported as 65536 bytes, so the limit is 65535, the largest count a
// be16 length field can hold.
TEST(AdjacencyKeys, EdgeTypeLengthLimit) {
  EXPECT_TRUE(check_edge_type_length(std::string(kMaxEdgeTypeBytes, 'a')).has_value());
  EXPECT_EQ(check_edge_type_length(std::string(kMaxEdgeTypeBytes + 1, 'a')).error(),
            CoreError::encoding("edge type too long for an adjacency key (65536 bytes)"));
  const std::string longest(kMaxEdgeTypeBytes, 't');
  EXPECT_EQ(decode_adjacency_key(encode_adjacency_key(1, longest, 2, 3)).edge_type, longest);
  // The check function returns an error, but encoding an over-long type throws.
  EXPECT_THROW(encode_adjacency_key(1, longest + "t", 2, 3), std::logic_error);
}

TEST(AdjacencyKeys, TypedRangesAreExact) {
  const std::string lo = adjacency_type_prefix(1, "knows");
  const std::string hi = adjacency_type_upper_bound(1, "knows");
  EXPECT_EQ(lo, be64(1) + be16(5) + "knows");
  // The 16 0xFF bytes cover every possible other end and edge id for this node and type.
  EXPECT_EQ(hi, lo + std::string(16, '\xFF'));
  const auto in_range = [&](const std::string& k) { return lo <= k && k <= hi; };
  EXPECT_TRUE(in_range(encode_adjacency_key(1, "knows", 2, 3)));
  EXPECT_TRUE(in_range(encode_adjacency_key(1, "knows", kMaxId, kMaxId)));
  // "know", "knowsabout" and "" carry a different length field, so the prefix cannot match them by
  // accident. "knowt" differs in its last byte.
  for (const char* other : {"know", "knowsabout", "knowt", ""}) {
    EXPECT_FALSE(in_range(encode_adjacency_key(1, other, 2, 3))) << other;
  }
  EXPECT_FALSE(in_range(encode_adjacency_key(2, "knows", 0, 0)));
  // Shorter type names sort first: b before aa.
  EXPECT_LT(encode_adjacency_key(1, "b", 9, 9), encode_adjacency_key(1, "aa", 0, 0));
}

TEST(AdjacencyKeys, NodeRange) {
  const auto [lo, hi] = adjacency_range(7);
  EXPECT_EQ(lo, kv::Bound::included(be64(7)));
  // The range is half-open, [be64(7), be64(8)).
  EXPECT_EQ(hi, kv::Bound::excluded(be64(8)));
  const auto [top_lo, top_hi] = adjacency_range(kMaxId);
  EXPECT_EQ(top_lo, kv::Bound::included(be64(kMaxId)));
  // kMaxId + 1 cannot be written as an 8-byte id, so the top node's range has no upper bound.
  EXPECT_TRUE(top_hi.is_unbounded());
}

TEST(IndexKeys, NameField) {
  const std::string longest(kMaxIndexNameBytes, 'n');
  // The longest name gets the length field 0xFFFF.
  EXPECT_EQ(encode_u16_len_name(longest).value(), "\xFF\xFF" + longest);
  EXPECT_EQ(encode_u16_len_name(longest + "n").error(),
            CoreError::encoding("name too long for an index key (65536 bytes)"));
  EXPECT_EQ(label_index_key("", 5).value(), be16(0) + be64(5));
  EXPECT_EQ(label_index_key("Person", 5).value(), be16(6) + "Person" + be64(5));
  EXPECT_EQ(property_index_registry_key("Person", "age").value(),
            "graph:prop_index:" + be16(6) + "Person" + be16(3) + "age");
  // With both names too long, the label's length is the one reported.
  EXPECT_EQ(property_index_prefix(std::string(70000, 'l'), longest + "n").error(),
            CoreError::encoding("name too long for an index key (70000 bytes)"));
  EXPECT_EQ(property_index_registry_key("L", longest + "n").error(),
            CoreError::encoding("name too long for an index key (65536 bytes)"));
}

TEST(IndexKeys, ValueBytesAndPropertyKeys) {
  const std::string too_long(kMaxIndexNameBytes + 1, 'l');
  const value::Uuid uuid{};
  // None of these values can be indexed: null, bool, float, timestamp, uuid, bytes, list, map, and
  // a string holding a zero byte. Strings are encoded with a closing zero byte, as the "ab" case
  // below shows.
  const PropValue never[] = {Null(),
                             B(true),
                             F(1.0),
                             Ts(5),
                             PropValue::uuid(uuid),
                             PropValue::bytes({1}),
                             L({I(1)}),
                             MV({{"a", I(1)}}),
                             S(std::string("a\0b", 3))};
  for (const PropValue& v : never) {
    EXPECT_EQ(indexable_value_bytes(v), std::nullopt) << value::debug_prop_value(v);
    // Never indexed, so no name is checked either.
    EXPECT_EQ(property_index_key(too_long, "p", &v, 1).value(), std::nullopt)
        << value::debug_prop_value(v);
  }
  // A null pointer, meaning the node has no value for the property, also yields no key.
  EXPECT_EQ(property_index_key("L", "p", nullptr, 1).value(), std::nullopt);

  // Ints are big-endian with the sign bit flipped: -1 becomes 0x7F followed by 0xFF bytes, and 0
  // becomes 0x80 followed by zeros, so negatives sort below zero.
  EXPECT_EQ(indexable_value_bytes(I(-1)), std::string(1, '\x7F') + std::string(7, '\xFF'));
  EXPECT_EQ(indexable_value_bytes(I(0)), std::string(1, '\x80') + std::string(7, '\0'));
  EXPECT_EQ(indexable_value_bytes(S("")), std::string(1, '\0'));
  EXPECT_EQ(indexable_value_bytes(S("ab")), std::string("ab\0", 3));

  const PropValue minus_one = I(-1), zero = I(0);
  const std::string k_minus = *property_index_key("L", "p", &minus_one, 9).value();
  const std::string k_zero = *property_index_key("L", "p", &zero, 1).value();
  EXPECT_EQ(k_zero, be16(1) + "L" + be16(1) + "p" + *indexable_value_bytes(zero) + be64(1));
  // The value bytes come before the node id, so -1 with node 9 still sorts below 0 with node 1.
  EXPECT_LT(k_minus, k_zero);
  // Once the value can be indexed, an over-long label is checked and reported.
  EXPECT_EQ(property_index_key(too_long, "p", &zero, 1).error(),
            CoreError::encoding("name too long for an index key (65536 bytes)"));
}

TEST(IndexKeys, NodeIdOfAnIndexKey) {
  // The node id is read from the last 8 bytes. A bare 8-byte key is accepted, but a key shorter
  // than 8 bytes is corrupt.
  EXPECT_EQ(node_id_from_index_key(std::string(7, '\1')).error(),
            CoreError::encoding("corrupt graph index key"));
  EXPECT_EQ(node_id_from_index_key(be64(0x0102030405060708)).value(), 0x0102030405060708u);
  EXPECT_EQ(node_id_from_index_key(label_index_key("Person", 42).value()).value(), 42u);
}

}  // namespace
}  // namespace vekdb::graph::testing
