// Point lookups over one read view of the on-disk store: a transaction's write set (when given),
// the active table, the frozen tables newest first, then the segments newest first; the first
// that knows a key answers (a deletion answers "absent").
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lsm/lsm_store.h"
#include "lsm/memtable.h"

namespace vekdb::lsm {

// The newest version of one storage key.
Result<std::optional<std::string>> view_lookup(const LsmReadView& view, const MemMap* write_set,
                                               std::string_view storage_key);

// The newest versions of several keys of one key space into `out`, in the order of `keys`, as
// view_lookup answers each, with kv_get_each's outcome: on a failure `out` holds the answers for
// the keys before the first that fails, and that key's error is returned. The keys are looked up
// in key order, segment by segment, so each is hashed once for every segment's filter and keys
// that share a block read it once.
Result<void> view_lookup_each(const LsmReadView& view, const MemMap* write_set,
                              std::string_view keyspace, std::span<const std::string_view> keys,
                              std::vector<std::optional<std::string>>& out);
// The same answers handed to `visit` in the order of `keys`, where they lie (in a memory table or
// a block, which is held until the last is handed over), as kv_visit_each hands them: on a
// failure the keys before the first that fails are visited and that key's error is returned.
Result<void> view_visit_each(const LsmReadView& view, const MemMap* write_set,
                             std::string_view keyspace, std::span<const std::string_view> keys,
                             kv::ValueVisitor& visit);

}  // namespace vekdb::lsm
