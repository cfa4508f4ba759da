/*
 * Runs a parsed graph query against a key-value read view by brute force and returns the same
 * QueryResult shape as the engine entry point. run_graph_query_model parses the text and resolves
 * inline properties, SKIP and LIMIT up front into a Model that every stage shares. walk then finds
 * every set of bindings by depth-first search over a stack of partial matches, starting from an
 * anchor node and expanding one relationship per step. project turns the accepted bindings into
 * rows and applies grouping with aggregates, DISTINCT, ORDER BY, then SKIP and LIMIT in that
 * order. Node and edge records are read from the view again each time an operand or a check needs
 * them.
 */
#include "graph_query_model.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <unordered_set>

#include "graph/graph_keys.h"
#include "graph/graph_read.h"
#include "graph/index_lookup.h"
#include "graph/index_registry.h"
#include "lang/graph/graph_execute.h"
#include "lang/graph/graph_parser.h"
#include "lang/graph/pattern_match.h"
#include "lang/graph/variable_checks.h"
#include "value/like.h"
#include "value/prop_codec.h"
#include "value/record_codec.h"
#include "value/stable_sort.h"
#include "value/text_format.h"
#include "value/value_compare.h"
#include "value/value_path.h"

namespace vekdb::lang::testing {
namespace {

using namespace vekdb::lang::graph;
using value::fail;
using value::PartialOrdering;
using value::PropList;
using value::PropMap;
using value::PropValue;
using value::Result;
using value::ValueKind;

// Node and Edge bindings carry exactly one id in ids; an EdgeList carries the edges of a
// variable-length path in walk order and is empty for a zero-hop path.
struct Binding {
  enum class Kind { Node, Edge, EdgeList } kind = Kind::Node;
  std::vector<std::uint64_t> ids;  // one for a node or an edge
};
using Bindings = std::map<std::string, Binding>;

// node_props[i] and rel_props[i] hold the resolved inline properties of query.nodes[i] and
// query.relationships[i], filled once before the walk. The view, query and params are held by
// reference and must outlive the Model.
struct Model {
  const kv::KvRead& view;
  const GraphQuery& query;
  const QueryParams& params;
  std::vector<std::vector<std::pair<std::string, PropValue>>> node_props, rel_props;
};

// Resolves each inline literal against the parameters in order; the first failing literal fails
// the whole list. A repeated key stays as two pairs, so holds then requires both values to match.
Result<std::vector<std::pair<std::string, PropValue>>> resolve_all(const InlineProperties& props,
                                                                   const QueryParams& params) {
  std::vector<std::pair<std::string, PropValue>> out;
  for (const LiteralMapEntry& e : props) {
    auto v = resolve_literal(e.value, params);
    if (!v) return fail(std::move(v.error()));
    out.emplace_back(e.key, std::move(*v));
  }
  return out;
}

// A record fits only if every wanted key is present and compares Equal; a missing key, an unequal
// value or an Incomparable pair rejects it. An empty wanted list always holds.
bool holds(const PropMap& props, const std::vector<std::pair<std::string, PropValue>>& wanted) {
  for (const auto& [k, v] : wanted) {
    const PropValue* stored = props.find(k);
    if (stored == nullptr || value::compare_prop_values(*stored, v) != PartialOrdering::Equal) {
      return false;
    }
  }
  return true;
}

// A node id is rejected when its record is absent, its label differs from the pattern label, or
// its properties fail the inline properties; only store read errors become failures.
Result<bool> node_fits(Model& m, std::size_t i, std::uint64_t id) {
  auto record = vekdb::graph::get_node_record(m.view, id);
  if (!record) return fail(std::move(record.error()));
  if (!*record) return false;
  const NodePattern& p = m.query.nodes[i];
  if (p.label && (*record)->label != *p.label) return false;
  return holds((*record)->properties, m.node_props[i]);
}

// far is the node reached at the end of the path, and path lists the edge ids taken to get there,
// in order.
struct Expansion {
  std::uint64_t far;
  std::vector<std::uint64_t> path;
};

// Lists (neighbor, edge id) pairs adjacent to node for relationship i. forward means walking from
// nodes[i] toward nodes[i+1], so an Out relationship reads outgoing adjacency forward and incoming
// adjacency backward, while Both reads both keyspaces. Results come grouped by type in the
// pattern's order, then in adjacency scan order.
Result<std::vector<std::pair<std::uint64_t, std::uint64_t>>> candidates(Model& m, std::size_t i,
                                                                        std::uint64_t node,
                                                                        bool forward) {
  const RelPattern& rel = m.query.relationships[i];
  std::vector<std::string_view> spaces;
  using vekdb::graph::kAdjInKeyspace;
  using vekdb::graph::kAdjOutKeyspace;
  if (rel.direction == Direction::Out) spaces = {forward ? kAdjOutKeyspace : kAdjInKeyspace};
  if (rel.direction == Direction::In) spaces = {forward ? kAdjInKeyspace : kAdjOutKeyspace};
  if (rel.direction == Direction::Both) spaces = {kAdjOutKeyspace, kAdjInKeyspace};
  // Repeated types in the pattern are dropped, so a pattern such as :A|A does not yield each edge
  // twice.
  std::vector<std::string> types;
  for (const std::string& t : rel.types) {
    if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::string_view space : spaces) {
    auto entries = vekdb::graph::scan_adjacency(m.view, space, node);
    if (!entries) return fail(std::move(entries.error()));
    // With no types the loop runs once over a placeholder and the filter below lets every entry
    // through.
    for (const std::string& t : types.empty() ? std::vector<std::string>{""} : types) {
      for (const auto& e : *entries) {
        if (types.empty() || e.edge_type == t) out.emplace_back(e.neighbor, e.edge_id);
      }
    }
  }
  // When both keyspaces are read, the same edge id can appear in each; only its first occurrence
  // is kept, so it is matched once.
  if (spaces.size() == 2) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unique;
    for (const auto& c : out) {
      if (std::none_of(unique.begin(), unique.end(),
                       [&c](const auto& u) { return u.second == c.second; })) {
        unique.push_back(c);
      }
    }
    out = std::move(unique);
  }
  return out;
}

// Every path at once, breadth first by hop.
Result<std::vector<Expansion>> expand(Model& m, std::size_t i, std::uint64_t start, bool forward,
                                      const std::set<std::uint64_t>& used) {
  const RelPattern& rel = m.query.relationships[i];
  // A relationship without hops is exactly one hop; for example *2..3 gives min 2 and max 3.
  const std::uint64_t min = rel.hops ? rel.hops->min : 1;
  const std::uint64_t max = rel.hops ? rel.hops->max : 1;
  std::vector<Expansion> results;
  // With min 0 the start node itself, with an empty path, is a result before any edge is taken.
  if (min == 0) results.push_back({start, {}});
  std::vector<Expansion> frontier{{start, {}}};
  for (std::uint64_t hop = 1; hop <= max; ++hop) {
    std::vector<Expansion> next;
    for (const Expansion& entry : frontier) {
      auto cs = candidates(m, i, entry.far, forward);
      if (!cs) return fail(std::move(cs.error()));
      for (const auto& [neighbor, edge] : *cs) {
        // An edge already used by an earlier relationship of the match, or earlier in this path,
        // is skipped, so no edge appears twice in one match; nodes may be revisited. Because paths
        // never repeat edges, they cannot grow without bound.
        if (used.contains(edge) ||
            std::find(entry.path.begin(), entry.path.end(), edge) != entry.path.end()) {
          continue;
        }
        // Edge records are fetched only when the relationship has inline properties; an absent
        // edge record is skipped like a mismatch.
        if (!m.rel_props[i].empty()) {
          auto record = vekdb::graph::get_edge_record(m.view, edge);
          if (!record) return fail(std::move(record.error()));
          if (!*record || !holds((*record)->properties, m.rel_props[i])) continue;
        }
        Expansion e{neighbor, entry.path};
        e.path.push_back(edge);
        // Shorter paths still feed the next frontier but are not results: with *2..3, one-hop
        // paths only extend, while two- and three-hop paths are returned, ordered by hop count.
        if (hop >= min) results.push_back(e);
        next.push_back(std::move(e));
      }
    }
    // Ends before max when no path could be extended, which also bounds a large max by the number
    // of edges available.
    if (next.empty()) break;
    frontier = std::move(next);
  }
  return results;
}

// Ids are exposed to queries as Int values.
PropValue id_value(std::uint64_t id) {
  return PropValue::integer(static_cast<std::int64_t>(id));
}

// Builds the map of an edge as seen by RETURN and WHERE: from, id, properties, to and type. An
// absent edge record gives null.
Result<PropValue> edge_value(Model& m, std::uint64_t id) {
  auto r = vekdb::graph::get_edge_record(m.view, id);
  if (!r) return fail(std::move(r.error()));
  if (!*r) return PropValue::null();
  PropMap map;
  map.insert("from", id_value((*r)->from));
  map.insert("id", id_value(id));
  map.insert("properties", PropValue::map((*r)->properties));
  map.insert("to", id_value((*r)->to));
  map.insert("type", PropValue::str((*r)->edge_type));
  return PropValue::map(std::move(map));
}

// Evaluates one operand against the bindings of a match. Literals are resolved against the
// parameters; every other form names a variable, and an unbound variable yields null rather than
// an error.
Result<PropValue> operand(Model& m, const GraphOperand& o, const Bindings& b) {
  if (const auto* lit = std::get_if<Literal>(&o.node)) return resolve_literal(*lit, m.params);
  std::string name;
  std::visit(
      [&name](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, GraphOperand::Variable>) {
          name = x.name;
        } else if constexpr (!std::is_same_v<T, Literal>) {
          name = x.variable;
        }
      },
      o.node);
  const auto it = b.find(name);
  if (it == b.end()) return PropValue::null();
  const Binding& bound = it->second;
  const bool node = bound.kind == Binding::Kind::Node;
  const bool edge = bound.kind == Binding::Kind::Edge;
  // id() works for both nodes and edges but is null for a variable-length edge list.
  if (std::holds_alternative<GraphOperand::Id>(o.node)) {
    return bound.kind == Binding::Kind::EdgeList ? PropValue::null() : id_value(bound.ids[0]);
  }
  // An edge list only has a value as a whole variable, rendered as a list of edge maps in path
  // order; property, label and type operands on it are null.
  if (bound.kind == Binding::Kind::EdgeList) {
    if (!std::holds_alternative<GraphOperand::Variable>(o.node)) return PropValue::null();
    PropList list;
    for (std::uint64_t id : bound.ids) {
      auto v = edge_value(m, id);
      if (!v) return v;
      list.push_back(std::move(*v));
    }
    return PropValue::list(std::move(list));
  }
  std::optional<vekdb::graph::NodeRecord> n;
  std::optional<vekdb::graph::EdgeRecord> e;
  // The node record is read whenever a node is bound; the edge record is skipped for label(),
  // which is null for edges anyway.
  if (node) {
    auto r = vekdb::graph::get_node_record(m.view, bound.ids[0]);
    if (!r) return fail(std::move(r.error()));
    n = std::move(*r);
  }
  if (edge && !std::holds_alternative<GraphOperand::Label>(o.node)) {
    auto r = vekdb::graph::get_edge_record(m.view, bound.ids[0]);
    if (!r) return fail(std::move(r.error()));
    e = std::move(*r);
  }
  // A whole node becomes a map of id, label and properties; an absent node record gives null.
  if (std::holds_alternative<GraphOperand::Variable>(o.node)) {
    if (edge) return edge_value(m, bound.ids[0]);
    if (!n) return PropValue::null();
    PropMap map;
    map.insert("id", id_value(bound.ids[0]));
    map.insert("label", PropValue::str(n->label));
    map.insert("properties", PropValue::map(n->properties));
    return PropValue::map(std::move(map));
  }
  // The first key selects a property and the remaining keys descend into it: for a.addr.city,
  // "addr" is found and then "city" is looked up inside its value. Any missing step gives null.
  if (const auto* p = std::get_if<GraphOperand::Property>(&o.node)) {
    const PropMap* props = node ? (n ? &n->properties : nullptr) : (e ? &e->properties : nullptr);
    if (props == nullptr) return PropValue::null();
    const PropValue* v = props->find(p->keys[0]);
    if (v != nullptr) {
      v = value::lookup_value_path(*v, std::span<const std::string>(p->keys).subspan(1));
    }
    return v != nullptr ? *v : PropValue::null();
  }
  // label() is defined only for nodes and type() below only for edges; the other kind gives null.
  if (std::holds_alternative<GraphOperand::Label>(o.node)) {
    return node && n ? PropValue::str(n->label) : PropValue::null();
  }
  // The only alternative left at this point is Type.
  return edge && e ? PropValue::str(e->edge_type) : PropValue::null();  // Type
}

Result<bool> condition(Model& m, const GraphCondition& c, const Bindings& b);

// Evaluates the left operand before the right, and the first failure is returned.
Result<std::pair<PropValue, PropValue>> two(Model& m, const GraphOperand& l, const GraphOperand& r,
                                            const Bindings& b) {
  auto lv = operand(m, l, b);
  if (!lv) return fail(std::move(lv.error()));
  auto rv = operand(m, r, b);
  if (!rv) return fail(std::move(rv.error()));
  return std::pair(std::move(*lv), std::move(*rv));
}

// Incomparable counts as not equal.
bool equal(const PropValue& a, const PropValue& b) {
  return value::compare_prop_values(a, b) == PartialOrdering::Equal;
}

// Evaluates a WHERE condition tree for one set of bindings. Store and query errors fail the whole
// query; type mismatches make a test false rather than failing.
Result<bool> condition(Model& m, const GraphCondition& c, const Bindings& b) {
  using C = GraphCondition;
  if (const auto* x = std::get_if<C::Compare>(&c.node)) {
    auto v = two(m, x->left, x->right, b);
    if (!v) return fail(std::move(v.error()));
    const auto& [l, r] = *v;
    // With a null side only = and <> are defined: null = null is true, null <> Int(5) is true, and
    // null < Int(5) is false.
    if (l.is_null() || r.is_null()) {
      if (x->op == CompareOp::Eq) return l.is_null() && r.is_null();
      if (x->op == CompareOp::Ne) return l.is_null() != r.is_null();
      return false;
    }
    const PartialOrdering o = value::compare_prop_values(l, r);
    // Incomparable makes every operator false, including <>.
    if (o == PartialOrdering::Incomparable) return false;
    switch (x->op) {
      case CompareOp::Eq:
        return o == PartialOrdering::Equal;
      case CompareOp::Ne:
        return o != PartialOrdering::Equal;
      case CompareOp::Lt:
        return o == PartialOrdering::Less;
      case CompareOp::Le:
        // Reading Le as not Greater is valid only because Incomparable was already excluded above.
        return o != PartialOrdering::Greater;
      case CompareOp::Gt:
        return o == PartialOrdering::Greater;
      case CompareOp::Ge:
        return o != PartialOrdering::Less;
    }
  }
  if (const auto* x = std::get_if<C::In>(&c.node)) {
    auto v = two(m, x->operand, x->list, b);
    if (!v) return fail(std::move(v.error()));
    // The list check comes before any null check, so a non-list right side fails even when the
    // left is null.
    if (v->second.kind() != ValueKind::List) {
      return fail(value::CoreError::invalid_query("IN needs a list on its right"));
    }
    bool found = false;
    // A null operand is never found, so x IN [...] is false and x NOT IN [...] is true for a null
    // x.
    if (!v->first.is_null()) {
      for (const PropValue& e : v->second.as_list()) found = found || equal(v->first, e);
    }
    return found != x->negated;
  }
  if (const auto* x = std::get_if<C::IsNull>(&c.node)) {
    auto v = operand(m, x->operand, b);
    if (!v) return fail(std::move(v.error()));
    return v->is_null() != x->negated;
  }
  if (const auto* x = std::get_if<C::Like>(&c.node)) {
    auto v = two(m, x->operand, x->pattern, b);
    if (!v) return fail(std::move(v.error()));
    // Non-string operands make the test false even when it is negated, so NOT LIKE on an Int is
    // also false.
    if (v->first.kind() != ValueKind::Str || v->second.kind() != ValueKind::Str) return false;
    return value::like_match(v->first.as_str(), v->second.as_str(), x->case_insensitive) !=
           x->negated;
  }
  if (const auto* x = std::get_if<C::Contains>(&c.node)) {
    auto v = two(m, x->left, x->right, b);
    if (!v) return fail(std::move(v.error()));
    const auto& [l, r] = *v;
    // A map tests for a key (the right side must be a string), a list tests for an equal element,
    // and a string tests for a substring; an empty right string is contained in every string.
    if (l.kind() == ValueKind::Map) {
      return r.kind() == ValueKind::Str && l.as_map().contains(r.as_str());
    }
    if (l.kind() == ValueKind::List) {
      return std::any_of(l.as_list().begin(), l.as_list().end(),
                         [&r](const PropValue& e) { return equal(e, r); });
    }
    if (l.kind() == ValueKind::Str && r.kind() == ValueKind::Str) {
      return l.as_str().find(r.as_str()) != std::string::npos;
    }
    return false;
  }
  const auto text_test = [&](const GraphOperand& l, const GraphOperand& r,
                             bool starts) -> Result<bool> {
    auto v = two(m, l, r, b);
    if (!v) return fail(std::move(v.error()));
    // Non-string operands give false.
    if (v->first.kind() != ValueKind::Str || v->second.kind() != ValueKind::Str) return false;
    const std::string_view text = v->first.as_str();
    return starts ? text.starts_with(v->second.as_str()) : text.ends_with(v->second.as_str());
  };
  if (const auto* x = std::get_if<C::StartsWith>(&c.node))
    return text_test(x->left, x->right, true);
  if (const auto* x = std::get_if<C::EndsWith>(&c.node)) return text_test(x->left, x->right, false);
  if (const auto* x = std::get_if<C::HasLabel>(&c.node)) {
    const auto it = b.find(x->variable);
    // False when the variable is unbound, is bound to an edge, or its node record is absent.
    if (it == b.end() || it->second.kind != Binding::Kind::Node) return false;
    auto r = vekdb::graph::get_node_record(m.view, it->second.ids[0]);
    if (!r) return fail(std::move(r.error()));
    return *r && (*r)->label == x->label;
  }
  // And stops at the first false member and Or at the first true one, so an empty And is true and
  // an empty Or is false. Members after the stop are not evaluated, so their errors never surface.
  const auto chain = [&](const std::vector<GraphCondition>& members, bool stop) -> Result<bool> {
    for (const GraphCondition& member : members) {
      auto v = condition(m, member, b);
      if (!v) return v;
      if (*v == stop) return stop;
    }
    return !stop;
  };
  if (const auto* x = std::get_if<C::And>(&c.node)) return chain(x->members, false);
  if (const auto* x = std::get_if<C::Or>(&c.node)) return chain(x->members, true);
  // Not is the only alternative left.
  auto inner = condition(m, *std::get<C::Not>(c.node).operand, b);
  if (!inner) return inner;
  return !*inner;
}

// ---- The walk ----

struct Match {
  // nodes[i] is filled once node pattern i is reached; the anchor is filled before any step.
  std::vector<std::optional<std::uint64_t>> nodes;
  // Edge ids taken by completed steps, passed to expand so no edge serves two relationships.
  std::set<std::uint64_t> used;
  // Index into the walk steps of the next relationship to expand; equal to the step count when the
  // match is complete.
  std::size_t next_step = 0;
  // One entry per completed step as (relationship index, edge path), in step order rather than
  // relationship order.
  std::vector<std::pair<std::size_t, std::vector<std::uint64_t>>> rels;
};

// Returns the bindings of every match that passes WHERE, in depth-first order over the anchor
// candidates; it stops early only when a stop count can be computed.
Result<std::vector<Bindings>> walk(Model& m, std::uint64_t skip,
                                   std::optional<std::uint64_t> limit) {
  const GraphQuery& q = m.query;
  // Equality hints from WHERE, together with the inline properties, let choose_anchor pick the
  // starting node pattern and optionally an id or indexed-property hint.
  auto hints = collect_equality_hints(q.where, m.params);
  if (!hints) return fail(std::move(hints.error()));
  auto indexes = vekdb::graph::list_property_indexes(m.view);
  if (!indexes) return fail(std::move(indexes.error()));
  // choose_anchor reads only the query and the resolved inline properties of a context.
  GraphQueryContext ctx(m.view, q, m.params);
  for (const auto& props : m.node_props) ctx.node_properties.push_back(props);
  const AnchorChoice anchor = choose_anchor(ctx, *hints, *indexes);
  // The steps give the order in which relationships are expanded outward from the anchor, each
  // with its direction.
  const std::vector<WalkStep> steps = walk_steps(anchor.index, q.relationships.size());
  std::optional<std::uint64_t> stop;
  // Stopping early is valid only when no later stage merges, drops or reorders rows; with SKIP 2
  // LIMIT 3 the first 5 matches are then enough.
  if (limit && !q.has_aggregate() && !q.distinct && q.order_by.empty()) stop = skip + *limit;

  std::vector<std::uint64_t> ids;
  const NodePattern& anchor_pattern = q.nodes[anchor.index];
  // Hints only narrow the candidate list; every candidate is still checked by node_fits below.
  if (anchor.id_hint) {
    ids = ids_named_by_hint(*anchor.id_hint);
  } else if (anchor_pattern.label) {
    // The property index is used only for a string hint value; any other hint falls back to every
    // node of the label.
    auto found = anchor.index_hint && anchor.index_hint->second.kind() == ValueKind::Str
                     ? vekdb::graph::find_nodes_by_property(m.view, *anchor_pattern.label,
                                                            anchor.index_hint->first,
                                                            anchor.index_hint->second)
                     : vekdb::graph::nodes_by_label(m.view, *anchor_pattern.label);
    if (!found) return fail(std::move(found.error()));
    ids = std::move(*found);
  } else {
    auto all = m.view.kv_scan(vekdb::graph::kNodesKeyspace, kv::Bound::unbounded(),
                              kv::Bound::unbounded());
    if (!all) return fail(std::move(all.error()));
    for (const kv::KvPair& p : *all) ids.push_back(vekdb::graph::node_id_from_key(p.key).value());
  }

  std::vector<Bindings> accepted;
  for (std::uint64_t c : ids) {
    auto fits = node_fits(m, anchor.index, c);
    if (!fits) return fail(std::move(fits.error()));
    if (!*fits) continue;
    // Each anchor candidate starts its own stack holding one partial match.
    std::vector<Match> stack(1);
    stack[0].nodes.resize(q.nodes.size());
    stack[0].nodes[anchor.index] = c;
    while (!stack.empty()) {
      Match match = std::move(stack.back());
      stack.pop_back();
      if (match.next_step == steps.size()) {
        Bindings b;
        bool consistent = true;
        // A variable repeated across node patterns, as in (a)-->(b)-->(a), must name the same node
        // id at each place, or the match is dropped.
        for (std::size_t p = 0; p < q.nodes.size(); ++p) {
          if (!q.nodes[p].variable) continue;
          auto [it, fresh] =
              b.try_emplace(*q.nodes[p].variable, Binding{Binding::Kind::Node, {*match.nodes[p]}});
          if (!fresh && it->second.ids[0] != *match.nodes[p]) consistent = false;
        }
        if (!consistent) continue;
        for (const auto& [i, edges] : match.rels) {
          const RelPattern& rel = q.relationships[i];
          if (!rel.variable) continue;
          // A relationship with hops binds an EdgeList, even *1..1; a plain one binds its single
          // edge.
          b[*rel.variable] = rel.hops ? Binding{Binding::Kind::EdgeList, edges}
                                      : Binding{Binding::Kind::Edge, {edges.at(0)}};
        }
        if (q.where) {
          auto holds_where = condition(m, *q.where, b);
          if (!holds_where) return fail(std::move(holds_where.error()));
          if (!*holds_where) continue;
        }
        accepted.push_back(std::move(b));
        if (stop && accepted.size() >= *stop) return accepted;
        continue;
      }
      const WalkStep step = steps[match.next_step];
      // A forward step goes from nodes[r] to nodes[r+1] and a backward one from nodes[r+1] to
      // nodes[r]; for r = 1 backward, near is 2 and far is 1.
      const std::size_t near = step.forward ? step.relationship : step.relationship + 1;
      const std::size_t far = step.forward ? step.relationship + 1 : step.relationship;
      auto expansions = expand(m, step.relationship, *match.nodes[near], step.forward, match.used);
      if (!expansions) return fail(std::move(expansions.error()));
      // Pushing in reverse makes the first expansion pop first, so matches come out in expansion
      // order, shorter paths first.
      for (auto e = expansions->rbegin(); e != expansions->rend(); ++e) {
        auto far_fits = node_fits(m, far, e->far);
        if (!far_fits) return fail(std::move(far_fits.error()));
        if (!*far_fits) continue;
        // Each branch gets its own copy of the partial match, so sibling expansions do not share
        // used edges.
        Match next = match;
        next.nodes[far] = e->far;
        next.used.insert(e->path.begin(), e->path.end());
        next.next_step = match.next_step + 1;
        next.rels.emplace_back(step.relationship, e->path);
        stack.push_back(std::move(next));
      }
    }
  }
  return accepted;
}

// ---- The projection ----

std::string key_of(const std::vector<PropValue>& values) {
  // Serializes the value count and then each value into one byte string; lists that serialize
  // identically share a key, which is how grouping and DISTINCT detect equal rows.
  value::RecordWriter out(0);
  out.put_size(values.size());
  for (const PropValue& v : values) value::serialize_prop_value(out, v);
  return out.take();
}

// Running state of one aggregate within one group; finish turns it into the result value.
struct Aggregate {
  explicit Aggregate(GraphAggregateFunc f) : func(f) {}
  GraphAggregateFunc func;
  std::uint64_t count = 0;
  std::int64_t int_sum = 0;
  double float_sum = 0;
  bool all_int = true, seen = false, overflowed = false;
  std::optional<PropValue> extreme;
  PropList collected;

  // nullopt stands for count(*) and counts every match; other functions ignore it. Null values are
  // skipped by every function, so count(x) counts only non-null x.
  Result<void> add(const std::optional<PropValue>& v) {  // none: count(*)
    if (!v) {
      if (func == GraphAggregateFunc::Count) ++count;
      return {};
    }
    if (v->is_null()) return {};
    switch (func) {
      case GraphAggregateFunc::Count:
        ++count;
        return {};
      case GraphAggregateFunc::Sum:
      case GraphAggregateFunc::Avg: {
        if (v->kind() != ValueKind::Int && v->kind() != ValueKind::Float) {
          // The error names the offending kind by indexing this table with the ValueKind.
          static constexpr const char* kNames[] = {"null",  "bool",      "int",  "float", "str",
                                                   "bytes", "timestamp", "uuid", "list",  "map"};
          return fail(value::CoreError::invalid_query(std::string("sum/avg need numbers, got ") +
                                                      kNames[static_cast<std::size_t>(v->kind())]));
        }
        seen = true;
        ++count;
        // Ints are summed both exactly and as doubles; after an overflow int_sum stops changing
        // and finish falls back to the double sum, so INT64_MAX plus 1 yields a Float near
        // 9.22e18.
        if (v->kind() == ValueKind::Int) {
          float_sum += static_cast<double>(v->as_int());
          std::int64_t s = 0;
          if (__builtin_add_overflow(int_sum, v->as_int(), &s)) {
            overflowed = true;
          } else {
            int_sum = s;
          }
        } else {
          float_sum += v->as_float();
          // A single Float makes the sum a Float.
          all_int = false;
        }
        return {};
      }
      case GraphAggregateFunc::Min:
      case GraphAggregateFunc::Max: {
        if (!extreme) {
          extreme = *v;
          return {};
        }
        // Min and Max use the total order of order_prop_values, and a tie keeps the value seen
        // first.
        const value::Ordering o = value::order_prop_values(&*v, &*extreme);
        if (o ==
            (func == GraphAggregateFunc::Min ? value::Ordering::Less : value::Ordering::Greater)) {
          extreme = *v;
        }
        return {};
      }
      case GraphAggregateFunc::Collect:
        collected.push_back(*v);
        return {};
    }
    return {};
  }
  // Over no values, Count gives 0, Sum, Avg, Min and Max give null, and Collect gives an empty
  // list.
  PropValue finish() const {
    switch (func) {
      case GraphAggregateFunc::Count:
        return PropValue::integer(static_cast<std::int64_t>(count));
      case GraphAggregateFunc::Sum:
        if (!seen) return PropValue::null();
        return all_int && !overflowed ? PropValue::integer(int_sum)
                                      : PropValue::floating(float_sum);
      case GraphAggregateFunc::Avg:
        // Avg is always a Float: 1 and 2 give 1.5, and 2 and 4 give 3.0.
        return count == 0 ? PropValue::null()
                          : PropValue::floating(float_sum / static_cast<double>(count));
      case GraphAggregateFunc::Min:
      case GraphAggregateFunc::Max:
        return extreme ? *extreme : PropValue::null();
      case GraphAggregateFunc::Collect:
        return PropValue::list(collected);
    }
    return PropValue::null();
  }
};

// values are the returned columns; order_values holds the ORDER BY keys that are operands, in
// ORDER BY order.
struct Row {
  std::vector<PropValue> values, order_values;
};

// Builds the result rows from the matches, then applies DISTINCT, ORDER BY, SKIP and LIMIT in that
// order.
Result<QueryResult> project(Model& m, const std::vector<Bindings>& matches, std::uint64_t skip,
                            std::optional<std::uint64_t> limit) {
  const GraphQuery& q = m.query;
  std::vector<ReturnItem> items = q.return_items;
  // RETURN * becomes one item per variable, in the order build_variable_kinds yields them.
  if (items.empty()) {
    auto kinds = build_variable_kinds(q);
    if (!kinds) return fail(std::move(kinds.error()));
    for (const auto& [name, kind] : *kinds) {
      items.push_back(ReturnItem{name, ReturnExpr{GraphOperand{GraphOperand::Variable{name}}}});
    }
  }
  const bool aggregate = q.has_aggregate();
  std::vector<Row> rows;
  if (!aggregate) {
    for (const Bindings& b : matches) {
      Row row;
      for (const ReturnItem& item : items) {
        auto v = operand(m, std::get<GraphOperand>(item.expression.node), b);
        if (!v) return fail(std::move(v.error()));
        row.values.push_back(std::move(*v));
      }
      // Only operand keys are evaluated here; column keys such as #0 read row.values at sort time.
      for (const OrderKey& key : q.order_by) {
        const auto* o = std::get_if<GraphOperand>(&key.target.node);
        if (o == nullptr) continue;
        auto v = operand(m, *o, b);
        if (!v) return fail(std::move(v.error()));
        row.order_values.push_back(std::move(*v));
      }
      rows.push_back(std::move(row));
    }
  } else {
    // Groups keep first-seen order, and index maps the serialized grouping values to a group's
    // position. The grouping values are the non-aggregate items, in item order.
    std::vector<std::pair<std::vector<PropValue>, std::vector<Aggregate>>> groups;
    std::map<std::string, std::size_t> index;
    const auto fresh = [&items] {
      std::vector<Aggregate> aggs;
      for (const ReturnItem& item : items) {
        if (const auto* a = std::get_if<ReturnExpr::Aggregate>(&item.expression.node)) {
          aggs.emplace_back(a->func);
        }
      }
      return aggs;
    };
    for (const Bindings& b : matches) {
      std::vector<PropValue> keys;
      for (const ReturnItem& item : items) {
        if (item.expression.is_aggregate()) continue;
        auto v = operand(m, std::get<GraphOperand>(item.expression.node), b);
        if (!v) return fail(std::move(v.error()));
        keys.push_back(std::move(*v));
      }
      auto [it, added] = index.try_emplace(key_of(keys), groups.size());
      if (added) groups.emplace_back(std::move(keys), fresh());
      auto& aggs = groups[it->second].second;
      std::size_t j = 0;
      for (const ReturnItem& item : items) {
        const auto* a = std::get_if<ReturnExpr::Aggregate>(&item.expression.node);
        if (a == nullptr) continue;
        std::optional<PropValue> v;
        // count(*) has no argument and passes nullopt.
        if (a->argument) {
          auto x = operand(m, *a->argument, b);
          if (!x) return fail(std::move(x.error()));
          v = std::move(*x);
        }
        // j walks the aggregates in item order, matching the order in which fresh created them.
        if (auto r = aggs[j++].add(v); !r) return fail(std::move(r.error()));
      }
    }
    const bool all_aggregate = std::all_of(items.begin(), items.end(), [](const ReturnItem& i) {
      return i.expression.is_aggregate();
    });
    // With only aggregates and no matches there is still one row, so count(*) returns 0; a query
    // with any grouping item returns no rows instead.
    if (groups.empty() && all_aggregate) groups.emplace_back(std::vector<PropValue>{}, fresh());
    for (auto& [keys, aggs] : groups) {
      Row row;
      std::size_t k = 0, a = 0;
      for (const ReturnItem& item : items) {
        // Interleaves grouping values and finished aggregates back into item order.
        row.values.push_back(item.expression.is_aggregate() ? aggs[a++].finish() : keys[k++]);
      }
      rows.push_back(std::move(row));
    }
  }
  // DISTINCT keeps the first row of each serialized value list, after grouping and before sorting.
  if (q.distinct) {
    std::set<std::string> seen;
    std::vector<Row> kept;
    for (Row& row : rows) {
      if (seen.insert(key_of(row.values)).second) kept.push_back(std::move(row));
    }
    rows = std::move(kept);
  }
  if (!q.order_by.empty()) {
    // A stable sort, so rows with equal keys keep match or group order. Column keys compare output
    // columns, operand keys consume order_values in turn, and DESC reverses each comparison.
    value::stable_merge_sort(rows, [&q](const Row& a, const Row& b) {
      std::size_t operand_index = 0;
      for (const OrderKey& key : q.order_by) {
        const PropValue* x;
        const PropValue* y;
        if (const auto* col = std::get_if<OrderTarget::Column>(&key.target.node)) {
          x = &a.values[col->index];
          y = &b.values[col->index];
        } else {
          x = &a.order_values[operand_index];
          y = &b.order_values[operand_index];
          ++operand_index;
        }
        value::Ordering o = value::order_prop_values(x, y);
        if (key.descending) o = value::reverse(o);
        if (o != value::Ordering::Equal) return o == value::Ordering::Less;
      }
      return false;
    });
  }
  QueryResult result;
  for (const ReturnItem& item : items) result.columns.push_back(item.name);
  // SKIP 1 LIMIT 2 over five rows returns rows 1 and 2; a skip past the end gives no rows.
  for (std::uint64_t i = skip; i < rows.size(); ++i) {
    if (limit && i - skip >= *limit) break;
    result.rows.push_back(std::move(rows[i].values));
  }
  return result;
}

}  // namespace

// Resolution errors in inline properties, SKIP or LIMIT are returned before any store read. A
// missing SKIP counts as 0 and a missing LIMIT as no limit.
Result<QueryResult> run_graph_query_model(const kv::KvRead& view, std::string_view text,
                                          const QueryParams& params) {
  auto parsed = parse_graph_query(text);
  if (!parsed) return fail(std::move(parsed.error()));
  Model m{view, *parsed, params, {}, {}};
  for (const NodePattern& n : parsed->nodes) {
    auto props = resolve_all(n.properties, params);
    if (!props) return fail(std::move(props.error()));
    m.node_props.push_back(std::move(*props));
  }
  for (const RelPattern& r : parsed->relationships) {
    auto props = resolve_all(r.properties, params);
    if (!props) return fail(std::move(props.error()));
    m.rel_props.push_back(std::move(*props));
  }
  auto skip = resolve_skip_or_limit(parsed->skip, params, "SKIP");
  if (!skip) return fail(std::move(skip.error()));
  auto limit = resolve_skip_or_limit(parsed->limit, params, "LIMIT");
  if (!limit) return fail(std::move(limit.error()));
  auto matches = walk(m, skip->value_or(0), *limit);
  if (!matches) return fail(std::move(matches.error()));
  return project(m, *matches, skip->value_or(0), *limit);
}

}  // namespace vekdb::lang::testing
