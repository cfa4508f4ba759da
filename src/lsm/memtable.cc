/*
 * Reads one map version in key order for a flush. It requests the values of up to kAhead entries
 * past the one it hands out. The default iterator marks the end.
 */
#include "lsm/memtable.h"

namespace vekdb::lsm {

MemTableEntrySource::MemTableEntrySource(const MemMap& map)
    : it_(map.begin()), ahead_(it_), ahead_left_(map.size()) {
  // For example, a map of 3 entries prefetches all three here, and ahead_left_ ends at 0.
  for (int i = 0; i < kAhead && ahead_left_ > 0; ++i, ++ahead_, --ahead_left_) {
    ahead_->second.prefetch();
  }
}

Result<bool> MemTableEntrySource::next(std::string_view& key,
                                       std::optional<std::string_view>& value) {
  if (it_ == MemMap::const_iterator()) return false;
  if (ahead_left_ > 0) {
    ahead_->second.prefetch();
    ++ahead_;
    --ahead_left_;
  }
  key = it_->first.view();
  if (it_->second) {
    value = it_->second.view();
  } else {
    value.reset();
  }
  ++it_;
  return true;
}

}  // namespace vekdb::lsm
