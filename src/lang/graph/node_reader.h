// Reads node records for ids that come in ascending order (the anchor candidates of a label or
// index lookup) by walking "nodes" forward instead of looking each id up: over many candidates a
// forward walk of the store costs far less than as many point reads, on disk above all. The
// reader steps over the keys between two wanted ids when they are close and seeks afresh when
// they are not, so sparse ids cost no more than point reads.
//
// What it finds is exactly what get_node_record finds: the record, or none for an id without a
// key; an undecodable record fails with the decoder's Encoding error; keys it steps over are
// neither decoded nor judged. A reader that keeps records puts them into the run's node cache
// like any cache miss; one that lends them puts each into the run's lent node (query_context.h),
// its bytes borrowed from the walk, valid until the next load.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kv/kv_store.h"
#include "lang/graph/query_context.h"
#include "value/core_error.h"

namespace vekdb::lang::graph {

class AscendingNodeReader {
 public:
  explicit AscendingNodeReader(bool lend) : lend_(lend) {}

  // Makes sure the cache (or the lent node) holds an entry for `id`; ids must not decrease from
  // call to call.
  value::Result<void> load(GraphQueryContext& ctx, std::uint64_t id);

 private:
  // How far ahead (in ids) the walk steps rather than seeking.
  static constexpr std::uint64_t kStepLimit = 64;

  // The record of `id` from its stored bytes (none: no node has the id).
  value::Result<void> keep(GraphQueryContext& ctx, std::uint64_t id,
                           std::optional<std::string_view> bytes);

  bool lend_;
  std::unique_ptr<kv::KvIter> iter_;
  // The item the walk stands on, not yet consumed: views valid until the next step of iter_.
  kv::KvPair scratch_;
  std::string_view ahead_key_;
  std::string_view ahead_value_;
  bool have_ahead_ = false;
  bool at_end_ = false;        // the walk has passed the last key
  std::uint64_t last_id_ = 0;  // the id of the last load
};

}  // namespace vekdb::lang::graph
