// Neighbour lists of a vector index: one store value per (node, level) in "{}__annlnk_{}", under
// ann_link_key(id, level) (ann_keys.h). The value is the neighbour ids, 8 bytes big-endian each,
// in the order the graph code wrote them; an empty list is an empty value. On reading, an absent
// key is the empty list and bytes after the last whole id are ignored.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"

namespace vekdb::relational {

using value::Result;

Result<std::vector<std::uint64_t>> load_node_links(std::string_view links_keyspace,
                                                   const kv::KvRead& view, std::uint64_t id,
                                                   std::uint8_t level);

// Appends the ids of a stored list value to `out`: one per whole 8 bytes, the rest ignored.
void decode_links(std::string_view bytes, std::vector<std::uint64_t>& out);

// Puts the list, an empty one as an empty value (the key stays).
Result<void> store_node_links(std::string_view links_keyspace, kv::KvWrite& view, std::uint64_t id,
                              std::uint8_t level, std::span<const std::uint64_t> ids);

}  // namespace vekdb::relational
