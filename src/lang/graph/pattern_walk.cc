/*
 * Walks a path pattern depth first. The constructor maps positions and relationships to binding
 * slots and, for each position, finds an earlier-bound position of the same variable. walk_from
 * keeps one RelExpander frame per step and backtracks by popping from used_ the edges each frame
 * pushed. complete writes each match into bindings_, applies WHERE, counts it and offers it to the
 * sink, whose answer together with stop_after decides whether the walk goes on.
 */
#include "lang/graph/pattern_walk.h"

#include <stdexcept>

#include "lang/graph/graph_eval.h"

namespace vekdb::lang::graph {

using value::fail;
using value::Result;

namespace {

// A forward step leaves position r for r + 1, and a backward step does the reverse: relationship 2
// forward goes from 2 to 3, backward from 3 to 2.
std::size_t near_position(const WalkStep& step) {
  return step.forward ? step.relationship : step.relationship + 1;
}

std::size_t far_position(const WalkStep& step) {
  return step.forward ? step.relationship + 1 : step.relationship;
}

}  // namespace

PatternWalk::PatternWalk(GraphQueryContext& ctx, const VariableSlots& slots, std::size_t anchor,
                         std::vector<WalkStep> steps, std::optional<std::uint64_t> stop_after)
    : ctx_(ctx),
      anchor_(anchor),
      steps_(std::move(steps)),
      stop_after_(stop_after),
      bindings_(slots) {
  const GraphQuery& query = ctx.query;
  const std::size_t positions = query.nodes.size();
  for (const NodePattern& node : query.nodes) {
    node_slot_.push_back(node.variable ? slots.slot_of(*node.variable) : std::nullopt);
  }
  for (const RelPattern& rel : query.relationships) {
    rel_slot_.push_back(rel.variable ? slots.slot_of(*rel.variable) : std::nullopt);
  }
  // The order in which positions are bound: the anchor, then each step's far position.
  std::vector<std::size_t> bind_order{anchor};
  step_of_rel_.resize(query.relationships.size());
  for (std::size_t k = 0; k < steps_.size(); ++k) {
    bind_order.push_back(far_position(steps_[k]));
    step_of_rel_[steps_[k].relationship] = k;
  }
  same_variable_before_.resize(positions);
  // Two positions share a variable when their slots are equal: with bind order 0, 1, 2 and n
  // written at 0 and 2, position 2 lists 0.
  for (std::size_t i = 0; i < bind_order.size(); ++i) {
    const std::size_t p = bind_order[i];
    if (!node_slot_[p]) continue;
    for (std::size_t j = 0; j < i; ++j) {
      if (node_slot_[bind_order[j]] == node_slot_[p]) {
        // One earlier position suffices: it was checked against the ones before it.
        same_variable_before_[p].push_back(bind_order[j]);
        break;
      }
    }
  }
  bound_.resize(positions);
  frames_.resize(steps_.size());
  paths_.resize(steps_.size());
  pushed_.resize(steps_.size());
}

bool PatternWalk::consistent(std::size_t position, std::uint64_t node) const {
  for (std::size_t q : same_variable_before_[position]) {
    if (bound_[q] != node) return false;
  }
  return true;
}

Result<void> PatternWalk::run(AnchorCandidates& candidates, const MatchSink& sink) {
  sink_ = &sink;
  feeding_ = true;
  auto walked = walk_candidates(candidates);
  // Whatever was lent shows bytes of a walk that ends here.
  ctx_.lent_node.held = false;
  return walked;
}

Result<void> PatternWalk::walk_candidates(AnchorCandidates& candidates) {
  while (true) {
    auto candidate = candidates.next(ctx_);
    if (!candidate) return fail(std::move(candidate.error()));
    if (!*candidate) return {};
    // false means the stop bound was reached or the sink abandoned, which ends the whole walk, not
    // just this candidate.
    auto go_on = walk_from(**candidate);
    if (!go_on) return fail(std::move(go_on.error()));
    if (!*go_on) return {};
    // A one-node pattern never meets a candidate again once its match is projected (rows hold
    // copies), so its record need not stay: a label scan then keeps one record at a time.
    if (steps_.empty()) ctx_.node_cache.erase(**candidate);
  }
}

Result<bool> PatternWalk::walk_from(std::uint64_t candidate) {
  auto fits = node_matches_pattern(ctx_, anchor_, candidate);
  if (!fits) return fail(std::move(fits.error()));
  // A candidate that fails the anchor's node test yields nothing, and the walk moves on to the
  // next one.
  if (!*fits) return true;
  bound_[anchor_] = candidate;
  if (steps_.empty()) return complete();
  std::size_t depth = 0;
  pushed_[0] = 0;
  frames_[0].reset(ctx_, steps_[0].relationship, bound_[near_position(steps_[0])],
                   steps_[0].forward);
  while (true) {
    // Takes back the edges this step's previous expansion pushed, so its next expansion is checked
    // only against earlier steps' edges; after backtracking this also releases the returning
    // frame's last path.
    used_.pop(pushed_[depth]);
    pushed_[depth] = 0;
    std::uint64_t far = 0;
    auto more = frames_[depth].next(ctx_, used_, far, paths_[depth]);
    if (!more) return fail(std::move(more.error()));
    if (!*more) {
      // Exhausted at depth 0 ends this candidate; deeper, the previous frame resumes with its next
      // expansion.
      if (depth == 0) return true;
      --depth;
      continue;
    }
    const std::size_t position = far_position(steps_[depth]);
    if (!consistent(position, far)) continue;
    auto far_fits = node_matches_pattern(ctx_, position, far);
    if (!far_fits) return fail(std::move(far_fits.error()));
    if (!*far_fits) continue;
    bound_[position] = far;
    if (depth + 1 == steps_.size()) {
      // The last step: no later expansion reads the edges it bound.
      auto go_on = complete();
      if (!go_on || !*go_on) return go_on;
      continue;
    }
    // Deeper steps may not reuse this step's edges, so they stay in used_ until this frame moves
    // on.
    for (std::uint64_t edge : paths_[depth]) used_.push(edge);
    pushed_[depth] = paths_[depth].size;
    ++depth;
    pushed_[depth] = 0;
    frames_[depth].reset(ctx_, steps_[depth].relationship, bound_[near_position(steps_[depth])],
                         steps_[depth].forward);
  }
}

// paths_ of earlier steps still hold their accepted expansions, since a frame overwrites its path
// only when it is asked again.
Result<bool> PatternWalk::complete() {
  const GraphQuery& query = ctx_.query;
  for (std::size_t p = 0; p < node_slot_.size(); ++p) {
    if (node_slot_[p]) bindings_.at_slot(*node_slot_[p]).node = GraphBinding::Node{bound_[p]};
  }
  for (std::size_t r = 0; r < rel_slot_.size(); ++r) {
    if (!rel_slot_[r]) continue;
    const PathEdges& path = paths_[step_of_rel_[r]];
    GraphBinding& binding = bindings_.at_slot(*rel_slot_[r]);
    // A variable-length relationship binds the whole path, reusing the list's storage when the
    // slot already holds one.
    if (query.relationships[r].hops) {
      if (auto* list = std::get_if<GraphBinding::EdgeList>(&binding.node)) {
        list->ids.assign(path.begin(), path.end());
      } else {
        binding.node = GraphBinding::EdgeList{{path.begin(), path.end()}};
      }
    } else {
      if (path.size != 1) throw std::logic_error("a single-hop relationship binds one edge");
      binding.node = GraphBinding::Edge{path.edges[0]};
    }
  }
  if (query.where) {
    auto holds = eval_graph_condition(ctx_, *query.where, bindings_);
    if (!holds) return fail(std::move(holds.error()));
    if (!*holds) return true;
  }
  // Counted even after NoMore, so stop_after still ends the walk.
  ++accepted_;
  if (feeding_) {
    switch ((*sink_)(bindings_)) {
      case SinkAnswer::More:
        break;
      case SinkAnswer::NoMore:
        feeding_ = false;
        break;
      case SinkAnswer::Abandon:
        return false;
    }
  }
  // With stop_after 2, the second accepted match makes accepted_ 2, and 2 < 2 is false, so the
  // walk ends.
  return !stop_after_ || accepted_ < *stop_after_;
}

}  // namespace vekdb::lang::graph
