#include "lang/graph/graph_projection.h"

#include <algorithm>
#include <cmath>

#include "lang/graph/graph_eval.h"
#include "lang/graph/variable_checks.h"
#include "value/prop_codec.h"
#include "value/record_codec.h"
#include "value/saturating.h"
#include "value/stable_sort.h"
#include "value/value_compare.h"

namespace vekdb::lang::graph {

using value::fail;
using value::PropValue;
using value::Result;
using value::saturating_add;

namespace {

// The group and DISTINCT key: the stored encoding of the list of values.
std::string encode_values(const std::vector<PropValue>& values) {
  std::size_t size = 8;
  for (const PropValue& v : values) size += value::prop_value_encoded_size(v);
  value::RecordWriter out(size);
  out.put_size(values.size());
  for (const PropValue& v : values) value::serialize_prop_value(out, v);
  return out.take();
}

std::vector<OrderKeyPlace> key_places_of(const GraphQuery& query) {
  std::vector<OrderKeyPlace> places;
  std::size_t operands = 0;
  for (const OrderKey& key : query.order_by) {
    if (const auto* col = std::get_if<OrderTarget::Column>(&key.target.node)) {
      places.push_back({true, static_cast<std::size_t>(col->index), key.descending});
    } else {
      places.push_back({false, operands++, key.descending});
    }
  }
  return places;
}

const PropValue& key_value(const OrderKeyPlace& place, const ProjectedRow& row) {
  return place.column ? row.values[place.index] : row.order_values[place.index];
}

bool order_less(const std::vector<OrderKeyPlace>& places, const ProjectedRow& a,
                const ProjectedRow& b) {
  for (const OrderKeyPlace& place : places) {
    value::Ordering o = value::order_prop_values(&key_value(place, a), &key_value(place, b));
    if (place.descending) o = value::reverse(o);
    if (o != value::Ordering::Equal) return o == value::Ordering::Less;
  }
  return false;
}

void sort_rows(std::vector<ProjectedRow>& rows, const std::vector<OrderKeyPlace>& places) {
  value::stable_merge_sort(rows, [&places](const ProjectedRow& a, const ProjectedRow& b) {
    return order_less(places, a, b);
  });
}

const GraphOperand& operand_of(const ReturnItem& item) {
  return std::get<GraphOperand>(item.expression.node);
}

}  // namespace

GraphProjection::GraphProjection(GraphQueryContext& ctx, std::uint64_t skip,
                                 std::optional<std::uint64_t> limit)
    : ctx_(&ctx), skip_(skip), limit_(limit) {}

Result<GraphProjection> GraphProjection::create(GraphQueryContext& ctx, std::uint64_t skip,
                                                std::optional<std::uint64_t> limit, bool window) {
  GraphProjection p(ctx, skip, limit);
  const GraphQuery& query = ctx.query;
  if (query.return_items.empty()) {
    auto kinds = build_variable_kinds(query);
    if (!kinds) return fail(std::move(kinds.error()));
    for (const auto& [name, kind] : *kinds) {
      p.star_items_.push_back(
          ReturnItem{name, ReturnExpr{GraphOperand{GraphOperand::Variable{name}}}});
    }
  }
  p.aggregate_ = query.has_aggregate();
  p.key_places_ = key_places_of(query);
  p.key_watches_.resize(p.key_places_.size());
  if (window && limit && !query.order_by.empty() && !p.aggregate_) {
    p.keep_ = saturating_add(skip, *limit);
  }
  return p;
}

bool GraphProjection::add(const GraphBindings& bindings) {
  if (error_ || rerun_) return false;
  Result<void> added = aggregate_ ? add_to_group(bindings) : add_plain(bindings);
  if (!added) error_ = std::move(added.error());
  return !error_ && !rerun_;
}

Result<void> GraphProjection::add_plain(const GraphBindings& bindings) {
  // Every item and key is evaluated for every match, kept or not, so that an error the match
  // meets is met; the row is built in place and copied nowhere unless it is kept.
  ProjectedRow& row = scratch_;
  row.values.clear();
  row.order_values.clear();
  row.values.reserve(items().size());
  for (const ReturnItem& item : items()) {
    auto v = eval_graph_operand(*ctx_, operand_of(item), bindings);
    if (!v) return fail(std::move(v.error()));
    row.values.push_back(std::move(*v));
  }
  for (const OrderKey& key : ctx_->query.order_by) {
    const auto* operand = std::get_if<GraphOperand>(&key.target.node);
    if (operand == nullptr) continue;
    auto v = eval_graph_operand(*ctx_, *operand, bindings);
    if (!v) return fail(std::move(v.error()));
    row.order_values.push_back(std::move(*v));
  }
  if (ctx_->query.distinct && !distinct_keys_.insert(encode_values(row.values)).second) {
    return {};
  }
  keep_row();
  return {};
}

void GraphProjection::keep_row() {
  if (key_places_.empty()) {
    // Rows stay in walk order: those past the window can never be shown.
    if (limit_ && rows_.size() >= saturating_add(skip_, *limit_)) return;
    rows_.push_back(std::move(scratch_));
    return;
  }
  if (keep_ && *keep_ == 0) return;  // the window shows nothing, in whatever order
  note_order_values(scratch_);
  // Once cut, the window's first keep_ rows are in order, and a row that does not sort before the
  // last of them never enters it: it would sort after it, or tie and come later in walk order.
  if (trimmed_ && window_exact_ &&
      !order_less(key_places_, scratch_, rows_[static_cast<std::size_t>(*keep_ - 1)])) {
    return;
  }
  rows_.push_back(std::move(scratch_));
  if (keep_ && window_exact_ && rows_.size() / 2 >= *keep_) trim_window();
}

// Keeps track of whether the order values seen so far are ones the value sort order orders
// consistently (value::StrictWeakOrderWatch).
void GraphProjection::note_order_values(const ProjectedRow& row) {
  for (std::size_t i = 0; i < key_places_.size(); ++i) {
    value::StrictWeakOrderWatch& watch = key_watches_[i];
    watch.note(&key_value(key_places_[i], row));
    if (!watch.holds()) {
      window_exact_ = false;
      if (trimmed_) rerun_ = true;
    }
  }
}

// Sorting and cutting back to the window keeps exactly the rows a full stable sort would put
// there: a dropped row sorts after every kept one, and rows that come later are appended behind
// the kept ones, so ties stay in walk order.
void GraphProjection::trim_window() {
  sort_rows(rows_, key_places_);
  rows_.resize(static_cast<std::size_t>(*keep_));
  trimmed_ = true;
}

Result<void> GraphProjection::add_to_group(const GraphBindings& bindings) {
  std::vector<PropValue> key_values;
  for (const ReturnItem& item : items()) {
    if (item.expression.is_aggregate()) continue;
    auto v = eval_graph_operand(*ctx_, operand_of(item), bindings);
    if (!v) return fail(std::move(v.error()));
    key_values.push_back(std::move(*v));
  }
  std::size_t index = 0;
  if (key_values.empty()) {
    // Only aggregates: every match falls in the one group, with no key to encode or look up.
    if (groups_.empty()) groups_.push_back(AggregateGroup{{}, graph_aggregate_init(items())});
  } else {
    auto [it, inserted] = group_index_.try_emplace(encode_values(key_values), groups_.size());
    if (inserted) {
      groups_.push_back(AggregateGroup{std::move(key_values), graph_aggregate_init(items())});
    }
    index = it->second;
  }
  AggregateGroup& group = groups_[index];
  std::size_t j = 0;
  for (const ReturnItem& item : items()) {
    const auto* aggregate = std::get_if<ReturnExpr::Aggregate>(&item.expression.node);
    if (aggregate == nullptr) continue;
    GraphAggregateState& state = group.accumulators[j++];
    if (!aggregate->argument) {
      graph_aggregate_add(state, CountAllMark{});
      continue;
    }
    OperandValue v;
    if (auto e = eval_operand_value(*ctx_, *aggregate->argument, bindings, v); !e) return e;
    if (auto r = graph_aggregate_add(state, aggregate->func, v.get()); !r) return r;
  }
  return {};
}

std::vector<ProjectedRow> GraphProjection::group_rows() {
  const bool all_aggregate = std::all_of(items().begin(), items().end(), [](const ReturnItem& i) {
    return i.expression.is_aggregate();
  });
  if (groups_.empty() && all_aggregate) {
    groups_.push_back(AggregateGroup{{}, graph_aggregate_init(items())});
  }
  std::vector<ProjectedRow> rows;
  rows.reserve(groups_.size());
  for (AggregateGroup& group : groups_) {
    ProjectedRow row;
    row.values.reserve(items().size());
    std::size_t key = 0;
    std::size_t acc = 0;
    for (const ReturnItem& item : items()) {
      if (item.expression.is_aggregate()) {
        row.values.push_back(graph_aggregate_finish(std::move(group.accumulators.at(acc++))));
      } else {
        row.values.push_back(std::move(group.key_values.at(key++)));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<QueryResult> GraphProjection::finish() {
  if (error_) return fail(std::move(*error_));
  std::vector<ProjectedRow> rows = aggregate_ ? group_rows() : std::move(rows_);
  if (aggregate_ && ctx_->query.distinct) retain_distinct_rows(rows);
  if (!key_places_.empty()) sort_rows(rows, key_places_);
  QueryResult result;
  result.columns.reserve(items().size());
  for (const ReturnItem& item : items()) result.columns.push_back(item.name);
  const std::uint64_t n = rows.size();
  const std::uint64_t start = std::min(skip_, n);
  const std::uint64_t end = limit_ ? std::min(n, saturating_add(start, *limit_)) : n;
  result.rows.reserve(static_cast<std::size_t>(end - start));
  for (std::uint64_t i = start; i < end; ++i) result.rows.push_back(std::move(rows[i].values));
  return result;
}

Result<QueryResult> project_graph_query(GraphQueryContext& ctx,
                                        const std::vector<GraphBindings>& matches,
                                        std::uint64_t skip, std::optional<std::uint64_t> limit) {
  auto projection = GraphProjection::create(ctx, skip, limit, false);
  if (!projection) return fail(std::move(projection.error()));
  for (const GraphBindings& b : matches) {
    if (!projection->add(b)) break;
  }
  return projection->finish();
}

bool graph_order_by_less(const GraphQuery& query, const ProjectedRow& a, const ProjectedRow& b) {
  return order_less(key_places_of(query), a, b);
}

void retain_distinct_rows(std::vector<ProjectedRow>& rows) {
  std::unordered_set<std::string> seen;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!seen.insert(encode_values(rows[i].values)).second) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
}

}  // namespace vekdb::lang::graph
