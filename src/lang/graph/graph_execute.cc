/*
 * Runs one graph query from text to result. It parses the text and builds the run context, then
 * resolves SKIP and LIMIT and collects the WHERE equalities that have a literal side. It reads the
 * registered property indexes, scores each node pattern to pick the anchor, and derives the walk
 * order from the anchor. Each complete match found from the anchor's candidates is then fed to a
 * projection, whose finish gives the answer. The projection can ask for one more pass without its
 * ORDER BY window, so the candidates, projection and walk are rebuilt for that pass.
 */
#include "lang/graph/graph_execute.h"

#include "lang/graph/graph_parser.h"
#include "lang/graph/graph_projection.h"
#include "lang/graph/pattern_walk.h"
#include "lang/graph/variable_checks.h"
#include "value/saturating.h"

namespace vekdb::lang::graph {

using value::fail;
using value::PropValue;
using value::Result;
using value::saturating_add;
using value::ValueKind;

namespace {

// A Compare Eq with a literal on exactly one side and a Property or Id operand on the other.
const GraphOperand* hint_side(const GraphOperand& a, const GraphOperand& b) {
  const auto hintable = [](const GraphOperand& o) {
    return std::holds_alternative<GraphOperand::Property>(o.node) ||
           std::holds_alternative<GraphOperand::Id>(o.node);
  };
  // A hint needs exactly one literal side: for n.name = 'x' this returns &a, while 'x' = 'y' and
  // n.a = m.b both give nullptr.
  const bool a_literal = std::holds_alternative<Literal>(a.node);
  const bool b_literal = std::holds_alternative<Literal>(b.node);
  if (b_literal && !a_literal && hintable(a)) return &a;
  if (a_literal && !b_literal && hintable(b)) return &b;
  return nullptr;
}

// Returns the first Id hint for the variable in hint order. For WHERE id(n) = 1 AND id(n) = 2 that
// is 2, since hints come last member first; WHERE still rejects every match.
const PropValue* find_id_hint(const std::vector<EqualityHint>& hints, const std::string& variable) {
  for (const EqualityHint& hint : hints) {
    const auto* id = std::get_if<GraphOperand::Id>(&hint.operand.node);
    if (id != nullptr && id->variable == variable) return &hint.value;
  }
  return nullptr;
}

// An equality hint usable as an index hint: one key of the variable, an index on it, a Str value
// (an index lookup finds exactly the Str values equal to a Str; for any other value it could miss
// a node that equality accepts).
std::optional<IndexHint> find_property_hint(const std::vector<EqualityHint>& hints,
                                            const std::string& variable, std::string_view label,
                                            const PropertyIndexSet& indexes) {
  for (const EqualityHint& hint : hints) {
    const auto* property = std::get_if<GraphOperand::Property>(&hint.operand.node);
    // Only a single-key access such as n.name qualifies; a nested access like n.a.b has two keys
    // and is skipped.
    if (property == nullptr || property->variable != variable || property->keys.size() != 1) {
      continue;
    }
    if (hint.value.kind() != ValueKind::Str) continue;
    if (pair_in_string_set(indexes, label, property->keys[0])) {
      return IndexHint{property->keys[0], hint.value};
    }
  }
  return std::nullopt;
}

// The slots take the names in the iteration order of kinds, one per declared variable.
VariableSlots variable_slots(const VariableKinds& kinds) {
  std::vector<std::string> names;
  names.reserve(kinds.size());
  for (const auto& [name, kind] : kinds) names.push_back(name);
  return VariableSlots(std::move(names));
}

}  // namespace

Result<std::vector<EqualityHint>> collect_equality_hints(const std::optional<GraphCondition>& where,
                                                         const QueryParams& params) {
  std::vector<EqualityHint> hints;
  // An explicit stack flattens nested And. Or, Not and every other condition are not entered,
  // because an equality under them does not constrain every match.
  std::vector<const GraphCondition*> stack;
  if (where) stack.push_back(&*where);
  while (!stack.empty()) {
    const GraphCondition* cond = stack.back();
    stack.pop_back();
    if (const auto* conj = std::get_if<GraphCondition::And>(&cond->node)) {
      // Members are pushed in order and popped in reverse, which gives the last-first hint order.
      for (const GraphCondition& member : conj->members) stack.push_back(&member);
      continue;
    }
    const auto* cmp = std::get_if<GraphCondition::Compare>(&cond->node);
    if (cmp == nullptr || cmp->op != CompareOp::Eq) continue;
    const GraphOperand* side = hint_side(cmp->left, cmp->right);
    if (side == nullptr) continue;
    const GraphOperand& literal_side = side == &cmp->left ? cmp->right : cmp->left;
    // Resolving here makes an unbound parameter fail the query before any store read.
    auto v = resolve_literal(std::get<Literal>(literal_side.node), params);
    if (!v) return fail(std::move(v.error()));
    hints.push_back(EqualityHint{*side, std::move(*v)});
  }
  return hints;
}

bool pair_in_string_set(const PropertyIndexSet& set, std::string_view label, std::string_view key) {
  for (const vekdb::graph::PropertyIndex& index : set) {
    if (index.label == label && index.property == key) return true;
  }
  return false;
}

std::optional<IndexHint> first_indexed_property(const ResolvedProperties& properties,
                                                const PropertyIndexSet& set,
                                                std::string_view label) {
  for (const auto& [key, v] : properties) {
    if (v.kind() == ValueKind::Str && pair_in_string_set(set, label, key)) {
      return IndexHint{key, v};
    }
  }
  return std::nullopt;
}

AnchorChoice choose_anchor(const GraphQueryContext& ctx, const std::vector<EqualityHint>& hints,
                           const PropertyIndexSet& indexes) {
  AnchorChoice best;
  // The comparison is strict, so ties keep the earliest pattern. Since best starts at score 0,
  // node 0 is taken at least. For (a)-(b:Person), b scores 2 and beats a's 1.
  for (std::size_t i = 0; i < ctx.query.nodes.size(); ++i) {
    const NodePattern& node = ctx.query.nodes[i];
    AnchorChoice choice;
    choice.index = i;
    if (node.variable) {
      if (const PropValue* id = find_id_hint(hints, *node.variable)) choice.id_hint = *id;
    }
    if (node.label) {
      // An inline property is preferred over a WHERE equality, and both need a label to name the
      // index.
      choice.index_hint = first_indexed_property(ctx.node_properties[i], indexes, *node.label);
      if (!choice.index_hint && node.variable) {
        choice.index_hint = find_property_hint(hints, *node.variable, *node.label, indexes);
      }
    }
    // For example, a node with an id hint scores 4 even when it also has an index hint.
    choice.score = choice.id_hint ? 4 : choice.index_hint ? 3 : node.label ? 2 : 1;
    if (choice.score > best.score) best = std::move(choice);
  }
  return best;
}

// For anchor 1 and 3 relationships the steps are (1, fwd), (2, fwd), (0, back). The reserve is
// exact: r - a forward steps plus a backward steps.
std::vector<WalkStep> walk_steps(std::size_t anchor, std::size_t relationships) {
  std::vector<WalkStep> steps;
  steps.reserve(relationships);
  for (std::size_t i = anchor; i < relationships; ++i) steps.push_back(WalkStep{i, true});
  for (std::size_t i = anchor; i > 0; --i) steps.push_back(WalkStep{i - 1, false});
  return steps;
}

Result<QueryResult> execute_graph_query(const kv::KvRead& view, std::string_view text,
                                        const QueryParams& params) {
  auto parsed = parse_graph_query(text);
  if (!parsed) return fail(std::move(parsed.error()));
  const GraphQuery& query = *parsed;
  auto built = build_graph_query_context(view, query, params);
  if (!built) return fail(std::move(built.error()));
  GraphQueryContext& ctx = *built;
  auto skip = resolve_skip_or_limit(query.skip, params, "SKIP");
  if (!skip) return fail(std::move(skip.error()));
  auto limit = resolve_skip_or_limit(query.limit, params, "LIMIT");
  if (!limit) return fail(std::move(limit.error()));
  auto hints = collect_equality_hints(query.where, params);
  if (!hints) return fail(std::move(hints.error()));
  auto indexes = vekdb::graph::list_property_indexes(view);
  if (!indexes) return fail(std::move(indexes.error()));
  const AnchorChoice anchor = choose_anchor(ctx, *hints, *indexes);
  std::vector<WalkStep> steps = walk_steps(anchor.index, query.relationships.size());
  std::optional<std::uint64_t> stop_after;
  // Early stopping needs a LIMIT and nothing that must see every row first. `*limit` tests that
  // LIMIT is present. Saturation keeps a huge skip + limit from wrapping; SKIP 5 LIMIT 10 gives
  // 15.
  if (*limit && !query.has_aggregate() && !query.distinct && query.order_by.empty()) {
    stop_after = saturating_add(skip->value_or(0), **limit);
  }
  auto kinds = build_variable_kinds(query);
  if (!kinds) return fail(std::move(kinds.error()));
  const VariableSlots slots = variable_slots(*kinds);

  // The walk runs again, keeping every row, only when the ORDER BY window met values it cannot
  // order exactly after it had dropped rows.
  for (const bool window : {true, false}) {
    auto candidates =
        AnchorCandidates::open(ctx, anchor.index, anchor.id_hint ? &*anchor.id_hint : nullptr,
                               anchor.index_hint ? &*anchor.index_hint : nullptr, /*lend=*/true);
    if (!candidates) return fail(std::move(candidates.error()));
    auto projection = GraphProjection::create(ctx, skip->value_or(0), *limit, window);
    if (!projection) return fail(std::move(projection.error()));
    PatternWalk walk(ctx, slots, anchor.index, steps, stop_after);
    // The sink keeps the walk going while the projection accepts. Otherwise it abandons the walk
    // when a rerun is needed, and stops it normally when not.
    auto walked = walk.run(*candidates, [&projection](const GraphBindings& b) {
      if (projection->add(b)) return SinkAnswer::More;
      return projection->needs_full_rerun() ? SinkAnswer::Abandon : SinkAnswer::NoMore;
    });
    if (!walked) return fail(std::move(walked.error()));
    if (!projection->needs_full_rerun()) return projection->finish();
  }
  // Reached only if the windowless pass also asks for a rerun.
  throw std::logic_error("a projection without its window never asks for a rerun");
}

// The parameters are owned by this call and released when it returns.
Result<QueryResult> run_graph_query(const kv::KvRead& view, std::string_view text,
                                    QueryParams params) {
  return execute_graph_query(view, text, params);
}

}  // namespace vekdb::lang::graph
