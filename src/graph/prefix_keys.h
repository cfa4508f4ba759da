// Every key under a prefix, read or deleted at once: the index scans and the index clean-ups.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kv/kv_store.h"
#include "value/core_error.h"
#include "value/sortable_key.h"

namespace vekdb::graph {

using value::Result;

// The keys of `keyspace` that begin with `prefix`, ascending, read into one list. An empty prefix
// (or one of only 0xFF bytes) has no upper end: the empty prefix lists the whole key space.
Result<std::vector<std::string>> collect_keys_with_prefix(const kv::KvRead& view,
                                                          std::string_view keyspace,
                                                          std::string_view prefix);

// Calls `visit` with each key of `keyspace` that begins with `prefix`, ascending, walking the
// range lazily as views of the items (copied into one reused buffer only where the view cannot lend
// them): the lookups read long runs of index keys this way without an allocation per key. `visit`
// returns Result<void>; its first failure, or the store's, ends the walk and is returned.
template <class Visit>
Result<void> for_each_key_with_prefix(const kv::KvRead& view, std::string_view keyspace,
                                      std::string_view prefix, Visit&& visit);

// Collects those keys first, then deletes them in ascending order. The first failing delete ends
// the call; the deletes before it stay pending in the transaction.
Result<void> delete_keys_with_prefix(kv::KvWrite& txn, std::string_view keyspace,
                                     std::string_view prefix);

template <class Visit>
Result<void> for_each_key_with_prefix(const kv::KvRead& view, std::string_view keyspace,
                                      std::string_view prefix, Visit&& visit) {
  const auto [lower, upper] = value::prefix_range(prefix);
  auto it = view.kv_iter(keyspace, lower, upper);
  if (!it) return value::fail(std::move(it.error()));
  kv::KvPair scratch;
  std::string_view key;
  std::string_view ignored;
  for (;;) {
    auto more = (*it)->next_view(scratch, key, ignored);
    if (!more) return value::fail(std::move(more.error()));
    if (!*more) return {};
    if (auto r = visit(key); !r) return r;
  }
}

}  // namespace vekdb::graph
