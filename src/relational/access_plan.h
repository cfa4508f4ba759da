// Access paths: the planner that picks how a query reaches its candidate rows, and the execution
// of a plan into a row stream.
//
// A plan only narrows the candidates; it never decides which rows match. Every row a plan yields
// is tested again against the query's whole filter list (FilteredRowIter, select), so a plan may
// reach more rows than match but never fewer. The planner is a pure function of the table
// definition and the filter list: it keeps no statistics and reads no store. Rule order: primary-
// key equality, index equality, primary-key range, index prefix, index range, full scan; the
// first rule that applies wins whatever the order of the filters.
//
// Row order of the streams: PkRange and FullScan ascending by primary key; PkLookups in the order
// of its values; IndexLookups value by value, each by primary key; IndexPrefix and IndexRange by
// value, then primary key.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kv/kv_store.h"
#include "relational/query.h"
#include "relational/query_types.h"
#include "relational/row_iter.h"
#include "relational/row_read.h"
#include "relational/table_handle.h"

namespace vekdb::relational {

struct AccessPlan {
  struct PkLookups {
    std::vector<PropValue> values;  // empty: no row at all
  };
  struct IndexLookups {
    std::string column;
    std::vector<PropValue> values;
  };
  struct PkRange {
    ValueBound lower, upper;  // at least one bounded
  };
  struct IndexPrefix {
    std::string column;
    std::string prefix;
  };
  struct IndexRange {
    std::string column;
    ValueBound lower, upper;  // at least one bounded
  };
  struct FullScan {};

  using Node = std::variant<PkLookups, IndexLookups, PkRange, IndexPrefix, IndexRange, FullScan>;
  Node node;
};

AccessPlan plan_access(const TableDef& def, std::span<const Filter> filters);

// The filters that must all hold, with nested Ands opened up, depth first in list order.
void flatten_and_conjuncts(std::span<const Filter> filters, std::vector<const Filter*>& out);
// The range the Compare conjuncts on exactly `column` put on it; none when they put none.
std::optional<std::pair<ValueBound, ValueBound>> column_key_range(
    std::span<const Filter* const> conjuncts, std::string_view column, ValueKind kind);
// The tighter of two ends of a range; at equal values an Excluded end wins.
ValueBound tighten_bound(ValueBound current, ValueBound candidate, bool is_lower);
// The values in order without those that cannot be keys or repeat an earlier key.
std::vector<PropValue> dedupe_lookup_values(std::span<const PropValue> values);

// The leaves of the filter a plan was made from that every row of its stream satisfies: on an
// Int or Timestamp column, the range leaves of an index range or a key range; the Eq leaves of the
// value of a lookup of one value. Its stream gives only rows whose value of the column has the
// column's kind and a form in the range, or the value's own form (the forms of such values are
// ordered as the values are and tell equal values apart), so those leaves hold for each. A range
// whose lower end excludes the greatest form covers nothing: its key range would be wider than its
// own.
CoveredLeaves plan_cover(const AccessPlan& plan, const TableDef& def);

// The candidate rows a plan reaches, unfiltered but for those of an index the plan reaches whose
// value of the column has another kind than the column's (whose form may look the same): no
// filter a plan uses that index for lets them through. A range above the greatest form reaches
// no row at all.
Result<std::unique_ptr<RowIter>> execute_access_plan(const kv::KvRead& view,
                                                     const TableHandle& table, AccessPlan plan);
// Plans the query's filters and yields only the rows that match all of them. The stream borrows
// the query and the table.
Result<std::unique_ptr<RowIter>> plan_and_scan_rows(const kv::KvRead& view,
                                                    const TableHandle& table, const Query& query);

// Passes error items on in place and yields the inner rows that match the query.
class FilteredRowIter final : public RowIter {
 public:
  FilteredRowIter(std::unique_ptr<RowIter> inner, const Query& query, const TableHandle& table)
      : inner_(std::move(inner)), matches_(query, *table.def) {}

  RowItem next() override;
  RowSizeHint remaining_hint() const override;
  std::uint64_t skip_items(std::uint64_t n) override;
  // Every item taken here is at least one of the inner stream.
  void expect(std::uint64_t n) override { inner_->expect(n); }

 private:
  std::unique_ptr<RowIter> inner_;
  QueryMatcher matches_;
};

}  // namespace vekdb::relational
