// The interface byte format of records, enums and the interface error: exact wire forms, the
// reader's failure texts, and the writer's map order.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "engine/conversions.h"
#include "ffi/ffi_error_wire.h"
#include "ffi/ffi_test_util.h"
#include "ffi/map_order.h"
#include "ffi/prop_map_list.h"
#include "ffi/record_wire.h"
#include "ffi/written.h"
#include "value/prop_codec.h"
#include "value/text_format.h"
#include "value/value_debug.h"

namespace vekdb::ffi {

using engine::ffi_error_from_core;
using engine::FfiAggFunc;
using engine::FfiColumn;
using engine::FfiColumnKind;
using engine::FfiDirection;
using engine::FfiExprOp;
using engine::FfiIntegrityReport;
using engine::FfiLsmOptions;
using engine::FfiNodeRef;
using engine::FfiPropMap;
using engine::FfiPropValue;
using engine::FfiQuery;
using engine::FfiRow;
using engine::FfiScoredRow;
using engine::FfiTableSchema;
using engine::FfiVectorMetric;
using engine::FfiVekError;
using engine::format_ffi_error;
using engine::LiftedPropMap;
using engine::LiftedPropValue;
using engine::prop_value_from_ffi;
using engine::prop_value_to_ffi;
using engine::prop_values_to_ffi;
using engine::props_from_ffi;
using engine::props_to_ffi;
using engine::query_result_to_ffi;

namespace {

using testing::Be;
using testing::Bytes;

template <class T>
Bytes write(const T& v) {
  WireWriter w;
  Wire<T>::write(w, v);
  auto view = w.view();
  return Bytes(view.begin(), view.end());
}

// Reads one whole value: the value, or the failure text.
template <class T>
std::expected<T, std::string> read_whole(const Bytes& bytes) {
  WireReader r(bytes);
  T v = Wire<T>::read(r);
  if (!r.ok()) return std::unexpected(r.error());
  if (r.remaining() != 0) return std::unexpected("junk");
  return v;
}

// The failure text of reading one whole value, or "<read>" when it reads.
template <class T>
std::string failure_of(const Bytes& bytes) {
  auto r = read_whole<T>(bytes);
  return r ? std::string("<read>") : r.error();
}

TEST(Wire, ValuesAndRecordsHaveTheirExactForms) {
  EXPECT_EQ(write(FfiPropValue::null()), (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(write(FfiPropValue::boolean(true)), (Bytes{0, 0, 0, 5, 1}));
  EXPECT_EQ(write(FfiPropValue::integer(1)), Be().i32(3).i64(1).bytes());
  Bytes uuid = Be().i32(8).raw({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  EXPECT_EQ(write(FfiPropValue::uuid(0x0001020304050607ULL, 0x08090A0B0C0D0E0FULL)), uuid);
  EXPECT_EQ(write(FfiQuery{}), Bytes(18, 0));
  EXPECT_EQ(write(FfiLsmOptions{}).size(), 14u);
  EXPECT_EQ(write(FfiIntegrityReport{}), Bytes(36, 0));
  EXPECT_EQ(write(FfiNodeRef{FfiNodeRef::New{2}}), (Bytes{0, 0, 0, 2, 0, 0, 0, 2}));
}

// Texts of every length about the sizes copied in a few moves, written after an odd number of
// bytes (so no copy lands aligned), each byte distinct: the length, then the bytes as they are.
TEST(Wire, TextsOfEveryShortLengthAreWrittenWhole) {
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>(0x80 + i * 3));
    WireWriter w;
    w.u8(7);
    w.string(text);
    w.u8(9);
    const auto view = w.view();
    EXPECT_EQ(Bytes(view.begin(), view.end()), Be().raw({7}).str(text).raw({9}).bytes()) << n;
  }
}

TEST(Wire, FloatsKeepTheirBitPatterns) {
  const double nan_with_payload = std::bit_cast<double>(0x7FF8000000000123ULL);
  for (double d : {-0.0, nan_with_payload, std::numeric_limits<double>::infinity()}) {
    auto back = read_whole<FfiPropValue>(write(FfiPropValue::floating(d)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back->as_float()), std::bit_cast<std::uint64_t>(d));
  }
}

TEST(Wire, ReaderFailureTexts) {
  auto direction = [](std::int32_t index) { return failure_of<FfiDirection>(Be().i32(index)); };
  auto column = failure_of<FfiColumn>;
  auto value = failure_of<FfiPropValue>;
  auto strings = failure_of<std::vector<std::string>>;

  EXPECT_EQ(direction(0), "Invalid FfiDirection enum value: 0");
  EXPECT_EQ(direction(4), "Invalid FfiDirection enum value: 4");
  EXPECT_EQ(direction(-1), "Invalid FfiDirection enum value: -1");
  EXPECT_EQ(column(Be().str("c").i32(10).u8(1).u8(0).u8(0)),
            "Invalid FfiColumnKind enum value: 10");
  EXPECT_EQ(column(Be().str("c").i32(2).u8(2).u8(0).u8(0)), "unexpected byte for Boolean");
  EXPECT_EQ(column(Be().str("c").i32(2).u8(1).u8(0).u8(2)), "unexpected tag byte for Option");
  EXPECT_EQ(value(Be().i32(11)), "Invalid FfiPropValue enum value: 11");
  EXPECT_EQ(value(Be().i32(3).raw({0, 0, 0})), "not enough bytes remaining in buffer (3 < 8)");
  EXPECT_EQ(value(Be().i32(2).u32(0x80000001)), "out of range integral type conversion attempted");
  EXPECT_EQ(value(Be().i32(2).i32(5).raw("abc")), "not enough bytes remaining in buffer (3 < 5)");
  EXPECT_EQ(value(Be().i32(6).i32(5).raw("abc")), "not enough bytes remaining in buffer (0 < 1)");
  EXPECT_EQ(value(Be().i32(2).i32(2).raw({0xFF, 'a'})),
            "invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(value(Be().i32(2).i32(2).raw({'a', 0xE2})),
            "incomplete utf-8 byte sequence from index 1");
  EXPECT_EQ(strings(Be().i32(0x7FFFFFFF).str("a").str("b")),
            "not enough bytes remaining in buffer (0 < 4)");
  EXPECT_EQ(failure_of<FfiNodeRef>(Be().i32(3).u32(0)), "Invalid FfiNodeRef enum value: 3");
  EXPECT_EQ(failure_of<FfiExprOp>(Be().i32(17)), "Invalid FfiExprOp enum value: 17");
  EXPECT_EQ(failure_of<FfiAggFunc>(Be().i32(0)), "Invalid FfiAggFunc enum value: 0");
  EXPECT_EQ(failure_of<FfiVectorMetric>(Be().i32(4)), "Invalid FfiVectorMetric enum value: 4");
}

TEST(Wire, ValueNestingIsCappedWhileReading) {
  auto nested_lists = [](int depth) {
    Be b;
    for (int i = 1; i < depth; ++i) b.i32(9).i32(1);
    b.null_value();
    return b.bytes();
  };
  EXPECT_TRUE(read_whole<FfiPropValue>(nested_lists(1000)).has_value());
  EXPECT_EQ(failure_of<FfiPropValue>(nested_lists(1001)),
            "FfiPropValue nested deeper than 1000 levels");
  // A million levels fail at the cap, without reading (or recursing) further.
  EXPECT_FALSE(read_whole<FfiPropValue>(nested_lists(1'000'000)).has_value());
}

TEST(Wire, RepeatedMapKeyKeepsTheLastValue) {
  Bytes map = Be().i32(3).str("a").int_value(1).str("b").int_value(2).str("a").int_value(3);
  auto m = read_whole<FfiPropMap>(map);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->size(), 2u);
  EXPECT_EQ(*m->find("a"), FfiPropValue::integer(3));
  EXPECT_EQ(*m->find("b"), FfiPropValue::integer(2));
}

TEST(Wire, MapOrderIsNotFixed) {
  FfiPropMap m;
  for (char c = 'a'; c <= 'h'; ++c) m.insert(std::string(1, c), FfiPropValue::integer(c));
  std::set<Bytes> forms;
  for (int i = 0; i < 40; ++i) {
    Bytes form = write(m);
    EXPECT_EQ(read_whole<FfiPropMap>(form).value(), m);
    forms.insert(form);
  }
  EXPECT_GT(forms.size(), 1u);
}

// A map's entries go in the order of (seeded_key_hash(seed, key), key), each once, whether the map
// is ordered on the stack or sorted as a larger one; keys of a shared prefix and of lengths the
// hash takes in different steps included.
TEST(Wire, SeededOrderIsTheOrderOfTheKeysHashes) {
  for (std::size_t n : {0, 1, 2, 3, 5, 15, 16, 17, 40}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back(std::string(i % 6, 'k') + std::to_string(i));
    for (std::uint64_t seed :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x9e3779b97f4a7c15}}) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " seed " << seed);
      std::vector<std::size_t> expected(n);
      for (std::size_t i = 0; i < n; ++i) expected[i] = i;
      std::sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
        const std::uint64_t ha = seeded_key_hash(seed, keys[a]);
        const std::uint64_t hb = seeded_key_hash(seed, keys[b]);
        return ha != hb ? ha < hb : keys[a] < keys[b];
      });
      std::vector<std::size_t> visited;
      visit_in_seeded_order(
          seed, n, [&](std::size_t i) { return std::string_view(keys[i]); },
          [&](std::size_t i) { visited.push_back(i); });
      EXPECT_EQ(visited, expected);
    }
  }
}

// A list of maps kept in its bytes must lift and read exactly as the list read into interface
// maps and converted to core maps: the same first failure, or the same maps.
TEST(Wire, MapListInItsBytesReadsAsTheDecodedList) {
  auto as_text = [](const value::PropMap& m) {
    return value::debug_prop_value(value::PropValue::map(m));
  };
  auto through_interface_maps = [&](const Bytes& bytes) -> std::vector<std::string> {
    WireReader r(bytes);
    std::vector<FfiPropMap> maps = Wire<std::vector<FfiPropMap>>::read(r);
    if (!r.ok()) return {"failed: " + r.error()};
    if (r.remaining() != 0) return {"failed: " + value::fmt(lift_text::kJunkLeft, r.remaining())};
    std::vector<std::string> out;
    for (FfiPropMap& m : maps) out.push_back(as_text(props_from_ffi(std::move(m))));
    return out;
  };
  auto kept_in_bytes = [&](const Bytes& bytes) -> std::vector<std::string> {
    ArgBuffer buffer(buffer_copy_of(std::span<const std::uint8_t>(bytes)));
    auto list = PropMapList::lift(buffer);
    if (!list) return {"failed: " + list.error()};
    std::vector<std::string> out;
    PropMapList::Cursor cursor(*list);
    value::PropMap m;  // reused, as a bulk write reuses it
    for (std::size_t i = 0; i < list->size(); ++i) {
      cursor.next(m);
      out.push_back(as_text(m));
    }
    return out;
  };
  Be every_kind;
  every_kind.i32(10)
      .str("s")
      .str_value("text")
      .str("i")
      .int_value(-7)
      .str("f")
      .i32(4)
      .u64(std::bit_cast<std::uint64_t>(2.5))
      .str("b")
      .bool_value(true)
      .str("y")
      .i32(6)
      .i32(2)
      .raw({0, 0xFF})
      .str("t")
      .i32(7)
      .i64(123)
      .str("u")
      .i32(8)
      .u64(0x0001020304050607ULL)
      .u64(0x08090A0B0C0D0E0FULL)
      .str("l")
      .i32(9)
      .i32(2)
      .null_value()
      .int_value(1)
      .str("m")
      .i32(10)
      .i32(3)
      .str("z")
      .int_value(1)
      .str("a")
      .int_value(2)
      .str("z")
      .int_value(3)
      .str("n")
      .null_value();
  Be repeated_keys;  // out of order, the last of each key winning
  repeated_keys.i32(4)
      .str("b")
      .int_value(1)
      .str("a")
      .int_value(2)
      .str("b")
      .int_value(3)
      .str("a")
      .str_value("x");
  Be wide;  // past the size that is built by insertion, with repeats
  wide.i32(40);
  for (int i = 0; i < 40; ++i)
    wide.str(std::string(1, static_cast<char>('a' + (i * 7) % 20))).int_value(i);
  Be flat_every_kind;  // no value holds values, keys out of order and repeated
  flat_every_kind.i32(10)
      .str("u")
      .i32(8)
      .u64(0x0001020304050607ULL)
      .u64(0x08090A0B0C0D0E0FULL)
      .str("s")
      .str_value("first")
      .str("y")
      .i32(6)
      .i32(3)
      .raw({0, 0xFF, 7})
      .str("i")
      .int_value(-7)
      .str("f")
      .i32(4)
      .u64(std::bit_cast<std::uint64_t>(-0.5))
      .str("b")
      .bool_value(false)
      .str("t")
      .i32(7)
      .i64(-123)
      .str("")
      .null_value()
      .str("s")
      .str_value("last")
      .str("ss")
      .str_value("");
  Be sixteen_descending;  // the most entries built in key order
  sixteen_descending.i32(16);
  for (int i = 15; i >= 0; --i) sixteen_descending.str("k" + std::to_string(i)).int_value(i);
  Be deep;
  for (int i = 1; i < 1001; ++i) deep.i32(9).i32(1);
  deep.null_value();

  const Bytes cases[] = {
      Be().i32(0),
      Be().i32(3).raw(every_kind).raw(repeated_keys).i32(0),
      Be().i32(1).raw(wide),
      Be().i32(4).raw(flat_every_kind).raw(sixteen_descending).raw(every_kind).raw(flat_every_kind),
      Be().i32(2).i32(1).str("a").int_value(1).i32(1).str("b").i32(3).raw({0, 0}),  // short
      Be().i32(2).i32(0).i32(1).str("k").i32(12),                                   // bad kind
      Be().i32(1).i32(1).i32(1).raw({0xFF}).null_value(),                           // bad key text
      Be().i32(1).i32(1).str("k").i32(5).u8(2),                                     // bad Boolean
      Be().i32(1).i32(-1),                                            // negative count
      Be().i32(1).i32(1).str("k").i32(6).i32(5).raw("abc"),           // short bytes
      Be().i32(1).i32(1).str("k").raw(deep),                          // too deep
      Be().i32(0x7FFFFFFF).i32(0),                                    // too many maps
      Be().i32(1).i32(0).u8(0),                                       // junk after it
      Be().i32(1).i32(1).str("k").i32(9).i32(2).null_value().i32(0),  // bad list item
  };
  // A single map argument is read the same way, straight into core form.
  const Bytes single_maps[] = {
      every_kind,
      flat_every_kind,
      sixteen_descending,
      repeated_keys,
      wide,
      Be().i32(1).str("k").i32(12),
      Be().i32(1).str("k").raw(deep),
      Be().i32(0).u8(7),
      // Rows of plain values, read as they are checked: whole, then failing at each read.
      Be().i32(3).str("b").str_value("x").str("a").null_value().str("c").i32(5).u8(1),
      Be().i32(1).str("k").i32(7).u64(1),                            // a Timestamp
      Be().i32(2).str("a").int_value(1).raw({0, 0, 0, 1, 0xFF}),     // bad key text
      Be().i32(2).str("a").int_value(1).str("b").str_value("\xC3"),  // bad value text
      Be().i32(1).str("k").i32(5).u8(2),                             // bad Boolean
      Be().i32(1).str("k").i32(6).i32(5).raw("abc"),                 // short bytes
      Be().i32(2).str("k").int_value(1).str("l"),                    // no value
      Be().i32(0x7FFFFFFF).str("k").int_value(1),                    // count past the bytes
      Be().i32(-3),                                                  // negative count
      Be().i32(1).str("k").int_value(1).u8(0),                       // junk after it
      Be().i32(3).str("a").int_value(1).str("b").i32(9).i32(1).null_value().str("c").i32(13),
  };
  for (const Bytes& bytes : single_maps) {
    const std::vector<std::string> expected =
        through_interface_maps(Be().i32(1).raw(bytes));  // the same map as a list of one
    auto lifted = Lift<LiftedPropMap>::from(bytes);
    EXPECT_EQ(lifted ? std::vector<std::string>{as_text(lifted->map)}
                     : std::vector<std::string>{"failed: " + lifted.error()},
              expected);
  }

  // So is a single value argument: as it reads into an FfiPropValue converted to core form.
  const Bytes single_values[] = {Be().int_value(-7),
                                 Be().int_value(std::numeric_limits<std::int64_t>::min()),
                                 Be().str_value("text"),
                                 Be().i32(6).i32(2).raw({0, 0xFF}),
                                 Be().i32(8).u64(0x0001020304050607ULL).u64(0x08090A0B0C0D0E0FULL),
                                 Be().i32(9).i32(2).i32(10).raw(every_kind).null_value(),
                                 Be().i32(10).raw(repeated_keys),
                                 Be().i32(10).raw(wide),
                                 deep,
                                 Be().i32(11),
                                 Be().i32(2).i32(1).raw({0xFF}),
                                 Be().i32(3).i32(0),
                                 Be().int_value(1).u8(0),
                                 Bytes{},
                                 Be().i32(0),
                                 Be().null_value(),
                                 Be().null_value().u8(0),
                                 Be().i32(4).u64(0x3FF8000000000000ULL),
                                 Be().i32(5).u8(1),
                                 Be().i32(5).u8(2),
                                 Be().i32(7).u64(5),
                                 Be().i32(8).u64(1),
                                 Be().i32(2).i32(3).raw("ab")};
  for (const Bytes& bytes : single_values) {
    WireReader r(bytes);
    FfiPropValue read = Wire<FfiPropValue>::read(r);
    const std::string expected =
        !r.ok()              ? "failed: " + r.error()
        : r.remaining() != 0 ? "failed: " + value::fmt(lift_text::kJunkLeft, r.remaining())
                             : value::debug_prop_value(prop_value_from_ffi(std::move(read)));
    auto lifted = Lift<LiftedPropValue>::from(bytes);
    EXPECT_EQ(lifted ? value::debug_prop_value(lifted->value) : "failed: " + lifted.error(),
              expected);
  }

  constexpr std::size_t kFirstFailing = 4;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::vector<std::string> expected = through_interface_maps(cases[i]);
    EXPECT_EQ(kept_in_bytes(cases[i]), expected) << "case " << i;
    EXPECT_EQ(expected.size() == 1 && expected[0].starts_with("failed: "), i >= kFirstFailing)
        << "case " << i;
  }
}

// Rows (and lists of values, as insert_many's keys, and query results) written straight from core
// form must give the very bytes of converting them to FfiRows (FfiPropValues, FfiQueryResults) and
// writing those, map orders included (each map drawing the same seed of the sequence).
TEST(Wire, RowsAndValuesWrittenFromCoreFormMatchTheirInterfaceForm) {
  using value::PropMap;
  using value::PropValue;
  PropMap inner;
  inner.insert("z", PropValue::list({PropValue::integer(1), PropValue::null()}));
  inner.insert("a", PropValue::bytes({0, 1, 255}));
  PropMap every_kind;
  every_kind.insert("s", PropValue::str("text"));
  every_kind.insert("b", PropValue::boolean(false));
  every_kind.insert("f", PropValue::floating(-0.0));
  every_kind.insert("t", PropValue::timestamp(-5));
  every_kind.insert(
      "u", PropValue::uuid(value::Uuid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  every_kind.insert("m", PropValue::map(inner));
  every_kind.insert("n", PropValue::null());
  PropMap wide;  // past the size ordered on the stack
  for (int i = 0; i < 30; ++i) wide.insert("c" + std::to_string(i), PropValue::integer(i));
  const std::vector<relational::Row> rows = {
      {PropValue::integer(7), every_kind},
      {PropValue::str("key"), wide},
      {PropValue::uuid(value::Uuid{}), PropMap()},
  };
  auto as_interface = [](const relational::Row& row) {
    return FfiRow{prop_value_to_ffi(row.pk), props_to_ffi(row.values)};
  };
  auto bytes_of = [](DalmBuffer buffer) {
    Bytes out(buffer.data, buffer.data + buffer.len);
    buffer_release(buffer);
    return out;
  };
  constexpr std::uint64_t kState = 12345;

  relational::StoredRows decoded;
  for (const relational::Row& row : rows) decoded.add_decoded(relational::Row(row));
  restart_map_seeds_for_testing(kState);
  const Bytes written = bytes_of(written_rows(decoded).into_buffer());
  restart_map_seeds_for_testing(kState);
  std::vector<FfiRow> converted;
  for (const relational::Row& row : rows) converted.push_back(as_interface(row));
  EXPECT_EQ(written, write(converted));

  std::vector<relational::ScoredRow> hits;
  std::vector<FfiScoredRow> converted_hits;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double score = i == 0 ? -1.5 : i == 1 ? 0.0 : 1e300;
    hits.push_back({rows[i], score});
    converted_hits.push_back({as_interface(rows[i]), score});
  }
  restart_map_seeds_for_testing(kState);
  const Bytes written_hits = bytes_of(written_scored_rows(hits).into_buffer());
  restart_map_seeds_for_testing(kState);
  EXPECT_EQ(written_hits, write(converted_hits));

  for (const std::optional<relational::Row>& one :
       {std::optional(rows[0]), std::optional<relational::Row>()}) {
    restart_map_seeds_for_testing(kState);
    const Bytes written_one = bytes_of(written_optional_row(one).into_buffer());
    restart_map_seeds_for_testing(kState);
    EXPECT_EQ(written_one, write(one ? std::optional(as_interface(*one)) : std::nullopt));
  }

  std::vector<PropValue> values;
  for (const relational::Row& row : rows) values.push_back(row.pk);
  values.push_back(PropValue::map(every_kind));
  values.push_back(PropValue::map(wide));
  // A list long enough to be written in several parts.
  std::vector<PropValue> long_list;
  for (std::size_t i = 0; i < 20000; ++i) long_list.push_back(values[i % values.size()]);
  for (const std::vector<PropValue>& list : {values, std::vector<PropValue>(), long_list}) {
    restart_map_seeds_for_testing(kState);
    ValueListWriter writer;
    for (const PropValue& v : list) writer.add(v);
    const Bytes written_list = bytes_of(std::move(writer).finish().into_buffer());
    restart_map_seeds_for_testing(kState);
    EXPECT_EQ(written_list, write(prop_values_to_ffi(list)));
  }

  lang::QueryResult answer{{"key", "values", "none"}, {}, 0};
  for (const relational::Row& row : rows) {
    answer.rows.push_back({row.pk, PropValue::map(row.values), PropValue::null()});
  }
  answer.rows.push_back({values[3], PropValue::list(values), PropValue::str("")});
  for (const lang::QueryResult& result : {answer, lang::QueryResult{{"a"}, {}, 12}}) {
    restart_map_seeds_for_testing(kState);
    const Bytes written_result = bytes_of(written_query_result(result).into_buffer());
    restart_map_seeds_for_testing(kState);
    EXPECT_EQ(written_result, write(query_result_to_ffi(result)));
  }
}

// Rows whose values are still in their stored bytes are written as the decoded rows would be,
// map orders included: every flat kind, Nulls, an empty map, keys and texts of every short
// length, long and non-ASCII texts, a map past the size ordered on the stack, in runs of stored
// rows broken by decoded ones (nested maps among them, which draw seeds of their own between the
// rows').
TEST(Wire, StoredRowsAreWrittenAsTheirDecodedForm) {
  using value::PropMap;
  using value::PropValue;
  PropMap scalars;
  scalars.insert("", PropValue::null());
  scalars.insert("b", PropValue::boolean(true));
  scalars.insert("f", PropValue::floating(std::bit_cast<double>(0x7FF8000000000123ULL)));
  scalars.insert("i", PropValue::integer(-1));
  scalars.insert("s", PropValue::str("caf\xC3\xA9, a text longer than the short ones"));
  scalars.insert("t", PropValue::timestamp(1700000000000000));
  scalars.insert("z", PropValue::floating(-0.0));
  PropMap wide;
  for (int i = 0; i < 40; ++i) wide.insert("column " + std::to_string(i), PropValue::integer(i));
  // Keys and texts of every short length (each copied by a path of its own), and a false Bool.
  PropMap texts;
  for (std::size_t n = 0; n <= 20; ++n) {
    texts.insert(std::string(n + 1, static_cast<char>('a' + n)),
                 PropValue::str(std::string(n, 'x')));
  }
  texts.insert("no", PropValue::boolean(false));
  PropMap nested;
  nested.insert("m", PropValue::map(scalars));
  const std::vector<relational::Row> rows = {
      {PropValue::integer(1), scalars},   {PropValue::str("k"), PropMap()},
      {PropValue::integer(3), wide},      {PropValue::integer(4), nested},
      {PropValue::timestamp(5), scalars}, {PropValue::integer(6), scalars},
      {PropValue::integer(7), texts},
  };
  auto bytes_of = [](DalmBuffer buffer) {
    Bytes out(buffer.data, buffer.data + buffer.len);
    buffer_release(buffer);
    return out;
  };
  constexpr std::uint64_t kState = 987;
  restart_map_seeds_for_testing(kState);
  std::vector<FfiRow> converted;
  for (const relational::Row& row : rows) {
    converted.push_back(FfiRow{prop_value_to_ffi(row.pk), props_to_ffi(row.values)});
  }
  const Bytes expected = write(converted);

  relational::StoredRows stored;
  stored.bytes = "bytes of rows taken before";  // items need not start the buffer
  for (const relational::Row& row : rows) {
    const std::string values = value::encode_prop_map(row.values).value();
    if (value::is_flat_prop_map(values)) {
      stored.add_stored(PropValue(row.pk), values);
    } else {
      stored.add_decoded(relational::Row(row));
    }
  }
  ASSERT_FALSE(stored.items[3].stored);
  restart_map_seeds_for_testing(kState);
  EXPECT_EQ(bytes_of(written_rows(stored).into_buffer()), expected);

  // One row handed over by a point read, from its stored bytes or decoded, or none.
  for (const relational::StoredRows::Item& item : stored.items) {
    restart_map_seeds_for_testing(kState);
    const Bytes one = bytes_of(
        written_optional_row(
            item.stored ? relational::Row{item.row.pk,
                                          value::decode_prop_map(stored.values_of(item)).value()}
                        : item.row)
            .into_buffer());
    OptionalRowWriter visited;
    restart_map_seeds_for_testing(kState);
    if (item.stored) {
      visited.stored(item.row.pk, stored.values_of(item));
    } else {
      visited.decoded(item.row);
    }
    EXPECT_EQ(bytes_of(std::move(visited).finish().into_buffer()), one);
  }
  EXPECT_EQ(bytes_of(OptionalRowWriter().finish().into_buffer()),
            bytes_of(written_optional_row(std::nullopt).into_buffer()));

  // Search hits handed over as stored bytes that also hold vectors: Bytes of every short length
  // and a long one, Lists of Ints and Floats (a NaN, -0.0, the least Int, none at all), beside the
  // rows above.
  std::vector<relational::Row> vector_rows = rows;
  vector_rows.erase(vector_rows.begin() + 3);  // the nested map is never stored
  for (std::size_t n : {0, 1, 5, 9, 17, 300}) {
    PropMap values = n % 2 == 0 ? scalars : wide;
    value::Bytes raw(n);
    for (std::size_t i = 0; i < n; ++i) raw[i] = static_cast<std::uint8_t>(255 - i);
    value::PropList list;
    for (std::size_t i = 0; i < n; ++i) {
      list.push_back(i % 3 == 0   ? PropValue::integer(std::numeric_limits<std::int64_t>::min())
                     : i % 3 == 1 ? PropValue::floating(i == 1 ? -0.0 : std::nan(""))
                                  : PropValue::floating(0.25 * static_cast<double>(i)));
    }
    values.insert("raw", PropValue::bytes(std::move(raw)));
    values.insert("vec", PropValue::list(std::move(list)));
    vector_rows.push_back({PropValue::integer(static_cast<std::int64_t>(100 + n)), values});
  }
  std::vector<relational::ScoredRow> decoded_hits;
  std::vector<relational::ScoredRow> stored_hits;
  for (const relational::Row& row : vector_rows) {
    const std::string values = value::encode_prop_map(row.values).value();
    std::optional<value::FlatPropMapReader::Entry> unused;
    ASSERT_TRUE(value::is_flat_prop_map_with_vectors(values, "vec", unused));
    decoded_hits.push_back({row, 0.5});
    stored_hits.push_back({relational::Row{row.pk, {}}, 0.5, values});
  }
  restart_map_seeds_for_testing(kState);
  const Bytes decoded_bytes = bytes_of(written_scored_rows(decoded_hits).into_buffer());
  restart_map_seeds_for_testing(kState);
  EXPECT_EQ(bytes_of(written_scored_rows(stored_hits).into_buffer()), decoded_bytes);
}

TEST(Wire, TableSchemaReadsBackAsWritten) {
  FfiTableSchema schema;
  schema.name = "users";
  schema.columns = {FfiColumn{"id", FfiColumnKind::Int, false, true, std::nullopt},
                    FfiColumn{"tag", FfiColumnKind::Str, true, false, FfiPropValue::str("x")}};
  schema.primary_key = "id";
  schema.auto_increment = true;
  schema.indexed_columns = {"tag"};
  auto back = read_whole<FfiTableSchema>(write(schema));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(write(*back), write(schema));
}

// ---- The interface error ----

FfiVekError make(FfiVekError::Kind kind, std::string table = {}, std::string message = {},
                 std::string key = {}) {
  FfiVekError e = FfiVekError::of(kind);
  e.table = std::move(table);
  e.message = std::move(message);
  e.key = std::move(key);
  return e;
}

TEST(InterfaceError, WireFormsAndDisplayTexts) {
  using K = FfiVekError::Kind;
  EXPECT_EQ(write(make(K::NotFound)), (Bytes{0, 0, 0, 3}));
  EXPECT_EQ(write(make(K::DatabaseClosed)), (Bytes{0, 0, 0, 0x0C}));
  EXPECT_EQ(write(FfiVekError::invalid_argument("x")), (Bytes{0, 0, 0, 0x10, 0, 0, 0, 1, 'x'}));
  EXPECT_EQ(write(make(K::Backend)), (Bytes{0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(format_ffi_error(make(K::Backend)), "Storage backend error: ");

  FfiVekError duplicate = make(K::DuplicateKey, "users", "", "5");
  EXPECT_EQ(write(duplicate), Be().i32(7).str("users").str("5").bytes());
  EXPECT_EQ(format_ffi_error(duplicate), "Duplicate primary key 5 in table 'users'");
  EXPECT_EQ(format_ffi_error(make(K::SchemaMismatch, "t", "m")), "Schema mismatch in table 't': m");
  EXPECT_EQ(format_ffi_error(FfiVekError::transaction_aborted("why")),
            "An earlier operation in this transaction failed; roll it back: why");
}

TEST(InterfaceError, CoreErrorsKeepTheirIndexAndFields) {
  using value::CoreError;
  const CoreError core[] = {CoreError::backend("b"),
                            CoreError::table_not_found("t"),
                            CoreError::not_found(),
                            CoreError::encoding("e"),
                            CoreError::reserved_table_name("meta"),
                            CoreError::database_locked("/p"),
                            CoreError::duplicate_key("t", "k"),
                            CoreError::schema_mismatch("t", "s"),
                            CoreError::constraint_violation("t", "c"),
                            CoreError::corruption("x"),
                            CoreError::invalid_query("q")};
  for (std::size_t i = 0; i < std::size(core); ++i) {
    FfiVekError e = ffi_error_from_core(core[i]);
    EXPECT_EQ(static_cast<std::size_t>(e.kind), i);
    EXPECT_EQ(write(e).at(3), i + 1);
  }
  FfiVekError query = ffi_error_from_core(CoreError::invalid_query("near 'x'"));
  EXPECT_EQ(write(query), Be().i32(11).str("near 'x'").bytes());
  EXPECT_EQ(write(ffi_error_from_core(CoreError::database_locked("/db"))),
            Be().i32(6).str("/db").bytes());
}

}  // namespace
}  // namespace vekdb::ffi
