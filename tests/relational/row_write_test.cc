/*
 * Tests row writes on every store kind: batch and single inserts, upsert, update and delete. It
 * checks how each write keeps the primary key, the UNIQUE and indexed columns' index key spaces,
 * and the auto-increment counter exact. SetUp creates three tables: u with defaults, NOT NULL,
 * UNIQUE and an indexed column; s with an auto-increment Int key; and k with a Str key. Successful
 * writes go through put, which commits, while expected failures go through failing_write, which
 * also proves the watched tables are unchanged. Index contents are checked by scanning their key
 * spaces and comparing with composite_index_key of value and key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "relational/catalog.h"
#include "relational/row_read.h"
#include "relational/row_write.h"
#include "relational/table_lifecycle.h"
#include "relational/table_write.h"
#include "relational_test_support.h"
#include "value/value_debug.h"

namespace vekdb::relational::testing {
namespace {

class RowWriteTest : public StoreTest {
 protected:
  // u(id Int key, email Str UNIQUE, age Int NOT NULL default 0, note Str default "n",
  //   opt Int default Null, tag Str indexed)
  void SetUp() override {
    StoreTest::SetUp();
    users_ = valid(schema(
        "u",
        {col("id", Kind::Int), col("email", Kind::Str, true, true),
         col("age", Kind::Int, false, false, I(0)), col("note", Kind::Str, true, false, S("n")),
         col("opt", Kind::Int, true, false, Null()), col("tag", Kind::Str)},
        "id", {"tag"}));
    // The trailing true makes s auto-increment.
    seq_ = valid(schema("s", {col("id", Kind::Int), col("v", Kind::Str)}, "id", {}, true));
    names_ = valid(schema("k", {col("id", Kind::Str), col("v", Kind::Int)}));
    write([&](kv::KvWrite& w) -> Result<bool> {
      for (const auto* h : {&users_, &seq_, &names_}) {
        if (auto r = create_table(w, *h); !r) return r;
      }
      return true;
    });
  }

  // Inserts all rows in one committed write; with upsert set, a row whose key exists replaces it
  // instead of failing.
  Result<std::vector<PropValue>> put(const TableHandle& h, std::vector<PropMap> rows,
                                     bool upsert = false) {
    return write([&](kv::KvWrite& w) { return insert_rows(w, h, rows, upsert); });
  }

  // value() throws on a read error, so callers see only found or not found.
  std::optional<Row> fetch(const TableHandle& h, const PropValue& pk) {
    auto snap = snapshot();
    return get_row(*snap, h, pk).value();
  }

  // Reads s's next-id counter from meta as a big-endian number and treats a missing counter as 1;
  // for example, the eight bytes 7f ff ff ff ff ff ff ff read as 2^63 - 1.
  std::uint64_t counter(std::string_view table) {
    auto snap = snapshot();
    auto v = snap->kv_get("meta", value::relnext_key(table)).value();
    if (!v) return 1;
    std::uint64_t n = 0;
    for (unsigned char c : *v) n = (n << 8) | c;
    return n;
  }

  TableHandle users_, seq_, names_;
};

TEST_P(RowWriteTest, ErrorPrecedence) {
  // Row 7 with email a@x and key k"1 exist first, so the duplicate and UNIQUE cases have something
  // to hit.
  ASSERT_TRUE(put(users_, {M({{"id", I(7)}, {"email", S("a@x")}})}).has_value());
  ASSERT_TRUE(put(names_, {M({{"id", S("k\"1")}})}).has_value());
  struct Case {
    const char* what;
    const TableHandle* table;
    PropMap row;
    bool upsert;
    CoreError error;
  };
  // Each case pins which error wins when a row breaks several rules. A kind mismatch beats NOT
  // NULL, the smallest offending column name is reported (note before zz), and an undeclared
  // column beats a duplicate key. A duplicate Int key prints as digits, and a Str key prints
  // quoted with its quote escaped.
  const std::vector<Case> cases = {
      {"kind error beats NOT NULL", &users_, M({{"id", I(1)}, {"age", Null()}, {"note", I(3)}}),
       false, CoreError::schema_mismatch("u", "column 'note' expects Str, got Int")},
      {"smallest bad name wins", &users_, M({{"id", I(1)}, {"zz", I(1)}, {"note", I(3)}}), false,
       CoreError::schema_mismatch("u", "column 'note' expects Str, got Int")},
      {"undeclared beats duplicate", &users_, M({{"id", I(7)}, {"ghost", I(1)}}), false,
       CoreError::schema_mismatch("u", "column 'ghost' is not declared in the schema")},
      {"explicit Null on NOT NULL with default", &users_, M({{"id", I(2)}, {"age", Null()}}), false,
       CoreError::constraint_violation("u", "column 'age' is NOT NULL")},
      {"duplicate Int key as digits", &users_, M({{"id", I(7)}, {"email", S("a@x")}}), false,
       CoreError::duplicate_key("u", "7")},
      {"duplicate Str key quoted", &names_, M({{"id", S("k\"1")}}), false,
       CoreError::duplicate_key("k", "\"k\\\"1\"")},
      {"unique conflict", &users_, M({{"id", I(8)}, {"email", S("a@x")}}), false,
       CoreError::constraint_violation("u",
                                       "UNIQUE column 'email' already has value Str(\"a@x\")")},
      {"upsert onto another row's unique value", &users_, M({{"id", I(9)}, {"email", S("a@x")}}),
       true,
       CoreError::constraint_violation("u",
                                       "UNIQUE column 'email' already has value Str(\"a@x\")")},
      {"missing key", &users_, M({{"email", S("q")}}), false,
       CoreError::encoding("missing primary key column 'id'")},
      {"Null key without auto-increment", &users_, M({{"id", Null()}}), false,
       CoreError::encoding("missing primary key column 'id'")},
      {"Str key with NUL", &names_, M({{"id", S(std::string("a\0", 2))}}), false,
       CoreError::encoding(
           "strings used as a primary key or indexed value cannot contain a NUL byte")},
      {"wrong key kind on auto-increment", &seq_, M({{"id", S("x")}}), false,
       CoreError::schema_mismatch("s", "column 'id' expects Int, got Str")},
  };
  for (const auto& c : cases) {
    // Watching all three tables checks that no failure leaves a row, index entry or counter change
    // behind.
    CoreError e = failing_write(
        [&](kv::KvWrite& w) {
          return insert_rows(w, *c.table, std::vector<PropMap>{c.row}, c.upsert);
        },
        {"u", "s", "k"});
    EXPECT_EQ(e, c.error) << c.what << ": " << value::fmt_core_error(e);
  }
  // The duplicate key text goes into the message exactly as given.
  EXPECT_EQ(value::fmt_core_error(CoreError::duplicate_key("u", "7")),
            "duplicate primary key 7 in table 'u'");
}

TEST_P(RowWriteTest, DefaultsNullsAndKeyColumn) {
  // Rows 3 and 4 both store a Null email.
  ASSERT_TRUE(
      put(users_, {M({{"id", I(1)}, {"note", Null()}}), M({{"id", I(2)}, {"note", S("own")}}),
                   M({{"id", I(3)}, {"email", Null()}}), M({{"id", I(4)}, {"email", Null()}})})
          .has_value());
  auto r1 = fetch(users_, I(1)).value();
  // The key column is kept apart from the stored values.
  EXPECT_FALSE(r1.values.contains("id"));
  EXPECT_TRUE(r1.values.find("note")->is_null());  // explicit Null beats the default
  EXPECT_EQ(r1.values.find("age")->as_int(), 0);   // NOT NULL filled by its default
  ASSERT_NE(r1.values.find("opt"), nullptr);       // a Null default is still a default
  EXPECT_TRUE(r1.values.find("opt")->is_null());
  // email has no default, so leaving it out stores nothing for it.
  EXPECT_FALSE(r1.values.contains("email"));
  EXPECT_EQ(fetch(users_, I(2))->values.find("note")->as_str(), "own");
  // Two Nulls in a UNIQUE column do not conflict and get no index entry.
  auto snap = snapshot();
  // Rows 1 and 2 set no email either, so the email index holds nothing at all.
  EXPECT_TRUE(snap->kv_scan(kv::index_keyspace_name("u", "email"), kv::Bound::unbounded(),
                            kv::Bound::unbounded())
                  .value()
                  .empty());
}

TEST_P(RowWriteTest, UpsertAndUpdateKeepIndexesExact) {
  ASSERT_TRUE(put(users_, {M({{"id", I(1)}, {"email", S("a")}, {"tag", S("t1")}}),
                           M({{"id", I(2)}, {"email", S("b")}})})
                  .has_value());
  // Upsert over itself with the same UNIQUE value.
  ASSERT_TRUE(
      put(users_, {M({{"id", I(1)}, {"email", S("a")}, {"tag", S("t2")}})}, true).has_value());

  // Runs update_row in its own committed write; the result says whether a row with that key was
  // found.
  auto update = [&](PropValue pk, std::vector<UpdatePair> pairs) {
    return write([&](kv::KvWrite& w) { return update_row(w, users_, pk, pairs); });
  };
  EXPECT_EQ(update(I(1), {{"email", S("a")}}).value(), true);  // own value, no conflict
  // An update with no pairs on an existing row still reports true.
  EXPECT_EQ(update(I(1), {}).value(), true);
  // A missing key, or a Float key that cannot match, gives false rather than an error.
  EXPECT_EQ(update(I(99), {{"email", S("z")}}).value(), false);
  EXPECT_EQ(update(F(1.0), {{"email", S("z")}}).value(), false);
  // Row 2 taking row 1's email fails and leaves u unchanged.
  EXPECT_EQ(
      failing_write(
          [&](kv::KvWrite& w) {
            return update_row(w, users_, I(2), std::vector<UpdatePair>{{"email", S("a")}});
          },
          {"u"}),
      CoreError::constraint_violation("u", "UNIQUE column 'email' already has value Str(\"a\")"));
  // An update cannot set a NOT NULL column to Null, even though age has a default.
  EXPECT_EQ(failing_write(
                [&](kv::KvWrite& w) {
                  return update_row(w, users_, I(2), std::vector<UpdatePair>{{"age", Null()}});
                },
                {"u"}),
            CoreError::constraint_violation("u", "column 'age' is NOT NULL"));
  // Later pairs win; Null stores Null and drops the index entry.
  EXPECT_EQ(update(I(1), {{"tag", S("x")}, {"tag", Null()}, {"email", S("c")}}).value(), true);

  auto snap = snapshot();
  EXPECT_TRUE(fetch(users_, I(1))->values.find("tag")->is_null());
  auto index_of = [&](std::string_view column) {
    return snap
        ->kv_scan(kv::index_keyspace_name("u", column), kv::Bound::unbounded(),
                  kv::Bound::unbounded())
        .value();
  };
  // Row 1's tag went from t1 to t2 and then to Null, and no entry for any of them remains.
  EXPECT_TRUE(index_of("tag").empty());
  // The email index holds b for row 2 and c for row 1, sorted by value; row 1's old a entry is
  // gone.
  auto email = index_of("email");
  ASSERT_EQ(email.size(), 2u);
  EXPECT_EQ(email[0].key, value::composite_index_key(S("b"), I(2)).value());
  EXPECT_EQ(email[1].key, value::composite_index_key(S("c"), I(1)).value());

  // "a" is free again.
  ASSERT_TRUE(put(users_, {M({{"id", I(3)}, {"email", S("a")}})}).has_value());
  // Deleting row 3 also removes its email entry, leaving the two entries above; a second delete
  // and a Null key find nothing and return false.
  EXPECT_EQ(write([&](kv::KvWrite& w) { return delete_row(w, users_, I(3)); }).value(), true);
  EXPECT_EQ(write([&](kv::KvWrite& w) { return delete_row(w, users_, I(3)); }).value(), false);
  EXPECT_EQ(write([&](kv::KvWrite& w) { return delete_row(w, users_, Null()); }).value(), false);
  auto snap2 = snapshot();
  EXPECT_EQ(snap2
                ->kv_scan(kv::index_keyspace_name("u", "email"), kv::Bound::unbounded(),
                          kv::Bound::unbounded())
                .value()
                .size(),
            2u);
}

// A single row written from a map the write may take over is stored as one it must copy: the key
// column dropped wherever it sorts, defaults filled, index entries exact for an indexed value
// short or long (spelled in different places), and a duplicate refused alike.
TEST_P(RowWriteTest, SingleRowTakenOverOrCopiedIsStoredAlike) {
  // 200 characters, so the tag index holds a long value as well as the short "a".
  const std::string long_tag(200, 't');
  struct Case {
    std::int64_t id;
    PropMap row;  // without the key column
  };
  // Case 3 has no values, so it gets only defaults and no tag entry.
  const std::vector<Case> cases = {
      {1, M({{"tag", S("a")}, {"email", S("e1")}})},
      {2, M({{"age", I(4)}, {"tag", S(long_tag)}, {"note", Null()}})},
      {3, M({})},
  };
  for (const Case& c : cases) {
    // Each case is written twice: from an lvalue map the write must copy, with key c.id, and from
    // a temporary it may take over, with key c.id + 100.
    for (bool taken : {false, true}) {
      const std::int64_t id = taken ? c.id + 100 : c.id;
      PropMap row = c.row;
      row.insert("id", I(id));
      if (taken && c.id == 1) row.insert("email", S("e2"));  // UNIQUE: each copy its own
      auto key = write([&](kv::KvWrite& w) {
        return taken ? insert_row_map(w, users_, PropMap(row), false)
                     : insert_row_map(w, users_, row, false);
      });
      ASSERT_TRUE(key.has_value()) << c.id << taken;
      EXPECT_EQ(key->as_int(), id);
      // A second insert of the same content must fail with the same duplicate error whichever way
      // the map is passed.
      CoreError e = failing_write(
          [&](kv::KvWrite& w) {
            return taken ? insert_row_map(w, users_, PropMap(row), false)
                         : insert_row_map(w, users_, row, false);
          },
          {"u"});
      EXPECT_EQ(e, CoreError::duplicate_key("u", std::to_string(id)));
    }
    auto copied = fetch(users_, I(c.id)).value();
    auto moved = fetch(users_, I(c.id + 100)).value();
    EXPECT_FALSE(moved.values.contains("id"));
    // Giving the taken-over row the copied row's email lets the two stored maps be compared whole.
    if (c.id == 1) moved.values.insert("email", S("e1"));
    EXPECT_EQ(value::debug_prop_value(PropValue::map(moved.values)),
              value::debug_prop_value(PropValue::map(copied.values)))
        << c.id;
  }
  // Four entries are expected: both writes of cases 1 and 2, while case 3 has no tag; "a" sorts
  // before the long run of 't'.
  auto tags = snapshot()
                  ->kv_scan(kv::index_keyspace_name("u", "tag"), kv::Bound::unbounded(),
                            kv::Bound::unbounded())
                  .value();
  const std::vector<std::string> expected = {
      value::composite_index_key(S("a"), I(1)).value(),
      value::composite_index_key(S("a"), I(101)).value(),
      value::composite_index_key(S(long_tag), I(2)).value(),
      value::composite_index_key(S(long_tag), I(102)).value()};
  ASSERT_EQ(tags.size(), expected.size());
  for (std::size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(tags[i].key, expected[i]) << i;
}

// A batch holds some index writes back and writes them sorted at its end: rows that come back
// within the batch, change their value and lose it must leave exactly the entries of the final
// rows, and a UNIQUE value repeated within one batch is still found by the later row.
TEST_P(RowWriteTest, BatchKeepsIndexesExact) {
  // An upsert batch where rows come back: 5 goes from b to a, 3 from a to b, 9 from c to no tag,
  // and 7 takes a, leaving the final tags 5 a, 3 b and 7 a.
  ASSERT_TRUE(put(users_,
                  {M({{"id", I(5)}, {"tag", S("b")}}), M({{"id", I(3)}, {"tag", S("a")}}),
                   M({{"id", I(5)}, {"tag", S("a")}}), M({{"id", I(9)}, {"tag", S("c")}}),
                   M({{"id", I(3)}, {"tag", S("b")}}), M({{"id", I(9)}}),
                   M({{"id", I(7)}, {"tag", S("a")}})},
                  true)
                  .has_value());
  auto snap = snapshot();
  auto tags = snap->kv_scan(kv::index_keyspace_name("u", "tag"), kv::Bound::unbounded(),
                            kv::Bound::unbounded())
                  .value();
  // Entries sort by value and then key; the entries for 5's b, 3's a and 9's c must be gone.
  std::vector<std::string> expected = {value::composite_index_key(S("a"), I(5)).value(),
                                       value::composite_index_key(S("a"), I(7)).value(),
                                       value::composite_index_key(S("b"), I(3)).value()};
  ASSERT_EQ(tags.size(), expected.size());
  for (std::size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(tags[i].key, expected[i]) << i;

  // Many writes of one key in a batch large enough that the sort is not a plain insertion sort:
  // each row comes back with its tag twice, then keeps it (odd ids) or drops it (even ids).
  std::vector<PropMap> again;
  // 600 rows on 200 keys: rounds 0 and 1 give each id the tag "t" followed by id % 7, and round 2
  // drops the tag from even ids, leaving entries for the 100 odd ids from 101 to 299.
  for (int round = 0; round < 3; ++round) {
    for (std::int64_t id = 100; id < 300; ++id) {
      if (round == 2 && id % 2 == 0) {
        again.push_back(M({{"id", I(id)}}));
      } else {
        again.push_back(M({{"id", I(id)}, {"tag", S("t" + std::to_string(id % 7))}}));
      }
    }
  }
  ASSERT_TRUE(put(users_, again, true).has_value());
  // Starting the scan at the key for value "t" and key 0 leaves out the first batch's a and b
  // entries.
  auto held = snapshot()
                  ->kv_scan(kv::index_keyspace_name("u", "tag"),
                            kv::Bound::included(value::composite_index_key(S("t"), I(0)).value()),
                            kv::Bound::unbounded())
                  .value();
  expected.clear();
  for (std::int64_t id = 101; id < 300; id += 2) {
    expected.push_back(value::composite_index_key(S("t" + std::to_string(id % 7)), I(id)).value());
  }
  // The scan returns keys in byte order, so the expected keys are sorted the same way to line up.
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(held.size(), expected.size());
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i].key, expected[i]) << i;

  // Two rows of one non-upsert batch share email d; the second row finds the first row's value
  // even though the batch has not ended.
  EXPECT_EQ(
      failing_write(
          [&](kv::KvWrite& w) {
            return insert_rows(w, users_,
                               std::vector<PropMap>{M({{"id", I(20)}, {"email", S("d")}}),
                                                    M({{"id", I(21)}, {"email", S("d")}})},
                               false);
          },
          {"u"}),
      CoreError::constraint_violation("u", "UNIQUE column 'email' already has value Str(\"d\")"));
}

// Of several NOT NULL columns the first one missing or Null, in column order, is the one named,
// whichever others a row fills; a row that fills them all passes.
TEST_P(RowWriteTest, FirstMissingNotNullColumnIsNamed) {
  // Column order is k, c, a, o, b, with c, a and b NOT NULL, so column order differs from
  // alphabetical order.
  TableHandle strict =
      valid(schema("n",
                   {col("k", Kind::Int), col("c", Kind::Int, false), col("a", Kind::Str, false),
                    col("o", Kind::Int), col("b", Kind::Float, false)},
                   "k", {}));
  ASSERT_TRUE(write([&](kv::KvWrite& w) { return create_table(w, strict); }).has_value());
  struct Case {
    PropMap row;
    const char* missing;  // none: the row is written
  };
  // The case with c, a and b all absent names c, first in column order, not a, first
  // alphabetically; o may be Null or absent.
  const std::vector<Case> cases = {
      {M({{"k", I(1)}, {"a", S("x")}, {"b", F(1)}}), "c"},
      {M({{"k", I(2)}, {"c", I(1)}, {"b", F(1)}}), "a"},
      {M({{"k", I(3)}, {"c", I(1)}, {"a", S("x")}, {"o", I(1)}}), "b"},
      {M({{"k", I(4)}, {"c", Null()}, {"a", S("x")}, {"b", F(1)}}), "c"},
      {M({{"k", I(5)}, {"c", I(1)}, {"a", S("x")}, {"b", Null()}, {"o", I(2)}}), "b"},
      {M({{"k", I(6)}, {"o", Null()}}), "c"},
      {M({{"k", I(7)}, {"c", I(1)}, {"a", S("x")}, {"b", F(1)}}), nullptr},
      {M({{"k", I(8)}, {"c", I(1)}, {"a", S("x")}, {"b", F(1)}, {"o", Null()}}), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(value::debug_prop_value(PropValue::map(c.row)));
    if (c.missing == nullptr) {
      EXPECT_TRUE(put(strict, {c.row}).has_value());
      continue;
    }
    EXPECT_EQ(failing_write(
                  [&](kv::KvWrite& w) {
                    return insert_rows(w, strict, std::vector<PropMap>{c.row}, false);
                  },
                  {"n"}),
              CoreError::constraint_violation(
                  "n", std::string("column '") + c.missing + "' is NOT NULL"));
  }
}

// A batch finds a key already there however its keys come: ascending from before the stored
// rows, ascending into them, or back to one of its own earlier rows; past a batch's first writes
// (the view keeping its writes as versions of its own) as well as within them.
TEST_P(RowWriteTest, BatchFindsEveryDuplicateKeyWhateverItsOrder) {
  std::vector<PropMap> stored;
  // Stored keys run 1000, 1003, and so on up to 1297, one hundred rows.
  for (std::int64_t id = 1000; id < 1300; id += 3) stored.push_back(M({{"id", I(id)}}));
  ASSERT_TRUE(put(seq_, stored).has_value());
  // Both ends are inclusive, and a negative step counts down, so ids(1008, 1005, -1) gives 1008,
  // 1007, 1006, 1005.
  auto ids = [](std::int64_t first, std::int64_t last, std::int64_t step) {
    std::vector<std::int64_t> out;
    for (std::int64_t id = first; step > 0 ? id <= last : id >= last; id += step) {
      out.push_back(id);
    }
    return out;
  };
  auto joined = [](std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    std::vector<std::int64_t> keys;
    std::int64_t duplicate;
  };
  // 1000, 1003 and 1297 are stored keys, 9 and 150 repeat the batch's own earlier rows, and
  // counting down from 1008 the first stored key met is 1006; the cases with 150 rows first check
  // past the batch's first writes.
  const std::vector<Case> cases = {
      {"ascending into a stored row", ids(990, 1000, 1), 1000},
      {"ascending, many rows first", joined(ids(1, 150, 1), {1003}), 1003},
      {"past the stored rows, then back to one", joined(ids(1298, 1299, 1), {1297}), 1297},
      {"back to an earlier row of the batch", {5, 9, 7, 9}, 9},
      {"ascending to an earlier row, many rows first", joined(ids(1, 150, 1), {150}), 150},
      {"descending into a stored row", ids(1008, 1005, -1), 1006},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PropMap> rows;
    for (std::int64_t id : c.keys) rows.push_back(M({{"id", I(id)}}));
    // The error names the duplicate each case reaches, since no earlier key in any of these
    // batches clashes.
    EXPECT_EQ(
        failing_write([&](kv::KvWrite& w) { return insert_rows(w, seq_, rows, false); }, {"s"}),
        CoreError::duplicate_key("s", std::to_string(c.duplicate)));
  }
}

TEST_P(RowWriteTest, AutoIncrementIds) {
  // Missing and Null keys are both assigned, giving 1, 2 and 3, after which the counter holds the
  // next id, 4.
  auto keys = put(seq_, {M({}), M({}), M({{"id", Null()}})}).value();
  EXPECT_EQ(keys.size(), 3u);
  for (std::size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(keys[i].as_int(), static_cast<std::int64_t>(i + 1));
  EXPECT_EQ(counter("s"), 4u);
  // The explicit key 100 moves the counter past itself to 101, while the auto row in the same
  // batch still gets 4.
  keys = put(seq_, {M({{"id", I(100)}}), M({})}).value();
  EXPECT_EQ(keys[0].as_int(), 100);
  EXPECT_EQ(keys[1].as_int(), 4);
  EXPECT_EQ(counter("s"), 101u);
  // Explicit keys below the counter (0, -5, 50) leave it alone, so only the auto row advances it,
  // taking 101.
  keys = put(seq_, {M({}), M({{"id", I(0)}}), M({{"id", I(-5)}}), M({{"id", I(50)}})}).value();
  EXPECT_EQ(keys[0].as_int(), 101);
  EXPECT_EQ(counter("s"), 102u);
  EXPECT_EQ(put(seq_, {M({})}).value()[0].as_int(), 102);

  // An explicit key equal to an id reserved for the same batch: a second write of that key.
  EXPECT_EQ(
      failing_write(
          [&](kv::KvWrite& w) {
            return insert_rows(w, seq_, std::vector<PropMap>{M({}), M({{"id", I(103)}})}, false);
          },
          {"s"}),
      CoreError::duplicate_key("s", "103"));
  // As an upsert the same pattern succeeds: the auto row takes 103 and the explicit 103 then
  // replaces it, so v ends as "second".
  keys = put(seq_, {M({{"v", S("first")}}), M({{"id", I(103)}, {"v", S("second")}})}, true).value();
  EXPECT_EQ(keys[0].as_int(), 103);
  EXPECT_EQ(fetch(seq_, I(103))->values.find("v")->as_str(), "second");
}

TEST_P(RowWriteTest, AutoIncrementNeverPassesIntMax) {
  // An explicit key of Int max moves the counter to 2^63, which no Int can hold.
  ASSERT_TRUE(put(seq_, {M({{"id", I(kIntMax)}})}).has_value());
  EXPECT_EQ(counter("s"), std::uint64_t{1} << 63);
  const CoreError exhausted = CoreError::constraint_violation("s", "auto-increment ids exhausted");
  // The batch needs an auto id that no Int can hold, so it fails whole and its explicit row 5 is
  // not written either.
  EXPECT_EQ(
      failing_write(
          [&](kv::KvWrite& w) {
            return insert_rows(w, seq_, std::vector<PropMap>{M({{"id", I(5)}}), M({})}, false);
          },
          {"s"}),
      exhausted);
  // Explicit keys keep working.
  ASSERT_TRUE(put(seq_, {M({{"id", I(6)}})}).has_value());

  // One id left: a batch of one gets it, a batch of two fails whole.
  auto& t = seq_;
  // Sets the counter straight to 2^63 - 1, the last id an Int can hold.
  write([&](kv::KvWrite& w) {
    return w.kv_put("meta", value::relnext_key("s"),
                    std::string("\x7f\xff\xff\xff\xff\xff\xff\xff", 8));
  });
  // Two auto ids do not fit, so the batch fails whole.
  EXPECT_EQ(failing_write(
                [&](kv::KvWrite& w) {
                  return insert_rows(w, t, std::vector<PropMap>{M({}), M({})}, false);
                },
                {"s"}),
            exhausted);
  // A single auto id fits and is Int max.
  EXPECT_EQ(put(seq_, {M({{"v", S("last")}})}, true).value()[0].as_int(), kIntMax);

  // A five-byte counter value cannot be read as a counter and fails as an encoding error.
  write([&](kv::KvWrite& w) { return w.kv_put("meta", value::relnext_key("s"), "short"); });
  EXPECT_EQ(
      failing_write(
          [&](kv::KvWrite& w) { return insert_rows(w, t, std::vector<PropMap>{M({})}, false); },
          {"s"}),
      CoreError::encoding("corrupt relational id counter"));
}

TEST_P(RowWriteTest, TableViewResolvesFirst) {
  auto txn = begin();
  // The view is resolved once, before the drop.
  auto tv = table_named(*txn, "u").value();
  EXPECT_EQ(table_insert(tv, M({{"id", I(1)}})).value().as_int(), 1);
  EXPECT_EQ(table_upsert(tv, M({{"id", I(1)}, {"note", S("z")}})).value().as_int(), 1);
  // An empty batch returns no keys without failing.
  EXPECT_EQ(table_insert_many(tv, std::vector<PropMap>{}).value().size(), 0u);
  ASSERT_TRUE(drop_table(*txn, "u").value());
  // After drop_table in the same transaction, a write through the earlier view reports the table
  // as missing instead of writing.
  EXPECT_EQ(table_insert(tv, M({{"id", I(2)}})).error(), CoreError::table_not_found("u"));
}

TEST_P(RowWriteTest, StaleIndexEntriesAreSkipped) {
  ASSERT_TRUE(put(users_, {M({{"id", I(1)}, {"tag", S("a")}}), M({{"id", I(2)}, {"tag", S("a")}})})
                  .has_value());
  // Entries a row no longer backs: one for a missing row, one whose row holds another value.
  write([&](kv::KvWrite& w) -> Result<void> {
    // Entries written straight into the tag index: (a, 5), backed by no row, and (b, 1), whose row
    // holds a.
    auto ks = kv::index_keyspace_name("u", "tag");
    if (auto r = w.kv_put(ks, value::composite_index_key(S("a"), I(5)).value(), ""); !r) return r;
    return w.kv_put(ks, value::composite_index_key(S("b"), I(1)).value(), "");
  });
  auto snap = snapshot();
  // Lookups check each entry against its row, so "a" yields only rows 1 and 2, and "b" yields
  // nothing.
  auto a = index_lookup_eq(*snap, users_, "tag", S("a")).value();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].pk.as_int(), 1);
  EXPECT_EQ(a[1].pk.as_int(), 2);
  EXPECT_TRUE(index_lookup_eq(*snap, users_, "tag", S("b")).value().empty());
  // An unbounded range skips both stale entries too, leaving the two real rows.
  EXPECT_EQ(
      index_lookup_range(*snap, users_, "tag", ValueBound::unbounded(), ValueBound::unbounded())
          .value()
          .size(),
      2u);
}

INSTANTIATE_TEST_SUITE_P(Stores, RowWriteTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::relational::testing
