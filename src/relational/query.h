// Evaluating a query's filters against one row, resolving column names and dotted paths, and
// checking that every name a query uses exists in the table.
//
// Evaluation never fails: an absent column, a Null, a kind mismatch or an incomparable pair makes
// a leaf false (and its negation true). Filter trees of any depth are walked with a heap stack,
// never by recursion, so a deeply nested filter cannot overflow the call stack.
//
// Column names: filters and ORDER BY keys take a declared column or a dotted path (the text before
// the first '.' names the column; the rest walks into Map keys and List indexes). Projections and
// aggregate columns take exact column names only.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "relational/query_types.h"
#include "relational/table_handle.h"

namespace vekdb::relational {

bool eval_filter(const Filter& filter, const TableDef& def, const Row& row);
// Every filter of the query holds (an empty list holds).
bool query_matches(const Query& query, const TableDef& def, const Row& row);

// query_matches for the many rows of one query, with the filters' shape looked at once. Filters
// that are comparisons of declared columns, alone or under one And (the usual WHERE), are decided
// per row by a field lookup and a comparison each; any other shape goes to query_matches. The
// matcher borrows the query and the table definition.
// The Compare leaves on one column that every row of a plan's stream is known to satisfy, so that
// a matcher of those rows need not test them (see plan_cover).
struct CoveredLeaves {
  std::string_view column;  // empty: none
  ValueKind kind = ValueKind::Null;
  // Lt, Le, Gt and Ge leaves with a value of the column's kind: the stream keeps to the range
  // they all put on the column.
  bool range = false;
  // Eq leaves of this value: the stream holds the rows of this value alone.
  std::optional<PropValue> equal;

  bool covers(const Filter::Compare& c) const;
};

class QueryMatcher {
 public:
  // Rows the matcher is asked about satisfy every leaf `covered` covers, when given: a plain
  // filter's covered leaves are not tested again.
  QueryMatcher(const Query& query, const TableDef& def, const CoveredLeaves* covered = nullptr);
  bool operator()(const Row& row) const;
  // Whether matches_stored can decide rows whose values are still in their stored bytes.
  bool decides_stored() const { return plain_ && leaves_.size() <= kMostStoredLeaves; }
  // operator() for the row of key `pk` whose values are the flat stored map `values`
  // (value::is_flat_prop_map), decoding only the values the filters look at.
  bool matches_stored(const PropValue& pk, std::string_view values) const;

 private:
  struct Leaf {
    const Filter::Compare* compare;
    bool is_pk;  // the column is the primary key, held beside the row's values
  };

  // matches_stored keeps the leaves it has yet to decide as bits of a word.
  static constexpr std::size_t kMostStoredLeaves = 64;

  const Query& query_;
  const TableDef& def_;
  bool plain_ = true;  // every filter is made of the leaves below
  std::vector<Leaf> leaves_;
};

// The value a column name or dotted path reaches inside the row, or none.
const PropValue* row_field(const TableDef& def, const Row& row, std::string_view name);
// The declared column a name refers to (the whole name, or the text before its first '.').
std::optional<std::string_view> resolve_column_path(const TableDef& def, std::string_view name);

// Appends the column of every leaf, depth first, children in order.
void filter_columns(const Filter& filter, std::vector<std::string_view>& out);

// SchemaMismatch "unknown column '{}'" for the first name that does not resolve: filter and
// ORDER BY names (paths allowed) first, then projection and aggregate names (exact).
Result<void> validate_query_columns(const Query& query, const TableDef& def,
                                    std::span<const Agg> aggregates = {});
// A query holding a copy of `filter` alone, validated; none without a filter.
Result<std::optional<Query>> search_filter_query(const TableDef& def, const Filter* filter);

value::CoreError unknown_column_error(const TableDef& def, std::string_view name);

}  // namespace vekdb::relational
