// The running state of one aggregate RETURN item (count, sum, avg, min, max, collect) over the
// matches of one group. Nulls are skipped by every aggregate except count(*).
//
// sum stays an exact Int while every value is an Int and the running total fits in 64 bits;
// once it overflows or meets a Float it answers the Float sum of all its values in the order they
// were added. min and max follow the value sort order, keeping the first of equal values.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "lang/graph/graph_query_ast.h"
#include "value/core_error.h"
#include "value/prop_value.h"

namespace vekdb::lang::graph {

struct GraphAggregateState {
  struct Count {
    std::uint64_t count = 0;
  };
  struct Sum {
    std::int64_t int_sum = 0;
    double float_sum = 0.0;
    bool all_int = true;
    bool seen = false;
    bool overflowed = false;
  };
  struct Avg {
    double sum = 0.0;
    std::uint64_t count = 0;
  };
  // min and max; the function is passed to each add.
  struct Extreme {
    std::optional<value::PropValue> value;
  };
  struct Collect {
    std::vector<value::PropValue> values;
  };
  std::variant<Count, Sum, Avg, Extreme, Collect> state;
};

// What count(*) adds for each match.
struct CountAllMark {};

// Fresh states, one per aggregate item of `items` in item order.
std::vector<GraphAggregateState> graph_aggregate_init(const std::vector<ReturnItem>& items);
GraphAggregateState graph_aggregate_state(GraphAggregateFunc func);

// Adds one value. sum and avg of a value that is neither a number nor Null fail with InvalidQuery
// "sum/avg need numbers, got {}" and the kind's lower-case name.
value::Result<void> graph_aggregate_add(GraphAggregateState& state, GraphAggregateFunc func,
                                        const value::PropValue& value);
void graph_aggregate_add(GraphAggregateState& state, CountAllMark);

// The aggregate's value: count Int; sum Null (nothing seen), Int or Float; avg Null or Float; min
// and max the kept value or Null; collect the List of the values added.
value::PropValue graph_aggregate_finish(GraphAggregateState state);

}  // namespace vekdb::lang::graph
