/*
 * Finds the parts of a path pattern's matches. AnchorCandidates yields the ids the first node may
 * take, node_matches_pattern tests a node's label and inline properties, and RelExpander yields,
 * for one relationship and start node, each far node with the edges leading to it. UsedEdges holds
 * the edges a partial match already uses, so that no other relationship takes them again. Records
 * come from the run's node and edge caches or its lent node. The lent node is marked not held
 * before any walk whose bytes it borrows moves on.
 */
#include "lang/graph/pattern_match.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "graph/graph_keys.h"
#include "graph/graph_records.h"
#include "graph/index_lookup.h"
#include "value/value_compare.h"

namespace vekdb::lang::graph {

using value::fail;
using value::PropValue;
using value::Result;
using value::ValueKind;
using vekdb::graph::NeighborPair;

namespace {

// Every (key, value) is held by `properties` with a value equal under the partial order.
bool holds_properties(const value::PropMap& properties, const ResolvedProperties& wanted) {
  // An empty wanted map always holds. A missing key, or any ordering other than Equal (such as one
  // the partial order leaves unordered), rejects the record.
  for (const auto& [key, v] : wanted) {
    const PropValue* stored = properties.find(key);
    if (stored == nullptr ||
        value::compare_prop_values(*stored, v) != value::PartialOrdering::Equal) {
      return false;
    }
  }
  return true;
}

// The adjacency key spaces a step reads, in order: a forward step follows the pattern's arrow, a
// backward step runs against it; Both reads both ways.
struct KeySpaces {
  std::string_view first;
  std::string_view second;  // empty when one is read
};

// For example, "<-" (In) read backward reads the out key space: the step runs from the arrow's
// target toward its source.
KeySpaces key_spaces(Direction direction, bool forward) {
  using vekdb::graph::kAdjInKeyspace;
  using vekdb::graph::kAdjOutKeyspace;
  switch (direction) {
    case Direction::Out:
      return {forward ? kAdjOutKeyspace : kAdjInKeyspace, {}};
    case Direction::In:
      return {forward ? kAdjInKeyspace : kAdjOutKeyspace, {}};
    case Direction::Both:
      break;
  }
  // Both reads the two key spaces in the same order whichever way the step runs.
  return {kAdjOutKeyspace, kAdjInKeyspace};
}

}  // namespace

bool UsedEdges::contains(std::uint64_t edge) const {
  // Up to kScanLimit edges, a linear scan of order_ answers. Past that, the set that push keeps in
  // step answers instead.
  if (order_.size() > kScanLimit) return set_.count(edge) != 0;
  return std::find(order_.begin(), order_.end(), edge) != order_.end();
}

void UsedEdges::push(std::uint64_t edge) {
  order_.push_back(edge);
  // Crossing the limit fills the set with every edge held so far. After that, each new edge is
  // added as it comes.
  if (order_.size() == kScanLimit + 1) {
    set_.insert(order_.begin(), order_.end());
  } else if (order_.size() > kScanLimit + 1) {
    set_.insert(edge);
  }
}

void UsedEdges::pop(std::size_t n) {
  for (; n > 0; --n) {
    if (order_.size() > kScanLimit) {
      // Dropping back to kScanLimit edges returns to the scan, so the whole set is cleared.
      // Otherwise only the one entry found for the last edge is erased.
      if (order_.size() == kScanLimit + 1) {
        set_.clear();
      } else {
        set_.erase(set_.find(order_.back()));
      }
    }
    order_.pop_back();
  }
}

Result<bool> node_matches_pattern(GraphQueryContext& ctx, std::size_t i, std::uint64_t id) {
  auto record = cached_node(ctx, id);
  if (!record) return fail(std::move(record.error()));
  // An id whose cache entry holds no record has no node, so it matches no pattern.
  if (*record == nullptr) return false;
  const NodePattern& pattern = ctx.query.nodes.at(i);
  if (pattern.label && (*record)->label() != *pattern.label) return false;
  return (*record)->holds(ctx.node_properties.at(i));
}

// ---- Relationship expansion ----

void RelExpander::reset(const GraphQueryContext& ctx, std::size_t rel, std::uint64_t start,
                        bool forward) {
  const RelPattern& pattern = ctx.query.relationships.at(rel);
  rel_ = rel;
  start_ = start;
  forward_ = forward;
  // Without a hop range a relationship takes exactly one hop: min_ = max_ = 1.
  min_ = pattern.hops ? pattern.hops->min : 1;
  max_ = pattern.hops ? pattern.hops->max : 1;
  started_ = false;
  length_ = 0;
  found_ = false;
  levels_.clear();
  path_.size = 0;
  // The memoised lists were loaded for the previous relationship, start and direction, so they
  // cannot serve the new ones.
  if (!adjacency_.empty()) adjacency_.clear();
}

Result<void> RelExpander::load_candidates(GraphQueryContext& ctx, std::uint64_t node,
                                          Candidates& out) {
  out.clear();
  const RelPattern& pattern = ctx.query.relationships[rel_];
  const std::vector<std::string>& types = ctx.rel_types[rel_];
  const KeySpaces spaces = key_spaces(pattern.direction, forward_);
  const bool both = !spaces.second.empty();
  // seen_ removes duplicates only within the listing of this one node.
  if (both) seen_.clear();
  const auto take = [this, both, &out](const vekdb::graph::AdjacencyKeyView& key) {
    // Under Both an edge can be listed twice (a self-loop is in both key spaces): keep the first.
    if (both && !seen_.insert(key.edge_id).second) return;
    out.push_back(NeighborPair{key.other, key.edge_id});
  };
  // Out-edges come before in-edges. With types, each type is walked in written order, and that
  // fixes the candidates' order.
  for (std::string_view space : {spaces.first, spaces.second}) {
    if (space.empty()) continue;
    vekdb::graph::AdjacencyCursor& cursor =
        cursors_[space == vekdb::graph::kAdjOutKeyspace ? 0 : 1];
    if (types.empty()) {
      if (auto r = cursor.walk_node(ctx.view, space, node, take); !r) return r;
      continue;
    }
    for (const std::string& type : types) {
      if (auto r = cursor.walk_node_of_type(ctx.view, space, node, type, take); !r) return r;
    }
  }
  return {};
}

Result<const RelExpander::Candidates*> RelExpander::candidates_of(GraphQueryContext& ctx,
                                                                  std::uint64_t node) {
  // With max_ 1, only the start node is ever expanded, so one reused buffer serves. Longer ranges
  // expand the same nodes again at each length, so each node's list is kept in adjacency_.
  if (max_ == 1) {
    if (auto r = load_candidates(ctx, node, single_); !r) return fail(std::move(r.error()));
    return &single_;
  }
  auto it = adjacency_.find(node);
  if (it == adjacency_.end()) {
    Candidates loaded;
    if (auto r = load_candidates(ctx, node, loaded); !r) return fail(std::move(r.error()));
    it = adjacency_.emplace(node, std::move(loaded)).first;
  }
  return &it->second;
}

Result<bool> RelExpander::edge_has_properties(GraphQueryContext& ctx, std::uint64_t edge) {
  const ResolvedProperties& wanted = ctx.rel_properties[rel_];
  if (wanted.empty()) return true;  // followed without reading the record
  auto record = cached_edge(ctx, edge);
  if (!record) return fail(std::move(record.error()));
  // An edge with no record fails the test, just as one lacking a wanted property does.
  return *record != nullptr && holds_properties((*record)->properties, wanted);
}

bool RelExpander::on_path(std::size_t depth, std::uint64_t edge) const {
  // Only slots below depth belong to the current path. Deeper slots still hold edges of abandoned
  // branches.
  for (std::size_t i = 0; i < depth; ++i) {
    if (path_.edges[i] == edge) return true;
  }
  return false;
}

Result<bool> RelExpander::next(GraphQueryContext& ctx, const UsedEdges& used,
                               std::uint64_t& far_node, PathEdges& path) {
  if (!started_) {
    started_ = true;
    // With min 0, the start node itself, with no edges, is the first result, yielded before any
    // adjacency is read.
    if (min_ == 0) {
      far_node = start_;
      path.size = 0;
      return true;
    }
  }
  while (true) {
    // Searches depth-first for paths of exactly length_ edges, for length_ = 1, 2, and so on. For
    // example, with min 2 and max 3, length 1 yields nothing but records whether any single edge
    // fits, and length 3 runs only if length 2 found a path.
    if (levels_.empty()) {
      // The next length, while the last one found a path (no longer path exists otherwise).
      if ((length_ > 0 && !found_) || length_ >= max_) return false;
      ++length_;
      found_ = false;
      auto candidates = candidates_of(ctx, start_);
      if (!candidates) return fail(std::move(candidates.error()));
      levels_.push_back(Level{*candidates, 0});
    }
    Level& level = levels_.back();
    if (level.next == level.candidates->size()) {
      levels_.pop_back();
      continue;
    }
    const NeighborPair c = (*level.candidates)[level.next++];
    const std::size_t depth = levels_.size() - 1;  // the edges before this one
    // An edge is refused if another relationship of the match uses it or this path already holds
    // it, so no edge repeats within a match.
    if (used.contains(c.edge_id) || on_path(depth, c.edge_id)) continue;
    auto fits = edge_has_properties(ctx, c.edge_id);
    if (!fits) return fail(std::move(fits.error()));
    if (!*fits) continue;
    path_.edges[depth] = c.edge_id;
    // The path is shorter than the target length, so the search descends into the neighbour's
    // candidates.
    if (depth + 1 < length_) {
      auto candidates = candidates_of(ctx, c.neighbor);
      if (!candidates) return fail(std::move(candidates.error()));
      levels_.push_back(Level{*candidates, 0});
      continue;
    }
    found_ = true;
    // A path shorter than min_ still counts as found, so the next length is tried, but it is not
    // yielded.
    if (length_ < min_) continue;
    far_node = c.neighbor;
    path.size = length_;
    // The path is copied out because path_ is overwritten as the search goes on.
    std::copy_n(path_.edges.begin(), length_, path.edges.begin());
    return true;
  }
}

Result<std::vector<RelExpansion>> expand_relationship(GraphQueryContext& ctx, std::size_t i,
                                                      std::uint64_t start, bool forward,
                                                      const UsedEdges& used_edges) {
  RelExpander expander;
  expander.reset(ctx, i, start, forward);
  std::vector<RelExpansion> out;
  std::uint64_t far = 0;
  PathEdges path;
  while (true) {
    auto more = expander.next(ctx, used_edges, far, path);
    if (!more) return fail(std::move(more.error()));
    if (!*more) return out;
    // Each expansion gets its own copy of the edge list, since path is reused on every call.
    out.push_back(RelExpansion{far, std::vector<std::uint64_t>(path.begin(), path.end())});
  }
}

// ---- Anchor candidates ----

std::vector<std::uint64_t> ids_named_by_hint(const PropValue& hint) {
  // A negative Int names the id with the same 64 bits: -1 names 2^64 - 1.
  if (hint.kind() == ValueKind::Int) return {static_cast<std::uint64_t>(hint.as_int())};
  if (hint.kind() != ValueKind::Float) return {};
  // An id is compared as the Int of its 64 bits, and an Int with a Float as a double: the ids
  // named are those whose Int rounds to the Float, a run that is one id long below 2^53.
  const double f = hint.as_float();
  constexpr double kTwo63 = 9223372036854775808.0;
  // Non-finite, fractional or out-of-range Floats name no id. For example, 3.0 names id 3, and 2.5
  // names none.
  if (!std::isfinite(f) || f != std::trunc(f) || f < -kTwo63 || f > kTwo63) return {};
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // 2^63 itself is outside the range of int64, so it maps to kMax, whose double is 2^63.
  const std::int64_t x = f == kTwo63 ? kMax : static_cast<std::int64_t>(f);
  if (static_cast<double>(x) != f) return {};
  std::int64_t lo = x;
  std::int64_t hi = x;
  while (lo > kMin && static_cast<double>(lo - 1) == f) --lo;
  while (hi < kMax && static_cast<double>(hi + 1) == f) ++hi;
  std::vector<std::uint64_t> ids;
  // The loop breaks at hi rather than testing v <= hi, so v is never incremented past kMax.
  for (std::int64_t v = lo;; ++v) {
    ids.push_back(static_cast<std::uint64_t>(v));
    if (v == hi) break;
  }
  return ids;
}

Result<AnchorCandidates> AnchorCandidates::open(GraphQueryContext& ctx, std::size_t i,
                                                const PropValue* id_hint,
                                                const IndexHint* index_hint, bool lend) {
  AnchorCandidates out;
  out.lend_ = lend;
  if (id_hint != nullptr) {
    // An id hint decides the candidates outright: neither the label nor the store is read here.
    out.ids_ = ids_named_by_hint(*id_hint);
    return out;
  }
  const NodePattern& pattern = ctx.query.nodes.at(i);
  if (pattern.label) {
    // The index holds Int and Str values alone, and only a Str equals only a Str: any other value
    // could miss a node that the node test accepts (Float 30.0 for Int 30), so it reads the label.
    Result<std::vector<std::uint64_t>> ids =
        index_hint != nullptr && index_hint->second.kind() == ValueKind::Str
            ? vekdb::graph::find_nodes_by_property(ctx.view, *pattern.label, index_hint->first,
                                                   index_hint->second)
            : vekdb::graph::nodes_by_label(ctx.view, *pattern.label);
    if (!ids) return fail(std::move(ids.error()));
    out.ids_ = std::move(*ids);
    // Only lists of at least kReadAheadFrom ids get the forward-walking reader. Shorter lists load
    // nothing here.
    if (out.ids_.size() >= kReadAheadFrom)
      out.reader_ = std::make_unique<AscendingNodeReader>(lend);
    return out;
  }
  // Without a label, every node in the nodes keyspace is a candidate, in key order.
  auto scan = ctx.view.kv_iter(vekdb::graph::kNodesKeyspace, kv::Bound::unbounded(),
                               kv::Bound::unbounded());
  if (!scan) return fail(std::move(scan.error()));
  out.scan_ = std::move(*scan);
  return out;
}

Result<std::optional<std::uint64_t>> AnchorCandidates::next(GraphQueryContext& ctx) {
  // The lent record shows bytes of the walk, which is about to move.
  ctx.lent_node.held = false;
  if (!scan_) {
    // Running out of ids yields an empty optional, which marks the end.
    if (next_ == ids_.size()) return std::optional<std::uint64_t>();
    const std::uint64_t id = ids_[next_++];
    if (reader_) {
      if (auto loaded = reader_->load(ctx, id); !loaded) return fail(std::move(loaded.error()));
    }
    return std::optional<std::uint64_t>(id);
  }
  std::string_view key;
  std::string_view bytes;
  auto more = scan_->next_view(scratch_, key, bytes);
  if (!more) return fail(std::move(more.error()));
  if (!*more) return std::optional<std::uint64_t>();
  auto id = vekdb::graph::node_id_from_key(key);
  if (!id) return fail(std::move(id.error()));
  // The scan decodes every node it passes, so the node test that follows reads nothing more; a
  // node an earlier candidate's walk already read is not decoded again.
  if (lend_) {
    if (auto lent = lend_node(ctx, *id, bytes); !lent) return fail(std::move(lent.error()));
  } else if (!ctx.node_cache.contains(*id)) {
    auto record = StoredNode::check(std::string(bytes));
    if (!record) return fail(std::move(record.error()));
    ctx.node_cache.emplace(*id, std::move(*record));
  }
  return std::optional<std::uint64_t>(*id);
}

// Drains every candidate id into a vector, in the order next yields them, and stops at the first
// error.
Result<std::vector<std::uint64_t>> anchor_candidate_ids(GraphQueryContext& ctx, std::size_t i,
                                                        const PropValue* id_hint,
                                                        const IndexHint* index_hint) {
  auto candidates = AnchorCandidates::open(ctx, i, id_hint, index_hint);
  if (!candidates) return fail(std::move(candidates.error()));
  std::vector<std::uint64_t> ids;
  while (true) {
    auto id = candidates->next(ctx);
    if (!id) return fail(std::move(id.error()));
    if (!*id) return ids;
    ids.push_back(**id);
  }
}

}  // namespace vekdb::lang::graph
