#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "relational/access_plan.h"
#include "relational/aggregate.h"
#include "relational/query_write.h"
#include "relational/select.h"
#include "relational/table_lifecycle.h"
#include "relational/table_write.h"
#include "relational_test_support.h"
#include "value/prop_codec.h"
#include "value/stable_sort.h"

namespace vekdb::relational::testing {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

class SelectTest : public StoreTest {
 protected:
  // t(id Int key, a Int indexed, b Str, m Map, g Int): ids 1..10; a = id % 3 (absent for id 5,
  // Null for id 6); b = letter; m.k = Int or Float; g = id % 2.
  void SetUp() override {
    StoreTest::SetUp();
    t_ = valid(schema("t",
                      {col("id", Kind::Int), col("a", Kind::Int), col("b", Kind::Str),
                       col("m", Kind::Map), col("g", Kind::Int), col("f", Kind::Float)},
                      "id", {"a"}));
    std::vector<PropMap> rows;
    for (int i = 1; i <= 10; ++i) {
      PropMap r = M({{"id", I(i)},
                     {"b", S(std::string(1, static_cast<char>('a' + (i * 7) % 10)))},
                     {"g", I(i % 2)},
                     {"f", F(i * 0.5)}});
      if (i != 5 && i != 6) r.insert("a", I(i % 3));
      if (i == 6) r.insert("a", Null());
      r.insert("m", MV({{"k", i % 2 ? I(i) : F(i - 0.5)}}));
      rows.push_back(std::move(r));
    }
    write([&](kv::KvWrite& w) -> Result<std::vector<PropValue>> {
      if (auto r = create_table(w, t_); !r) return value::fail(r.error());
      return insert_rows(w, t_, rows, false);
    });
  }

  std::vector<std::int64_t> ids(const Query& q) {
    auto snap = snapshot();
    auto rows = select_rows(*snap, t_, q);
    EXPECT_TRUE(rows.has_value()) << (rows ? "" : value::fmt_core_error(rows.error()));
    std::vector<std::int64_t> out;
    if (rows) {
      for (const Row& r : *rows) out.push_back(r.pk.as_int());
    }
    return out;
  }

  static Query q(std::vector<Filter> filters = {}, std::vector<OrderBy> order = {},
                 std::optional<std::uint64_t> limit = std::nullopt, std::uint64_t offset = 0) {
    Query query;
    query.filter = std::move(filters);
    query.order_by = std::move(order);
    query.limit = limit;
    query.offset = offset;
    return query;
  }

  TableHandle t_;
};

using Ids = std::vector<std::int64_t>;

TEST_P(SelectTest, OrderWindowAndPlans) {
  std::vector<Filter> pk_in;
  pk_in.push_back(Filter::In{"id", {I(3), I(1), I(2)}});
  EXPECT_EQ(ids(q(pk_in)), (Ids{3, 1, 2}));
  EXPECT_EQ(ids(q(pk_in, {{"id", false}})), (Ids{1, 2, 3}));
  EXPECT_EQ(ids(q({}, {{"id", true}}, 3)), (Ids{10, 9, 8}));
  EXPECT_EQ(ids(q({}, {}, 0)), Ids{});
  EXPECT_EQ(ids(q({}, {{"b", false}}, 0)), Ids{});
  EXPECT_EQ(ids(q({}, {}, std::nullopt, 10)), Ids{});
  EXPECT_EQ(ids(q({}, {{"b", false}}, 3, 20)), Ids{});
  EXPECT_EQ(ids(q({}, {}, kMaxU64, 5)), (Ids{6, 7, 8, 9, 10}));
  EXPECT_EQ(ids(q({}, {{"g", true}}, kMaxU64, 5)), (Ids{2, 4, 6, 8, 10}));
  // Absent and Null first ascending, last descending; ties keep primary-key order.
  EXPECT_EQ(ids(q({}, {{"a", false}})), (Ids{5, 6, 3, 9, 1, 4, 7, 10, 2, 8}));
  EXPECT_EQ(ids(q({}, {{"a", true}})), (Ids{2, 8, 1, 4, 7, 10, 3, 9, 5, 6}));
  // Two keys; a dotted path mixing Int and Float compares numerically.
  EXPECT_EQ(ids(q({}, {{"g", false}, {"a", true}}, 4)), (Ids{2, 8, 4, 10}));
  EXPECT_EQ(ids(q({}, {{"m.k", false}}, 4)), (Ids{1, 2, 3, 4}));
  // An index range ordered by its own column streams in index order.
  std::vector<Filter> a_range;
  a_range.push_back(cmp("a", CompareOp::Ge, I(1)));
  EXPECT_EQ(ids(q(std::move(a_range), {{"a", false}}, 3, 1)), (Ids{4, 7, 10}));
}

TEST_P(SelectTest, UndecodableRowFailsTheRead) {
  write([&](kv::KvWrite& w) {
    return w.kv_put("t", value::encode_sortable_value(I(8)).value(), "junk");
  });
  auto snap = snapshot();
  const CoreError bad = CoreError::encoding("io error: unexpected end of file");
  EXPECT_EQ(select_rows(*snap, t_, q()).error(), bad);
  EXPECT_EQ(select_rows(*snap, t_, q({}, {{"b", false}}, 1)).error(), bad);
  EXPECT_EQ(count_rows(*snap, t_, q()).error(), bad);
  EXPECT_EQ(aggregate_rows(*snap, t_, q(), {}, {}).error(), bad);
  // A streaming read whose window fills before the damaged row never reaches it.
  EXPECT_EQ(select_rows(*snap, t_, q({}, {}, 3)).value().size(), 3u);
}

// Index streams read their entries and rows ahead when the window allows: a stale entry is still
// skipped, a damaged row fails the read exactly when the window reaches it, and a window that
// fills first never reports it.
TEST_P(SelectTest, IndexStreamsReachOnlyTheirWindow) {
  write([&](kv::KvWrite& w) -> Result<void> {
    // Row 3 holds a = 0: an entry for a = 1 is stale. Row 8 (a = 2) is damaged.
    auto stale = value::composite_index_key(I(1), I(3)).value();
    if (auto r = w.kv_put(kv::index_keyspace_name("t", "a"), stale, ""); !r) return r;
    return w.kv_put("t", value::encode_sortable_value(I(8)).value(), "junk");
  });
  auto eq = [](std::int64_t v) {
    std::vector<Filter> f;
    f.push_back(cmp("a", CompareOp::Eq, I(v)));
    return f;
  };
  auto ge = [](std::int64_t v) {
    std::vector<Filter> f;
    f.push_back(cmp("a", CompareOp::Ge, I(v)));
    return f;
  };
  const CoreError bad = CoreError::encoding("io error: unexpected end of file");
  auto snap = snapshot();
  EXPECT_EQ(ids(q(eq(1))), (Ids{1, 4, 7, 10}));
  EXPECT_EQ(ids(q(ge(1), {{"a", false}}, 4)), (Ids{1, 4, 7, 10}));
  EXPECT_EQ(ids(q(ge(1), {{"a", false}}, 5)), (Ids{1, 4, 7, 10, 2}));
  EXPECT_EQ(ids(q(eq(2), {}, 1)), (Ids{2}));
  EXPECT_EQ(select_rows(*snap, t_, q(eq(2))).error(), bad);
  EXPECT_EQ(select_rows(*snap, t_, q(ge(1), {{"a", false}}, 6)).error(), bad);
  EXPECT_EQ(select_rows(*snap, t_, q(ge(1), {{"b", false}}, 1)).error(), bad);
  EXPECT_EQ(count_rows(*snap, t_, q(ge(2))).error(), bad);
}

// An index entry whose primary key cannot be read fails the read where the window reaches it,
// in its place among the entries read ahead with it; a window that fills first never meets it.
TEST_P(SelectTest, UnreadableIndexKeysFailWhereReached) {
  write([&](kv::KvWrite& w) -> Result<void> {
    const std::string index(kv::index_keyspace_name("t", "a"));
    // After the last entry of a = 1, and before the first of a = 0.
    const std::string after_ones =
        value::encode_sortable_value(I(1)).value() + std::string(9, '\xff');
    const std::string before_zeros =
        value::encode_sortable_value(I(0)).value() + std::string(7, '\0');
    if (auto r = w.kv_put(index, after_ones, ""); !r) return r;
    return w.kv_put(index, before_zeros, "");
  });
  auto from = [](CompareOp op, std::int64_t v) {
    std::vector<Filter> f;
    f.push_back(cmp("a", op, I(v)));
    return f;
  };
  const CoreError bad = CoreError::encoding("corrupt sortable int key");
  struct Case {
    CompareOp op;
    std::int64_t a;
    std::optional<std::uint64_t> limit;
    std::uint64_t offset;
    std::optional<Ids> rows;  // none: the read fails
  };
  for (const Case& c :
       {Case{CompareOp::Ge, 1, 4, 0, Ids{1, 4, 7, 10}}, Case{CompareOp::Ge, 1, 2, 2, Ids{7, 10}},
        Case{CompareOp::Ge, 1, 5, 0, std::nullopt}, Case{CompareOp::Ge, 1, 1, 4, std::nullopt},
        Case{CompareOp::Ge, 2, std::nullopt, 0, Ids{2, 8}},
        Case{CompareOp::Eq, 1, std::nullopt, 0, std::nullopt},
        Case{CompareOp::Ge, 0, 1, 0, std::nullopt},
        Case{CompareOp::Le, 0, std::nullopt, 0, std::nullopt}}) {
    auto rows = select_rows(*snapshot(), t_, q(from(c.op, c.a), {{"a", false}}, c.limit, c.offset));
    if (!c.rows) {
      EXPECT_EQ(rows.error(), bad) << static_cast<int>(c.op) << " " << c.a;
      continue;
    }
    ASSERT_TRUE(rows.has_value()) << value::fmt_core_error(rows.error());
    Ids got;
    for (const Row& r : *rows) got.push_back(r.pk.as_int());
    EXPECT_EQ(got, *c.rows) << static_cast<int>(c.op) << " " << c.a;
  }
}

// A select leaves the filter's leaves that the plan's index stream already keeps to untested: its
// rows are those of the general evaluation. Rows holding a Timestamp under the Int column `a`
// (flat, and one with a map) match the index entries of the Int of the same number, and no leaf
// on `a` lets them through.
TEST_P(SelectTest, LeavesTheIndexKeepsToMatchAsEvaluated) {
  write([&](kv::KvWrite& w) -> Result<void> {
    const std::string index(kv::index_keyspace_name("t", "a"));
    for (auto [id, a, nested] : {std::tuple{11, 1, false}, {12, 2, false}, {13, 1, true}}) {
      PropMap row = M({{"a", PropValue::timestamp(a)}, {"g", I(id % 2)}});
      if (nested) row.insert("m", MV({{"k", I(id)}}));
      const std::string key = value::encode_sortable_value(I(id)).value();
      if (auto r = w.kv_put("t", key, value::encode_prop_map(row).value()); !r) return r;
      auto entry = value::composite_index_key(I(a), I(id)).value();
      if (auto r = w.kv_put(index, entry, ""); !r) return r;
    }
    return {};
  });
  auto all = [](std::vector<Filter> f) { return f; };
  const std::vector<std::vector<Filter>> filters = {
      all({cmp("a", CompareOp::Ge, I(1))}),
      all({cmp("a", CompareOp::Gt, I(0)), cmp("a", CompareOp::Lt, I(2))}),
      all({cmp("a", CompareOp::Ge, I(1)), cmp("a", CompareOp::Le, I(1)),
           cmp("g", CompareOp::Eq, I(0))}),
      all({cmp("a", CompareOp::Ge, I(0)), cmp("a", CompareOp::Gt, I(1))}),
      all({cmp("a", CompareOp::Lt, I(2)), cmp("b", CompareOp::Ge, S("c"))}),
      all({cmp("a", CompareOp::Ge, F(0.5)), cmp("a", CompareOp::Lt, I(2))}),
      all({cmp("a", CompareOp::Le, I(2)), cmp("a", CompareOp::Ne, I(1))}),
      all({cmp("a", CompareOp::Eq, I(1))}),
      all({cmp("a", CompareOp::Eq, I(1)), cmp("a", CompareOp::Eq, I(2))}),
      all({cmp("a", CompareOp::Eq, I(1)), cmp("a", CompareOp::Ge, I(1))}),
      all({cmp("a", CompareOp::Eq, I(2)), cmp("g", CompareOp::Eq, I(0))}),
  };
  auto snap = snapshot();
  const std::vector<Row> rows = read_all_rows(*snap, t_).value();
  for (std::size_t i = 0; i < filters.size(); ++i) {
    Ids expected;
    for (const Row& r : rows) {
      if (query_matches(q(filters[i]), *t_.def, r)) expected.push_back(r.pk.as_int());
    }
    for (const std::vector<OrderBy>& order : {std::vector<OrderBy>{}, {{"a", false}}}) {
      Ids got = ids(q(filters[i], order));
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected) << "filter " << i << ", ordered " << !order.empty();
    }
  }
}

TEST_P(SelectTest, TopKMatchesFullSort) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::vector<OrderBy> order = {{rng() % 2 ? "b" : "a", rng() % 2 == 1}, {"g", rng() % 2 == 1}};
    const std::uint64_t offset = rng() % 6, limit = rng() % 6;
    Ids all = ids(q({}, order));
    Ids expected;
    for (std::uint64_t i = offset; i < std::min<std::uint64_t>(all.size(), offset + limit); ++i) {
      expected.push_back(all[i]);
    }
    EXPECT_EQ(ids(q({}, order, limit, offset)), expected) << round;
  }
}

// A window over an index stream whose rows the rest of the filter partly refuses takes rows in
// rounds until it is full: every window is the matching part of the unlimited result.
TEST_P(SelectTest, FilteredIndexWindowsAreSlicesOfTheWhole) {
  auto filters = [](CompareOp op, std::int64_t a, std::int64_t g) {
    std::vector<Filter> f;
    f.push_back(cmp("a", op, I(a)));
    f.push_back(cmp("g", CompareOp::Eq, I(g)));
    return f;
  };
  for (auto [op, a, g] : {std::tuple{CompareOp::Ge, 0, 0}, std::tuple{CompareOp::Ge, 1, 1},
                          std::tuple{CompareOp::Eq, 1, 0}, std::tuple{CompareOp::Le, 2, 1}}) {
    const Ids all = ids(q(filters(op, a, g), {{"a", false}}));
    ASSERT_FALSE(all.empty());
    for (std::uint64_t offset = 0; offset < 4; ++offset) {
      for (std::uint64_t limit = 0; limit < 6; ++limit) {
        Ids expected;
        for (std::uint64_t i = offset; i < std::min<std::uint64_t>(all.size(), offset + limit); ++i)
          expected.push_back(all[i]);
        EXPECT_EQ(ids(q(filters(op, a, g), {{"a", false}}, limit, offset)), expected)
            << static_cast<int>(op) << " " << a << " " << g << " " << offset << " " << limit;
      }
    }
  }
}

TEST_P(SelectTest, StreamingStopsAfterTheWindow) {
  auto snap = snapshot();
  CountingRead counted(*snap);
  auto rows = select_rows(counted, t_, q({}, {{"id", false}}, 3, 2));
  ASSERT_EQ(rows.value().size(), 3u);
  EXPECT_EQ(counted.items, 5);  // offset + limit rows held, and no item taken beyond them

  CountingRead sorted(*snap);
  ASSERT_EQ(select_rows(sorted, t_, q({}, {{"id", true}}, 3, 2)).value().size(), 3u);
  EXPECT_EQ(sorted.items, 10);

  // Index lookups stream value by value: a IN (2, 1) reaches ids 2, 8, then 1, 4, 7, 10; the
  // window of three reads three index entries and their three rows.
  CountingRead looked_up(*snap);
  std::vector<Filter> a_in;
  a_in.push_back(in("a", {I(2), I(1)}));
  auto found = select_rows(looked_up, t_, q(std::move(a_in), {}, 3));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->size(), 3u);
  EXPECT_EQ(found->back().pk.as_int(), 1);
  EXPECT_EQ(looked_up.items, 3);
  EXPECT_EQ(looked_up.gets, 3);
}

TEST_P(SelectTest, ProjectionAndCount) {
  auto snap = snapshot();
  Query proj = q({}, {}, 2);
  proj.columns = std::vector<std::string>{};
  auto bare = select_rows(*snap, t_, proj);
  for (const Row& r : bare.value()) EXPECT_TRUE(r.values.empty());
  proj.columns = std::vector<std::string>{"id", "b"};
  auto projected = select_rows(*snap, t_, proj);
  for (const Row& r : projected.value()) {
    EXPECT_EQ(r.values.size(), 1u);
    EXPECT_TRUE(r.values.contains("b"));
  }
  proj.columns = std::vector<std::string>{"m.k"};
  EXPECT_EQ(select_rows(*snap, t_, proj).error(),
            CoreError::schema_mismatch("t", "unknown column 'm.k'"));

  std::vector<Filter> g1;
  g1.push_back(cmp("g", CompareOp::Eq, I(1)));
  EXPECT_EQ(count_rows(*snap, t_, q(std::move(g1), {{"b", true}}, 1, 3)).value(), 5u);
  EXPECT_EQ(count_rows(*snap, t_, q({}, {{"nope", false}})).error(),
            CoreError::schema_mismatch("t", "unknown column 'nope'"));
}

// A count by equality on an indexed column is answered from the index keys alone; after inserts,
// upserts, updates that move values, deletes and Null values, and inside a transaction with
// pending writes, it must agree with the rows a select finds. Str values that are prefixes of
// one another must not be counted together.
TEST_P(SelectTest, IndexEqualityCountAgreesWithTheRows) {
  const TableHandle u = valid(schema(
      "u", {col("id", Kind::Int), col("s", Kind::Str), col("n", Kind::Int)}, "id", {"s", "n"}));
  const std::vector<std::string> texts = {"a", "ab", "abc", "b", ""};
  std::mt19937 rng(11);
  auto random_row = [&](int id) {
    PropMap r = M({{"id", I(id)}});
    if (rng() % 5 != 0) r.insert("s", S(texts[rng() % texts.size()]));
    r.insert("n", rng() % 4 == 0 ? Null() : I(static_cast<std::int64_t>(rng() % 3)));
    return r;
  };
  auto check = [&](const kv::KvRead& view) {
    for (const PropValue& v : {S("a"), S("ab"), S("abc"), S(""), S("zz"), I(0), I(1), I(2)}) {
      std::vector<Filter> f;
      f.push_back(cmp(v.kind() == Kind::Str ? "s" : "n", CompareOp::Eq, v));
      Query query = q(std::move(f));
      const auto counted = count_rows(view, u, query);
      const auto rows = select_rows(view, u, query);
      ASSERT_TRUE(counted.has_value() && rows.has_value());
      EXPECT_EQ(*counted, rows->size()) << value::debug_prop_value(v);
    }
    std::vector<Filter> f;
    f.push_back(in("s", {S("a"), S("abc"), S("a")}));
    const auto rows = select_rows(view, u, q(f));
    EXPECT_EQ(count_rows(view, u, q(f)).value(), rows.value().size());
  };
  write([&](kv::KvWrite& w) -> Result<void> {
    if (auto r = create_table(w, u); !r) return value::fail(r.error());
    for (int id = 1; id <= 60; ++id) {
      if (auto r = insert_row_map(w, u, random_row(id), false); !r) return value::fail(r.error());
    }
    return {};
  });
  check(*snapshot());

  auto txn = begin();
  for (int round = 0; round < 80; ++round) {
    const int id = static_cast<int>(rng() % 70) + 1;
    switch (rng() % 3) {
      case 0:
        ASSERT_TRUE(insert_row_map(*txn, u, random_row(id), true).has_value());
        break;
      case 1: {
        std::vector<Filter> f;
        f.push_back(cmp("id", CompareOp::Eq, I(id)));
        ASSERT_TRUE(update_rows(*txn, u, q(std::move(f)),
                                std::vector<UpdatePair>{{"s", S(texts[rng() % texts.size()])},
                                                        {"n", rng() % 2 ? Null() : I(2)}})
                        .has_value());
        break;
      }
      default: {
        std::vector<Filter> f;
        f.push_back(cmp("id", CompareOp::Eq, I(id)));
        ASSERT_TRUE(delete_rows(*txn, u, q(std::move(f))).has_value());
      }
    }
  }
  check(*txn);  // the pending writes
  ASSERT_TRUE(txn->kv_commit().has_value());
  txn.reset();
  check(*snapshot());
}

TEST_P(SelectTest, DeleteAndUpdateByQuery) {
  auto tx = [&](auto f) { return write(f); };
  EXPECT_EQ(
      failing_write(
          [&](kv::KvWrite& w) {
            std::vector<Filter> none;
            none.push_back(cmp("id", CompareOp::Eq, I(99)));
            return update_rows(w, t_, q(std::move(none)), std::vector<UpdatePair>{{"id", I(1)}});
          },
          {"t"}),
      CoreError::schema_mismatch("t", "cannot set primary key column 'id' via update"));
  Query top = q({}, {{"id", true}}, 2);
  top.columns = std::vector<std::string>{};
  EXPECT_EQ(tx([&](kv::KvWrite& w) {
              return update_rows(w, t_, top, std::vector<UpdatePair>{});
            }).value(),
            2u);
  EXPECT_EQ(tx([&](kv::KvWrite& w) {
              return update_rows(w, t_, top, std::vector<UpdatePair>{{"b", S("z")}});
            }).value(),
            2u);
  EXPECT_EQ(tx([&](kv::KvWrite& w) { return delete_rows(w, t_, top); }).value(), 2u);
  EXPECT_EQ(ids(q()), (Ids{1, 2, 3, 4, 5, 6, 7, 8}));
  std::vector<Filter> none;
  none.push_back(cmp("b", CompareOp::Eq, S("z")));
  EXPECT_EQ(tx([&](kv::KvWrite& w) { return delete_rows(w, t_, q(std::move(none))); }).value(), 0u);
}

// delete_rows deletes the rows it reads without reading them again: it must leave the table and
// its index as deleting each selected row by its key does, whatever plan or window picked them.
TEST_P(SelectTest, DeleteByQueryMatchesDeletingEachSelectedRow) {
  auto filters = [](auto... f) {
    std::vector<Filter> out;
    (out.push_back(std::move(f)), ...);
    return out;
  };
  const std::vector<std::pair<const char*, Query>> cases = {
      {"key range", q(filters(cmp("id", CompareOp::Gt, I(3)), cmp("id", CompareOp::Le, I(8))))},
      {"index lookups, repeated", q(filters(in("a", {I(1), I(2), I(1), F(1.0)})))},
      {"index range", q(filters(cmp("a", CompareOp::Ge, I(1))))},
      {"scan", q(filters(cmp("g", CompareOp::Eq, I(1))))},
      {"ordered window", q(filters(cmp("a", CompareOp::Ge, I(0))), {{"b", true}}, 3, 1)},
      // Windows over the streams, wider than the batches in which the rows are deleted.
      {"key order window", q({}, {{"id", false}}, 70, 5)},
      {"index order window", q(filters(cmp("a", CompareOp::Ge, I(0))), {{"a", false}}, 60, 2)},
      {"nothing", q(filters(cmp("id", CompareOp::Gt, I(99))))},
      {"everything", q()},
  };
  // Rows enough that deleting them all takes the store past its small transactions; among them
  // rows without an indexed value, Null or absent.
  write([&](kv::KvWrite& w) -> Result<void> {
    for (int i = 11; i <= 80; ++i) {
      PropMap r = M({{"id", I(i)}, {"b", S(std::to_string(i % 7))}, {"g", I(i % 2)}});
      if (i % 10 != 7) r.insert("a", i % 10 == 5 ? Null() : I(i % 3));
      if (auto k = insert_row_map(w, t_, r, false); !k) return value::fail(k.error());
    }
    return {};
  });
  const std::vector<std::string> owned = owned_keyspaces({"t"});
  for (const auto& [what, query] : cases) {
    std::uint64_t deleted = 0;
    lsm::testing::Dump left;
    {
      auto txn = begin();  // dropped unfinished: each case starts from the same rows
      const auto r = delete_rows(*txn, t_, query);
      ASSERT_TRUE(r.has_value()) << what;
      deleted = *r;
      left = lsm::testing::dump_keyspaces(*txn, owned);
    }
    auto txn = begin();
    const auto selected = select_rows(*txn, t_, query);
    ASSERT_TRUE(selected.has_value()) << what;
    for (const Row& row : *selected) ASSERT_TRUE(delete_row(*txn, t_, row.pk).value()) << what;
    EXPECT_EQ(deleted, selected->size()) << what;
    EXPECT_EQ(left, lsm::testing::dump_keyspaces(*txn, owned)) << what;
  }
}

// A delete by query fails as gathering its rows first and then deleting them would: a row it cannot
// delete fails it, unless the select cannot read a row after it, which fails it first.
TEST_P(SelectTest, DeleteByQueryFailsAsItsSelectThenItsDeletes) {
  write([&](kv::KvWrite& w) -> Result<void> {
    for (int i = 11; i <= 80; ++i) {
      PropMap r = M({{"id", I(i)}, {"a", I(i % 3)}});
      if (auto k = insert_row_map(w, t_, r, false); !k) return value::fail(k.error());
    }
    // Row 12 holds a Float under the indexed Int column: its index entry has no key form.
    return w.kv_put("t", value::encode_sortable_value(I(12)).value(),
                    value::encode_prop_map(M({{"a", F(0.5)}})).value());
  });
  const CoreError no_key_form = CoreError::encoding(
      "only Int/Str/Timestamp/Uuid values can be used as a primary key or indexed column");
  const CoreError unreadable = CoreError::encoding("io error: unexpected end of file");
  auto delete_all = [&](kv::KvWrite& w) { return delete_rows(w, t_, q()); };
  EXPECT_EQ(failing_write(delete_all, {"t"}), no_key_form);
  // A row far past the first batch.
  write([&](kv::KvWrite& w) {
    return w.kv_put("t", value::encode_sortable_value(I(79)).value(), "junk");
  });
  EXPECT_EQ(failing_write(delete_all, {"t"}), unreadable);
}

TEST_P(SelectTest, Aggregates) {
  auto snap = snapshot();
  auto agg = [&](const Query& query, std::vector<std::string> group_by, std::vector<Agg> aggs) {
    return aggregate_rows(*snap, t_, query, group_by, aggs);
  };
  const std::vector<Agg> all = {{Agg::Kind::Count, ""},         {Agg::Kind::CountColumn, "a"},
                                {Agg::Kind::Sum, "a"},          {Agg::Kind::Min, "b"},
                                {Agg::Kind::Max, "b"},          {Agg::Kind::Avg, "g"},
                                {Agg::Kind::CountColumn, "id"}, {Agg::Kind::Sum, "f"}};
  std::vector<Filter> nothing;
  nothing.push_back(cmp("id", CompareOp::Gt, I(100)));
  auto empty = agg(q(std::move(nothing)), {}, all).value();
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0].group.empty());
  EXPECT_EQ(debug_values(empty[0].values), "Int(0) Int(0) Null Null Null Null Int(0) Null");

  auto whole = agg(q({}, {{"b", false}}, 1, 3), {}, all).value();
  EXPECT_EQ(debug_values(whole[0].values),
            "Int(10) Int(8) Int(8) Str(\"a\") Str(\"j\") Float(0.5) Int(10) Float(27.5)");

  auto grouped = agg(q(), {"a", "g"}, {{Agg::Kind::Count, ""}}).value();
  std::vector<std::string> groups;
  for (const auto& r : grouped)
    groups.push_back(debug_values(r.group) + "=" + debug_values(r.values));
  EXPECT_EQ(groups, (std::vector<std::string>{"Null Int(0)=Int(1)", "Null Int(1)=Int(1)",
                                              "Int(0) Int(1)=Int(2)", "Int(1) Int(0)=Int(2)",
                                              "Int(1) Int(1)=Int(2)", "Int(2) Int(0)=Int(2)"}));
  std::vector<Filter> nothing2;
  nothing2.push_back(cmp("id", CompareOp::Gt, I(100)));
  EXPECT_TRUE(agg(q(std::move(nothing2)), {"a"}, all).value().empty());
  auto by_path = agg(q(), {"m.k"}, {{Agg::Kind::Count, ""}}).value();
  EXPECT_EQ(by_path.size(), 10u);
  EXPECT_EQ(debug_values(by_path[0].group), "Int(1)");
  EXPECT_EQ(debug_values(by_path[1].group), "Float(1.5)");

  EXPECT_EQ(agg(q(), {}, {{Agg::Kind::Sum, "b"}}).error(),
            CoreError::schema_mismatch("t", "SUM/AVG need a numeric column, 'b' is Some(Str)"));
  EXPECT_EQ(agg(q(), {"nope.x"}, {}).error(),
            CoreError::schema_mismatch("t", "unknown column 'nope.x'"));
  Query bad_order = q({}, {{"ghost", false}});
  EXPECT_EQ(agg(bad_order, {}, {}).error(),
            CoreError::schema_mismatch("t", "unknown column 'ghost'"));
}

TEST_P(SelectTest, SumOverflowOnlyAtTheEnd) {
  auto h = valid(schema("n", {col("id", Kind::Int), col("v", Kind::Int)}));
  auto run = [&](std::vector<std::int64_t> values) {
    auto txn = begin();
    EXPECT_TRUE(create_table(*txn, h).has_value());
    std::vector<PropMap> rows;
    for (std::size_t i = 0; i < values.size(); ++i) {
      rows.push_back(M({{"id", I(static_cast<std::int64_t>(i))}, {"v", I(values[i])}}));
    }
    EXPECT_TRUE(insert_rows(*txn, h, rows, false).has_value());
    return aggregate_rows(*txn, h, Query{}, {},
                          std::vector<Agg>{{Agg::Kind::Sum, "v"}, {Agg::Kind::Avg, "v"}});
  };
  auto fine = run({kIntMax, 1, -2}).value();
  EXPECT_EQ(fine[0].values[0].as_int(), kIntMax - 1);
  EXPECT_EQ(fine[0].values[1].kind(), Kind::Float);
  EXPECT_EQ(run({kIntMax, 1}).error(),
            CoreError::constraint_violation("n", "SUM overflows a 64-bit integer"));
  auto avg = run({1, 2}).value();
  EXPECT_EQ(avg[0].values[1].as_float(), 1.5);
}

TEST(FilteredRowIter, PassesErrorsAndCountsSkips) {
  const TableHandle h = valid(schema("t", {col("id", Kind::Int), col("ok", Kind::Bool)}));
  Query query;
  query.filter.push_back(cmp("ok", CompareOp::Eq, B(true)));
  struct Items final : RowIter {
    std::vector<Result<Row>> items;
    std::size_t pos = 0;
    RowItem next() override {
      if (pos == items.size()) return std::nullopt;
      return items[pos++];
    }
    RowSizeHint remaining_hint() const override { return {items.size() - pos, items.size() - pos}; }
  };
  auto make = [&] {
    auto inner = std::make_unique<Items>();
    inner->items.push_back(Row{I(1), M({{"ok", B(true)}})});
    inner->items.push_back(Row{I(2), M({{"ok", B(false)}})});
    inner->items.push_back(value::fail(CoreError::encoding("e")));
    inner->items.push_back(Row{I(3), M({{"ok", B(true)}})});
    inner->items.push_back(Row{I(4), M({{"ok", B(false)}})});
    return FilteredRowIter(std::move(inner), query, h);
  };
  auto it = make();
  EXPECT_EQ(it.remaining_hint().lower, 0u);
  EXPECT_EQ(it.remaining_hint().upper, std::optional<std::uint64_t>(5));
  std::vector<std::string> seen;
  while (auto item = it.next()) seen.push_back(*item ? std::to_string((*item)->pk.as_int()) : "e");
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "e", "3"}));
  auto skip2 = make();
  EXPECT_EQ(skip2.skip_items(2), 0u);
  EXPECT_EQ((*skip2.next())->pk.as_int(), 3);
  auto skip1 = make();
  EXPECT_FALSE(skip1.skip_then_next(1)->has_value());
  auto skip4 = make();
  EXPECT_EQ(skip4.skip_items(4), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stores, SelectTest, ::testing::ValuesIn(store_factories()), factory_name);


struct WindowOrderCase {
  const char* name;
  std::vector<PropValue> values;
  std::vector<OrderBy> order;
  std::uint64_t page;                    // the window the pages, updates and deletes take
  std::vector<std::int64_t> whole = {};  // the whole order, where the case pins it
};

std::vector<WindowOrderCase> window_order_cases() {
  const std::int64_t two53 = std::int64_t{1} << 53;
  const std::vector<PropValue> reproduction = {L({I(5)}), L({I(4)}), L({Null()}),
                                               L({I(3)}), L({I(2)}), L({I(1)})};
  std::vector<WindowOrderCase> cases = {
      {"a Null element", reproduction, {{"v", false}}, 2, {2, 1, 3, 6, 5, 4}},
      {"a Null element, descending",
       {L({I(1)}), L({I(2)}), L({Null()}), L({I(3)}), L({I(4)}), L({I(5)})},
       {{"v", true}},
       2},
      {"a Null element after the first cut",
       {L({I(5)}), L({I(4)}), L({I(3)}), L({I(2)}), L({I(1)}), L({Null()}), L({I(0)})},
       {{"v", false}},
       2},
      {"elements of two kinds",
       {L({I(3)}), L({S("a")}), L({I(2)}), L({I(1)}), L({S("b")}), L({I(0)}), L({I(-1)})},
       {{"v", false}},
       2},
      {"a Map element",
       {L({I(5)}), L({I(4)}), L({MV({{"a", I(1)}})}), L({I(3)}), L({I(2)}), L({I(1)})},
       {{"v", false}},
       2},
      {"Ints beyond 2^53 beside a Float",
       {I(two53 + 2), I(two53 + 1), I(two53), F(static_cast<double>(two53)), I(two53 - 1),
        I(two53 + 1), I(two53)},
       {{"m.k", false}},
       2},
      {"two keys", reproduction, {{"g", false}, {"v", false}}, 1},
      {"a Null late among many", lists_unordered_from(300, 150, 1), {{"v", false}}, 7},
      {"Nulls throughout many", lists_unordered_from(300, 0, 2), {{"v", true}}, 7},
      {"two keys over many", lists_unordered_from(300, 100, 3), {{"g", true}, {"v", false}}, 5},
      // Values the order orders consistently, where the window is cut as it is read.
      {"Lists of Ints only", lists_unordered_from(300, 300, 4), {{"v", false}}, 7},
  };
  return cases;
}

// Windows over values on which the sort order is not a strict weak order: a List holding a Null or
// elements of different kinds ties with the Lists it cannot be ordered against, and an Int beyond
// 2^53 ties with a Float its neighbour also ties with, so where a row lands in a stable sort
// depends on every other row. Each window must still be exactly its slice of the one stable sort of
// all matching rows in the order the plan reads them (key order here), and each update or delete by
// a window must touch exactly that slice.
class WindowOrderTest : public StoreTest {
 protected:
  // A table (id Int key, v List, m Map, g Int, k Int) in l_: row i + 1 holds values[i] in v, or
  // {k: values[i]} in m when the value is not a List; g = id % 2.
  void fill(std::string name, const std::vector<PropValue>& values) {
    l_ = valid(
        schema(std::move(name), {col("id", Kind::Int), col("v", Kind::List), col("m", Kind::Map),
                                 col("g", Kind::Int), col("k", Kind::Int)}));
    std::vector<PropMap> rows;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto id = static_cast<std::int64_t>(i + 1);
      PropMap r = M({{"id", I(id)}, {"g", I(id % 2)}});
      if (values[i].kind() == Kind::List) {
        r.insert("v", values[i]);
      } else {
        r.insert("m", MV({{"k", values[i]}}));
      }
      rows.push_back(std::move(r));
    }
    write([&](kv::KvWrite& w) -> Result<std::vector<PropValue>> {
      if (auto r = create_table(w, l_); !r) return value::fail(r.error());
      return insert_rows(w, l_, rows, false);
    });
  }

  static Query window(std::vector<Filter> filter, std::vector<OrderBy> order,
                      std::optional<std::uint64_t> limit, std::uint64_t offset) {
    Query query;
    query.filter = std::move(filter);
    query.order_by = std::move(order);
    query.limit = limit;
    query.offset = offset;
    return query;
  }

  std::vector<std::int64_t> ids(const kv::KvRead& view, const Query& query) {
    auto rows = select_rows(view, l_, query);
    EXPECT_TRUE(rows.has_value()) << (rows ? "" : value::fmt_core_error(rows.error()));
    std::vector<std::int64_t> out;
    if (rows) {
      for (const Row& r : *rows) out.push_back(r.pk.as_int());
    }
    return out;
  }

  // The query's matching rows as one stable sort of them all puts them, worked out here: the rows
  // in key order, sorted by the one sort of the value layer.
  std::vector<std::int64_t> whole_sort(const kv::KvRead& view, const Query& query) {
    auto rows = select_rows(view, l_, window(query.filter, {}, std::nullopt, 0)).value();
    value::stable_merge_sort(rows, [&](const Row& a, const Row& b) {
      for (const OrderBy& key : query.order_by) {
        value::Ordering o = value::order_prop_values(row_field(*l_.def, a, key.column),
                                                     row_field(*l_.def, b, key.column));
        if (key.descending) o = value::reverse(o);
        if (o != value::Ordering::Equal) return o == value::Ordering::Less;
      }
      return false;
    });
    std::vector<std::int64_t> out;
    for (const Row& r : rows) out.push_back(r.pk.as_int());
    return out;
  }

  void check_pages(const WindowOrderCase& c);
  void check_writes(const WindowOrderCase& c);

  TableHandle l_;
};

TEST_P(WindowOrderTest, PagesAreSlicesOfTheWholeSort) {
  const std::vector<WindowOrderCase> cases = window_order_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const WindowOrderCase& c = cases[i];
    SCOPED_TRACE(c.name);
    fill("l" + std::to_string(i), c.values);
    check_pages(c);
  }
}

// Updates and deletes take their window of the rows that match at their turn: turn after turn of
// ORDER BY ... LIMIT page touches exactly the first rows of the whole sort of the rows then left.
TEST_P(WindowOrderTest, UpdatesAndDeletesTouchTheSliceOfTheWholeSort) {
  const std::vector<WindowOrderCase> cases = window_order_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const WindowOrderCase& c = cases[i];
    SCOPED_TRACE(c.name);
    fill("l" + std::to_string(i), c.values);
    check_writes(c);
  }
}

void WindowOrderTest::check_pages(const WindowOrderCase& c) {
  auto snap = snapshot();
  const Ids all = whole_sort(*snap, window({}, c.order, std::nullopt, 0));
  ASSERT_EQ(all.size(), c.values.size());
  if (!c.whole.empty()) {
    EXPECT_EQ(all, c.whole);
  }
  EXPECT_EQ(ids(*snap, window({}, c.order, std::nullopt, 0)), all);
  auto slice = [&](std::uint64_t offset, std::uint64_t limit) {
    const std::uint64_t start = std::min<std::uint64_t>(offset, all.size());
    const std::uint64_t end =
        std::min<std::uint64_t>(all.size(), start + std::min(limit, kMaxU64 - start));
    return Ids(all.begin() + static_cast<std::ptrdiff_t>(start),
               all.begin() + static_cast<std::ptrdiff_t>(end));
  };
  for (const std::uint64_t page : {std::uint64_t{1}, c.page, std::uint64_t{50}}) {
    Ids paged;
    for (std::uint64_t offset = 0; offset < all.size() + page; offset += page) {
      const Ids got = ids(*snap, window({}, c.order, page, offset));
      EXPECT_EQ(got, slice(offset, page)) << "page " << page << " at " << offset;
      paged.insert(paged.end(), got.begin(), got.end());
    }
    EXPECT_EQ(paged, all) << "page " << page;
  }
  // The window's edges: nothing, past the end, no end, and an end past 2^64 - 1.
  const std::uint64_t n = all.size();
  const std::pair<std::uint64_t, std::uint64_t> edges[] = {
      {0, 0},       {3, 0},           {n, 2},           {n + 5, 2}, {kMaxU64, 1}, {0, kMaxU64},
      {1, kMaxU64}, {2, kMaxU64 - 1}, {n - 1, kMaxU64}, {0, n - 1}, {1, n}};
  for (const auto& [offset, limit] : edges) {
    EXPECT_EQ(ids(*snap, window({}, c.order, limit, offset)), slice(offset, limit))
        << offset << " " << limit;
  }
}

void WindowOrderTest::check_writes(const WindowOrderCase& c) {
  auto txn = begin();  // dropped unfinished
  std::vector<Filter> unmarked;
  unmarked.push_back(Filter::IsNull{"k"});
  std::size_t left = c.values.size();
  for (std::int64_t turn = 1; left > 0; ++turn) {
    const Query query = window(unmarked, c.order, c.page, 0);
    Ids expected = whole_sort(*txn, query);
    expected.resize(std::min<std::size_t>(expected.size(), c.page));
    const auto updated = update_rows(*txn, l_, query, std::vector<UpdatePair>{{"k", I(turn)}});
    ASSERT_TRUE(updated.has_value());
    std::vector<Filter> marked;
    marked.push_back(cmp("k", CompareOp::Eq, I(turn)));
    Ids got = ids(*txn, window(std::move(marked), {}, std::nullopt, 0));
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(got, expected) << "turn " << turn;
    EXPECT_EQ(*updated, expected.size());
    left -= expected.size();
  }
  for (std::size_t turn = 1; left < c.values.size(); ++turn) {
    const Query query = window({}, c.order, c.page, 0);
    Ids expected = whole_sort(*txn, query);
    expected.resize(std::min<std::size_t>(expected.size(), c.page));
    const Ids before = ids(*txn, window({}, {}, std::nullopt, 0));
    const auto deleted = delete_rows(*txn, l_, query);
    ASSERT_TRUE(deleted.has_value());
    Ids gone;
    const Ids after = ids(*txn, window({}, {}, std::nullopt, 0));
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::back_inserter(gone));
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(gone, expected) << "turn " << turn;
    EXPECT_EQ(*deleted, expected.size());
    left += expected.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, WindowOrderTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

// Rows of scalar values reached through an index stream keep their values in their stored bytes
// until written: they are checked against their entries and matched on those bytes. Each query
// here must give what the same query gives through the sorted path, whose rows are decoded as
// they are read (ORDER BY the index column and then the key is the index's own order).
class StoredSelectTest : public StoreTest {
 protected:
  // u(id Int key, a Int indexed, s Str indexed, x Float, n Int, m Map): ids 1..12 with a = id % 4
  // (absent for 5, Null for 6), texts long, short and non-ASCII, n on even ids only; row 13
  // holds a Map (its values are not flat). Index entries left stale: a = 1 for row 3 (a = 3),
  // a = 2 for a row 99 that does not exist, s = "b" for row 4.
  void SetUp() override {
    StoreTest::SetUp();
    u_ = valid(schema("u",
                      {col("id", Kind::Int), col("a", Kind::Int), col("s", Kind::Str),
                       col("x", Kind::Float), col("n", Kind::Int), col("m", Kind::Map)},
                      "id", {"a", "s"}));
    std::vector<PropMap> rows;
    const char* texts[] = {"b", "caf\xC3\xA9", "a text longer than the shortest ones, to be sure"};
    for (int i = 1; i <= 13; ++i) {
      PropMap r = M({{"id", I(i)},
                     {"s", S(std::string(texts[i % 3]) + std::to_string(i))},
                     {"x", F(i * 1.5)}});
      if (i != 5 && i != 6) r.insert("a", I(i % 4));
      if (i == 6) r.insert("a", Null());
      if (i % 2 == 0) r.insert("n", I(i));
      if (i == 13) r.insert("m", MV({{"k", I(1)}}));
      rows.push_back(std::move(r));
    }
    write([&](kv::KvWrite& w) -> Result<void> {
      if (auto r = create_table(w, u_); !r) return value::fail(r.error());
      if (auto r = insert_rows(w, u_, rows, false); !r) return value::fail(r.error());
      for (auto [column, v, id] : {std::tuple{"a", I(1), 3}, {"a", I(2), 99}, {"s", S("b"), 4}}) {
        auto stale = value::composite_index_key(v, I(id)).value();
        if (auto r = w.kv_put(kv::index_keyspace_name("u", column), stale, ""); !r) return r;
      }
      return {};
    });
  }

  TableHandle u_;
};

TEST_P(StoredSelectTest, IndexStreamsGiveTheRowsTheSortedPathGives) {
  struct Case {
    std::vector<Filter> filter;
    std::string column;  // the index the plan takes, in whose order the stream comes
    std::optional<std::uint64_t> limit;
    std::uint64_t offset = 0;
    bool decided_on_bytes = true;  // every filter a Compare on a declared column (no IN)
  };
  auto filters = [](std::initializer_list<Filter> fs) { return std::vector<Filter>(fs); };
  const Case cases[] = {
      {filters({cmp("a", CompareOp::Ge, I(0))}), "a", std::nullopt},
      {filters({cmp("a", CompareOp::Ge, I(1))}), "a", 5, 1},
      {filters({cmp("a", CompareOp::Eq, I(1)), cmp("x", CompareOp::Gt, F(3.0))}), "a",
       std::nullopt},
      {filters({cmp("a", CompareOp::Eq, I(1)), cmp("n", CompareOp::Eq, Null())}), "a", 2},
      {filters({cmp("a", CompareOp::Eq, I(2)), cmp("n", CompareOp::Ne, Null())}), "a", 1},
      {filters({in("a", {I(1), I(2)}), cmp("n", CompareOp::Ne, Null())}), "a", 2, 0, false},
      {filters({cmp("a", CompareOp::Eq, I(1)), cmp("id", CompareOp::Gt, I(4))}), "a", std::nullopt},
      {filters({cmp("a", CompareOp::Ge, I(1)), cmp("a", CompareOp::Ne, I(2)),
                cmp("a", CompareOp::Le, I(3))}),
       "a", std::nullopt},
      {filters({cmp("a", CompareOp::Ge, I(0)), cmp("a", CompareOp::Lt, F(2.5))}), "a",
       std::nullopt},
      {filters({cmp("s", CompareOp::Ge, S("b")), cmp("s", CompareOp::Lt, S("cb"))}), "s", 20},
      {filters({cmp("a", CompareOp::Ge, I(0)), Filter::IsNull{"n"}}), "a", std::nullopt, 0, false},
      {filters({cmp("a", CompareOp::Ge, I(0)), cmp("m.k", CompareOp::Eq, I(1))}), "a", 3, 0, false},
  };
  auto snap = snapshot();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Query streamed;  // no ORDER BY: the stream's own order, the index's
    streamed.filter = c.filter;
    streamed.limit = c.limit;
    streamed.offset = c.offset;
    Query sorted = streamed;
    sorted.order_by = {{c.column, false}, {"id", false}};
    auto expected = select_rows(*snap, u_, sorted);
    ASSERT_TRUE(expected) << i;
    auto got = select_stored_rows(*snap, u_, streamed);
    ASSERT_TRUE(got) << i;
    ASSERT_EQ(got->items.size(), expected->size()) << i;
    for (std::size_t k = 0; k < expected->size(); ++k) {
      StoredRows::Item& item = got->items[k];
      const std::int64_t id = (*expected)[k].pk.as_int();
      // Row 13's values are not flat; a filter on other than declared columns decodes the rows.
      EXPECT_EQ(item.stored, c.decided_on_bytes && id != 13) << i << " row " << id;
      const Row row = got->take_row(item);
      EXPECT_TRUE(value::prop_value_eq(row.pk, (*expected)[k].pk)) << i;
      EXPECT_TRUE(
          value::prop_value_eq(PropValue::map(row.values), PropValue::map((*expected)[k].values)))
          << i << " row " << id;
    }
    // Not a case that matches nothing, nor one the stale entries change.
    if (i == 0) {
      EXPECT_EQ(expected->size(), 11u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, StoredSelectTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::relational::testing
