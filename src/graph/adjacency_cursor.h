// AdjacencyCursor: the adjacency walks of one key space for nodes asked for in ascending order,
// served by one iterator that moves forward through the key space rather than by a range read per
// node. Each walk visits exactly the keys walk_range (adjacency_scan.h) visits for the same range
// on the same view, in the same order, and fails exactly when that walk fails.
//
// Why: creating a store iterator costs more than reading the few keys of one node, and a walk
// over a label's nodes asks for the adjacency of node after node.
//
// When it is used: a walk for a node at most kNearNodes after the node of the walk before it, whose
// range lies wholly above every key the iterator has passed, is served by the iterator, which steps
// over the keys in between (at most kMaxSkip of them, else it is opened again at the range). Any
// other walk is a plain range read, and the iterator is let go. When the iterator fails, the walk
// runs again as a plain range read, which hands out only the keys after those already visited:
// a damaged part of the store the plain read would not touch is never reported.
//
// A cursor is bound to the view and the key space of its first walk; a walk on another view or key
// space lets the iterator go first. The view must outlive the cursor's use of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "graph/adjacency_scan.h"
#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::graph {

class AdjacencyCursor {
 public:
  // What walk_adjacency and walk_adjacency_of_type visit for the same arguments.
  template <class Visit>
  Result<void> walk_node(const kv::KvRead& view, std::string_view key_space, std::uint64_t node,
                         Visit& visit) {
    const auto [lower, upper] = adjacency_range(node);
    return walk(view, key_space, node, lower, upper, visit);
  }
  template <class Visit>
  Result<void> walk_node_of_type(const kv::KvRead& view, std::string_view key_space,
                                 std::uint64_t node, std::string_view edge_type, Visit& visit) {
    if (edge_type.size() > kMaxEdgeTypeBytes) return {};
    assign_adjacency_type_range(node, edge_type, type_lower_.value, type_upper_.value);
    return walk(view, key_space, node, type_lower_, type_upper_, visit);
  }
  // The keys of `node` in `key_space` within [lower, upper] (lower an included bound), to `visit`.
  template <class Visit>
  Result<void> walk(const kv::KvRead& view, std::string_view key_space, std::uint64_t node,
                    const kv::Bound& lower, const kv::Bound& upper, Visit& visit);

  // Lets the iterator go.
  void reset();

 private:
  // How far ahead of the node walked before a node may be for the iterator to serve it.
  static constexpr std::uint64_t kNearNodes = 4;
  // The most keys stepped over on the way to a range before the iterator is opened again there.
  static constexpr std::size_t kMaxSkip = 64;

  // Whether the iterator may serve a walk for `node` from `lower_key`; records the node.
  bool serves(const kv::KvRead& view, std::string_view key_space, std::uint64_t node,
              std::string_view lower_key);
  // Brings the iterator to the first key at or above `lower_key`, opening it there when it has
  // none or the key lies too far ahead. False when the iterator failed (and was let go).
  bool reach(const kv::KvRead& view, std::string_view key_space, std::string_view lower_key);
  // Opens the iterator at `lower_key`, to the end of the key space, and reads its first key.
  bool open(const kv::KvRead& view, std::string_view key_space, std::string_view lower_key);
  // Reads the iterator's next key into pending_. False when it failed (and was let go).
  bool step();

  const kv::KvRead* view_ = nullptr;
  std::string_view key_space_;
  std::unique_ptr<kv::KvIter> it_;
  kv::KvPair scratch_;
  std::string_view pending_;  // the iterator's next key, not yet visited, while has_pending_
  bool has_pending_ = false;
  // Every key the iterator has passed lies within this upper bound (that of the last walk).
  kv::Bound passed_;
  // The bounds of the last typed walk, rewritten in place by the next.
  kv::Bound type_lower_ = kv::Bound::included(std::string());
  kv::Bound type_upper_ = kv::Bound::included(std::string());
  bool walked_ = false;  // whether last_node_ holds the node of a walk
  std::uint64_t last_node_ = 0;
};

template <class Visit>
Result<void> AdjacencyCursor::walk(const kv::KvRead& view, std::string_view key_space,
                                   std::uint64_t node, const kv::Bound& lower,
                                   const kv::Bound& upper, Visit& visit) {
  if (lower.kind != kv::BoundKind::Included || !serves(view, key_space, node, lower.value)) {
    reset();
    return adjacency_detail::walk_range(view, key_space, lower, upper, visit);
  }
  std::size_t visited = 0;
  bool failed = !reach(view, key_space, lower.value);
  while (!failed && has_pending_ && kv::below_upper(pending_, upper)) {
    visit(decode_adjacency_key_view(pending_));
    ++visited;
    failed = !step();
  }
  if (!failed) {
    passed_ = upper;
    return {};
  }
  // The plain read of the same range gives the same keys first: those visited are passed over.
  std::size_t skip = visited;
  auto rest = [&](const AdjacencyKeyView& key) {
    if (skip > 0) {
      --skip;
      return;
    }
    visit(key);
  };
  return adjacency_detail::walk_range(view, key_space, lower, upper, rest);
}

}  // namespace vekdb::graph
