// Every key under a prefix, read or deleted at once: the index scans and the index clean-ups.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::graph {

using value::Result;

// The keys of `keyspace` that begin with `prefix`, ascending, read into one list. An empty prefix
// (or one of only 0xFF bytes) has no upper end: the empty prefix lists the whole key space.
Result<std::vector<std::string>> collect_keys_with_prefix(const kv::KvRead& view,
                                                          std::string_view keyspace,
                                                          std::string_view prefix);

// Collects those keys first, then deletes them in ascending order. The first failing delete ends
// the call; the deletes before it stay pending in the transaction.
Result<void> delete_keys_with_prefix(kv::KvWrite& txn, std::string_view keyspace,
                                     std::string_view prefix);

}  // namespace vekdb::graph
