// The projection of a graph query: the accepted matches, in walk order, to the result table.
// RETURN items are evaluated per match; an aggregate query groups by its plain items (first-seen
// order) and aggregates the rest; then, in this order, DISTINCT keeps the first of equal rows,
// ORDER BY sorts stably by the value sort order, and SKIP and LIMIT cut the window.
//
// Rows and groups are told apart by the stored encoding of their values, so Int 1 and Float 1.0
// differ, as do -0.0 and +0.0.
//
// The projection takes the matches one at a time as the walk accepts them. Its first evaluation
// error is kept and ends its work, but is reported only by finish, so that a failure of the walk
// itself, which comes first in a run, is reported in its place. With ORDER BY and LIMIT it keeps
// only the rows the window can still need, as long as the rows' order values are ones on which the
// value sort order is a strict weak order (value::StrictWeakOrderWatch: not so where Lists hold a
// Null or elements of different kinds, or an Int beyond 2^53 meets a Float); when such a value
// turns up after rows were dropped, the projection asks for the walk to be run again with the
// window off (needs_full_rerun).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lang/graph/graph_aggregate.h"
#include "lang/graph/graph_query_ast.h"
#include "lang/graph/query_context.h"
#include "lang/query_result.h"
#include "value/core_error.h"
#include "value/prop_value.h"
#include "value/value_compare.h"

namespace vekdb::lang::graph {

// One output row before DISTINCT, ORDER BY, SKIP and LIMIT.
struct ProjectedRow {
  std::vector<value::PropValue> values;        // one per RETURN column
  std::vector<value::PropValue> order_values;  // one per ORDER BY key that is not a column
};

struct AggregateGroup {
  std::vector<value::PropValue> key_values;  // the plain items, from the group's first match
  std::vector<GraphAggregateState> accumulators;
};

// Where an ORDER BY key's values stand in a row: a RETURN column, or the position among the keys
// that are operands.
struct OrderKeyPlace {
  bool column = false;
  std::size_t index = 0;
  bool descending = false;
};

class GraphProjection {
 public:
  // `window` allows dropping rows outside skip + limit before the end (see above).
  static value::Result<GraphProjection> create(GraphQueryContext& ctx, std::uint64_t skip,
                                               std::optional<std::uint64_t> limit, bool window);

  // One accepted match. Returns false once the projection has failed or wants a rerun: the walk
  // may stop feeding it.
  bool add(const GraphBindings& bindings);

  // Whether the window dropped rows that a value seen later makes it unable to order exactly.
  bool needs_full_rerun() const { return rerun_; }

  // The result table, or the first error met.
  value::Result<QueryResult> finish();

  // The RETURN items, RETURN * expanded into the variables in name order.
  const std::vector<ReturnItem>& items() const {
    return star_items_.empty() ? ctx_->query.return_items : star_items_;
  }

 private:
  GraphProjection(GraphQueryContext& ctx, std::uint64_t skip, std::optional<std::uint64_t> limit);

  value::Result<void> add_plain(const GraphBindings& bindings);
  value::Result<void> add_to_group(const GraphBindings& bindings);
  void keep_row();
  void note_order_values(const ProjectedRow& row);
  void trim_window();
  std::vector<ProjectedRow> group_rows();

  GraphQueryContext* ctx_;
  std::uint64_t skip_;
  std::optional<std::uint64_t> limit_;
  std::vector<ReturnItem> star_items_;  // RETURN * expanded
  bool aggregate_ = false;
  std::vector<OrderKeyPlace> key_places_;

  std::vector<ProjectedRow> rows_;
  ProjectedRow scratch_;  // the row being built; moved into rows_ only when it is kept
  std::unordered_set<std::string> distinct_keys_;  // DISTINCT: the encoded values seen
  std::vector<AggregateGroup> groups_;
  std::unordered_map<std::string, std::size_t> group_index_;

  // The window of an ORDER BY with LIMIT: how many sorted rows to keep (skip + limit), whether
  // rows were dropped, and what the order values seen so far hold.
  std::optional<std::uint64_t> keep_;
  bool trimmed_ = false;
  std::vector<value::StrictWeakOrderWatch> key_watches_;  // one per ORDER BY key
  bool window_exact_ = true;
  bool rerun_ = false;

  std::optional<value::CoreError> error_;
};

// The whole projection over a list of matches (see GraphProjection).
value::Result<QueryResult> project_graph_query(GraphQueryContext& ctx,
                                               const std::vector<GraphBindings>& matches,
                                               std::uint64_t skip,
                                               std::optional<std::uint64_t> limit);

// Whether row `a` goes before row `b` under the query's ORDER BY keys: the first key whose values
// differ in the value sort order decides, reversed for DESC; rows equal under every key do not.
bool graph_order_by_less(const GraphQuery& query, const ProjectedRow& a, const ProjectedRow& b);

// Keeps the first of each set of rows whose values encode alike, in order.
void retain_distinct_rows(std::vector<ProjectedRow>& rows);

}  // namespace vekdb::lang::graph
