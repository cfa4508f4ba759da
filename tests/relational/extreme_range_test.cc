// Conditions at the ends of the Int and Timestamp ranges, where a key range can have no successor
// to start from: a table whose columns are indexed must give, through every reading and writing
// path, exactly what the same rows give without an index, and what evaluating the filter on each
// row gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "relational/query.h"
#include "relational/query_write.h"
#include "relational/row_read.h"
#include "relational/select.h"
#include "relational/table_lifecycle.h"
#include "relational/table_write.h"
#include "relational_test_support.h"

namespace vekdb::relational::testing {
namespace {

// kMin and kMax are the two ends of int64. The seeded values kMin + 1 and kMax - 1 sit beside
// them, so a bound such as n > kMax or n < kMin leaves nothing in range.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

using Ids = std::vector<std::int64_t>;
using Make = std::function<PropValue(std::int64_t)>;

// Both tables hold the same rows: ids 1..9 with n and ts at each of the ends, next to them and in
// the middle, one row without the columns and one with them Null.
class ExtremeRangeTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Both tables share the same four columns and key id. They differ only in the list of indexed
    // columns, so any difference in answers comes from the index path.
    auto table = [](std::string name, std::vector<std::string> indexed) {
      return valid(schema(std::move(name),
                          {col("id", Kind::Int), col("n", Kind::Int), col("ts", Kind::Timestamp),
                           col("mark", Kind::Int)},
                          "id", std::move(indexed)));
    };
    indexed_ = table("ix", {"n", "ts"});
    plain_ = table("plain", {});
    // Row i + 1 holds values[i] in both n and ts, so row 1 holds kMin, row 4 holds 0 and row 7
    // holds kMax.
    const std::vector<std::int64_t> values = {kMin, kMin + 1, -3, 0, 5, kMax - 1, kMax};
    std::vector<PropMap> rows;
    for (std::size_t i = 0; i < values.size(); ++i) {
      rows.push_back(M({{"id", I(static_cast<std::int64_t>(i) + 1)},
                        {"n", I(values[i])},
                        {"ts", Ts(values[i])}}));
    }
    // Row 8 lacks n, ts and mark entirely, while row 9 sets n and ts to Null. Every range
    // condition meets both an absent and a Null value on each table.
    rows.push_back(M({{"id", I(8)}}));
    rows.push_back(M({{"id", I(9)}, {"n", Null()}, {"ts", Null()}}));
    // A single write creates and fills both tables with the same rows. The first failure from
    // create_table or insert_rows aborts it through value::fail.
    write([&](kv::KvWrite& w) -> Result<void> {
      for (const TableHandle* t : {&indexed_, &plain_}) {
        if (auto r = create_table(w, *t); !r) return value::fail(r.error());
        if (auto r = insert_rows(w, *t, rows, false); !r) return value::fail(r.error());
      }
      return {};
    });
  }

  // Keys come out in the order the rows are given, so selected keeps any ORDER BY, offset and
  // limit the query applied.
  static Ids pks(const std::vector<Row>& rows) {
    Ids out;
    for (const Row& r : rows) out.push_back(r.pk.as_int());
    return out;
  }

  // What one table gives for a query through select, count, update_rows and delete_rows; the
  // writes run in transactions that are dropped afterwards.
  struct Answers {
    Ids selected;
    std::uint64_t counted = 0;
    std::uint64_t updated = 0;
    Ids marked;  // the rows update_rows changed
    std::uint64_t deleted = 0;
    Ids left;  // the rows delete_rows left
    // The defaulted equality compares every field, so one EXPECT_EQ checks all five paths at once.
    // PrintTo lets gtest print both sides when they differ.
    bool operator==(const Answers&) const = default;
    friend void PrintTo(const Answers& a, std::ostream* os) {
      auto ids = [os](const Ids& v) {
        for (std::int64_t id : v) *os << ' ' << id;
      };
      *os << "selected";
      ids(a.selected);
      *os << "; counted " << a.counted << "; updated " << a.updated << ", marked";
      ids(a.marked);
      *os << "; deleted " << a.deleted << ", left";
      ids(a.left);
    }
  };

  // Select and count read one snapshot. The update and the delete each get their own transaction,
  // and the update's transaction goes out of scope before the delete's begins, so the delete never
  // sees the marks.
  Answers answers(const TableHandle& t, const Query& query) {
    Answers a;
    {
      auto snap = snapshot();
      a.selected = pks(select_rows(*snap, t, query).value());
      a.counted = count_rows(*snap, t, query).value();
    }
    // No setup row holds mark, so mark = 1 can only match rows that the update just changed.
    Query marked;
    marked.filter.push_back(cmp("mark", CompareOp::Eq, I(1)));
    {
      auto txn = begin();
      a.updated = update_rows(*txn, t, query, std::vector<UpdatePair>{{"mark", I(1)}}).value();
      a.marked = pks(select_rows(*txn, t, marked).value());
    }
    {
      auto txn = begin();
      a.deleted = delete_rows(*txn, t, query).value();
      // An empty Query has no filter, so this lists every row the delete kept.
      a.left = pks(select_rows(*txn, t, Query{}).value());
    }
    return a;
  }

  TableHandle indexed_, plain_;
};

// Renders a list of comparisons joined by AND for failure messages. std::get requires every filter
// to be a Compare, and kOps is indexed by the op's enum value, so it assumes CompareOp is ordered
// Eq, Ne, Lt, Le, Gt, Ge.
std::string describe(const std::vector<Filter>& filters) {
  std::string out;
  for (const Filter& f : filters) {
    const auto& c = std::get<Filter::Compare>(f.node());
    static const char* const kOps[] = {"=", "!=", "<", "<=", ">", ">="};
    out += (out.empty() ? "" : " AND ") + c.column + " " + kOps[static_cast<int>(c.op)] + " " +
           value::debug_prop_value(c.value);
  }
  return out;
}

TEST_P(ExtremeRangeTest, IndexedRangesAtTheEndsMatchTheUnindexedTable) {
  std::vector<std::vector<Filter>> conditions;
  auto add = [&](std::vector<Filter> f) { conditions.push_back(std::move(f)); };
  // Five bounds times four operators give 20 single-comparison conditions per column.
  const std::vector<std::int64_t> ends = {kMin, kMin + 1, 0, kMax - 1, kMax};
  struct Column {
    std::string name;
    Make make;
  };
  // id, the key column, runs through the same conditions as the indexed n and ts.
  const std::vector<Column> columns = {{"n", I}, {"ts", Ts}, {"id", I}};
  for (const Column& c : columns) {
    for (std::int64_t v : ends) {
      for (CompareOp op : {CompareOp::Lt, CompareOp::Le, CompareOp::Gt, CompareOp::Ge}) {
        add({cmp(c.name, op, c.make(v))});
      }
    }
    // These nine Ge/Le pairs include inverted ones: lo = kMax with hi = kMin matches nothing, and
    // lo = kMin with hi = kMax spans every set value.
    for (std::int64_t lo : {kMin, std::int64_t{0}, kMax}) {
      for (std::int64_t hi : {kMin, std::int64_t{0}, kMax}) {
        add({cmp(c.name, CompareOp::Ge, c.make(lo)), cmp(c.name, CompareOp::Le, c.make(hi))});
      }
    }
    // Each of these pairs is degenerate or contradictory. Nothing exceeds kMax, so the first three
    // match no row. n > kMin AND n < kMin is empty as well.
    add({cmp(c.name, CompareOp::Gt, c.make(kMax)), cmp(c.name, CompareOp::Lt, c.make(5))});
    add({cmp(c.name, CompareOp::Gt, c.make(kMax)), cmp(c.name, CompareOp::Le, c.make(kMax))});
    add({cmp(c.name, CompareOp::Gt, c.make(0)), cmp(c.name, CompareOp::Gt, c.make(kMax))});
    add({cmp(c.name, CompareOp::Gt, c.make(kMin)), cmp(c.name, CompareOp::Lt, c.make(kMin))});
    // For n, n >= kMin AND n < kMax keeps rows 1 to 6 and drops row 7.
    add({cmp(c.name, CompareOp::Ge, c.make(kMin)), cmp(c.name, CompareOp::Lt, c.make(kMax))});
    // n > kMax - 1 keeps only row 7, and the looser n >= kMin leaves that unchanged.
    add({cmp(c.name, CompareOp::Gt, c.make(kMax - 1)), cmp(c.name, CompareOp::Ge, c.make(kMin))});
  }
  // Values of another kind than the column's.
  add({cmp("ts", CompareOp::Gt, I(kMax))});
  // Here n is compared with a Timestamp and with a Float. 9.2e18 lies below kMax - 1, so a numeric
  // comparison puts rows 6 and 7 above it.
  add({cmp("n", CompareOp::Gt, Ts(kMax)), cmp("n", CompareOp::Gt, I(0))});
  add({cmp("n", CompareOp::Gt, F(9.2e18))});

  auto snap = snapshot();
  // The expected ids come from evaluating query_matches on each row of the unindexed table, which
  // involves no index or access plan.
  const std::vector<Row> rows = read_all_rows(*snap, plain_).value();
  for (const std::vector<Filter>& filters : conditions) {
    Query all;
    all.filter = filters;
    Ids expected;
    for (const Row& r : rows) {
      if (query_matches(all, *plain_.def, r)) expected.push_back(r.pk.as_int());
    }
    // Each condition runs under three orders, each with and without a window of offset 1 and limit
    // 2: six comparisons between the two tables.
    for (const char* order : {"", "n", "ts"}) {
      for (bool window : {false, true}) {
        Query query = all;
        if (*order) query.order_by.push_back({order, false});
        if (window) {
          query.offset = 1;
          query.limit = 2;
        }
        const Answers with_index = answers(indexed_, query);
        EXPECT_EQ(with_index, answers(plain_, query))
            << describe(filters) << ", order by '" << order << "', window " << window;
        // Only the unwindowed run is checked against the row-by-row result, since the offset and
        // limit cut the selection. The selection is sorted first because an ORDER BY reorders it.
        if (!window) {
          Ids got = with_index.selected;
          std::sort(got.begin(), got.end());
          EXPECT_EQ(got, expected) << describe(filters);
          EXPECT_EQ(with_index.counted, expected.size()) << describe(filters);
        }
      }
    }
  }
}

// The whole suite runs once per store factory, with each run named by factory_name.
INSTANTIATE_TEST_SUITE_P(Stores, ExtremeRangeTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::relational::testing
