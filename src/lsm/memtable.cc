#include "lsm/memtable.h"

namespace vekdb::lsm {

Result<bool> MemTableEntrySource::next(std::string_view& key,
                                       std::optional<std::string_view>& value) {
  if (it_ == MemMap::const_iterator()) return false;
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
