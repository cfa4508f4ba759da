// Running one graph query against a store view: parse and check the text, resolve the pattern's
// inline literals, SKIP and LIMIT, choose the pattern node the search starts from (the anchor),
// walk the pattern depth-first from each of the anchor's candidates, keep the complete matches
// that satisfy WHERE and project them into the result.
//
// Written once against KvRead: the engine runs it on a read snapshot, an explicit transaction on
// its write transaction (where it sees the pending writes). It never writes, takes no lock and
// keeps nothing after it returns.
//
// The anchor is the first node pattern of the highest score: 4 with an id hint (WHERE id(n) = v),
// 3 with an index hint (an inline property or a WHERE equality on a property of a labelled
// pattern with a registered property index, whose value is a Str), 2 with a label, 1 otherwise.
// Hints only choose where to start: WHERE is still evaluated in full on every match, and a hint
// never changes an answer. From the anchor the walk steps forward to the pattern's end, then back
// to its start, following the adjacency of bound nodes.
//
// Without ORDER BY, DISTINCT or aggregates, LIMIT stops the walk as soon as skip + limit matches
// are accepted (LIMIT 0 stops at the first). Relationship expansions are produced one at a time,
// so the stop also ends a variable-length expansion that has not finished.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/index_registry.h"
#include "kv/kv_store.h"
#include "lang/graph/graph_query_ast.h"
#include "lang/graph/pattern_match.h"
#include "lang/graph/query_context.h"
#include "lang/query_result.h"
#include "value/core_error.h"
#include "value/prop_value.h"

namespace vekdb::lang::graph {

// One equality of WHERE with a literal on one side: the other side (a Property or an Id operand)
// and the literal's value.
struct EqualityHint {
  GraphOperand operand;
  value::PropValue value;
};

// The equalities reachable from the top of WHERE through And alone, the members of an And visited
// last first (a AND b AND c gives the hints of c, then b, then a). The literals are resolved now,
// so an unbound one fails the query before any store read.
value::Result<std::vector<EqualityHint>> collect_equality_hints(
    const std::optional<GraphCondition>& where, const QueryParams& params);

// The registered property indexes.
using PropertyIndexSet = std::vector<vekdb::graph::PropertyIndex>;

bool pair_in_string_set(const PropertyIndexSet& set, std::string_view label, std::string_view key);

// The first inline property of a labelled node pattern that has a registered index and a Str
// value, as an index hint.
std::optional<IndexHint> first_indexed_property(const ResolvedProperties& properties,
                                                const PropertyIndexSet& set,
                                                std::string_view label);

struct AnchorChoice {
  std::size_t index = 0;
  int score = 0;
  std::optional<value::PropValue> id_hint;
  std::optional<IndexHint> index_hint;
};

AnchorChoice choose_anchor(const GraphQueryContext& ctx, const std::vector<EqualityHint>& hints,
                           const PropertyIndexSet& indexes);

// One step of the walk: a forward step over relationship i starts from node i and binds node
// i + 1, a backward step the reverse.
struct WalkStep {
  std::size_t relationship = 0;
  bool forward = true;
};

// (a, forward) ... (r - 1, forward), then (a - 1, backward) ... (0, backward).
std::vector<WalkStep> walk_steps(std::size_t anchor, std::size_t relationships);

// The whole run; the parameters are taken and released whatever the outcome.
value::Result<QueryResult> run_graph_query(const kv::KvRead& view, std::string_view text,
                                           QueryParams params);
value::Result<QueryResult> execute_graph_query(const kv::KvRead& view, std::string_view text,
                                               const QueryParams& params);

}  // namespace vekdb::lang::graph
