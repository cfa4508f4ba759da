/*
 * Tests the byte encodings that make values sort as raw strings. Int and Timestamp become 8
 * big-endian bytes with the sign bit flipped, Str becomes its bytes plus a zero terminator, and
 * Uuid its 16 raw bytes. Each encoding must decode back, match only its own bytes and keep value
 * order. Composite index keys join a column value's form and a primary key's form, and they split
 * back using the two kinds. Value bounds turn into key bounds that enclose every composite entry
 * for that value.
 */
#include "value/sortable_key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "value/value_debug.h"
#include "value/value_test_util.h"

namespace vekdb::value {
namespace {

using testing::I;
using testing::S;
using testing::Ts;

// The ends of the Int range, whose forms are all 0x00 and all 0xFF bytes.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Error results are compared with EXPECT_EQ, so these texts must match the library's messages
// exactly.
const char* const kNulMessage =
    "strings used as a primary key or indexed value cannot contain a NUL byte";
const char* const kKindMessage =
    "only Int/Str/Timestamp/Uuid values can be used as a primary key or indexed column";

// Writes each byte as two lowercase hex digits, high nibble first, so 0xAB gives "ab". The cast to
// uint8_t keeps a negative char from producing a negative table index.
std::string hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out.push_back(kDigits[static_cast<std::uint8_t>(c) >> 4]);
    out.push_back(kDigits[static_cast<std::uint8_t>(c) & 0xF]);
  }
  return out;
}

// Decoded values compared by their debug text, which also tells Int 5 from Timestamp 5.
std::string shown(const Result<PropValue>& r) {
  // The "error: " prefix means a failed decode never equals the debug text of a real value.
  return r ? debug_prop_value(*r) : "error: " + r.error().message;
}

// Sets all 16 bytes to fill, so uuid_of(0xAB) encodes as "ab" repeated 16 times.
PropValue uuid_of(std::uint8_t fill) {
  Uuid u;
  u.fill(fill);
  return PropValue::uuid(u);
}

// For I(-1), the two's complement bytes are all 0xFF, and flipping the top bit gives 7fff...ffff.
// Ts(-1) gets the same bytes, so the decoder needs the kind passed in.
TEST(SortableKey, FormsOfEachKind) {
  const std::pair<PropValue, const char*> cases[] = {
      {I(-1), "7fffffffffffffff"},
      {I(0), "8000000000000000"},
      {I(1), "8000000000000001"},
      {I(kMin), "0000000000000000"},
      {I(kMax), "ffffffffffffffff"},
      {Ts(-1), "7fffffffffffffff"},
      {S("ab"), "616200"},
      {S(""), "00"},
      {uuid_of(0xAB), "abababababababababababababababab"},
  };
  for (const auto& [v, expected] : cases) {
    auto bytes = encode_sortable_value(v);
    ASSERT_TRUE(bytes.has_value()) << expected;
    // Checks that the optional-returning form holds the same bytes as the Result-returning
    // encoder.
    EXPECT_EQ(hex(*bytes), expected);
    EXPECT_EQ(sortable_value_bytes(v), *bytes);
    // A round trip through decode must give back the same kind as well as the same number.
    EXPECT_EQ(shown(decode_sortable_value(v.kind(), *bytes)), debug_prop_value(v));
  }
}

TEST(SortableKey, ByteOrderFollowsValueOrder) {
  // Neighbours around the 255/256 byte boundary and both range ends check that carries across
  // bytes keep the order.
  const std::int64_t ints[] = {kMin, kMin + 1, -256, -1, 0, 1, 255, 256, kMax - 1, kMax};
  for (std::size_t i = 1; i < std::size(ints); ++i) {
    EXPECT_LT(*encode_sortable_value(I(ints[i - 1])), *encode_sortable_value(I(ints[i])))
        << ints[i - 1] << " vs " << ints[i];
  }
  // "a" sorts before "ab" because the terminator 0x00 is below 'b'. The two-byte UTF-8 sequence
  // sorts last because its lead byte 0xC3 is above every ASCII byte.
  const char* strs[] = {"", "a", "ab", "abc", "b", "\xC3\xA9"};
  for (std::size_t i = 1; i < std::size(strs); ++i) {
    EXPECT_LT(*encode_sortable_value(S(strs[i - 1])), *encode_sortable_value(S(strs[i])))
        << strs[i - 1] << " vs " << strs[i];
  }
}

TEST(SortableKey, KindsWithoutForm) {
  const PropValue no_form[] = {PropValue::null(),        PropValue::boolean(true),
                               PropValue::floating(1.5), PropValue::bytes({1, 2}),
                               testing::L({I(1)}),       testing::MV({{"a", I(1)}})};
  for (const PropValue& v : no_form) {
    // Every kind other than Int, Str, Timestamp and Uuid gets the same kind error.
    EXPECT_EQ(encode_sortable_value(v), fail(CoreError::encoding(kKindMessage)))
        << fmt_value_kind(v.kind());
    EXPECT_EQ(sortable_value_bytes(v), std::nullopt);
  }
  // A zero byte inside a string would read as the terminator, so encoding rejects it.
  const PropValue nul = S(std::string("a\0b", 3));
  EXPECT_EQ(encode_sortable_value(nul), fail(CoreError::encoding(kNulMessage)));
  EXPECT_EQ(sortable_value_bytes(nul), std::nullopt);
}

// Matching bytes against a value's form answers as comparing them with the built form does, for
// every value against the forms of all the others and their near misses; the form's length is the
// built form's.
TEST(SortableKey, FormMatchAgreesWithBuiltForm) {
  // Some of these values have no form (null, float, bytes, a string holding NUL), so they must
  // match no probe at all.
  const PropValue values[] = {I(0),
                              I(kMin),
                              I(kMax),
                              Ts(0),
                              Ts(-1),
                              S(""),
                              S("ab"),
                              S("abc"),
                              S(std::string("a\0b", 3)),
                              uuid_of(0),
                              uuid_of(0xAB),
                              PropValue::null(),
                              PropValue::floating(0.0),
                              PropValue::bytes({0x61, 0x62})};
  // Hand-made near misses such as "ab" without its terminator and "ab" with two terminators.
  std::vector<std::string> probes = {"", std::string(1, '\0'), std::string("a\0b\0", 4),
                                     std::string("ab\0\0", 4), "ab"};
  for (const PropValue& v : values) {
    // Each value that has a form adds three probes: the form itself, the form missing its last
    // byte, and the form with an extra zero byte.
    if (auto form = sortable_value_bytes(v)) {
      probes.push_back(*form);
      probes.push_back(form->substr(0, form->size() - 1));
      probes.push_back(*form + '\0');
    }
  }
  for (const PropValue& v : values) {
    const auto form = sortable_value_bytes(v);
    for (const std::string& probe : probes) {
      // When the value has no form, form == probe is false, so the matcher must also answer false.
      EXPECT_EQ(is_sortable_form_of(v, probe), form == probe)
          << debug_prop_value(v) << " against " << hex(probe);
      // The text matcher takes only the string, so it is checked for Str values only.
      if (v.kind() == ValueKind::Str) {
        EXPECT_EQ(is_sortable_form_of_text(v.as_str(), probe), form == probe)
            << debug_prop_value(v) << " against " << hex(probe);
      }
    }
    const std::optional<std::size_t> size =
        form ? std::optional<std::size_t>(form->size()) : std::nullopt;
    // sortable_form_size must give the built form's length without building the form, and nullopt
    // where there is no form.
    EXPECT_EQ(sortable_form_size(v), size) << debug_prop_value(v);
  }
}

TEST(SortableKey, DecodeFailures) {
  // Int and Timestamp need exactly 8 bytes and Uuid exactly 16. A Str form must be non-empty, end
  // in its terminator and be valid UTF-8.
  const std::tuple<ValueKind, std::string, const char*> cases[] = {
      {ValueKind::Int, std::string(7, '\0'), "corrupt sortable int key"},
      {ValueKind::Timestamp, std::string(9, '\0'), "corrupt sortable int key"},
      {ValueKind::Str, "", "empty sortable str key"},
      {ValueKind::Str, "ab", "sortable str key missing terminator"},
      {ValueKind::Str, std::string("a\xFF\0", 3), "invalid utf-8 sequence of 1 bytes from index 1"},
      {ValueKind::Str, std::string("a\xC3\0", 3), "incomplete utf-8 byte sequence from index 1"},
      {ValueKind::Uuid, std::string(15, '\0'), "corrupt sortable uuid key"},
      {ValueKind::Float, std::string(8, '\0'),
       "only Int/Str/Timestamp/Uuid columns support sortable decoding"},
  };
  for (const auto& [kind, bytes, message] : cases) {
    EXPECT_EQ(decode_sortable_value(kind, bytes), fail(CoreError::encoding(message))) << message;
  }
}

TEST(SortableKey, CompositeKeysSplitBack) {
  auto key = composite_index_key(S("a"), I(7));
  ASSERT_TRUE(key.has_value());
  // "a" gives 61 00, then I(7) gives 8000000000000007.
  EXPECT_EQ(hex(*key), "61008000000000000007");
  // The column kind tells where the column part ends, and the second kind decodes the rest as the
  // primary key.
  EXPECT_EQ(shown(primary_key_from_index_key(ValueKind::Str, ValueKind::Int, *key)), "Int(7)");

  auto by_int = composite_index_key(I(-3), S("x"));
  ASSERT_TRUE(by_int.has_value());
  EXPECT_EQ(shown(primary_key_from_index_key(ValueKind::Int, ValueKind::Str, *by_int)),
            "Str(\"x\")");
  auto by_uuid = composite_index_key(uuid_of(1), Ts(5));
  ASSERT_TRUE(by_uuid.has_value());
  EXPECT_EQ(shown(primary_key_from_index_key(ValueKind::Uuid, ValueKind::Timestamp, *by_uuid)),
            "Timestamp(5)");

  // Entries sort by column value first, primary key second.
  EXPECT_LT(*composite_index_key(S("a"), I(9)), *composite_index_key(S("ab"), I(1)));
  // When the column parts are equal, the primary key's bytes decide the order.
  EXPECT_LT(*composite_index_key(S("a"), I(1)), *composite_index_key(S("a"), I(2)));

  // The column value's failure is reported before the key's.
  EXPECT_EQ(composite_index_key(PropValue::floating(1), S(std::string(1, '\0'))),
            fail(CoreError::encoding(kKindMessage)));
  // Once the Int column value encodes, the NUL inside the key string is the first failure.
  EXPECT_EQ(composite_index_key(I(1), S(std::string(1, '\0'))),
            fail(CoreError::encoding(kNulMessage)));
}

// The quick read of an Int primary key answers exactly where the general read gives an Int after
// an Int, Timestamp or Str column part, and leaves every other key to it.
TEST(SortableKey, IntPrimaryKeysReadStraightOff) {
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::vector<std::pair<ValueKind, std::string>> keys;
  // Each primary key is placed after an Int, Timestamp, Str and Uuid column value.
  for (const PropValue& pk : {I(0), I(7), I(-3), I(kMin), I(kMax)}) {
    keys.push_back({ValueKind::Int, *composite_index_key(I(-5), pk)});
    keys.push_back({ValueKind::Timestamp, *composite_index_key(Ts(kMax), pk)});
    keys.push_back({ValueKind::Str, *composite_index_key(S("abcdefg"), pk)});
    keys.push_back({ValueKind::Uuid, *composite_index_key(uuid_of(2), pk)});
  }
  // An Int column takes 8 bytes, so 15 bytes leave a 7-byte key that is too short and 17 bytes
  // leave one that is too long.
  keys.push_back({ValueKind::Int, std::string(15, '\x80')});
  keys.push_back({ValueKind::Int, std::string(17, '\x80')});
  keys.push_back({ValueKind::Bool, std::string(16, '\x80')});
  // A lone 0x00 is an empty Str column part followed by an 8-byte key. "ab\0" followed by 7 or 9
  // bytes gives a key of the wrong length.
  keys.push_back({ValueKind::Str, std::string(1, '\0') + std::string(8, '\x80')});
  keys.push_back({ValueKind::Str, std::string("ab\0", 3) + std::string(7, '\x80')});
  keys.push_back({ValueKind::Str, std::string("ab\0", 3) + std::string(9, '\x80')});
  // There is no zero byte anywhere, so the Str column part never ends.
  keys.push_back({ValueKind::Str, std::string(16, '\x80')});
  for (const auto& [column_kind, key] : keys) {
    const auto quick = int_primary_key_from_index_key(column_kind, key);
    const auto general = primary_key_from_index_key(column_kind, ValueKind::Int, key);
    // The quick read answers nothing for a Uuid column, even where the general read succeeds.
    if (!general || column_kind == ValueKind::Uuid) {
      EXPECT_FALSE(quick.has_value()) << hex(key);
      continue;
    }
    ASSERT_TRUE(quick.has_value()) << hex(key);
    EXPECT_EQ(general->as_int(), *quick) << hex(key);
  }
}

TEST(SortableKey, PrimaryKeyFromBadIndexKeys) {
  // Without a zero byte, the Str column part has no end.
  EXPECT_EQ(primary_key_from_index_key(ValueKind::Str, ValueKind::Int, "abc"),
            fail(CoreError::encoding("index key missing str terminator")));
  EXPECT_EQ(primary_key_from_index_key(ValueKind::Bool, ValueKind::Int, std::string(9, '\0')),
            fail(CoreError::encoding("only Int/Str/Timestamp/Uuid columns support indexing")));
  // Nothing after the column part: the key's own decoder complains.
  EXPECT_EQ(primary_key_from_index_key(ValueKind::Int, ValueKind::Int, std::string(8, '\0')),
            fail(CoreError::encoding("corrupt sortable int key")));
  // Shorter than the fixed-width column part: never written by this system.
  EXPECT_THROW(primary_key_from_index_key(ValueKind::Int, ValueKind::Int, std::string(7, '\0')),
               std::logic_error);
  // The Uuid column part is 16 fixed bytes, so 15 bytes cannot hold it.
  EXPECT_THROW(primary_key_from_index_key(ValueKind::Uuid, ValueKind::Int, std::string(15, '\0')),
               std::logic_error);
}

TEST(SortableKey, ValueRangesToKeyRanges) {
  using VB = Bound<PropValue>;
  using KB = Bound<std::string>;
  const std::string five = *encode_sortable_value(I(5));
  const std::string six = *encode_sortable_value(I(6));

  EXPECT_EQ(lower_bound_key(VB::included(I(5))), KB::included(five));
  // Int forms have a fixed width, so excluding 5 from below means including the form of 6.
  EXPECT_EQ(lower_bound_key(VB::excluded(I(5))), KB::included(six));
  EXPECT_EQ(lower_bound_key(VB::excluded(I(kMax))), KB::unbounded());
  EXPECT_EQ(lower_bound_key(VB::excluded(uuid_of(0xFF))), KB::unbounded());
  EXPECT_EQ(lower_bound_key(VB::unbounded()), KB::unbounded());

  // Including "ab" from above means excluding "ab\x01", the successor of the terminated form
  // "ab\0". Every composite key that starts with "ab\0" sorts below it.
  EXPECT_EQ(upper_bound_key(VB::included(S("ab"))), KB::excluded(std::string("ab\x01", 3)));
  EXPECT_EQ(upper_bound_key(VB::included(I(kMax))), KB::unbounded());
  // Entries for 5 are the form of 5 followed by a primary key, so they all sort above the bare
  // form and stay outside this bound.
  EXPECT_EQ(upper_bound_key(VB::excluded(I(5))), KB::excluded(five));
  EXPECT_EQ(upper_bound_key(VB::unbounded()), KB::unbounded());

  EXPECT_EQ(lower_bound_key(VB::included(PropValue::floating(1))),
            fail(CoreError::encoding(kKindMessage)));
  EXPECT_EQ(upper_bound_key(VB::excluded(S(std::string(1, '\0')))),
            fail(CoreError::encoding(kNulMessage)));

  // Every entry of 'ab' lies inside the range that Included('ab') yields at both ends.
  const std::string entry = *composite_index_key(S("ab"), uuid_of(0xFF));
  EXPECT_GE(entry, lower_bound_key(VB::included(S("ab")))->value);
  EXPECT_LT(entry, upper_bound_key(VB::included(S("ab")))->value);
}

TEST(SortableKey, PrefixRangesAndSuccessor) {
  using KB = Bound<std::string>;
  // The successor drops trailing 0xFF bytes and adds one to the last remaining byte, so "a\xFF"
  // gives "b".
  EXPECT_EQ(prefix_range("a\xFF"), std::pair(KB::included("a\xFF"), KB::excluded("b")));
  // A prefix of only 0xFF bytes has no successor, so its upper end is unbounded.
  EXPECT_EQ(prefix_range("\xFF\xFF"), std::pair(KB::included("\xFF\xFF"), KB::unbounded()));
  EXPECT_EQ(prefix_range(""), std::pair(KB::unbounded(), KB::unbounded()));
  EXPECT_EQ(key_successor("ab"), "ac");
  // A trailing zero byte is incremented to 0x01. Only 0xFF bytes are dropped.
  EXPECT_EQ(key_successor(std::string("a\0", 2)), std::string("a\x01", 2));
  EXPECT_EQ(key_successor(""), std::nullopt);
}

TEST(SortableKey, RelnextKey) {
  // The name is appended after the fixed "relnext:" prefix.
  EXPECT_EQ(relnext_key("users"), "relnext:users");
}

}  // namespace
}  // namespace vekdb::value
