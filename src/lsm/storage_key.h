// Storage keys: how the on-disk store lays every key space into the one key order of its log,
// memory tables and segments.
//
//   storage key = u8 length of the key-space name, the name's bytes, the key's bytes
//
// The length byte comes first, so the keys of one key space are contiguous and ordered by their
// own bytes, and no key space can see another's keys even when one name is a prefix of the other
// ("ab" and "abc"). Key spaces are ordered by name length, then by name bytes.
//
// Names longer than 255 bytes cannot be recorded; the layers never build one, so meeting one is a
// caller's bug and throws std::length_error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "value/bound.h"

namespace vekdb::lsm {

inline constexpr std::size_t kMaxKeyspaceNameBytes = 255;

// The first byte of every storage key of the key space: the name's length.
char keyspace_length_byte(std::string_view keyspace);

// The length byte and the name: what every storage key of the key space starts with.
std::string encode_keyspace_prefix(std::string_view keyspace);
std::string encode_storage_key(std::string_view keyspace, std::string_view key);

// A key-space range lower..upper turned into a range of storage keys: Unbounded below becomes
// Included(prefix), Unbounded above becomes Excluded(successor of the prefix) (or stays Unbounded
// when the prefix has none); a bounded end keeps its kind with the key's storage key.
struct StorageRange {
  value::Bound<std::string> lower;
  value::Bound<std::string> upper;
};
StorageRange storage_range(std::string_view keyspace, const value::Bound<std::string>& lower,
                           const value::Bound<std::string>& upper);

}  // namespace vekdb::lsm
