/*
 * Builds the per-query context and the lookups made through it: inline properties and literals are
 * resolved against the parameters, relationship types are deduplicated, and node and edge records
 * are read from the store view once and kept by id. cached_node consults the single node lent by
 * lend_node before its cache.
 */
#include "lang/graph/query_context.h"

#include <algorithm>
#include <unordered_set>

#include "graph/graph_keys.h"
#include "graph/graph_read.h"

namespace vekdb::lang::graph {

using value::fail;
using value::PropValue;
using value::Result;

namespace {

// Resolves entries in order; the first failure ends it with no partial result.
Result<ResolvedProperties> resolve_properties(const InlineProperties& properties,
                                              const QueryParams& params) {
  ResolvedProperties out;
  out.reserve(properties.size());
  for (const LiteralMapEntry& entry : properties) {
    auto v = resolve_literal(entry.value, params);
    if (!v) return fail(std::move(v.error()));
    out.emplace_back(entry.key, std::move(*v));
  }
  return out;
}

// A cache lookup: the entry when present, else the store's answer, kept unless the read failed.
template <class Record, class Cache, class Read>
Result<const Record*> cached_record(Cache& cache, std::uint64_t id, Read&& read) {
  auto it = cache.find(id);
  // A missing record is cached as empty and answered with null, so it is read only once; a failed
  // read leaves no entry and is tried again on the next lookup.
  if (it == cache.end()) {
    auto record = read(id);
    if (!record) return fail(std::move(record.error()));
    it = cache.emplace(id, std::move(*record)).first;
  }
  return it->second ? &*it->second : nullptr;
}

}  // namespace

std::optional<std::size_t> VariableSlots::slot_of(std::string_view name) const {
  // A query names a handful of variables: comparing lengths first rules most out at once.
  constexpr std::size_t kScanLimit = 8;
  // Up to eight names are scanned; more use binary search, which needs names_ in ascending order.
  if (names_.size() <= kScanLimit) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i].size() == name.size() && std::string_view(names_[i]) == name) return i;
    }
    return std::nullopt;
  }
  const auto it = std::lower_bound(names_.begin(), names_.end(), name,
                                   [](const std::string& a, std::string_view b) { return a < b; });
  if (it == names_.end() || *it != name) return std::nullopt;
  return static_cast<std::size_t>(it - names_.begin());
}

const GraphBinding* GraphBindings::find(std::string_view name) const {
  const auto slot = slots_->slot_of(name);
  return slot ? &bound_[*slot] : nullptr;
}

Result<GraphQueryContext> build_graph_query_context(const kv::KvRead& view, const GraphQuery& query,
                                                    const QueryParams& params) {
  GraphQueryContext ctx(view, query, params);
  ctx.node_properties.reserve(query.nodes.size());
  // Kept by pattern position: node_properties[i] belongs to node pattern i, and likewise for
  // relationships.
  for (const NodePattern& node : query.nodes) {
    auto resolved = resolve_properties(node.properties, params);
    if (!resolved) return fail(std::move(resolved.error()));
    ctx.node_properties.push_back(std::move(*resolved));
  }
  ctx.rel_properties.reserve(query.relationships.size());
  for (const RelPattern& rel : query.relationships) {
    auto resolved = resolve_properties(rel.properties, params);
    if (!resolved) return fail(std::move(resolved.error()));
    ctx.rel_properties.push_back(std::move(*resolved));
    std::vector<std::string> types;
    std::unordered_set<std::string_view> seen;
    // Keeps first appearances in their order: types A, B, A become A, B.
    for (const std::string& type : rel.types) {
      if (seen.insert(type).second) types.push_back(type);
    }
    ctx.rel_types.push_back(std::move(types));
  }
  return ctx;
}

Result<const StoredNode*> cached_node(GraphQueryContext& ctx, std::uint64_t id) {
  // The lent record answers only its own id, and only while held.
  if (ctx.lent_node.held && ctx.lent_node.id == id) {
    return ctx.lent_node.present ? &ctx.lent_node.record : nullptr;
  }
  return cached_record<StoredNode>(
      ctx.node_cache, id, [&ctx](std::uint64_t i) -> Result<std::optional<StoredNode>> {
        auto stored = ctx.view.kv_get(vekdb::graph::kNodesKeyspace, vekdb::graph::node_key(i));
        if (!stored) return fail(std::move(stored.error()));
        if (!*stored) return std::optional<StoredNode>();
        // Bytes are checked before caching; a failed check fails the lookup and caches nothing.
        auto node = StoredNode::check(std::move(**stored));
        if (!node) return fail(std::move(node.error()));
        return std::optional<StoredNode>(std::move(*node));
      });
}

Result<void> lend_node(GraphQueryContext& ctx, std::uint64_t id,
                       std::optional<std::string_view> bytes) {
  LentNode& lent = ctx.lent_node;
  // Cleared first so that a failed lend leaves nothing held, and cached_node then falls back to
  // the store.
  lent.held = false;
  // No bytes lends the node as absent, so lookups of it answer null.
  lent.present = bytes.has_value();
  if (bytes) {
    if (auto r = lent.record.lend(*bytes); !r) return r;
  }
  lent.id = id;
  lent.held = true;
  return {};
}

Result<const EdgeRecord*> cached_edge(GraphQueryContext& ctx, std::uint64_t id) {
  return cached_record<EdgeRecord>(ctx.edge_cache, id, [&ctx](std::uint64_t i) {
    return vekdb::graph::get_edge_record(ctx.view, i);
  });
}

Result<const PropValue*> resolved_literal(GraphQueryContext& ctx, const Literal& literal) {
  // A constant is its own value: nothing to resolve or keep.
  if (const auto* v = std::get_if<Literal::Value>(&literal.node)) return v;
  // Other literals are resolved once and kept by the literal's address; a failed resolution is not
  // kept and is tried again on the next call.
  auto it = ctx.literals.find(&literal);
  if (it == ctx.literals.end()) {
    auto v = resolve_literal(literal, ctx.params);
    if (!v) return fail(std::move(v.error()));
    it = ctx.literals.emplace(&literal, std::move(*v)).first;
  }
  return &it->second;
}

}  // namespace vekdb::lang::graph
