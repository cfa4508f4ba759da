// The two id counters of the graph: "next_node_id" and "next_edge_id" in "meta", each the next id
// to hand out as 8 bytes big-endian. Node and edge ids are separate sequences that start at 1, so
// 0 is never an id. A counter key is absent until the first reservation of its kind; afterwards
// it only grows, and deleting nodes or edges never touches it, so no id is handed out twice.
#pragma once

#include <cstdint>
#include <string_view>

#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::graph {

using value::Result;

inline constexpr std::string_view kNextNodeIdKey = "next_node_id";
inline constexpr std::string_view kNextEdgeIdKey = "next_edge_id";

// Reserves n consecutive fresh ids from `counter_key` and returns the first; the block is
// first .. first + n - 1. The reservation is a pending write of the transaction: a later one in
// the same transaction continues after it, and a rollback consumes nothing.
// - n = 0 returns 1 and neither reads nor writes the counter.
// - A stored counter that is not 8 bytes fails with Encoding "corrupt id counter".
// - A block whose end would pass 2^64 - 1 fails with Encoding
//   "id counter '{}' cannot reserve {} ids from id {}" rather than wrap around.
// Both failures write nothing; store errors pass through unchanged.
Result<std::uint64_t> allocate_ids(kv::KvWrite& txn, std::string_view counter_key, std::uint64_t n);

}  // namespace vekdb::graph
