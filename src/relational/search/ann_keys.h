// Where a vector index keeps its state. In each name the first {} is the table, the second the
// column:
//
//   key space          key                                        value
//   "meta"             "relann:{}" (vector_list_key)              the table's indexed columns
//   "meta"             "relannmeta:{}:{}"                         AnnMeta (ann_meta.h)
//   "{}__ann_{}"       node id, 8 bytes big-endian                node record (ann_node.h)
//   "{}__annlnk_{}"    node id, 8 bytes big-endian, level byte    neighbour ids, 8 bytes
//                                                                 big-endian each, in order
//   "{}__annpk_{}"     the row's sortable primary-key bytes       node id, 8 bytes big-endian
//
// Big-endian ids keep a key space's order the order of ids.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vekdb::relational {

inline constexpr std::size_t kAnnIdBytes = 8;
inline constexpr std::size_t kAnnLinkKeyBytes = kAnnIdBytes + 1;

std::string ann_meta_key(std::string_view table, std::string_view column);
// The interned key-space names (the same view for equal names, alive for the whole process).
std::string_view ann_vectors_keyspace(std::string_view table, std::string_view column);
std::string_view ann_links_keyspace(std::string_view table, std::string_view column);
std::string_view ann_pk_keyspace(std::string_view table, std::string_view column);

using AnnIdKey = std::array<char, kAnnIdBytes>;
using AnnLinkKey = std::array<char, kAnnLinkKeyBytes>;

AnnIdKey ann_id_key(std::uint64_t id);
AnnLinkKey ann_link_key(std::uint64_t id, std::uint8_t level);

inline std::string_view key_view(const AnnIdKey& key) {
  return {key.data(), key.size()};
}
inline std::string_view key_view(const AnnLinkKey& key) {
  return {key.data(), key.size()};
}

// Appends `id` as 8 big-endian bytes.
void append_ann_id(std::string& out, std::uint64_t id);
// The id in the 8 bytes at `p`; the caller has checked they are there.
std::uint64_t load_ann_id(const char* p);

}  // namespace vekdb::relational
