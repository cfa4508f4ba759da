// The depth-first walk of a path pattern from the anchor's candidates, on an explicit stack: one
// frame per walk step, each holding the expansion under way at that step, so the walk costs no
// call stack however long the pattern is, and a frame's later expansions are produced only when
// the walk comes back to it.
//
// Matches complete in this order: by anchor candidate; within one, depth first along the steps,
// each step's expansions in the order they are produced. A node variable written at several
// positions must bind one node at all of them; a match that binds two is dropped as soon as it
// does. A complete match is accepted when WHERE holds for it and goes to the sink at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "lang/graph/graph_execute.h"
#include "lang/graph/pattern_match.h"
#include "lang/graph/query_context.h"
#include "value/core_error.h"

namespace vekdb::lang::graph {

// What the receiver of accepted matches answers to each one.
enum class SinkAnswer : std::uint8_t {
  More,     // keep sending
  NoMore,   // send nothing more; the walk goes on only to meet its own failures
  Abandon,  // end the walk now: its outcome will not be used
};

using MatchSink = std::function<SinkAnswer(const GraphBindings&)>;

class PatternWalk {
 public:
  // `stop_after`: the walk ends once that many matches are accepted (counted whatever the sink
  // answers).
  PatternWalk(GraphQueryContext& ctx, const VariableSlots& slots, std::size_t anchor,
              std::vector<WalkStep> steps, std::optional<std::uint64_t> stop_after);

  // Walks from every candidate in turn, handing each accepted match to `sink`; the first failure
  // of a read, a node test, an expansion or WHERE ends it. The walk is done with each candidate
  // before it asks for the next: its candidates may lend their records.
  value::Result<void> run(AnchorCandidates& candidates, const MatchSink& sink);

 private:
  value::Result<void> walk_candidates(AnchorCandidates& candidates);
  // false: the walk is over (stop bound reached or abandoned).
  value::Result<bool> walk_from(std::uint64_t candidate);
  value::Result<bool> complete();
  bool consistent(std::size_t position, std::uint64_t node) const;

  GraphQueryContext& ctx_;
  std::size_t anchor_;
  std::vector<WalkStep> steps_;
  std::optional<std::uint64_t> stop_after_;
  std::uint64_t accepted_ = 0;
  const MatchSink* sink_ = nullptr;
  bool feeding_ = true;

  // Node slots by pattern position, relationship slots by relationship, and for each position the
  // earlier-bound positions of the same variable (the anchor binds first, then each step's far
  // position in step order).
  std::vector<std::optional<std::size_t>> node_slot_;
  std::vector<std::optional<std::size_t>> rel_slot_;
  std::vector<std::vector<std::size_t>> same_variable_before_;
  std::vector<std::size_t> step_of_rel_;

  std::vector<std::uint64_t> bound_;  // by position
  std::vector<RelExpander> frames_;   // by step
  std::vector<PathEdges> paths_;      // the accepted expansion of each step
  std::vector<std::size_t> pushed_;   // how many of used_ each step's expansion added
  UsedEdges used_;
  GraphBindings bindings_;
};

}  // namespace vekdb::lang::graph
