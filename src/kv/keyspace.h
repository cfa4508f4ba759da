// Key and key-space helpers shared by every layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vekdb::kv {

// The smallest key above every key that starts with `prefix`: trailing 0xFF bytes dropped and the
// last remaining byte raised by one. Absent for an empty or all-0xFF prefix; callers then scan to
// the end (an Unbounded upper bound).
std::optional<std::string> prefix_successor(std::string_view prefix);

// A copy of `name` kept for the life of the process; equal names give the same copy. Key-space
// names built at run time (a table's row key space, its index key spaces) pass through here
// before they reach a store. Thread-safe; its lock is a leaf.
std::string_view intern_keyspace_name(std::string_view name);

// The key space of the secondary index on `column` of table `table_name`: "{table}__idx_{column}",
// interned (the same view on every call).
std::string_view index_keyspace_name(std::string_view table_name, std::string_view column);

}  // namespace vekdb::kv
