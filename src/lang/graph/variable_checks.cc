/*
 * Builds the map from a parsed pattern's variable names to their kinds, then checks every variable
 * reference in the query against that map. build_variable_kinds reads node patterns first, then
 * relationship patterns. check_variable_kind judges one operand. check_condition_variables
 * recurses through the WHERE tree. check_query_variables runs these steps in order and returns the
 * first failure it meets.
 */
#include "lang/graph/variable_checks.h"

#include "value/text_format.h"

namespace vekdb::lang::graph {

using value::CoreError;
using value::fail;
using value::fmt;
using value::Result;

namespace {

constexpr std::string_view kBoundTwice = "variable '{}' is bound twice";
constexpr std::string_view kNotDefined = "variable '{}' is not defined in the pattern";
constexpr std::string_view kListOfEdges =
    "'{}' is a variable-length relationship (a list of edges)";
// The first placeholder is the variable and the second is the kind it was expected to be.
constexpr std::string_view kNotA = "'{}' is not a {}";
constexpr std::string_view kReturnStarEmpty = "RETURN * needs at least one named variable";
constexpr std::string_view kAggregateOrderBy =
    "ORDER BY in an aggregate query must name a RETURN column";

Result<void> invalid(std::string message) {
  return fail(CoreError::invalid_query(std::move(message)));
}

// The variable an operand names; nullptr for a literal.
const std::string* operand_variable(const GraphOperand& operand) {
  // A Variable operand yields its name, a Literal yields nothing, and every other alternative
  // carries the name in a member called variable.
  return std::visit(
      [](const auto& o) -> const std::string* {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, GraphOperand::Variable>) {
          return &o.name;
        } else if constexpr (std::is_same_v<O, Literal>) {
          return nullptr;
        } else {
          return &o.variable;
        }
      },
      operand.node);
}

// A label test names its variable as plain text, not as an operand, but it gets the same checks
// and messages as a Label operand.
Result<void> check_label_target(const VariableKinds& kinds, const std::string& variable) {
  const auto it = kinds.find(variable);
  if (it == kinds.end()) return invalid(fmt(kNotDefined, variable));
  if (it->second != VariableKind::Node) return invalid(fmt(kNotA, variable, "node"));
  return {};
}

}  // namespace

Result<VariableKinds> build_variable_kinds(const GraphQuery& query) {
  VariableKinds kinds;
  for (const NodePattern& node : query.nodes) {
    // insert_or_assign lets a node variable repeat without error, so (a)-->(a) gives one Node
    // entry.
    if (node.variable) kinds.insert_or_assign(*node.variable, VariableKind::Node);
  }
  for (const RelPattern& rel : query.relationships) {
    if (!rel.variable) continue;
    // A relationship with a hop range binds a list of edges; without one it binds a single edge.
    const VariableKind kind = rel.hops ? VariableKind::VariableLength : VariableKind::Relationship;
    // emplace fails when the name is already taken, whether by a node or by an earlier
    // relationship. For example, (a)-[a]->(b) fails here.
    if (!kinds.emplace(*rel.variable, kind).second) {
      return fail(CoreError::invalid_query(fmt(kBoundTwice, *rel.variable)));
    }
  }
  return kinds;
}

Result<void> check_variable_kind(const VariableKinds& kinds, const GraphOperand& operand) {
  const std::string* variable = operand_variable(operand);
  if (variable == nullptr) return {};
  const auto it = kinds.find(*variable);
  if (it == kinds.end()) return invalid(fmt(kNotDefined, *variable));
  const VariableKind kind = it->second;
  // Property and Id accept a node or a single relationship, but not a list of edges.
  if (std::holds_alternative<GraphOperand::Property>(operand.node) ||
      std::holds_alternative<GraphOperand::Id>(operand.node)) {
    if (kind == VariableKind::VariableLength) return invalid(fmt(kListOfEdges, *variable));
  } else if (std::holds_alternative<GraphOperand::Label>(operand.node)) {
    if (kind != VariableKind::Node) return invalid(fmt(kNotA, *variable, "node"));
  } else if (std::holds_alternative<GraphOperand::Type>(operand.node)) {
    if (kind != VariableKind::Relationship) {
      return invalid(fmt(kNotA, *variable, "single relationship"));
    }
  }
  return {};
}

Result<void> check_condition_variables(const GraphCondition& condition,
                                       const VariableKinds& kinds) {
  using C = GraphCondition;
  // The left operand is checked first, so its error is the one reported.
  const auto both = [&kinds](const GraphOperand& first, const GraphOperand& second) {
    if (auto r = check_variable_kind(kinds, first); !r) return r;
    return check_variable_kind(kinds, second);
  };
  return std::visit(
      [&](const auto& n) -> Result<void> {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, C::Compare> || std::is_same_v<N, C::Contains> ||
                      std::is_same_v<N, C::StartsWith> || std::is_same_v<N, C::EndsWith>) {
          return both(n.left, n.right);
        } else if constexpr (std::is_same_v<N, C::In>) {
          return both(n.operand, n.list);
        } else if constexpr (std::is_same_v<N, C::Like>) {
          return both(n.operand, n.pattern);
        } else if constexpr (std::is_same_v<N, C::IsNull>) {
          return check_variable_kind(kinds, n.operand);
        } else if constexpr (std::is_same_v<N, C::HasLabel>) {
          return check_label_target(kinds, n.variable);
        } else if constexpr (std::is_same_v<N, C::And> || std::is_same_v<N, C::Or>) {
          for (const GraphCondition& member : n.members) {
            if (auto r = check_condition_variables(member, kinds); !r) return r;
          }
          return {};
        } else {
          // The one remaining alternative wraps a single nested condition in operand.
          return check_condition_variables(*n.operand, kinds);
        }
      },
      condition.node);
}

Result<void> check_query_variables(const GraphQuery& query) {
  auto kinds = build_variable_kinds(query);
  if (!kinds) return fail(std::move(kinds.error()));
  if (query.where) {
    if (auto r = check_condition_variables(*query.where, *kinds); !r) return r;
  }
  for (const ReturnItem& item : query.return_items) {
    // A RETURN item is either an operand or an aggregate; an aggregate without an argument has
    // nothing to check.
    if (const auto* operand = std::get_if<GraphOperand>(&item.expression.node)) {
      if (auto r = check_variable_kind(*kinds, *operand); !r) return r;
    } else if (const auto& argument =
                   std::get<ReturnExpr::Aggregate>(item.expression.node).argument) {
      if (auto r = check_variable_kind(*kinds, *argument); !r) return r;
    }
  }
  // An empty item list stands for RETURN *, which fails only when the pattern names no variable.
  if (query.return_items.empty() && kinds->empty()) return invalid(std::string(kReturnStarEmpty));
  const bool aggregate = query.has_aggregate();
  for (const OrderKey& key : query.order_by) {
    const auto* operand = std::get_if<GraphOperand>(&key.target.node);
    // Keys that are not operands are skipped here.
    if (operand == nullptr) continue;
    // In an aggregate query any operand key fails before its kind is checked.
    if (aggregate) return invalid(std::string(kAggregateOrderBy));
    if (auto r = check_variable_kind(*kinds, *operand); !r) return r;
  }
  return {};
}

}  // namespace vekdb::lang::graph
