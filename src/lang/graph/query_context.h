// The state one run of a graph query shares among its stages: the run context (the store view,
// the parsed query, the parameters, the pattern's inline properties resolved once, the record
// caches and the literals resolved so far), and the bindings of one complete match.
//
// A context lives for exactly one run and is used by one thread; nothing in it survives the run,
// so two runs of one query share nothing (a record changed between them is read afresh).
//
// Record caches: every stage reads node and edge records only through cached_node and
// cached_edge. The first lookup of an id reads the store and keeps what it found, an absent record
// included (a node as its checked bytes, stored_node.h), so each record is read at most once per
// run; a failed read keeps nothing and the next lookup reads again. Entries are never replaced
// once stored, and removed only where a one-node pattern is done with its candidate (its match
// already projected into rows that hold copies), so a record pointer that a lookup returns stays
// valid for as long as anything can use it. The one exception is the lent node: a pattern walk is
// done with each anchor candidate (its matches projected into rows of their own) before it moves
// on, so the candidate's record is lent from the store's walk of the candidates for that while (its
// bytes not copied, nothing kept), and cached_node finds it there first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "graph/graph_records.h"
#include "kv/kv_store.h"
#include "lang/graph/graph_query_ast.h"
#include "lang/graph/stored_node.h"
#include "lang/query_result.h"
#include "value/core_error.h"
#include "value/prop_value.h"

namespace vekdb::lang::graph {

using vekdb::graph::EdgeRecord;
using vekdb::graph::NodeRecord;

// An inline property map with every literal resolved: (key, value) in written order.
using ResolvedProperties = std::vector<std::pair<std::string, value::PropValue>>;

// What a variable is bound to in a complete match.
struct GraphBinding {
  // No member initializers: the variant's default (a value-initialized Node) needs the
  // alternatives complete inside this class.
  struct Node {
    std::uint64_t id;
  };
  struct Edge {
    std::uint64_t id;
  };
  // A relationship with a hop range: its edges in walk order (empty for zero hops).
  struct EdgeList {
    std::vector<std::uint64_t> ids;
  };
  std::variant<Node, Edge, EdgeList> node;
};

// The named variables of a query, ascending by their bytes; a variable's slot is its index here.
class VariableSlots {
 public:
  VariableSlots() = default;
  explicit VariableSlots(std::vector<std::string> sorted_names) : names_(std::move(sorted_names)) {}

  // The slot of `name`, or none when the pattern does not bind it.
  std::optional<std::size_t> slot_of(std::string_view name) const;
  const std::vector<std::string>& names() const { return names_; }
  std::size_t size() const { return names_.size(); }

 private:
  std::vector<std::string> names_;
};

// The bindings of one complete match: one binding per named variable, looked up by name.
// Anonymous pattern positions have no entry.
class GraphBindings {
 public:
  explicit GraphBindings(const VariableSlots& slots) : slots_(&slots), bound_(slots.size()) {}

  // The binding of `name`, or nullptr when no variable of that name is bound.
  const GraphBinding* find(std::string_view name) const;
  GraphBinding& at_slot(std::size_t slot) { return bound_[slot]; }
  const GraphBinding& at_slot(std::size_t slot) const { return bound_[slot]; }
  const VariableSlots& slots() const { return *slots_; }

 private:
  const VariableSlots* slots_;
  std::vector<GraphBinding> bound_;  // by slot
};

using NodeCache = std::unordered_map<std::uint64_t, std::optional<StoredNode>>;
using EdgeCache = std::unordered_map<std::uint64_t, std::optional<EdgeRecord>>;

// The record of the anchor candidate a pattern walk stands on, lent until the walk moves on.
struct LentNode {
  bool held = false;
  std::uint64_t id = 0;
  bool present = false;  // false: no node has the id
  StoredNode record;
};

struct GraphQueryContext {
  GraphQueryContext(const kv::KvRead& v, const GraphQuery& q, const QueryParams& p)
      : view(v), query(q), params(p) {}

  // One list per node pattern and per relationship pattern, same index.
  std::vector<ResolvedProperties> node_properties;
  std::vector<ResolvedProperties> rel_properties;
  // Each relationship's types with repeats removed, the first kept, so that [:L|L] reads the L
  // edges once and each is one candidate.
  std::vector<std::vector<std::string>> rel_types;
  const kv::KvRead& view;
  const GraphQuery& query;
  const QueryParams& params;
  NodeCache node_cache;
  EdgeCache edge_cache;
  LentNode lent_node;
  // The literals of WHERE, RETURN and ORDER BY resolved so far, by their place in the tree: each
  // is resolved once per run, when an evaluation first reaches it.
  std::unordered_map<const Literal*, value::PropValue> literals;
};

// The context of one run: every inline literal of the node patterns, then of the relationship
// patterns, resolved in written order; the first that fails (an unbound parameter) is the error.
// Reads nothing from the store.
value::Result<GraphQueryContext> build_graph_query_context(const kv::KvRead& view,
                                                           const GraphQuery& query,
                                                           const QueryParams& params);

// The record of a node or edge id, or nullptr when there is none; a store or decoding failure is
// returned and nothing is cached.
value::Result<const StoredNode*> cached_node(GraphQueryContext& ctx, std::uint64_t id);
value::Result<const EdgeRecord*> cached_edge(GraphQueryContext& ctx, std::uint64_t id);

// Checks the stored bytes of node `id` (none: no node has the id) and lends them as the run's lent
// node, valid while the caller keeps the bytes; a record that fails the check lends nothing.
value::Result<void> lend_node(GraphQueryContext& ctx, std::uint64_t id,
                              std::optional<std::string_view> bytes);

// The value of a literal of the query tree, resolved on first use; an unbound parameter fails each
// time it is reached.
value::Result<const value::PropValue*> resolved_literal(GraphQueryContext& ctx,
                                                        const Literal& literal);

}  // namespace vekdb::lang::graph
