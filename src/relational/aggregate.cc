/*
 * Computes aggregates over the rows a query matches, optionally grouped. aggregate_rows first
 * checks the query's, group's and aggregates' column names and kinds, then streams the matching
 * rows from plan_and_scan_rows. Each row is sent to a group found through the stored encoding of
 * its group values. For every aggregate of that group, the row's value is folded into an
 * Accumulator. After the scan the groups are sorted by their values and each accumulator is
 * finished into one result value, which may fail. view_aggregate resolves the handle against the
 * catalog before it does the same.
 */
#include "relational/aggregate.h"

#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "relational/access_plan.h"
#include "relational/catalog.h"
#include "relational/query.h"
#include "relational/schema.h"
#include "value/prop_codec.h"
#include "value/record_codec.h"
#include "value/stable_sort.h"
#include "value/text_format.h"
#include "value/value_compare.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;
using value::Ordering;

namespace {

// Holds the running integer SUM. For example, INT64_MAX + 1 - 1 passes through a value above 64
// bits and still ends in range.
__extension__ typedef __int128 Int128;

// One per aggregate per group; each kind touches only the fields it needs.
struct Accumulator {
  std::uint64_t count = 0;  // Count, CountColumn; values averaged for Avg
  Int128 int_sum = 0;
  double float_sum = 0.0;  // Sum's Float part; Avg's running sum
  // Set by Sum on any Int or Float value, so that a sum over no values finishes as Null rather
  // than 0.
  bool saw_value = false;
  // Once any Float is seen, the sum finishes as a Float even if most inputs were Int.
  bool saw_float = false;
  std::optional<PropValue> extreme;  // Min, Max
};

// values follow group_by's order and accs runs parallel to aggs; the single group without GROUP BY
// has no values.
struct Group {
  std::vector<PropValue> values;
  std::vector<Accumulator> accs;
};

// The aggregate's input value of a row: by exact column name, present and not Null.
const PropValue* agg_value(const Agg& agg, const TableDef& def, const Row& row) {
  const PropValue* v = agg.column == def.primary_key ? &row.pk : row.values.find(agg.column);
  return v != nullptr && !v->is_null() ? v : nullptr;
}

// Count counts every row; every other kind skips rows whose column is missing or Null.
void accumulate(Accumulator& acc, const Agg& agg, const TableDef& def, const Row& row) {
  if (agg.kind == Agg::Kind::Count) {
    ++acc.count;
    return;
  }
  const PropValue* v = agg_value(agg, def, row);
  if (v == nullptr) return;
  switch (agg.kind) {
    case Agg::Kind::Count:
      break;
    case Agg::Kind::CountColumn:
      ++acc.count;
      break;
    case Agg::Kind::Sum:
      // Values of other kinds add nothing to a Sum or Avg, nor to its count.
      if (v->kind() == ValueKind::Int) {
        acc.int_sum += v->as_int();
        acc.saw_value = true;
      } else if (v->kind() == ValueKind::Float) {
        acc.float_sum += v->as_float();
        acc.saw_value = acc.saw_float = true;
      }
      break;
    case Agg::Kind::Avg:
      if (v->kind() == ValueKind::Int) {
        acc.float_sum += static_cast<double>(v->as_int());
        ++acc.count;
      } else if (v->kind() == ValueKind::Float) {
        acc.float_sum += v->as_float();
        ++acc.count;
      }
      break;
    case Agg::Kind::Min:
    case Agg::Kind::Max: {
      if (!acc.extreme) {
        acc.extreme = *v;
        break;
      }
      // Only a strictly smaller or greater value replaces the extreme, so among tied values the
      // first one seen is kept.
      const Ordering o = value::order_prop_values(v, &*acc.extreme);
      if ((agg.kind == Agg::Kind::Min && o == Ordering::Less) ||
          (agg.kind == Agg::Kind::Max && o == Ordering::Greater)) {
        acc.extreme = *v;
      }
      break;
    }
  }
}

Result<PropValue> finish(Accumulator& acc, const Agg& agg, const std::string& table) {
  switch (agg.kind) {
    case Agg::Kind::Count:
    case Agg::Kind::CountColumn:
      return PropValue::integer(static_cast<std::int64_t>(acc.count));
    case Agg::Kind::Sum:
      if (!acc.saw_value) return PropValue::null();
      if (acc.saw_float) {
        // The integer part joins the float part as a double: Int 3 plus Float 0.5 gives 3.5.
        return PropValue::floating(static_cast<double>(acc.int_sum) + acc.float_sum);
      }
      // An integer-only sum outside the 64-bit range fails instead of wrapping.
      if (acc.int_sum < std::numeric_limits<std::int64_t>::min() ||
          acc.int_sum > std::numeric_limits<std::int64_t>::max()) {
        return fail(CoreError::constraint_violation(table, "SUM overflows a 64-bit integer"));
      }
      return PropValue::integer(static_cast<std::int64_t>(acc.int_sum));
    case Agg::Kind::Avg:
      if (acc.count == 0) return PropValue::null();
      return PropValue::floating(acc.float_sum / static_cast<double>(acc.count));
    case Agg::Kind::Min:
    case Agg::Kind::Max:
      return acc.extreme ? std::move(*acc.extreme) : PropValue::null();
  }
  return PropValue::null();
}

// The group values are serialized into one byte string, so that the hash map can compare whole
// groups as strings.
std::string group_key(const std::vector<PropValue>& values) {
  value::RecordWriter out;
  out.put_size(values.size());
  for (const PropValue& v : values) value::serialize_prop_value(out, v);
  return out.take();
}

void sort_groups(std::vector<Group>& groups) {
  value::stable_merge_sort(groups, [](const Group& a, const Group& b) {
    // Every group has one value per group_by column, so indexing b with a's size stays in range.
    for (std::size_t i = 0; i < a.values.size(); ++i) {
      const Ordering o = value::order_prop_values(&a.values[i], &b.values[i]);
      if (o != Ordering::Equal) return o == Ordering::Less;
    }
    return false;
  });
}

}  // namespace

// Names the column's kind as Some(kind), or None when the column is not found, in the error.
Result<void> check_aggregate_column(const Agg& agg, const TableDef& def) {
  if (agg.kind != Agg::Kind::Sum && agg.kind != Agg::Kind::Avg) return {};
  const ColumnSchema* col = find_column(def, agg.column);
  if (col != nullptr && (col->kind == ValueKind::Int || col->kind == ValueKind::Float)) return {};
  std::string kind = "None";
  if (col != nullptr) kind = value::fmt("Some({})", value::fmt_value_kind(col->kind));
  return fail(CoreError::schema_mismatch(
      def.name, value::fmt("SUM/AVG need a numeric column, '{}' is {}", agg.column, kind)));
}

Result<std::vector<AggregateRow>> aggregate_rows(const kv::KvRead& view, const TableHandle& table,
                                                 const Query& query,
                                                 std::span<const std::string> group_by,
                                                 std::span<const Agg> aggs) {
  const TableDef& def = *table.def;
  if (auto r = validate_query_columns(query, def, aggs); !r) return fail(std::move(r.error()));
  for (const std::string& name : group_by) {
    if (!resolve_column_path(def, name)) return fail(unknown_column_error(def, name));
  }
  for (const Agg& agg : aggs) {
    if (auto r = check_aggregate_column(agg, def); !r) return fail(std::move(r.error()));
  }

  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> index;
  // The group is created before the scan, so a result row comes out even when no row matches.
  if (group_by.empty()) groups.push_back(Group{{}, std::vector<Accumulator>(aggs.size())});
  {
    auto stream = plan_and_scan_rows(view, table, query);
    if (!stream) return fail(std::move(stream.error()));
    while (RowItem item = (*stream)->next()) {
      // An error item from the stream ends the aggregation with that error.
      if (!item->has_value()) return fail(std::move(item->error()));
      const Row& row = **item;
      std::size_t at = 0;  // the single group without GROUP BY
      if (!group_by.empty()) {
        std::vector<PropValue> values;
        values.reserve(group_by.size());
        for (const std::string& name : group_by) {
          const PropValue* v = row_field(def, row, name);
          // A row without the field joins the Null group for that position.
          values.push_back(v != nullptr ? *v : PropValue::null());
        }
        // A new key gets groups.size() as its index, which is where the push just below puts its
        // group.
        auto [it, fresh] = index.try_emplace(group_key(values), groups.size());
        if (fresh)
          groups.push_back(Group{std::move(values), std::vector<Accumulator>(aggs.size())});
        at = it->second;
      }
      Group& group = groups[at];
      for (std::size_t i = 0; i < aggs.size(); ++i) accumulate(group.accs[i], aggs[i], def, row);
    }
  }
  // Sorting after the scan lets groups be found by index while rows stream in.
  sort_groups(groups);

  std::vector<AggregateRow> out;
  out.reserve(groups.size());
  for (Group& group : groups) {
    AggregateRow row{std::move(group.values), {}};
    row.values.reserve(aggs.size());
    for (std::size_t i = 0; i < aggs.size(); ++i) {
      // finish may move the Min or Max value out, so each accumulator is finished only once.
      auto v = finish(group.accs[i], aggs[i], def.name);
      if (!v) return fail(std::move(v.error()));
      row.values.push_back(std::move(*v));
    }
    out.push_back(std::move(row));
  }
  return out;
}

Result<std::vector<AggregateRow>> view_aggregate(const TableReadView& tv, const Query& query,
                                                 std::span<const std::string> group_by,
                                                 std::span<const Agg> aggs) {
  // A handle that was not opened by name fails here if the catalog now holds a different
  // definition for the table.
  auto table = resolve_table_def(*tv.view, tv.table);
  if (!table) return fail(std::move(table.error()));
  return aggregate_rows(*tv.view, *table, query, group_by, aggs);
}

}  // namespace vekdb::relational
