#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "value/prop_codec.h"
#include "value/record_codec.h"
#include "value/value_compare.h"
#include "value/value_debug.h"
#include "value_test_util.h"

namespace vekdb::value {
namespace {

using namespace testing;

std::string bytes_of(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

std::string le64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

std::string le32(std::uint32_t v) {
  return le64(v).substr(0, 4);
}

// Bit-exact equality: prop_value_eq treats NaN as unequal and -0.0 as +0.0, a round trip must not.
bool same_bits(const PropValue& a, const PropValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Float:
      return std::bit_cast<std::uint64_t>(a.as_float()) ==
             std::bit_cast<std::uint64_t>(b.as_float());
    case ValueKind::List: {
      if (a.as_list().size() != b.as_list().size()) return false;
      for (std::size_t i = 0; i < a.as_list().size(); ++i) {
        if (!same_bits(a.as_list()[i], b.as_list()[i])) return false;
      }
      return true;
    }
    case ValueKind::Map: {
      if (a.as_map().size() != b.as_map().size()) return false;
      for (auto ia = a.as_map().begin(), ib = b.as_map().begin(); ia != a.as_map().end();
           ++ia, ++ib) {
        if (ia->key != ib->key || !same_bits(ia->value, ib->value)) return false;
      }
      return true;
    }
    default:
      return prop_value_eq(a, b);
  }
}

TEST(RecordCodec, WritesLittleEndianFixedWidths) {
  RecordWriter w;
  w.put_u8(0xAB);
  w.put_u16(0x0102);
  w.put_i32(-2);
  w.put_u64(0x0102030405060708ULL);
  w.put_f32(1.0f);
  w.put_bool(true);
  w.put_option_tag(false);
  w.put_variant(3);
  w.put_text("hi");
  EXPECT_EQ(w.bytes(), bytes_of({0xAB, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 8, 7, 6, 5, 4, 3,
                                 2,    1,    0x00, 0x00, 0x80, 0x3F, 1,    0, 3, 0, 0, 0}) +
                           le64(2) + "hi");

  RecordReader r(w.bytes());
  EXPECT_EQ(*r.get_u8(), 0xAB);
  EXPECT_EQ(*r.get_u16(), 0x0102);
  EXPECT_EQ(*r.get_i32(), -2);
  EXPECT_EQ(*r.get_u64(), 0x0102030405060708ULL);
  EXPECT_EQ(*r.get_f32(), 1.0f);
  EXPECT_TRUE(*r.get_bool());
  EXPECT_FALSE(*r.get_option_tag());
  EXPECT_EQ(*r.get_variant(4), 3u);
  EXPECT_EQ(*r.get_text(), "hi");
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(r.get_u8().error(), CoreError::encoding("io error: unexpected end of file"));

  // A record read field by field stops at the first failure.
  const std::string rec = le32(7) + le64(2) + "ab" + bytes_of({1}) + bytes_of({3});
  RecordReader fields(rec);
  std::uint32_t a = 0;
  std::string b;
  bool c = false, d = false;
  EXPECT_EQ(fields.read_fields(a, b, c, d).error(),
            CoreError::encoding("invalid u8 while decoding bool, expected 0 or 1, found 3"));
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(b, "ab");
  EXPECT_TRUE(c);
}

TEST(RecordCodec, ReaderFailureTexts) {
  struct Case {
    std::string input;
    std::function<Result<void>(RecordReader&)> read;
    std::string text;
  };
  auto drop = [](auto r) -> Result<void> {
    if (!r) return fail(r.error());
    return {};
  };
  const Case cases[] = {
      {bytes_of({1, 2, 3}), [&](RecordReader& r) { return drop(r.get_u32()); },
       "io error: unexpected end of file"},
      {bytes_of({2}), [&](RecordReader& r) { return drop(r.get_bool()); },
       "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {bytes_of({7}), [&](RecordReader& r) { return drop(r.get_option_tag()); },
       "tag for enum is not valid, found 7"},
      {le32(5), [&](RecordReader& r) { return drop(r.get_variant(5)); },
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {le64(4) + "abc", [&](RecordReader& r) { return drop(r.get_text()); }, "io error: "},
      {le64(4) + "abc", [&](RecordReader& r) { return drop(r.get_bytes()); },
       "io error: unexpected end of file"},
      {le64(2) + bytes_of({0xC3, 0x28}), [&](RecordReader& r) { return drop(r.get_text()); },
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {le64(1) + bytes_of({0xE2}), [&](RecordReader& r) { return drop(r.get_text()); },
       "string is not valid utf8: incomplete utf-8 byte sequence from index 0"},
      // A huge stated length fails without reserving it.
      {le64(~0ULL), [&](RecordReader& r) { return drop(r.get_byte_vector()); },
       "io error: unexpected end of file"},
  };
  for (const Case& c : cases) {
    RecordReader r(c.input);
    auto got = c.read(r);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), CoreError::encoding(c.text));
  }
}

TEST(RecordCodec, ReserveHintIsBoundedByCapAndBytesLeft) {
  std::string buf(100, '\0');
  RecordReader r(buf);
  EXPECT_EQ(r.reserve_hint(~0ULL, 4), 25u);
  EXPECT_EQ(r.reserve_hint(3, 4), 3u);
  std::string big(1 << 20, '\0');
  EXPECT_EQ(RecordReader(big).reserve_hint(~0ULL, 1), kMaxPreallocItems);
}

TEST(PropCodec, SingleEntryMapIs29Bytes) {
  auto enc = encode_prop_map(M({{"a", I(5)}}));
  ASSERT_TRUE(enc);
  EXPECT_EQ(*enc, le64(1) + le64(1) + "a" + le32(2) + le64(5));
  EXPECT_EQ(enc->size(), 29u);
  EXPECT_EQ(*encode_prop_map(PropMap()), std::string(8, '\0'));
  EXPECT_TRUE(decode_prop_map(std::string(8, '\0'))->empty());
}

TEST(PropCodec, EveryKindRoundTripsBitExact) {
  Uuid u{};
  for (int i = 0; i < 16; ++i) u[i] = static_cast<std::uint8_t>(i * 17);
  const double nan_payload = std::bit_cast<double>(0x7FF8000000000123ULL);
  const PropValue values[] = {
      Null(),
      B(false),
      B(true),
      I(std::numeric_limits<std::int64_t>::min()),
      F(-0.0),
      F(nan_payload),
      F(-std::numeric_limits<double>::infinity()),
      S(""),
      S("h\xC3\xA9llo"),
      PropValue::bytes({}),
      PropValue::bytes({0, 255, 7}),
      Ts(-1),
      PropValue::uuid(u),
      L({}),
      PropValue::map(PropMap()),
      L({I(1), L({S("x"), MV({{"k", L({Null()})}})}), F(0.5)}),
      MV({{"", Null()}, {"z", MV({{"y", PropValue::bytes({1})}})}}),
  };
  PropMap all;
  int i = 0;
  for (const PropValue& v : values) {
    RecordWriter w;
    serialize_prop_value(w, v);
    EXPECT_EQ(w.size(), prop_value_encoded_size(v));
    RecordReader r(w.bytes());
    auto back = deserialize_prop_value(r);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_TRUE(same_bits(v, *back)) << i;
    EXPECT_EQ(r.remaining(), 0u);
    all.insert("k" + std::to_string(i++), v);
  }
  auto enc = encode_prop_map(all);
  EXPECT_EQ(enc->size(), prop_map_encoded_size(all));
  // A map of values without values inside is written by a writer of its own: the same bytes as
  // the general one, for each kind alone and for all of them together.
  auto general_bytes = [](const PropMap& m) {
    RecordWriter w;
    serialize_prop_map(w, m);
    return w.bytes();
  };
  PropMap flat;
  for (const PropMap::Entry& e : all) {
    if (e.value.kind() == ValueKind::List || e.value.kind() == ValueKind::Map) continue;
    flat.insert(e.key, e.value);
    EXPECT_EQ(*encode_prop_map(M({{e.key, e.value}})), general_bytes(M({{e.key, e.value}})))
        << e.key;
  }
  flat.insert("", S(std::string(300, 'x')));
  EXPECT_EQ(*encode_prop_map(flat), general_bytes(flat));
  // Written into a caller's room: the same bytes where they fit; where the room is a byte short,
  // or the map holds a List or Map, nothing and not a byte of the room changed.
  const std::string flat_bytes = general_bytes(flat);
  std::string room(flat_bytes.size(), '#');
  EXPECT_EQ(encode_flat_prop_map_into(flat, room), flat_bytes.size());
  EXPECT_EQ(room, flat_bytes);
  std::string short_room(flat_bytes.size() - 1, '#');
  EXPECT_EQ(encode_flat_prop_map_into(flat, short_room), std::nullopt);
  EXPECT_EQ(short_room, std::string(flat_bytes.size() - 1, '#'));
  std::string wide_room(2 * enc->size(), '#');
  EXPECT_EQ(encode_flat_prop_map_into(all, wide_room), std::nullopt);
  EXPECT_EQ(wide_room, std::string(2 * enc->size(), '#'));
  EXPECT_EQ(*enc, general_bytes(all));
  auto back = decode_prop_map(*enc);
  ASSERT_TRUE(back);
  EXPECT_TRUE(same_bits(PropValue::map(all), PropValue::map(*back)));

  // A map of the scalars rows mostly hold, which the decoder reads in one pass, comes back the
  // same.
  PropMap scalars;
  for (const PropMap::Entry& e : all) {
    switch (e.value.kind()) {
      case ValueKind::Bytes:
      case ValueKind::Uuid:
      case ValueKind::List:
      case ValueKind::Map:
        break;
      default:
        scalars.insert(e.key, e.value);
    }
  }
  scalars.insert("", S("first"));
  auto scalars_back = decode_prop_map(*encode_prop_map(scalars));
  ASSERT_TRUE(scalars_back);
  EXPECT_TRUE(same_bits(PropValue::map(scalars), PropValue::map(*scalars_back)));
}

TEST(PropCodec, DecodeFailureTexts) {
  const std::string entry_prefix = le64(1) + le64(1) + "a";
  const std::pair<std::string, std::string> cases[] = {
      {bytes_of({1, 0, 0}), "io error: unexpected end of file"},
      {le64(1) + le64(5) + "ab", "io error: "},
      {entry_prefix + le32(10), "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {entry_prefix + le32(1) + bytes_of({2}),
       "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {entry_prefix + le32(4) + le64(1) + bytes_of({0xFF}),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {le64(1) + le64(1) + bytes_of({0x80}) + le32(0),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {entry_prefix + le32(7) + std::string(15, 'u'), "io error: unexpected end of file"},
      {entry_prefix + le32(5) + le64(3) + "xy", "io error: unexpected end of file"},
      // Damaged counts: huge claims end in the end-of-file text, not in an allocation.
      {entry_prefix + le32(8) + le64(~0ULL), "io error: unexpected end of file"},
      {le64(~0ULL) + le64(0) + le32(0), "io error: unexpected end of file"},
      {entry_prefix + le32(9) + le64(1ULL << 40) + le64(0) + le32(0),
       "io error: unexpected end of file"},
      // The same faults after well-formed entries in key order, where a flat row is read.
      {le64(3) + le64(1) + "a" + le32(0) + le64(1) + "b" + le32(1) + bytes_of({2}),
       "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {le64(2) + le64(1) + "a" + le32(2) + le64(7) + le64(1) + "b" + le32(4) + le64(2) + "\xC3(",
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {le64(2) + le64(1) + "a" + le32(3) + le64(0) + le64(2) + "b", "io error: "},
      {le64(2) + le64(1) + "a" + le32(6) + le64(0) + le64(1) + "b" + le32(11),
       "invalid value: integer `11`, expected variant index 0 <= i < 10"},
      {le64(2) + le64(1) + "a" + le32(4) + le64(0) + le64(1) + "b" + le32(2) + "1234567",
       "io error: unexpected end of file"},
      {le64(5) + le64(1) + "a" + le32(0), "io error: unexpected end of file"},
  };
  for (const auto& [input, text] : cases) {
    auto got = decode_prop_map(input);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), CoreError::encoding(text));
  }
}

// A row's keys and texts are checked for UTF-8 several bytes at a time. Texts of every short
// length, with a byte at or above 0x80 (a lone one, or the start of a valid pair) at every place,
// as a key and as a value: the row reads as the general decoder reads it, value or error.
TEST(PropCodec, ShortTextsWithHighBytesAnywhereReadAsTheGeneralDecoderReadsThem) {
  auto general = [](const std::string& bytes) {
    RecordReader in(bytes);
    return deserialize_prop_map(in);
  };
  for (std::size_t len = 1; len <= 34; ++len) {
    for (std::size_t at = 0; at < len; ++at) {
      for (const char* high : {"\xFF", "\xC3\xA9"}) {
        std::string text(len, 'k');
        text.replace(at, 1, high);
        const std::string as_key = le64(1) + le64(text.size()) + text + le32(2) + le64(7);
        const std::string as_value = le64(1) + le64(1) + "v" + le32(4) + le64(text.size()) + text;
        for (const std::string& bytes : {as_key, as_value}) {
          auto flat = decode_prop_map(bytes);
          auto slow = general(bytes);
          ASSERT_EQ(flat.has_value(), slow.has_value()) << len << " " << at;
          if (flat) {
            EXPECT_TRUE(same_bits(PropValue::map(*flat), PropValue::map(*slow)))
                << len << " " << at;
          } else {
            EXPECT_EQ(flat.error(), slow.error()) << len << " " << at;
          }
        }
      }
    }
  }
}

TEST(PropCodec, LaterDuplicateWinsUnsortedKeysSortAndTrailingBytesAreIgnored) {
  const std::string enc = le64(3) + le64(1) + "b" + le32(2) + le64(1) + le64(1) + "a" + le32(2) +
                          le64(2) + le64(1) + "b" + le32(2) + le64(3) + "trailing junk";
  auto got = decode_prop_map(enc);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(got->begin()->key, "a");
  EXPECT_EQ(got->find("a")->as_int(), 2);
  EXPECT_EQ(got->find("b")->as_int(), 3);

  // Containers out of key order, and one replacing a scalar of the same key.
  const std::string nested = le64(3) + le64(1) + "c" + le32(2) + le64(1) + le64(1) + "a" + le32(8) +
                             le64(1) + le32(4) + le64(1) + "x" + le64(1) + "c" + le32(9) + le64(0);
  auto mixed = decode_prop_map(nested);
  ASSERT_TRUE(mixed) << mixed.error().message;
  EXPECT_TRUE(same_bits(PropValue::map(*mixed), MV({{"a", L({S("x")})}, {"c", MV({})}})));
}

// Stored maps that the flat reader takes are exactly those it may take: each one decodes, and the
// reader lists the decoded map's entries in order with the same values, bit for bit; the check
// finds each key (and no other) as the decoded map does. Maps it refuses go to the general decoder.
TEST(PropCodec, FlatReaderListsWhatTheDecoderReads) {
  const double nan_payload = std::bit_cast<double>(0x7FF8000000000123ULL);
  PropMap wide;
  for (int i = 0; i < 40; ++i) wide.insert("c" + std::to_string(100 + i), I(i - 20));
  const std::string a_int = le64(1) + "a" + le32(2) + le64(1);
  const std::pair<std::string, bool> cases[] = {
      {*encode_prop_map(PropMap()), true},
      {*encode_prop_map(M({{"", Null()},
                           {"b", B(true)},
                           {"c", B(false)},
                           {"f", F(-0.0)},
                           {"g", F(nan_payload)},
                           {"i", I(std::numeric_limits<std::int64_t>::min())},
                           {"s", S("")},
                           {"t", Ts(-7)},
                           {"u", S("h\xC3\xA9llo, a text longer than thirty-two bytes")}})),
       true},
      {*encode_prop_map(wide), true},
      {*encode_prop_map(M({{"n", Null()}})) + "trailing bytes", true},
      // Kinds, orders and faults the flat reader leaves to the general decoder.
      {*encode_prop_map(M({{"a", PropValue::bytes({1})}})), false},
      {*encode_prop_map(M({{"a", PropValue::uuid(Uuid{})}})), false},
      {*encode_prop_map(M({{"a", L({I(1)})}})), false},
      {*encode_prop_map(M({{"a", MV({})}})), false},
      {le64(2) + le64(1) + "b" + le32(0) + a_int, false},  // keys out of order
      {le64(2) + a_int + a_int, false},                    // a repeated key
      {le64(1) + le64(1) + "a" + le32(1) + bytes_of({2}), false},
      {le64(1) + le64(1) + "a" + le32(4) + le64(1) + bytes_of({0xFF}), false},
      {le64(2) + a_int, false},
      {le64(1) + le64(1) + "a" + le32(3) + "1234567", false},
      {bytes_of({1, 0, 0}), false},
  };
  for (const auto& [bytes, flat] : cases) {
    const std::string shown = debug_prop_value(PropValue::bytes(Bytes(bytes.begin(), bytes.end())));
    ASSERT_EQ(is_flat_prop_map(bytes), flat) << shown;
    std::optional<FlatPropMapReader::Entry> found;
    ASSERT_EQ(is_flat_prop_map(bytes, "a", found), flat) << shown;
    if (!flat) continue;
    auto decoded = decode_prop_map(bytes);
    ASSERT_TRUE(decoded) << shown;
    FlatPropMapReader reader(bytes);
    ASSERT_EQ(reader.size(), decoded->size()) << shown;
    for (const PropMap::Entry& expected : *decoded) {
      const FlatPropMapReader::Entry e = reader.next();
      EXPECT_EQ(e.key, expected.key) << shown;
      EXPECT_EQ(e.kind, expected.value.kind()) << shown;
      EXPECT_TRUE(same_bits(FlatPropMapReader::value_of(e), expected.value)) << shown;
      ASSERT_TRUE(is_flat_prop_map(bytes, expected.key, found)) << shown;
      ASSERT_TRUE(found) << shown << " " << expected.key;
      EXPECT_EQ(found->key, expected.key) << shown;
      EXPECT_TRUE(same_bits(FlatPropMapReader::value_of(*found), expected.value))
          << shown << " " << expected.key;
    }
    for (const char* absent : {"absent", "c1000", "a\x80"}) {
      ASSERT_TRUE(is_flat_prop_map(bytes, absent, found)) << shown;
      EXPECT_FALSE(found) << shown << " " << absent;
    }
  }
}

// Maps holding vectors (Bytes, Lists of numbers) beside scalars are read in one pass too: what that
// pass takes decodes exactly as the general decoder reads it, and it finds each key's stored form;
// whatever it leaves, sound or damaged, gives the general decoder's value or error.
TEST(PropCodec, VectorRowsReadAsTheGeneralDecoderReadsThem) {
  auto general = [](const std::string& bytes) {
    RecordReader in(bytes);
    return deserialize_prop_map(in);
  };
  const double nan_payload = std::bit_cast<double>(0x7FF8000000000123ULL);
  const std::string number = le32(3) + le64(std::bit_cast<std::uint64_t>(1.5));
  const std::string list_head = le64(1) + le64(1) + "v" + le32(8);
  const std::pair<std::string, bool> cases[] = {
      {*encode_prop_map(M({{"a", PropValue::bytes({1, 2, 3})}, {"b", S("x")}})), true},
      {*encode_prop_map(M({{"a", PropValue::bytes({})}, {"z", L({})}})), true},
      {*encode_prop_map(
           M({{"a", I(1)}, {"v", L({I(-3), F(nan_payload), F(-0.0), F(1e300)})}, {"w", Ts(4)}})) +
           "trailing bytes",
       true},
      // Lists of anything but numbers, and the faults of a damaged vector, go to the general
      // decoder.
      {*encode_prop_map(M({{"v", L({I(1), S("x")})}})), false},
      {*encode_prop_map(M({{"v", L({Null()})}})), false},
      {*encode_prop_map(M({{"v", L({L({})})}})), false},
      {*encode_prop_map(M({{"v", PropValue::uuid(Uuid{})}})), false},
      {list_head + le64(2) + number, false},               // a count past the elements
      {list_head + le64(1) + le32(11) + le64(0), false},   // an element's variant out of range
      {list_head + le64(1) + le32(2) + "1234567", false},  // an element cut short
      {list_head + le64(~0ULL) + number, false},           // a huge count
      {le64(1) + le64(1) + "v" + le32(5) + le64(9) + "12", false},  // Bytes past the end
      {le64(2) + le64(1) + "v" + le32(5) + le64(0) + le64(1) + "a" + le32(0), false},  // order
  };
  for (const auto& [bytes, taken] : cases) {
    const std::string shown = debug_prop_value(PropValue::bytes(Bytes(bytes.begin(), bytes.end())));
    std::optional<FlatPropMapReader::Entry> found;
    ASSERT_EQ(is_flat_prop_map_with_vectors(bytes, "v", found), taken) << shown;
    auto decoded = decode_prop_map(bytes);
    auto slow = general(bytes);
    ASSERT_EQ(decoded.has_value(), slow.has_value()) << shown;
    if (!decoded) {
      EXPECT_EQ(decoded.error(), slow.error()) << shown;
      continue;
    }
    EXPECT_TRUE(same_bits(PropValue::map(*decoded), PropValue::map(*slow))) << shown;
    if (!taken) continue;
    for (const PropMap::Entry& expected : *decoded) {
      ASSERT_TRUE(is_flat_prop_map_with_vectors(bytes, expected.key, found)) << shown;
      ASSERT_TRUE(found) << shown << " " << expected.key;
      EXPECT_EQ(found->kind, expected.value.kind()) << shown;
      // The payload is the value's stored form after its variant index, less a leading size or
      // count for Bytes and Lists.
      RecordWriter form;
      serialize_prop_value(form, expected.value);
      const std::size_t skipped = expected.value.kind() == ValueKind::Bytes ||
                                          expected.value.kind() == ValueKind::List ||
                                          expected.value.kind() == ValueKind::Str
                                      ? 12
                                      : 4;
      EXPECT_EQ(found->payload, form.bytes().substr(skipped)) << shown << " " << expected.key;
    }
    ASSERT_TRUE(is_flat_prop_map_with_vectors(bytes, "absent", found)) << shown;
    EXPECT_FALSE(found) << shown;
  }
}

// Nested lists around a scalar: `levels` list headers then a Null.
std::string nested_lists(std::size_t levels) {
  std::string s;
  for (std::size_t i = 0; i < levels; ++i) s += le32(8) + le64(1);
  return s + le32(0);
}

TEST(PropCodec, NestingIsCappedAtTheValueDepthLimit) {
  const std::string at_limit = nested_lists(kMaxValueDepth - 1);
  const std::string past_limit = nested_lists(kMaxValueDepth);
  {
    // The deepest value a decoder lets in goes through every recursive walk (copy, equality,
    // order, debug text, encoding) without exhausting the stack.
    RecordReader r(at_limit);
    auto got = deserialize_prop_value(r);
    ASSERT_TRUE(got);
    const PropValue copy = *got;
    EXPECT_TRUE(prop_value_eq(copy, *got));
    EXPECT_EQ(order_prop_values(&copy, &*got), Ordering::Equal);
    EXPECT_EQ(debug_prop_value(copy).size(), 8 * (kMaxValueDepth - 1) + 4);  // "List([" "])"
    RecordWriter w;
    serialize_prop_value(w, copy);
    EXPECT_EQ(w.bytes(), at_limit);
  }
  {
    RecordReader r(past_limit);
    auto got = deserialize_prop_value(r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), CoreError::encoding(value_depth_text()));
  }
  // Far past the limit, through maps as well: refused, no stack overflow.
  std::string deep = le64(1);
  for (int i = 0; i < 200000; ++i) deep += le64(1) + "k" + le32(9) + le64(1);
  auto got = decode_prop_map(deep);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), CoreError::encoding(value_depth_text()));
  EXPECT_EQ(value_depth_text(), "value nesting is deeper than the limit of 1000 levels");

  // Nested lists that all claim huge counts over a megabyte of Nulls share one reservation budget
  // instead of reserving the cap at every level.
  std::string claims;
  for (std::size_t i = 0; i + 1 < kMaxValueDepth; ++i) claims += le32(8) + le64(1ULL << 40);
  claims += std::string(1 << 20, '\0');
  RecordReader r(claims);
  auto huge = deserialize_prop_value(r);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), CoreError::encoding("io error: unexpected end of file"));
}

}  // namespace
}  // namespace vekdb::value
