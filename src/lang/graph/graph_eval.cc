/*
 * Evaluates graph WHERE conditions and operands against one match's variable bindings. Each
 * operand is read into an OperandValue, which either borrows a value held elsewhere (a resolved
 * literal, a record's property, the shared Null) or owns one built for it. The tests then read the
 * operands through get(). Node and edge records come from cached_node and cached_edge on the
 * context. A failed lookup is returned as an error, while a missing record (a null pointer) or an
 * unbound variable writes nothing into the operand. The map forms of nodes and edges built here
 * also serve as the values of whole-variable operands.
 */
#include "lang/graph/graph_eval.h"

#include <span>

#include "value/like.h"
#include "value/never_destroyed.h"
#include "value/value_compare.h"
#include "value/value_path.h"

namespace vekdb::lang::graph {

using value::fail;
using value::PartialOrdering;
using value::PropList;
using value::PropMap;
using value::PropValue;
using value::Result;
using value::ValueKind;

namespace {

// Raised when the right side of IN is not a List, e.g. x IN 5 or x IN null.
constexpr std::string_view kInNeedsList = "IN needs a list on its right";

PropValue id_value(std::uint64_t id) {
  return PropValue::integer(static_cast<std::int64_t>(id));
}

// The value at keys[0] and the rest of the path in a record's properties, borrowed.
void property_path(const PropMap& properties, const std::vector<std::string>& keys,
                   OperandValue& out) {
  // A missing first key writes nothing; the remaining keys go down through lookup_value_path, and
  // what is found is borrowed, so the record must outlive out.
  const PropValue* v = properties.find(keys.front());
  if (v == nullptr) return;
  v = value::lookup_value_path(*v, std::span<const std::string>(keys).subspan(1));
  if (v != nullptr) out.borrow(*v);
}

// The first failing lookup ends the list with its error; an edge whose record is missing becomes a
// Null element.
Result<PropValue> edge_list_value(GraphQueryContext& ctx, const std::vector<std::uint64_t>& ids) {
  PropList edges;
  edges.reserve(ids.size());
  for (std::uint64_t id : ids) {
    auto record = cached_edge(ctx, id);
    if (!record) return fail(std::move(record.error()));
    edges.push_back(edge_variable_value(*record, PropValue::null(), id));
  }
  return PropValue::list(std::move(edges));
}

Result<void> variable_value(GraphQueryContext& ctx, const GraphBinding& binding,
                            OperandValue& out) {
  if (const auto* node = std::get_if<GraphBinding::Node>(&binding.node)) {
    auto record = cached_node(ctx, node->id);
    if (!record) return fail(std::move(record.error()));
    if (*record != nullptr) out.own() = node_to_map_value(node->id, **record);
    return {};
  }
  if (const auto* edge = std::get_if<GraphBinding::Edge>(&binding.node)) {
    auto record = cached_edge(ctx, edge->id);
    if (!record) return fail(std::move(record.error()));
    if (*record != nullptr) out.own() = edge_to_map_value(edge->id, **record);
    return {};
  }
  // EdgeList is the only binding kind left here; it gives a List of edge maps.
  auto list = edge_list_value(ctx, std::get<GraphBinding::EdgeList>(binding.node).ids);
  if (!list) return fail(std::move(list.error()));
  out.own() = std::move(*list);
  return {};
}

Result<void> property_value(GraphQueryContext& ctx, const GraphBinding& binding,
                            const std::vector<std::string>& keys, OperandValue& out) {
  if (const auto* node = std::get_if<GraphBinding::Node>(&binding.node)) {
    auto record = cached_node(ctx, node->id);
    if (!record) return fail(std::move(record.error()));
    if (*record == nullptr) return {};
    if (keys.size() == 1) {
      // The common case, built in place when it is read from the record's bytes.
      PropValue& slot = out.own();
      // property either fills slot and returns it, returns a value held elsewhere, or returns
      // null; only the latter two need the operand to be switched to a borrow.
      const PropValue* v = (*record)->property(keys.front(), slot);
      if (v == nullptr) {
        // Borrowing the shared Null keeps the operand from reading the slot that was never filled.
        out.borrow(OperandValue::null_value());
      } else if (v != &slot) {
        out.borrow(*v);
      }
      return {};
    }
    // A path goes on only through a List or a Map, which only a decoded map holds: what it
    // finds is borrowed from there (a scalar read from the bytes has nothing inside).
    PropValue scratch;
    // scratch is local and dies at return, so only a value found outside it may be borrowed.
    const PropValue* v = (*record)->property(keys.front(), scratch);
    if (v == nullptr) return {};
    v = value::lookup_value_path(*v, std::span<const std::string>(keys).subspan(1));
    if (v != nullptr && v != &scratch) out.borrow(*v);
    return {};
  }
  if (const auto* edge = std::get_if<GraphBinding::Edge>(&binding.node)) {
    auto record = cached_edge(ctx, edge->id);
    if (!record) return fail(std::move(record.error()));
    // Edge properties are a decoded map and go through property_path; an EdgeList binding writes
    // nothing.
    if (*record != nullptr) property_path((*record)->properties, keys, out);
  }
  return {};
}

Result<void> label_value(GraphQueryContext& ctx, const GraphBinding& binding, OperandValue& out) {
  // Only a Node binding has a label; an edge or an edge list writes nothing.
  const auto* node = std::get_if<GraphBinding::Node>(&binding.node);
  if (node == nullptr) return {};
  auto record = cached_node(ctx, node->id);
  if (!record) return fail(std::move(record.error()));
  if (*record != nullptr) out.own() = PropValue::str(std::string((*record)->label()));
  return {};
}

Result<void> type_value(GraphQueryContext& ctx, const GraphBinding& binding, OperandValue& out) {
  // Only an Edge binding has a type; any other binding writes nothing.
  const auto* edge = std::get_if<GraphBinding::Edge>(&binding.node);
  if (edge == nullptr) return {};
  auto record = cached_edge(ctx, edge->id);
  if (!record) return fail(std::move(record.error()));
  if (*record != nullptr) out.own() = PropValue::str((*record)->edge_type);
  return {};
}

// The id comes from the binding itself, so no record is looked up and none can fail; an EdgeList
// writes nothing.
void id_operand(const GraphBinding& binding, OperandValue& out) {
  if (const auto* node = std::get_if<GraphBinding::Node>(&binding.node)) {
    out.own() = id_value(node->id);
  } else if (const auto* edge = std::get_if<GraphBinding::Edge>(&binding.node)) {
    out.own() = id_value(edge->id);
  }
}

bool is_equal(const PropValue& a, const PropValue& b) {
  // Incomparable counts as not equal.
  return value::compare_prop_values(a, b) == PartialOrdering::Equal;
}

bool compare(relational::CompareOp op, const PropValue& left, const PropValue& right) {
  using relational::CompareOp;
  // Null is equal only to Null and unequal to everything else; every ordering test with a Null is
  // false, e.g. null < 3 is false and null != 3 is true.
  if (left.is_null() || right.is_null()) {
    if (op == CompareOp::Eq) return left.is_null() && right.is_null();
    if (op == CompareOp::Ne) return left.is_null() != right.is_null();
    return false;
  }
  const PartialOrdering o = value::compare_prop_values(left, right);
  // Values compare_prop_values cannot order make every operator false, Ne included.
  if (o == PartialOrdering::Incomparable) return false;
  switch (op) {
    case CompareOp::Eq:
      return o == PartialOrdering::Equal;
    case CompareOp::Ne:
      return o != PartialOrdering::Equal;
    case CompareOp::Lt:
      return o == PartialOrdering::Less;
    case CompareOp::Le:
      // Le as "not Greater" only holds because Incomparable has already returned.
      return o != PartialOrdering::Greater;
    case CompareOp::Gt:
      return o == PartialOrdering::Greater;
    case CompareOp::Ge:
      return o != PartialOrdering::Less;
  }
  return false;
}

bool contains(const PropValue& left, const PropValue& right) {
  // Map tests for a Str key, List for an equal element, Str for a substring: 'graph' CONTAINS 'ap'
  // is true. Any other left kind is false.
  switch (left.kind()) {
    case ValueKind::Map:
      return right.kind() == ValueKind::Str && left.as_map().contains(right.as_str());
    case ValueKind::List:
      for (const PropValue& element : left.as_list()) {
        if (is_equal(element, right)) return true;
      }
      return false;
    case ValueKind::Str:
      return right.kind() == ValueKind::Str &&
             left.as_str().find(right.as_str()) != std::string::npos;
    default:
      return false;
  }
}

// Both operands of a two-operand test, the left first; an error of the left leaves the right
// unevaluated.
Result<void> both_operands(GraphQueryContext& ctx, const GraphOperand& left,
                           const GraphOperand& right, const GraphBindings& bindings,
                           OperandValue& l, OperandValue& r) {
  if (auto e = eval_operand_value(ctx, left, bindings, l); !e) return e;
  return eval_operand_value(ctx, right, bindings, r);
}

// A text test over two Str operands; any other kind makes it false.
template <class Test>
Result<bool> text_test(GraphQueryContext& ctx, const GraphOperand& left, const GraphOperand& right,
                       const GraphBindings& bindings, Test&& test) {
  OperandValue l, r;
  if (auto e = both_operands(ctx, left, right, bindings, l, r); !e)
    return fail(std::move(e.error()));
  const auto texts = string_operands(l.get(), r.get());
  return texts.has_value() && test(*texts);
}

Result<bool> eval_in(GraphQueryContext& ctx, const GraphCondition::In& in,
                     const GraphBindings& bindings) {
  OperandValue l, r;
  if (auto e = both_operands(ctx, in.operand, in.list, bindings, l, r); !e) {
    return fail(std::move(e.error()));
  }
  // Both operands are evaluated before the List check, so an error from either side wins over
  // kInNeedsList.
  const PropValue& needle = l.get();
  const PropValue& list = r.get();
  if (list.kind() != ValueKind::List) {
    return fail(value::CoreError::invalid_query(std::string(kInNeedsList)));
  }
  bool found = false;
  // A Null needle is never found: null IN [null] is false and null NOT IN [1] is true.
  if (!needle.is_null()) {
    for (const PropValue& element : list.as_list()) {
      if (is_equal(needle, element)) {
        found = true;
        break;
      }
    }
  }
  // Example: 2 IN [1, 2] finds it and gives true; with NOT the same search gives false.
  return found != in.negated;
}

Result<bool> eval_has_label(GraphQueryContext& ctx, const GraphCondition::HasLabel& test,
                            const GraphBindings& bindings) {
  // An unbound variable or a binding that is not a Node makes the test false without an error.
  const GraphBinding* binding = bindings.find(test.variable);
  const auto* node = binding ? std::get_if<GraphBinding::Node>(&binding->node) : nullptr;
  if (node == nullptr) return false;
  auto record = cached_node(ctx, node->id);
  if (!record) return fail(std::move(record.error()));
  return *record != nullptr && (*record)->label() == test.label;
}

// And stops at the first false, Or at the first true.
Result<bool> eval_chain(GraphQueryContext& ctx, const std::vector<GraphCondition>& members,
                        const GraphBindings& bindings, bool stop_on) {
  // An error stops the chain and later members are not evaluated. An empty And is true and an
  // empty Or is false.
  for (const GraphCondition& member : members) {
    auto v = eval_graph_condition(ctx, member, bindings);
    if (!v) return v;
    // Example for And (stop_on false): members true, false, true give false at the second member;
    // the third is never evaluated.
    if (*v == stop_on) return stop_on;
  }
  return !stop_on;
}

// The Null that operands borrow: constant, so in place before any thread can evaluate (or fork);
// never destroyed, so an evaluation as the process exits still finds it.
constinit const value::NeverDestroyed<PropValue> null_operand;

}  // namespace

const PropValue& OperandValue::null_value() {
  // A reference to the one shared Null, which operands borrow when a looked-up value is missing.
  return null_operand.get();
}

Result<void> eval_operand_value(GraphQueryContext& ctx, const GraphOperand& operand,
                                const GraphBindings& bindings, OperandValue& out) {
  using O = GraphOperand;
  // Literals are resolved through the context and borrowed; the Literal branch in the visit below
  // is never reached but keeps the visitor covering every alternative.
  if (const auto* literal = std::get_if<Literal>(&operand.node)) {
    auto v = resolved_literal(ctx, *literal);
    if (!v) return fail(std::move(v.error()));
    out.borrow(**v);
    return {};
  }
  return std::visit(
      [&](const auto& o) -> Result<void> {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, Literal>) {
          return {};  // handled above
        } else if constexpr (std::is_same_v<T, O::Variable>) {
          const GraphBinding* binding = bindings.find(o.name);
          // An unbound variable writes nothing into out.
          return binding ? variable_value(ctx, *binding, out) : Result<void>();
        } else {
          const GraphBinding* binding = bindings.find(o.variable);
          if (binding == nullptr) return {};
          if constexpr (std::is_same_v<T, O::Property>) {
            return property_value(ctx, *binding, o.keys, out);
          } else if constexpr (std::is_same_v<T, O::Id>) {
            id_operand(*binding, out);
            return {};
          } else if constexpr (std::is_same_v<T, O::Label>) {
            return label_value(ctx, *binding, out);
          } else {
            // Type is the only alternative left here.
            return type_value(ctx, *binding, out);
          }
        }
      },
      operand.node);
}

Result<PropValue> eval_graph_operand(GraphQueryContext& ctx, const GraphOperand& operand,
                                     const GraphBindings& bindings) {
  OperandValue v;
  // The value comes back through take(), so the result does not depend on where a borrowed value
  // lives.
  if (auto e = eval_operand_value(ctx, operand, bindings, v); !e) return fail(std::move(e.error()));
  return std::move(v).take();
}

Result<bool> eval_graph_condition(GraphQueryContext& ctx, const GraphCondition& condition,
                                  const GraphBindings& bindings) {
  using C = GraphCondition;
  return std::visit(
      [&](const auto& n) -> Result<bool> {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, C::Compare>) {
          OperandValue l, r;
          if (auto e = both_operands(ctx, n.left, n.right, bindings, l, r); !e) {
            return fail(std::move(e.error()));
          }
          return compare(n.op, l.get(), r.get());
        } else if constexpr (std::is_same_v<N, C::In>) {
          return eval_in(ctx, n, bindings);
        } else if constexpr (std::is_same_v<N, C::IsNull>) {
          OperandValue v;
          if (auto e = eval_operand_value(ctx, n.operand, bindings, v); !e) {
            return fail(std::move(e.error()));
          }
          return v.get().is_null() != n.negated;
        } else if constexpr (std::is_same_v<N, C::Like>) {
          OperandValue l, r;
          if (auto e = both_operands(ctx, n.operand, n.pattern, bindings, l, r); !e) {
            return fail(std::move(e.error()));
          }
          const auto texts = string_operands(l.get(), r.get());
          if (!texts) return false;
          // A non-Str operand makes the test false even under NOT: 5 NOT LIKE 'a%' is false.
          return value::like_match(texts->first, texts->second, n.case_insensitive) != n.negated;
        } else if constexpr (std::is_same_v<N, C::Contains>) {
          OperandValue l, r;
          if (auto e = both_operands(ctx, n.left, n.right, bindings, l, r); !e) {
            return fail(std::move(e.error()));
          }
          return contains(l.get(), r.get());
        } else if constexpr (std::is_same_v<N, C::StartsWith>) {
          return text_test(ctx, n.left, n.right, bindings, str_starts_with);
        } else if constexpr (std::is_same_v<N, C::EndsWith>) {
          return text_test(ctx, n.left, n.right, bindings, str_ends_with);
        } else if constexpr (std::is_same_v<N, C::HasLabel>) {
          return eval_has_label(ctx, n, bindings);
        } else if constexpr (std::is_same_v<N, C::And>) {
          return eval_chain(ctx, n.members, bindings, false);
        } else if constexpr (std::is_same_v<N, C::Or>) {
          return eval_chain(ctx, n.members, bindings, true);
        } else {
          // Not is the only alternative left; an error from its operand is passed up unchanged.
          auto inner = eval_graph_condition(ctx, *n.operand, bindings);
          if (!inner) return inner;
          return !*inner;
        }
      },
      condition.node);
}

PropValue node_to_map_value(std::uint64_t id, const StoredNode& record) {
  PropMap map;
  // Keys go in in ascending order (id, label, properties), each appended as the last; a new key
  // has to keep that order.
  map.reserve(3);
  map.append_if_last("id", id_value(id));
  map.append_if_last("label", PropValue::str(std::string(record.label())));
  map.append_if_last("properties", PropValue::map(record.properties()));
  return PropValue::map(std::move(map));
}

PropValue edge_to_map_value(std::uint64_t id, const EdgeRecord& record) {
  PropMap map;
  // Five keys in ascending order: from, id, properties, to, type.
  map.reserve(5);
  map.append_if_last("from", id_value(record.from));
  map.append_if_last("id", id_value(id));
  map.append_if_last("properties", PropValue::map(record.properties));
  map.append_if_last("to", id_value(record.to));
  map.append_if_last("type", PropValue::str(record.edge_type));
  return PropValue::map(std::move(map));
}

PropValue node_variable_value(const StoredNode* record, PropValue fallback, std::uint64_t id) {
  // A missing record gives the caller's fallback, e.g. the Null that edge_list_value passes.
  return record != nullptr ? node_to_map_value(id, *record) : std::move(fallback);
}

PropValue edge_variable_value(const EdgeRecord* record, PropValue fallback, std::uint64_t id) {
  return record != nullptr ? edge_to_map_value(id, *record) : std::move(fallback);
}

std::optional<std::pair<std::string_view, std::string_view>> string_operands(
    const PropValue& left, const PropValue& right) {
  // Both sides must be Str. The views point into the two values and stay valid only as long as
  // those values do.
  if (left.kind() != ValueKind::Str || right.kind() != ValueKind::Str) return std::nullopt;
  return std::pair<std::string_view, std::string_view>(left.as_str(), right.as_str());
}

bool str_starts_with(std::pair<std::string_view, std::string_view> pair) {
  // Example: ("graph", "gr") is true, and ("gr", "graph") is false.
  return pair.first.starts_with(pair.second);
}

bool str_ends_with(std::pair<std::string_view, std::string_view> pair) {
  // Example: ("graph", "ph") is true; an empty second string always matches.
  return pair.first.ends_with(pair.second);
}

}  // namespace vekdb::lang::graph
