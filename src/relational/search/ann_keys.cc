/*
 * Builds the names and keys under which a vector index keeps its metadata, nodes, neighbour lists
 * and primary-key map, and packs node ids into fixed 8-byte big-endian form. The key-space names
 * pass through kv::intern_keyspace_name, so callers keep the returned view rather than a string.
 */
#include "relational/search/ann_keys.h"

#include "kv/keyspace.h"
#include "value/text_format.h"

namespace vekdb::relational {

std::string ann_meta_key(std::string_view table, std::string_view column) {
  return value::fmt("relannmeta:{}:{}", table, column);
}

std::string_view ann_vectors_keyspace(std::string_view table, std::string_view column) {
  return kv::intern_keyspace_name(value::fmt("{}__ann_{}", table, column));
}

std::string_view ann_links_keyspace(std::string_view table, std::string_view column) {
  return kv::intern_keyspace_name(value::fmt("{}__annlnk_{}", table, column));
}

std::string_view ann_pk_keyspace(std::string_view table, std::string_view column) {
  return kv::intern_keyspace_name(value::fmt("{}__annpk_{}", table, column));
}

namespace {

// Writes the most significant byte first: for id 0x0102, bytes 0 to 5 are zero, byte 6 is 0x01 and
// byte 7 is 0x02.
void store_id(char* p, std::uint64_t id) {
  for (std::size_t i = 0; i < kAnnIdBytes; ++i) {
    p[i] = static_cast<char>((id >> (8 * (kAnnIdBytes - 1 - i))) & 0xFF);
  }
}

}  // namespace

AnnIdKey ann_id_key(std::uint64_t id) {
  AnnIdKey key;
  store_id(key.data(), id);
  return key;
}

AnnLinkKey ann_link_key(std::uint64_t id, std::uint8_t level) {
  AnnLinkKey key;
  store_id(key.data(), id);
  // The level byte after the id keeps one node's lists next to each other, ordered by level.
  key[kAnnIdBytes] = static_cast<char>(level);
  return key;
}

void append_ann_id(std::string& out, std::uint64_t id) {
  char buf[kAnnIdBytes];
  store_id(buf, id);
  out.append(buf, kAnnIdBytes);
}

std::uint64_t load_ann_id(const char* p) {
  std::uint64_t id = 0;
  // Reverses store_id; each char goes through uint8_t so that bytes above 0x7F do not sign-extend
  // into the higher bits.
  for (std::size_t i = 0; i < kAnnIdBytes; ++i) id = (id << 8) | static_cast<std::uint8_t>(p[i]);
  return id;
}

}  // namespace vekdb::relational
