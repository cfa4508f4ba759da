#include "graph/adjacency_cursor.h"

namespace vekdb::graph {

void AdjacencyCursor::reset() {
  it_.reset();
  has_pending_ = false;
}

bool AdjacencyCursor::serves(const kv::KvRead& view, std::string_view key_space, std::uint64_t node,
                             std::string_view lower_key) {
  const bool near = walked_ && node >= last_node_ && node - last_node_ <= kNearNodes;
  walked_ = true;
  last_node_ = node;
  if (view_ != &view || key_space_ != key_space) {
    reset();
    view_ = &view;
    key_space_ = key_space;
    return false;
  }
  if (!near) return false;
  // Without an iterator one is opened at the range; with one, the range must lie above every key
  // it has passed, or some of the range's keys would be missed.
  return !it_ || !kv::below_upper(lower_key, passed_);
}

bool AdjacencyCursor::open(const kv::KvRead& view, std::string_view key_space,
                           std::string_view lower_key) {
  reset();
  auto it =
      view.kv_iter(key_space, kv::Bound::included(std::string(lower_key)), kv::Bound::unbounded());
  if (!it) return false;
  it_ = std::move(*it);
  return step();
}

bool AdjacencyCursor::step() {
  std::string_view value;
  auto more = it_->next_view(scratch_, pending_, value);
  if (!more) {
    reset();
    return false;
  }
  has_pending_ = *more;
  return true;
}

bool AdjacencyCursor::reach(const kv::KvRead& view, std::string_view key_space,
                            std::string_view lower_key) {
  if (!it_) return open(view, key_space, lower_key);
  for (std::size_t skipped = 0; has_pending_ && pending_ < lower_key; ++skipped) {
    if (skipped == kMaxSkip) return open(view, key_space, lower_key);
    if (!step()) return false;
  }
  return true;
}

}  // namespace vekdb::graph
