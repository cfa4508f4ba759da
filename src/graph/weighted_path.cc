/*
 * Dijkstra's search for the least-weight path. The default weight is checked and both endpoints
 * are looked up first. Then the cheapest node is popped from CostQueue, a binary heap ordered by
 * total_order_key and then by node id. It is expanded through NeighborExpander, and each edge's
 * weight comes from the edge's record. `best` holds the lowest known cost per node and `links`
 * holds the edge that gave it. Outdated queue entries are skipped when popped, and the path is
 * rebuilt backwards from `links`.
 */
#include "graph/weighted_path.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "graph/graph_read.h"
#include "graph/id_map.h"
#include "graph/path_links.h"
#include "graph/plain_decimal.h"
#include "value/text_format.h"

namespace vekdb::graph {

using path_detail::PathLink;
using value::CoreError;
using value::fail;
using value::fmt;

namespace {

// The cost of a node absent from `best`; any finite reached cost compares below it.
constexpr double kUnreached = std::numeric_limits<double>::infinity();

// The double's position in IEEE 754 total order, as an unsigned integer.
std::uint64_t total_order_key(double d) {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  // Negative doubles have all bits flipped and the others get the sign bit set, so unsigned
  // comparison follows numeric order. For example, -1.0 maps below -0.0, which maps to
  // 0x7FFFFFFFFFFFFFFF, and +0.0 maps to 0x8000000000000000.
  return (bits & kSign) != 0 ? ~bits : bits | kSign;
}

// Whether `a` leaves the queue after `b`: the heap functions keep the entry that nothing comes
// before at the front.
bool leaves_after(const CostEntry& a, const CostEntry& b) {
  const std::uint64_t ka = total_order_key(a.cost);
  const std::uint64_t kb = total_order_key(b.cost);
  // Equal costs leave in ascending node id, which makes the pop order, and so the search,
  // deterministic.
  return ka != kb ? ka > kb : a.node > b.node;
}

bool valid_weight(double w) {
  // NaN fails both tests, while -0.0 passes because it compares equal to 0.
  return std::isfinite(w) && w >= 0;
}

// The weight of an edge, from its record (none when the edge has no record).
double weight_of(const std::optional<EdgeRecord>& record, std::string_view weight_property,
                 double default_weight) {
  // A missing record, a missing property and any kind other than Float or Int all fall back to the
  // default. An Int is converted, which can round once its magnitude exceeds 2^53.
  if (!record) return default_weight;
  const PropValue* weight = record->properties.find(weight_property);
  if (weight == nullptr) return default_weight;
  switch (weight->kind()) {
    case value::ValueKind::Float:
      return weight->as_float();
    case value::ValueKind::Int:
      return static_cast<double>(weight->as_int());
    default:
      return default_weight;
  }
}

}  // namespace

void CostQueue::push(CostEntry entry) {
  heap_.push_back(entry);
  // With leaves_after as the heap's less-than, the front is the entry with the lowest (cost,
  // node).
  std::ranges::push_heap(heap_, leaves_after);
}

std::optional<CostEntry> pop_lowest_cost(CostQueue& queue) {
  if (queue.heap_.empty()) return std::nullopt;
  // pop_heap moves the front entry to the back, where it is read and removed.
  std::ranges::pop_heap(queue.heap_, leaves_after);
  const CostEntry lowest = queue.heap_.back();
  queue.heap_.pop_back();
  return lowest;
}

Result<std::optional<WeightedPath>> find_weighted_path(const kv::KvRead& view, std::uint64_t start,
                                                       std::uint64_t target, Direction direction,
                                                       EdgeTypeList edge_types,
                                                       std::string_view weight_property,
                                                       double default_weight) {
  using Path = std::optional<WeightedPath>;
  // This is checked before any read, so a bad default fails even when no edge would use it.
  if (!valid_weight(default_weight)) {
    return fail(CoreError::encoding(
        fmt("default edge weight must be finite and >= 0, got {}", plain_decimal(default_weight))));
  }
  // Either end without a record gives no path, not an error. When start equals target, the loop
  // breaks on its first pop, with cost 0.
  for (const std::uint64_t end : {start, target}) {
    auto record = get_node_record(view, end);
    if (!record) return fail(std::move(record.error()));
    if (!*record) return Path();
  }

  const path_detail::NeighborExpander expander(view, direction, edge_types);
  IdMap<double> best;
  best.try_emplace(start, 0.0);
  IdMap<PathLink> links;
  CostQueue queue;
  queue.push(CostEntry{0.0, start});
  std::vector<AdjacencyEntry> entries;  // one expansion's, reused
  while (auto top = pop_lowest_cost(queue)) {
    // Weights are non-negative, so the target's first pop carries its final cost. Entries still
    // queued are left unexpanded.
    if (top->node == target) break;
    const double* known = best.find(top->node);
    // A cheaper relaxation pushes a node again, so its older, costlier entries are skipped here;
    // equal cost is kept.
    if (top->cost > (known == nullptr ? kUnreached : *known)) continue;  // outdated
    if (auto r = expander.expand(top->node, entries); !r) return fail(std::move(r.error()));
    for (AdjacencyEntry& entry : entries) {
      // The edge record is read for every entry, and each weight is validated before it is
      // compared. One bad edge among the expanded ones fails the whole search, even when it would
      // not lie on the path.
      auto record = get_edge_record(view, entry.edge_id);
      if (!record) return fail(std::move(record.error()));
      const double w = weight_of(*record, weight_property, default_weight);
      if (!valid_weight(w)) {
        return fail(
            CoreError::encoding(fmt("edge {} has invalid weight {} (must be finite and >= 0)",
                                    entry.edge_id, plain_decimal(w))));
      }
      const double reached = top->cost + w;
      double* held = best.find(entry.neighbor);
      // Only a strict improvement relaxes, so on equal cost the first parent found stays.
      if (!(reached < (held == nullptr ? kUnreached : *held))) continue;
      if (held != nullptr) {
        *held = reached;
      } else {
        best.try_emplace(entry.neighbor, reached);
      }
      *links.try_emplace(entry.neighbor, PathLink{}).first =
          PathLink{top->node, entry.edge_id, std::move(entry.edge_type)};
      queue.push(CostEntry{reached, entry.neighbor});
    }
  }

  const double* target_cost = best.find(target);
  // Every node in `best` is pushed with its cost, so a reached target always ends the loop on its
  // pop. An absent target means it is unreachable.
  if (target_cost == nullptr) return Path();
  // The start never gets a link, because no non-negative weight brings its cost below 0.
  auto steps = path_detail::walk_back(
      start, target, [&](std::uint64_t id) { return links.find(id); }, links.size(),
      "every reached node but start has a parent");
  return Path(WeightedPath{std::move(steps), *target_cost});
}

}  // namespace vekdb::graph
