// Compact texts of graph query trees, so that a test states a whole parse in one line:
//   MATCH (a:Person {name: Str("x")})-[r:KNOWS*1..3]->(b) WHERE a.age > Int(3)
//   RETURN a.name: a.name, c: Count(*) ORDER BY #0 DESC SKIP Int(1) LIMIT Int(2)
#pragma once

#include <string>

#include "lang/graph/graph_query_ast.h"
#include "lang_test_util.h"

namespace vekdb::lang::testing {

// Renders inline properties as " {k: v, ...}" with a leading space, in entry order; an empty list
// gives " {}".
inline std::string describe(const graph::InlineProperties& props) {
  std::string out;
  for (const LiteralMapEntry& e : props) {
    out += (out.empty() ? "" : ", ") + e.key + ": " + describe(e.value);
  }
  return " {" + out + "}";
}

// Property operands join the variable and each key with dots, as a.addr.city; a literal uses the
// literal describe overload.
inline std::string describe(const graph::GraphOperand& operand) {
  using O = graph::GraphOperand;
  return std::visit(
      [](const auto& o) -> std::string {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, O::Variable>) {
          return o.name;
        } else if constexpr (std::is_same_v<T, O::Property>) {
          std::string out = o.variable;
          for (const std::string& k : o.keys) out += "." + k;
          return out;
        } else if constexpr (std::is_same_v<T, O::Id>) {
          return "id(" + o.variable + ")";
        } else if constexpr (std::is_same_v<T, O::Label>) {
          return "label(" + o.variable + ")";
        } else if constexpr (std::is_same_v<T, O::Type>) {
          return "type(" + o.variable + ")";
        } else {
          return describe(o);
        }
      },
      operand.node);
}

// And and Or print as a name over their members, e.g. And(a.age > Int(3), b:Person), so nesting
// shows without parentheses rules; NOT sits where the query text puts it.
inline std::string describe(const graph::GraphCondition& cond) {
  using C = graph::GraphCondition;
  auto list = [](const char* name, const std::vector<C>& members) {
    std::string out = name;
    out += '(';
    for (std::size_t i = 0; i < members.size(); ++i) out += (i ? ", " : "") + describe(members[i]);
    return out + ')';
  };
  auto no = [](bool negated) { return negated ? " NOT" : ""; };
  return std::visit(
      [&](const auto& n) -> std::string {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, C::Compare>) {
          return describe(n.left) + " " + describe(n.op) + " " + describe(n.right);
        } else if constexpr (std::is_same_v<N, C::In>) {
          return describe(n.operand) + no(n.negated) + " IN " + describe(n.list);
        } else if constexpr (std::is_same_v<N, C::IsNull>) {
          return describe(n.operand) + " IS" + no(n.negated) + " NULL";
        } else if constexpr (std::is_same_v<N, C::Like>) {
          return describe(n.operand) + no(n.negated) + (n.case_insensitive ? " ILIKE " : " LIKE ") +
                 describe(n.pattern);
        } else if constexpr (std::is_same_v<N, C::Contains>) {
          return describe(n.left) + " CONTAINS " + describe(n.right);
        } else if constexpr (std::is_same_v<N, C::StartsWith>) {
          return describe(n.left) + " STARTS WITH " + describe(n.right);
        } else if constexpr (std::is_same_v<N, C::EndsWith>) {
          return describe(n.left) + " ENDS WITH " + describe(n.right);
        } else if constexpr (std::is_same_v<N, C::HasLabel>) {
          return n.variable + ":" + n.label;
        } else if constexpr (std::is_same_v<N, C::And>) {
          return list("And", n.members);
        } else if constexpr (std::is_same_v<N, C::Or>) {
          return list("Or", n.members);
        } else {
          return "Not(" + describe(*n.operand) + ")";
        }
      },
      cond.node);
}

// An anonymous node without a label prints as "()".
inline std::string describe(const graph::NodePattern& node) {
  std::string out = "(" + node.variable.value_or("");
  if (node.label) out += ":" + *node.label;
  if (!node.properties.empty()) out += describe(node.properties);
  return out + ")";
}

// The first type follows ':' and the others '|', as in :A|B; hops always show both bounds, as
// *1..3. The direction chooses the arrows, and Both prints "-[...]-".
inline std::string describe(const graph::RelPattern& rel) {
  std::string body = rel.variable.value_or("");
  for (std::size_t i = 0; i < rel.types.size(); ++i) body += (i ? "|" : ":") + rel.types[i];
  if (rel.hops) body += value::fmt("*{}..{}", rel.hops->min, rel.hops->max);
  if (!rel.properties.empty()) body += describe(rel.properties);
  switch (rel.direction) {
    case graph::Direction::Out:
      return "-[" + body + "]->";
    case graph::Direction::In:
      return "<-[" + body + "]-";
    case graph::Direction::Both:
      break;
  }
  return "-[" + body + "]-";
}

inline std::string describe(const graph::ReturnExpr& expr) {
  if (const auto* o = std::get_if<graph::GraphOperand>(&expr.node)) return describe(*o);
  // Names are indexed by the function enum's order.
  static const char* kFuncs[] = {"Count", "Sum", "Avg", "Min", "Max", "Collect"};
  const auto& a = std::get<graph::ReturnExpr::Aggregate>(expr.node);
  // count(*) has no argument and prints as Count(*).
  return std::string(kFuncs[static_cast<int>(a.func)]) + "(" +
         (a.argument ? describe(*a.argument) : "*") + ")";
}

// Prints the first node, then each relationship followed by the node after it; a query with no
// return items prints RETURN *.
inline std::string describe(const graph::GraphQuery& q) {
  std::string out = "MATCH " + describe(q.nodes[0]);
  for (std::size_t i = 0; i < q.relationships.size(); ++i) {
    out += describe(q.relationships[i]) + describe(q.nodes[i + 1]);
  }
  if (q.where) out += " WHERE " + describe(*q.where);
  out += q.distinct ? " RETURN DISTINCT " : " RETURN ";
  if (q.return_items.empty()) out += "*";
  for (std::size_t i = 0; i < q.return_items.size(); ++i) {
    out += (i ? ", " : "") + q.return_items[i].name + ": " + describe(q.return_items[i].expression);
  }
  for (std::size_t i = 0; i < q.order_by.size(); ++i) {
    const graph::OrderKey& key = q.order_by[i];
    // Column order keys print as #index and operand keys as their operand, each followed by DESC
    // when descending.
    out += i ? ", " : " ORDER BY ";
    if (const auto* col = std::get_if<graph::OrderTarget::Column>(&key.target.node)) {
      out += value::fmt("#{}", col->index);
    } else {
      out += describe(std::get<graph::GraphOperand>(key.target.node));
    }
    if (key.descending) out += " DESC";
  }
  if (q.skip) out += " SKIP " + describe(*q.skip);
  if (q.limit) out += " LIMIT " + describe(*q.limit);
  return out;
}

}  // namespace vekdb::lang::testing
