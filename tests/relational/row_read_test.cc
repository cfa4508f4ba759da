/*
 * Tests relational row reads on every store kind. It covers full reads, single-row lookups by key,
 * the visitor form of a lookup, secondary index lookups by value, range and prefix, and row
 * iterators over a raw scan or a list. SetUp fills a Str-keyed table ks with indexed columns n and
 * w and an Int-keyed table ki, inserting rows out of key order so the tests can check the order
 * reads return. Some tests write bytes straight into a key space to show how damaged or
 * undecodable values surface.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relational/row_iter.h"
#include "relational/row_read.h"
#include "relational/table_lifecycle.h"
#include "relational/table_write.h"
#include "relational_test_support.h"
#include "value/prop_codec.h"
#include "value/sortable_key.h"

namespace vekdb::relational::testing {
namespace {

class RowReadTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    strs_ = valid(schema("ks", {col("id", Kind::Str), col("n", Kind::Int), col("w", Kind::Str)},
                         "id", {"n", "w"}));
    ints_ = valid(schema("ki", {col("id", Kind::Int)}));
    write([&](kv::KvWrite& w) -> Result<std::vector<PropValue>> {
      if (auto r = create_table(w, strs_); !r) return value::fail(r.error());
      if (auto r = create_table(w, ints_); !r) return value::fail(r.error());
      // The rows go in out of key order; row c has no w value and so no entry in the w index.
      auto r = insert_rows(w, strs_,
                           std::vector<PropMap>{M({{"id", S("b")}, {"n", I(7)}, {"w", S("ab")}}),
                                                M({{"id", S("a")}, {"n", I(6)}, {"w", S("abc")}}),
                                                M({{"id", S("ab")}, {"n", I(5)}, {"w", S("b")}}),
                                                M({{"id", S("c")}, {"n", I(7)}})},
                           false);
      if (!r) return r;
      return insert_rows(
          w, ints_, std::vector<PropMap>{M({{"id", I(10)}}), M({{"id", I(-1)}}), M({{"id", I(2)}})},
          false);
    });
  }

  // Renders each key for comparison: a Str key as itself and any other kind as its as_int()
  // digits.
  static std::vector<std::string> keys(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows)
      out.push_back(r.pk.kind() == Kind::Str ? r.pk.as_str() : std::to_string(r.pk.as_int()));
    return out;
  }

  TableHandle strs_, ints_;
};

TEST_P(RowReadTest, ReadAllAndGetRow) {
  auto snap = snapshot();
  // Keys come back in key order: "a" before "ab" before "b", and Int keys numerically (-1, 2, 10),
  // not in text order.
  EXPECT_EQ(keys(read_all_rows(*snap, strs_).value()),
            (std::vector<std::string>{"a", "ab", "b", "c"}));
  EXPECT_EQ(keys(read_all_rows(*snap, ints_).value()), (std::vector<std::string>{"-1", "2", "10"}));
  // A value that cannot match a key of this table finds no row rather than failing: here a Float,
  // Null, and a string with a NUL byte.
  for (const PropValue& bad : {F(2.0), Null(), S(std::string("a\0", 2))}) {
    EXPECT_FALSE(get_row(*snap, ints_, bad).value().has_value());
  }
  // Lookup is by key bytes; the row carries the key as given.
  auto ts = get_row(*snap, ints_, Ts(2)).value();
  ASSERT_TRUE(ts.has_value());
  EXPECT_EQ(ts->pk.kind(), Kind::Timestamp);
  auto b = get_row(*snap, strs_, S("b")).value();
  ASSERT_TRUE(b.has_value());
  // The key column is not among the stored values, so row b holds only n and w.
  EXPECT_EQ(b->values.size(), 2u);
  EXPECT_EQ(b->values.find("w")->as_str(), "ab");

  // Damaged stored bytes fail the read with the decoder's error.
  const std::string damaged("\x05", 1);
  // The bytes are put directly under key 3, bypassing the row writer, so what is stored is not a
  // valid map.
  write([&](kv::KvWrite& w) {
    return w.kv_put(ints_.keyspace, *value::sortable_value_bytes(I(3)), damaged);
  });
  // The read fails with exactly the error decode_prop_map gives for the same bytes.
  EXPECT_EQ(get_row(*snapshot(), ints_, I(3)).error(), value::decode_prop_map(damaged).error());
}

// visit_row hands over what get_row reads, a row of scalar values as its stored bytes, any other
// decoded, and fails as get_row fails.
TEST_P(RowReadTest, VisitRowHandsOverWhatGetRowReads) {
  const std::string damaged("\x05", 1);
  write([&](kv::KvWrite& w) -> Result<void> {
    // Key 4 holds a list, key 5 holds only scalars (Null and a timestamp among them), and key 6
    // holds the damaged bytes.
    const std::pair<std::int64_t, std::string> raw[] = {
        {4, value::encode_prop_map(M({{"l", L({I(1)})}, {"s", S("x")}})).value()},
        {5, value::encode_prop_map(M({{"f", F(0.5)}, {"n", Null()}, {"t", Ts(9)}})).value()},
        {6, damaged}};
    for (const auto& [id, bytes] : raw) {
      if (auto r = w.kv_put(ints_.keyspace, *value::sortable_value_bytes(I(id)), bytes); !r) {
        return r;
      }
    }
    return {};
  });
  // Records what visit_row hands over: a stored row is decoded here so both paths can be compared
  // with get_row, and was_stored shows which path was taken.
  class Taken final : public RowVisitor {
   public:
    void stored(const PropValue& pk, std::string_view values) override {
      row.emplace(Row{pk, value::decode_prop_map(values).value()});
      was_stored = true;
    }
    void decoded(const Row& r) override { row.emplace(r); }
    std::optional<Row> row;
    bool was_stored = false;
  };
  struct Case {
    const TableHandle* table;
    PropValue key;
    bool stored;
  };
  auto snap = snapshot();
  // stored is true where the visitor must receive stored bytes: rows of scalars only, including
  // key 10, whose row has no values at all. It is false where the row holds a list, is missing,
  // cannot match, or is damaged.
  const Case cases[] = {
      {&strs_, S("b"), true}, {&strs_, S("zz"), false}, {&ints_, I(10), true},
      {&ints_, Ts(2), true},  {&ints_, F(2.0), false},  {&ints_, S(std::string("a\0", 2)), false},
      {&ints_, I(4), false},  {&ints_, I(5), true},     {&ints_, I(6), false},
  };
  for (const Case& c : cases) {
    const std::string shown = value::debug_prop_value(c.key);
    const auto expected = get_row(*snap, *c.table, c.key);
    Taken taken;
    const auto visited = visit_row(*snap, *c.table, c.key, taken);
    ASSERT_EQ(visited.has_value(), expected.has_value()) << shown;
    // Key 6 fails, and visit_row must fail with the same error.
    if (!expected) {
      EXPECT_EQ(visited.error(), expected.error()) << shown;
      continue;
    }
    ASSERT_EQ(taken.row.has_value(), expected->has_value()) << shown;
    EXPECT_EQ(taken.was_stored, c.stored) << shown;
    // A missing row leaves the visitor unused.
    if (!taken.row) continue;
    EXPECT_EQ(taken.row->pk.kind(), (*expected)->pk.kind()) << shown;
    EXPECT_TRUE(value::prop_value_eq(taken.row->pk, (*expected)->pk)) << shown;
    EXPECT_TRUE(value::prop_value_eq(PropValue::map(taken.row->values),
                                     PropValue::map((*expected)->values)))
        << shown;
  }
}

TEST_P(RowReadTest, IndexLookups) {
  auto snap = snapshot();
  // Rows sharing an indexed value come back in key order.
  EXPECT_EQ(keys(index_lookup_eq(*snap, strs_, "n", I(7)).value()),
            (std::vector<std::string>{"b", "c"}));
  // Equality on w is exact, so "abc" does not match "ab".
  EXPECT_EQ(keys(index_lookup_eq(*snap, strs_, "w", S("ab")).value()),
            std::vector<std::string>{"b"});
  EXPECT_TRUE(index_lookup_eq(*snap, strs_, "n", I(99)).value().empty());
  // A Null value cannot be an index value, so the lookup fails rather than returning no rows.
  EXPECT_EQ(
      index_lookup_eq(*snap, strs_, "n", Null()).error(),
      CoreError::encoding(
          "only Int/Str/Timestamp/Uuid values can be used as a primary key or indexed column"));
  EXPECT_EQ(index_lookup_eq(*snap, strs_, "ghost", I(1)).error(),
            CoreError::encoding("no such column 'ghost'"));
  // The range (5, 7] covers n of 6 and 7; rows come in index order, value first and then key, so a
  // (6) precedes b and c (7).
  EXPECT_EQ(keys(index_lookup_range(*snap, strs_, "n", ValueBound::excluded(I(5)),
                                    ValueBound::included(I(7)))
                     .value()),
            (std::vector<std::string>{"a", "b", "c"}));
  // Prefix results follow the indexed value, not the key: b ("ab") comes before a ("abc").
  EXPECT_EQ(keys(index_lookup_prefix(*snap, strs_, "w", "ab").value()),
            (std::vector<std::string>{"b", "a"}));
  // The empty prefix matches every row that has a w; row c has none and is left out.
  EXPECT_EQ(keys(index_lookup_prefix(*snap, strs_, "w", "").value()),
            (std::vector<std::string>{"b", "a", "ab"}));
  EXPECT_EQ(index_lookup_prefix(*snap, strs_, "n", "x").error(),
            CoreError::encoding("prefix search is only supported on Str columns, 'n' is Int"));
}

TEST_P(RowReadTest, ScanIteratorPassesUndecodableEntries) {
  // Raw "junk" under key 5 sits between the valid rows 2 and 10.
  write([&](kv::KvWrite& w) {
    return w.kv_put("ki", value::encode_sortable_value(I(5)).value(), "junk");
  });
  auto snap = snapshot();
  auto scan = [&] {
    return rows_from_scan(
        ints_, snap->kv_iter("ki", kv::Bound::unbounded(), kv::Bound::unbounded()).value());
  };
  auto it = scan();
  std::vector<bool> ok;
  while (auto item = it->next()) ok.push_back(item->has_value());
  // The iterator yields an error item for the undecodable entry and then goes on to the next one.
  EXPECT_EQ(ok, (std::vector<bool>{true, true, false, true}));
  auto skipper = scan();
  // skip_items returns how many of the requested items were not there: all three, the bad one
  // included, were skipped, so it returns 0 and row 10 comes next.
  EXPECT_EQ(skipper->skip_items(3), 0u);
  auto last = skipper->next();
  ASSERT_TRUE(last && last->has_value());
  EXPECT_EQ((*last)->pk.as_int(), 10);
  // Nothing is left, so both requested items are reported as not skipped.
  EXPECT_EQ(skipper->skip_items(2), 2u);

  RowListIter list(read_all_rows(*snapshot(), strs_).value());
  // A list iterator knows its length exactly.
  EXPECT_EQ(list.remaining_hint().upper, std::optional<std::uint64_t>(4));
  // Six are asked for and four are there, so two come back unskipped.
  EXPECT_EQ(list.skip_items(6), 2u);
  RowListIter three(std::vector<Row>(3));
  // Skipping all three rows leaves nothing for the following next.
  EXPECT_FALSE(three.skip_then_next(3).has_value());
}

INSTANTIATE_TEST_SUITE_P(Stores, RowReadTest, ::testing::ValuesIn(store_factories()), factory_name);

}  // namespace
}  // namespace vekdb::relational::testing
