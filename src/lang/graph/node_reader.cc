#include "lang/graph/node_reader.h"

#include "graph/graph_keys.h"
#include "graph/graph_records.h"

namespace vekdb::lang::graph {

using value::fail;
using value::Result;

Result<void> AscendingNodeReader::load(GraphQueryContext& ctx, std::uint64_t id) {
  if (ctx.node_cache.contains(id)) return {};
  const std::string key = vekdb::graph::node_key(id);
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
      auto more = iter_->next(ahead_);
      if (!more) return fail(std::move(more.error()));
      if (!*more) {
        at_end_ = true;
        break;
      }
      have_ahead_ = true;
    }
    if (ahead_.key < key) {  // a node between two wanted ids: not looked at
      have_ahead_ = false;
      continue;
    }
    if (ahead_.key > key) break;  // no node of this id
    auto record = StoredNode::check(std::move(ahead_.value));
    if (!record) return fail(std::move(record.error()));
    have_ahead_ = false;
    ctx.node_cache.emplace(id, std::move(*record));
    return {};
  }
  ctx.node_cache.emplace(id, std::nullopt);
  return {};
}

}  // namespace vekdb::lang::graph
