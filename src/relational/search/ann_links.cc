/*
 * Turns a node's neighbour list at one level into a store value of concatenated 8-byte big-endian
 * ids and back, reading and writing it through the caller's view under ann_link_key.
 */
#include "relational/search/ann_links.h"

#include <string>
#include <utility>

#include "relational/search/ann_keys.h"

namespace vekdb::relational {

using value::fail;

void decode_links(std::string_view bytes, std::vector<std::uint64_t>& out) {
  // Integer division drops a trailing partial id: 20 bytes give a count of 2, and the last 4 bytes
  // are ignored.
  const std::size_t count = bytes.size() / kAnnIdBytes;
  // The reservation is added to what `out` already holds, because decoding appends.
  out.reserve(out.size() + count);
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(load_ann_id(bytes.data() + i * kAnnIdBytes));
}

Result<std::vector<std::uint64_t>> load_node_links(std::string_view links_keyspace,
                                                   const kv::KvRead& view, std::uint64_t id,
                                                   std::uint8_t level) {
  std::vector<std::uint64_t> out;
  const AnnLinkKey key = ann_link_key(id, level);
  auto stored = view.kv_get(links_keyspace, key_view(key));
  if (!stored) return fail(std::move(stored.error()));
  // An absent key leaves `out` empty; a read error has already returned without decoding.
  if (*stored) decode_links(**stored, out);
  return out;
}

Result<void> store_node_links(std::string_view links_keyspace, kv::KvWrite& view, std::uint64_t id,
                              std::uint8_t level, std::span<const std::uint64_t> ids) {
  std::string value;
  // The exact size is known, so the value never reallocates while the ids are appended.
  value.reserve(ids.size() * kAnnIdBytes);
  for (std::uint64_t n : ids) append_ann_id(value, n);
  const AnnLinkKey key = ann_link_key(id, level);
  return view.kv_put(links_keyspace, key_view(key), value);
}

}  // namespace vekdb::relational
