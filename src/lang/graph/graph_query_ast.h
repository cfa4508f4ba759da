// The syntax tree of one read-only graph query: MATCH over one linear path pattern, an optional
// WHERE condition, the RETURN list (DISTINCT, aggregates), ORDER BY, SKIP (or OFFSET) and LIMIT.
//
// The parser (graph_parser.h) builds it from the text and the variable checks
// (variable_checks.h) verify it; the executor only reads it. Every node owns its texts, literals
// and sub-trees; nothing refers back to the query text. Literals and parameters stay unresolved:
// each run resolves them against its own QueryParams.
//
// Shape invariants a reader relies on:
// - nodes is never empty and relationships has exactly one entry fewer: relationship i joins
//   node i and node i + 1.
// - A hop range satisfies min <= max <= kMaxHops (min may be 0).
// - And and Or hold two or more members and are flat (a AND b AND c is one And of three);
//   parentheses leave no node of their own.
// - NOT, parentheses and list or map literals nest at most kMaxNestingDepth levels together
//   (lang/nesting.h), so recursive walks over a tree stay shallow.
// - An aggregate's argument is absent only for count(*).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "graph/graph_types.h"
#include "lang/literal.h"
#include "relational/query_types.h"

namespace vekdb::lang::graph {

using relational::CompareOp;
using vekdb::graph::Direction;

// The largest hop count a variable-length relationship may ask for.
inline constexpr std::uint64_t kMaxHops = 16;

// An inline property map, in written order with duplicate keys kept.
using InlineProperties = Literal::Map;

struct NodePattern {
  std::optional<std::string> variable;
  std::optional<std::string> label;  // the one label the node must carry
  InlineProperties properties;
};

struct HopRange {
  std::uint64_t min = 1;
  std::uint64_t max = 1;
  friend bool operator==(const HopRange&, const HopRange&) = default;
};

struct RelPattern {
  // Bound to the edge, or to the list of edges when there is a hop range.
  std::optional<std::string> variable;
  std::vector<std::string> types;  // in written order; empty accepts every type
  std::optional<HopRange> hops;    // absent: exactly one hop
  InlineProperties properties;     // every edge of a match must carry them
  // Out: "->" (from node i to node i + 1); In: "<-" (from node i + 1 to node i); Both: either.
  Direction direction = Direction::Both;
};

// An operand that yields one value. Variant order: Variable 0, Property 1, Id 2, Label 3, Type 4,
// Literal 5.
struct GraphOperand {
  struct Variable {
    std::string name;
  };
  struct Property {
    std::string variable;
    std::vector<std::string> keys;  // at least one: n.a.b has a and b
  };
  struct Id {
    std::string variable;
  };
  struct Label {  // label(n) and labels(n)
    std::string variable;
  };
  struct Type {
    std::string variable;
  };
  std::variant<Variable, Property, Id, Label, Type, Literal> node;
};

// The WHERE tree. Variant order: Compare 0, In 1, IsNull 2, Like 3, Contains 4, StartsWith 5,
// EndsWith 6, HasLabel 7, And 8, Or 9, Not 10. Operands stand where they were written.
struct GraphCondition {
  struct Compare {
    CompareOp op = CompareOp::Eq;
    GraphOperand left;
    GraphOperand right;
  };
  struct In {
    GraphOperand operand;
    GraphOperand list;
    bool negated = false;
  };
  struct IsNull {
    GraphOperand operand;
    bool negated = false;
  };
  struct Like {
    GraphOperand operand;
    GraphOperand pattern;
    bool case_insensitive = false;  // ILIKE
    bool negated = false;
  };
  struct Contains {
    GraphOperand left;
    GraphOperand right;
  };
  struct StartsWith {
    GraphOperand left;
    GraphOperand right;
  };
  struct EndsWith {
    GraphOperand left;
    GraphOperand right;
  };
  struct HasLabel {  // n:Person
    std::string variable;
    std::string label;
  };
  struct And {
    std::vector<GraphCondition> members;
  };
  struct Or {
    std::vector<GraphCondition> members;
  };
  struct Not {
    std::unique_ptr<GraphCondition> operand;  // never null
  };
  std::variant<Compare, In, IsNull, Like, Contains, StartsWith, EndsWith, HasLabel, And, Or, Not>
      node;
};

// Variant order is fixed: Count 0, Sum 1, Avg 2, Min 3, Max 4, Collect 5.
enum class GraphAggregateFunc : std::uint8_t { Count, Sum, Avg, Min, Max, Collect };

struct ReturnExpr {
  struct Aggregate {
    GraphAggregateFunc func = GraphAggregateFunc::Count;
    std::optional<GraphOperand> argument;  // absent only for count(*)
  };
  std::variant<GraphOperand, Aggregate> node;

  bool is_aggregate() const { return std::holds_alternative<Aggregate>(node); }
};

struct ReturnItem {
  // The alias after AS, else the item's source text with surrounding white space removed.
  std::string name;
  ReturnExpr expression;
};

struct OrderTarget {
  // A RETURN item, chosen when the key's source text equals the item's name; failing that, when
  // the key is one quoted identifier whose text (quotes removed) equals it.
  struct Column {
    std::uint64_t index = 0;
  };
  std::variant<Column, GraphOperand> node;
};

struct OrderKey {
  OrderTarget target;
  bool descending = false;
};

struct GraphQuery {
  std::vector<NodePattern> nodes;
  std::vector<RelPattern> relationships;
  std::optional<GraphCondition> where;
  bool distinct = false;
  std::vector<ReturnItem> return_items;  // empty stands for RETURN *
  std::vector<OrderKey> order_by;
  std::optional<Literal> skip;  // after SKIP or OFFSET
  std::optional<Literal> limit;

  bool has_aggregate() const {
    for (const ReturnItem& item : return_items) {
      if (item.expression.is_aggregate()) return true;
    }
    return false;
  }
};

}  // namespace vekdb::lang::graph
