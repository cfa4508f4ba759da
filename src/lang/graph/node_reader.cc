/*
 * Loads the node records for ascending ids through one forward iterator over the nodes keyspace,
 * kept between calls. Each load resumes from the item the walk last stopped on, so a key read past
 * one wanted id still serves the next.
 */
#include "lang/graph/node_reader.h"

#include "graph/graph_keys.h"
#include "graph/graph_records.h"

namespace vekdb::lang::graph {

using value::fail;
using value::Result;

Result<void> AscendingNodeReader::keep(GraphQueryContext& ctx, std::uint64_t id,
                                       std::optional<std::string_view> bytes) {
  // A lending reader hands the bytes, or none, to lend_node and never touches the node cache.
  if (lend_) return lend_node(ctx, id, bytes);
  if (!bytes) {
    ctx.node_cache.emplace(id, std::nullopt);
    return {};
  }
  // The bytes are copied into an owned string, so the decoded record outlives the walk's buffer.
  auto record = StoredNode::check(std::string(*bytes));
  if (!record) return fail(std::move(record.error()));
  ctx.node_cache.emplace(id, std::move(*record));
  return {};
}

Result<void> AscendingNodeReader::load(GraphQueryContext& ctx, std::uint64_t id) {
  // The lent record shows bytes of the walk, which is about to move.
  if (lend_) {
    ctx.lent_node.held = false;
  } else if (ctx.node_cache.contains(id)) {
    return {};
  }
  const std::string key = vekdb::graph::node_key(id);
  // Seeks afresh on the first load, when ids go backwards, or when the gap exceeds kStepLimit. For
  // example, with last id 10, id 80 (gap 70) seeks, while id 70 (gap 60) steps over the keys in
  // between.
  if (!iter_ || id < last_id_ || id - last_id_ > kStepLimit) {
    auto iter = ctx.view.kv_iter(vekdb::graph::kNodesKeyspace, kv::Bound::included(key),
                                 kv::Bound::unbounded());
    if (!iter) return fail(std::move(iter.error()));
    iter_ = std::move(*iter);
    have_ahead_ = false;
    at_end_ = false;
  }
  last_id_ = id;
  while (!at_end_) {
    if (!have_ahead_) {
      auto more = iter_->next_view(scratch_, ahead_key_, ahead_value_);
      if (!more) return fail(std::move(more.error()));
      if (!*more) {
        at_end_ = true;
        break;
      }
      have_ahead_ = true;
    }
    if (ahead_key_ < key) {  // a node between two wanted ids: not looked at
      have_ahead_ = false;
      continue;
    }
    if (ahead_key_ > key) break;  // no node of this id
    have_ahead_ = false;
    return keep(ctx, id, ahead_value_);
  }
  // The walk passed the end of the store or a greater key, so the id is recorded as having no
  // node.
  return keep(ctx, id, std::nullopt);
}

}  // namespace vekdb::lang::graph
