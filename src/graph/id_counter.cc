/*
 * Reserves blocks of ids. It reads the counter from "meta", starting at 1 when the counter is
 * absent, checks that the block fits below 2^64, and writes the counter back advanced by n.
 */
#include "graph/id_counter.h"

#include <limits>
#include <string>

#include "graph/graph_keys.h"
#include "value/text_format.h"

namespace vekdb::graph {

using value::CoreError;
using value::fail;

Result<std::uint64_t> allocate_ids(kv::KvWrite& txn, std::string_view counter_key,
                                   std::uint64_t n) {
  // Neither reads nor writes the counter; the 1 returned reserves nothing.
  if (n == 0) return std::uint64_t{1};
  auto stored = txn.kv_get(kMetaKeyspace, counter_key);
  if (!stored) return fail(std::move(stored.error()));
  std::uint64_t next = 1;
  if (*stored) {
    if ((*stored)->size() != kIdBytes) return fail(CoreError::encoding("corrupt id counter"));
    next = load_be64((*stored)->data());
  }
  // The counter holds next + n, so that sum must itself be a u64.
  if (n > std::numeric_limits<std::uint64_t>::max() - next) {
    // Example: with next = 2^64 - 3 and n = 3, max - next is 2, so this fails where next + n would
    // wrap to 0.
    return fail(CoreError::encoding(
        value::fmt("id counter '{}' cannot reserve {} ids from id {}", counter_key, n, next)));
  }
  std::string bytes;
  bytes.reserve(kIdBytes);
  append_be64(bytes, next + n);
  if (auto r = txn.kv_put(kMetaKeyspace, counter_key, bytes); !r) return fail(std::move(r.error()));
  // The caller owns next through next + n - 1, and the stored counter now points past them.
  return next;
}

}  // namespace vekdb::graph
