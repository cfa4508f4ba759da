/*
 * Lists or removes every key of a key space that starts with a prefix. value::prefix_range turns
 * the prefix into scan bounds, collect_keys_with_prefix reads the whole range in one scan and
 * keeps only the keys, and delete_keys_with_prefix deletes from that finished list.
 */
#include "graph/prefix_keys.h"

#include <utility>

#include "value/sortable_key.h"

namespace vekdb::graph {

using value::fail;

Result<std::vector<std::string>> collect_keys_with_prefix(const kv::KvRead& view,
                                                          std::string_view keyspace,
                                                          std::string_view prefix) {
  const auto [lower, upper] = value::prefix_range(prefix);
  auto pairs = view.kv_scan(keyspace, lower, upper);
  if (!pairs) return fail(std::move(pairs.error()));
  std::vector<std::string> keys;
  keys.reserve(pairs->size());
  // The values are dropped and each key is moved out of its pair.
  for (kv::KvPair& pair : *pairs) keys.push_back(std::move(pair.key));
  return keys;
}

Result<void> delete_keys_with_prefix(kv::KvWrite& txn, std::string_view keyspace,
                                     std::string_view prefix) {
  // The list is complete before the first delete, so no delete runs while the range it changes is
  // being scanned.
  auto keys = collect_keys_with_prefix(txn, keyspace, prefix);
  if (!keys) return fail(std::move(keys.error()));
  for (const std::string& key : *keys) {
    if (auto r = txn.kv_delete(keyspace, key); !r) return r;
  }
  return {};
}

}  // namespace vekdb::graph
