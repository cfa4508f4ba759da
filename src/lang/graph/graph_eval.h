// The values of graph query operands and the truth of WHERE conditions, for one complete match.
//
// Operands read the match's bindings and reach records only through the run's caches
// (query_context.h); literals are resolved once per run, when first reached. Logic is two-valued:
// a comparison with Null or between values of kinds that do not compare is simply false (Eq of two
// Nulls is true; Ne is true exactly when one side is Null), and NOT inverts it.
//
// The only error made here is InvalidQuery "IN needs a list on its right"; an unbound parameter
// and a failed record read pass through. Evaluation is lazy: operands are evaluated left before
// right, And and Or stop at their first deciding member, and an error ends the evaluation at once,
// so a bad operand fails a query only when some match reaches it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "lang/graph/graph_query_ast.h"
#include "lang/graph/query_context.h"
#include "value/core_error.h"
#include "value/prop_value.h"

namespace vekdb::lang::graph {

// An operand's value: borrowed from the caches, the resolved literals or a static Null where it
// already exists, owned where it had to be built. A borrowed value stays valid for the run.
// An evaluation fills one in place, so that a value is built where it is read, never moved.
class OperandValue {
 public:
  // Null until set.
  OperandValue() : borrowed_(&null_value()) {}
  OperandValue(const OperandValue&) = delete;
  OperandValue& operator=(const OperandValue&) = delete;

  void borrow(const value::PropValue& v) { borrowed_ = &v; }
  // The owned slot, to be assigned: the value from then on.
  value::PropValue& own() {
    borrowed_ = nullptr;
    return owned_;
  }

  const value::PropValue& get() const { return borrowed_ != nullptr ? *borrowed_ : owned_; }
  // The value itself, copied when borrowed.
  value::PropValue take() && { return borrowed_ != nullptr ? *borrowed_ : std::move(owned_); }

  static const value::PropValue& null_value();

 private:
  const value::PropValue* borrowed_;
  value::PropValue owned_;
};

// The value of an operand as a fresh copy the caller owns.
value::Result<value::PropValue> eval_graph_operand(GraphQueryContext& ctx,
                                                   const GraphOperand& operand,
                                                   const GraphBindings& bindings);

// The same into `out`, without copying what already exists.
value::Result<void> eval_operand_value(GraphQueryContext& ctx, const GraphOperand& operand,
                                       const GraphBindings& bindings, OperandValue& out);

value::Result<bool> eval_graph_condition(GraphQueryContext& ctx, const GraphCondition& condition,
                                         const GraphBindings& bindings);

// A node as a value: Map {"id": Int, "label": Str, "properties": Map}.
value::PropValue node_to_map_value(std::uint64_t id, const StoredNode& record);
// An edge as a value: Map {"from": Int, "id": Int, "properties": Map, "to": Int, "type": Str}.
value::PropValue edge_to_map_value(std::uint64_t id, const EdgeRecord& record);
// The node or edge value of a record, or `fallback` when there is none.
value::PropValue node_variable_value(const StoredNode* record, value::PropValue fallback,
                                     std::uint64_t id);
value::PropValue edge_variable_value(const EdgeRecord* record, value::PropValue fallback,
                                     std::uint64_t id);

// Both texts when both values are Str, else none.
std::optional<std::pair<std::string_view, std::string_view>> string_operands(
    const value::PropValue& left, const value::PropValue& right);
// Byte prefix and suffix tests of `pair.first` by `pair.second`.
bool str_starts_with(std::pair<std::string_view, std::string_view> pair);
bool str_ends_with(std::pair<std::string_view, std::string_view> pair);

}  // namespace vekdb::lang::graph
