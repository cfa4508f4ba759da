// Reads node records for ids that come in ascending order (the anchor candidates of a label or
// index lookup) by walking "nodes" forward instead of looking each id up: over many candidates a
// forward walk of the store costs far less than as many point reads, on disk above all. The
// reader steps over the keys between two wanted ids when they are close and seeks afresh when
// they are not, so sparse ids cost no more than point reads.
//
// What it finds is exactly what get_node_record finds: the record, or none for an id without a
// key; an undecodable record fails with the decoder's Encoding error; keys it steps over are
// neither decoded nor judged. Records go into the run's node cache like any cache miss.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kv/kv_store.h"
#include "lang/graph/query_context.h"
#include "value/core_error.h"

namespace vekdb::lang::graph {

class AscendingNodeReader {
 public:
  // Makes sure the cache holds an entry for `id`; ids must not decrease from call to call.
  value::Result<void> load(GraphQueryContext& ctx, std::uint64_t id);

 private:
  // How far ahead (in ids) the walk steps rather than seeking.
  static constexpr std::uint64_t kStepLimit = 64;

  std::unique_ptr<kv::KvIter> iter_;
  kv::KvPair ahead_;  // the item the walk stands on, not yet consumed
  bool have_ahead_ = false;
  bool at_end_ = false;        // the walk has passed the last key
  std::uint64_t last_id_ = 0;  // the id of the last load
};

}  // namespace vekdb::lang::graph
