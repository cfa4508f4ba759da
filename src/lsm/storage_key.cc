/*
 * Builds storage keys by putting the key-space name's length byte and the name before each key,
 * and turns a key-space range into the matching range of storage keys.
 */
#include "lsm/storage_key.h"

#include <stdexcept>

#include "kv/keyspace.h"

namespace vekdb::lsm {

char keyspace_length_byte(std::string_view keyspace) {
  // The length must fit the single leading byte, so a longer name cannot be encoded at all.
  if (keyspace.size() > kMaxKeyspaceNameBytes) {
    throw std::length_error("key-space name longer than 255 bytes");
  }
  return static_cast<char>(keyspace.size());
}

std::string encode_keyspace_prefix(std::string_view keyspace) {
  std::string out;
  out.reserve(1 + keyspace.size());
  out.push_back(keyspace_length_byte(keyspace));
  out.append(keyspace);
  return out;
}

std::string encode_storage_key(std::string_view keyspace, std::string_view key) {
  std::string out;
  out.reserve(1 + keyspace.size() + key.size());
  out.push_back(keyspace_length_byte(keyspace));
  out.append(keyspace);
  out.append(key);
  return out;
}

StorageRange storage_range(std::string_view keyspace, const value::Bound<std::string>& lower,
                           const value::Bound<std::string>& upper) {
  using B = value::Bound<std::string>;
  StorageRange r;
  if (lower.is_unbounded()) {
    // The bare prefix is the storage key of the empty key, the smallest key this key space can
    // hold.
    r.lower = B::included(encode_keyspace_prefix(keyspace));
  } else {
    r.lower = B{lower.kind, encode_storage_key(keyspace, lower.value)};
  }
  if (upper.is_unbounded()) {
    auto next = kv::prefix_successor(encode_keyspace_prefix(keyspace));
    // With no successor, no storage key sorts after this key space, so the range stays open above.
    r.upper = next ? B::excluded(std::move(*next)) : B::unbounded();
  } else {
    r.upper = B{upper.kind, encode_storage_key(keyspace, upper.value)};
  }
  return r;
}

}  // namespace vekdb::lsm
