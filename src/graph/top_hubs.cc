#include "graph/top_hubs.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <queue>
#include <utility>

#include "graph/adjacency_scan.h"
#include "graph/graph_keys.h"
#include "graph/index_lookup.h"

namespace vekdb::graph {

using value::fail;

namespace {

// The k best (degree, id) pairs offered so far, the weakest on top. Grows with what it is offered,
// never with k.
class Ranking {
 public:
  explicit Ranking(std::uint64_t k) : k_(k) {}

  void offer(std::uint64_t degree, std::uint64_t id) {
    if (held_.size() < k_) {
      held_.emplace(degree, id);
    } else if (degree > held_.top().first) {
      held_.pop();
      held_.emplace(degree, id);
    }
  }

  // Ascending by (degree, id).
  std::vector<HubEntry> take() {
    std::vector<HubEntry> out;
    out.reserve(held_.size());
    for (; !held_.empty(); held_.pop())
      out.push_back(HubEntry{held_.top().second, held_.top().first});
    return out;
  }

 private:
  using Held = std::pair<std::uint64_t, std::uint64_t>;  // (degree, id)
  std::uint64_t k_;
  std::priority_queue<Held, std::vector<Held>, std::greater<>> held_;
};

Result<std::vector<std::uint64_t>> all_node_ids(const kv::KvRead& view) {
  auto it = view.kv_iter(kNodesKeyspace, kv::Bound::unbounded(), kv::Bound::unbounded());
  if (!it) return fail(std::move(it.error()));
  std::vector<std::uint64_t> ids;
  kv::KvPair item;
  for (;;) {
    auto more = (*it)->next(item);
    if (!more) return fail(std::move(more.error()));
    if (!*more) return ids;
    auto id = node_id_from_key(item.key);
    if (!id) return fail(std::move(id.error()));
    ids.push_back(*id);
  }
}

// Counts the keys of one adjacency key space per owner in one ascending pass, for owners asked in
// ascending order. A key belongs to the node whose range [be64(n), be64(n + 1)) holds it, exactly
// as a range scan per node would count it; keys of nodes never asked for are stepped over.
class OwnerCounter {
 public:
  static Result<OwnerCounter> open(const kv::KvRead& view, std::string_view key_space) {
    auto it = view.kv_iter(key_space, kv::Bound::unbounded(), kv::Bound::unbounded());
    if (!it) return fail(std::move(it.error()));
    OwnerCounter counter(std::move(*it));
    if (auto r = counter.step(); !r) return fail(std::move(r.error()));
    return counter;
  }

  Result<std::uint64_t> count(std::uint64_t node) {
    std::uint64_t n = 0;
    while (has_item_) {
      const auto owner = owner_of(item_.key);
      if (owner && *owner > node) break;
      if (owner && *owner == node) {
        decode_adjacency_key_view(item_.key);  // a damaged key fails here as in a neighbour list
        ++n;
      }
      if (auto r = step(); !r) return fail(std::move(r.error()));
    }
    return n;
  }

 private:
  explicit OwnerCounter(std::unique_ptr<kv::KvIter> it) : it_(std::move(it)) {}

  Result<void> step() {
    auto more = it_->next(item_);
    if (!more) return fail(std::move(more.error()));
    has_item_ = *more;
    return {};
  }

  // A key shorter than an id lies below be64(p), p being the key padded with zero bytes, and
  // above be64(p - 1); below be64(0) it belongs to no node.
  static std::optional<std::uint64_t> owner_of(std::string_view key) {
    if (key.size() >= kIdBytes) return load_be64(key.data());
    char padded[kIdBytes] = {};
    std::copy(key.begin(), key.end(), padded);
    const std::uint64_t p = load_be64(padded);
    if (p == 0) return std::nullopt;
    return p - 1;
  }

  std::unique_ptr<kv::KvIter> it_;
  kv::KvPair item_;
  bool has_item_ = false;
};

}  // namespace

Result<std::vector<HubEntry>> top_hubs(const kv::KvRead& view, std::uint64_t k, Direction direction,
                                       std::optional<std::string_view> label) {
  if (k == 0) return std::vector<HubEntry>{};
  Ranking ranking(k);
  if (label) {
    auto candidates = nodes_by_label(view, *label);
    if (!candidates) return fail(std::move(candidates.error()));
    for (const std::uint64_t id : *candidates) {
      std::uint64_t degree = 0;
      for (const Direction half : direction_halves(direction)) {
        auto n = count_adjacency(view, adjacency_keyspace(half), id);
        if (!n) return fail(std::move(n.error()));
        degree += *n;
      }
      ranking.offer(degree, id);
    }
    return ranking.take();
  }

  // Every node is a candidate: one pass over each adjacency key space, merged with the ids,
  // instead of a range scan per node.
  auto candidates = all_node_ids(view);
  if (!candidates) return fail(std::move(candidates.error()));
  std::vector<OwnerCounter> counters;
  for (const Direction half : direction_halves(direction)) {
    auto counter = OwnerCounter::open(view, adjacency_keyspace(half));
    if (!counter) return fail(std::move(counter.error()));
    counters.push_back(std::move(*counter));
  }
  for (const std::uint64_t id : *candidates) {
    std::uint64_t degree = 0;
    for (OwnerCounter& counter : counters) {
      auto n = counter.count(id);
      if (!n) return fail(std::move(n.error()));
      degree += *n;
    }
    ranking.offer(degree, id);
  }
  return ranking.take();
}

}  // namespace vekdb::graph
