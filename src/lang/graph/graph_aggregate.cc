/*
 * Folds the values of one group's matches into running aggregates for graph RETURN items, then
 * turns each aggregate into its result value. graph_aggregate_init makes one fresh state per
 * aggregate item. Each match then feeds its value through graph_aggregate_add, or the count(*)
 * mark. graph_aggregate_finish consumes each state into its value. The state's variant is chosen
 * once from the function. Min and Max share the Extreme variant, so the same function has to be
 * passed to every add for that state to keep the right direction.
 */
#include "lang/graph/graph_aggregate.h"

#include "value/text_format.h"
#include "value/value_compare.h"

namespace vekdb::lang::graph {

using value::fail;
using value::PropValue;
using value::Result;
using value::ValueKind;

namespace {

constexpr std::string_view kNeedNumbers = "sum/avg need numbers, got {}";

std::string_view lower_kind_name(ValueKind kind) {
  // The table is indexed by the enum's integer value, so its entries have to stay in ValueKind's
  // declaration order.
  static constexpr std::string_view kNames[] = {"null",  "bool",      "int",  "float", "str",
                                                "bytes", "timestamp", "uuid", "list",  "map"};
  return kNames[static_cast<std::size_t>(kind)];
}

Result<void> not_a_number(ValueKind kind) {
  return fail(value::CoreError::invalid_query(value::fmt(kNeedNumbers, lower_kind_name(kind))));
}

}  // namespace

GraphAggregateState graph_aggregate_state(GraphAggregateFunc func) {
  using S = GraphAggregateState;
  switch (func) {
    case GraphAggregateFunc::Count:
      return S{S::Count{}};
    case GraphAggregateFunc::Sum:
      return S{S::Sum{}};
    case GraphAggregateFunc::Avg:
      return S{S::Avg{}};
    case GraphAggregateFunc::Min:
    case GraphAggregateFunc::Max:
      return S{S::Extreme{}};
    case GraphAggregateFunc::Collect:
      break;
  }
  // Collect is returned after the switch, so any value outside the listed cases also gets a
  // Collect state.
  return S{S::Collect{}};
}

std::vector<GraphAggregateState> graph_aggregate_init(const std::vector<ReturnItem>& items) {
  std::vector<GraphAggregateState> states;
  for (const ReturnItem& item : items) {
    if (const auto* a = std::get_if<ReturnExpr::Aggregate>(&item.expression.node)) {
      states.push_back(graph_aggregate_state(a->func));
    }
  }
  return states;
}

void graph_aggregate_add(GraphAggregateState& state, CountAllMark) {
  // Only a Count state is counted; any other state is left as it was.
  if (auto* count = std::get_if<GraphAggregateState::Count>(&state.state)) ++count->count;
}

Result<void> graph_aggregate_add(GraphAggregateState& state, GraphAggregateFunc func,
                                 const PropValue& v) {
  using S = GraphAggregateState;
  // Null returns before the kind checks, so sum and avg never fail on it and collect never stores
  // it.
  if (v.is_null()) return {};
  const ValueKind kind = v.kind();
  if (auto* count = std::get_if<S::Count>(&state.state)) {
    ++count->count;
  } else if (auto* sum = std::get_if<S::Sum>(&state.state)) {
    if (kind != ValueKind::Int && kind != ValueKind::Float) return not_a_number(kind);
    sum->seen = true;
    if (kind == ValueKind::Int) {
      // float_sum is kept even while every value is an Int, so that after an overflow or a later
      // Float the Float answer still covers every value added.
      sum->float_sum += static_cast<double>(v.as_int());
      std::int64_t total = 0;
      // Example: int_sum at the largest Int plus 1 overflows; overflowed is set, int_sum keeps its
      // last fitting total and finish no longer reads it.
      if (__builtin_add_overflow(sum->int_sum, v.as_int(), &total)) {
        sum->overflowed = true;
      } else {
        sum->int_sum = total;
      }
    } else {
      sum->float_sum += v.as_float();
      sum->all_int = false;
    }
  } else if (auto* avg = std::get_if<S::Avg>(&state.state)) {
    if (kind != ValueKind::Int && kind != ValueKind::Float) return not_a_number(kind);
    avg->sum += kind == ValueKind::Int ? static_cast<double>(v.as_int()) : v.as_float();
    ++avg->count;
  } else if (auto* extreme = std::get_if<S::Extreme>(&state.state)) {
    if (!extreme->value) {
      extreme->value = v;
    } else {
      // Only a strictly smaller (Min) or greater (Max) value replaces the kept one, so the first
      // of equal values stays.
      const value::Ordering o = value::order_prop_values(&v, &*extreme->value);
      const value::Ordering wanted =
          func == GraphAggregateFunc::Min ? value::Ordering::Less : value::Ordering::Greater;
      if (o == wanted) extreme->value = v;
    }
  } else {
    // Collect is the only variant left here.
    std::get<S::Collect>(state.state).values.push_back(v);
  }
  return {};
}

// The state is taken by value so the Extreme and Collect values can be moved out rather than
// copied.
PropValue graph_aggregate_finish(GraphAggregateState state) {
  using S = GraphAggregateState;
  return std::visit(
      [](auto& s) -> PropValue {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, S::Count>) {
          return PropValue::integer(static_cast<std::int64_t>(s.count));
        } else if constexpr (std::is_same_v<T, S::Sum>) {
          if (!s.seen) return PropValue::null();
          // Example: adding 1 then 2.5 clears all_int, so the answer is Float 3.5; adding 1 then 2
          // answers Int 3.
          if (s.all_int && !s.overflowed) return PropValue::integer(s.int_sum);
          return PropValue::floating(s.float_sum);
        } else if constexpr (std::is_same_v<T, S::Avg>) {
          if (s.count == 0) return PropValue::null();
          return PropValue::floating(s.sum / static_cast<double>(s.count));
        } else if constexpr (std::is_same_v<T, S::Extreme>) {
          return s.value ? std::move(*s.value) : PropValue::null();
        } else {
          return PropValue::list(std::move(s.values));
        }
      },
      state.state);
}

}  // namespace vekdb::lang::graph
