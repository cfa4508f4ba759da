/*
 * Builds the byte keys of the label index, the property indexes and the property-index registry,
 * and reads a node id back off an index key. Every builder passes its names through append_name,
 * which writes a u16 big-endian length and the bytes, or fails when a name is over 65,535 bytes.
 * Keys that end in a node id get it from append_be64. property_index_key turns the value into
 * indexable bytes first and builds the prefix only after that, so a value that cannot be indexed
 * returns before either name is checked.
 */
#include "graph/graph_index_keys.h"

#include <utility>

#include "graph/graph_keys.h"
#include "value/sortable_key.h"
#include "value/text_format.h"

namespace vekdb::graph {

using value::CoreError;
using value::fail;
using value::ValueKind;

namespace {

// The width of a name's u16 length prefix; it is used only to size reservations.
constexpr std::size_t kNameLengthBytes = 2;

Result<void> append_name(std::string& out, std::string_view name) {
  // The check comes before the narrowing cast below, because a 65,536-byte name would otherwise be
  // stored with length 0.
  if (name.size() > kMaxIndexNameBytes) {
    return fail(
        CoreError::encoding(value::fmt("name too long for an index key ({} bytes)", name.size())));
  }
  append_be16(out, static_cast<std::uint16_t>(name.size()));
  out.append(name);
  return {};
}

}  // namespace

Result<std::string> encode_u16_len_name(std::string_view name) {
  std::string out;
  // Reserves only when the name fits, so an oversized name fails without a buffer sized to it. The
  // extra kIdBytes lets label_index_key append an id in place.
  if (name.size() <= kMaxIndexNameBytes) out.reserve(kNameLengthBytes + name.size() + kIdBytes);
  if (auto r = append_name(out, name); !r) return fail(std::move(r.error()));
  return out;
}

Result<std::string> label_index_key(std::string_view label, std::uint64_t id) {
  auto key = encode_u16_len_name(label);
  if (!key) return key;
  append_be64(*key, id);
  return key;
}

Result<std::string> property_index_prefix(std::string_view label, std::string_view property) {
  std::string out;
  // Reserved even when a name is too long; append_name then fails before it writes that name.
  out.reserve(2 * kNameLengthBytes + label.size() + property.size());
  if (auto r = append_name(out, label); !r) return fail(std::move(r.error()));
  if (auto r = append_name(out, property); !r) return fail(std::move(r.error()));
  return out;
}

Result<std::optional<std::string>> property_index_key(std::string_view label,
                                                      std::string_view property,
                                                      const PropValue* value, std::uint64_t id) {
  // An absent property gives no key rather than an error.
  if (value == nullptr) return std::nullopt;
  auto bytes = indexable_value_bytes(*value);
  // Kinds without value bytes give no key here, before either name length is looked at.
  if (!bytes) return std::nullopt;
  auto key = property_index_prefix(label, property);
  if (!key) return fail(std::move(key.error()));
  // Example: label "P", property "age" and an Int value give 3 + 5 + 8 value bytes + 8 id bytes,
  // 24 bytes in all.
  key->append(*bytes);
  append_be64(*key, id);
  return std::optional<std::string>(std::move(*key));
}

Result<std::string> property_index_registry_key(std::string_view label, std::string_view property) {
  auto prefix = property_index_prefix(label, property);
  if (!prefix) return prefix;
  std::string out;
  out.reserve(kPropertyIndexRegistryPrefix.size() + prefix->size());
  out.append(kPropertyIndexRegistryPrefix);
  out.append(*prefix);
  return out;
}

std::optional<std::string> indexable_value_bytes(const PropValue& value) {
  // Other kinds return none without calling the sortable encoding. For Int and Str, its result is
  // returned as it stands.
  if (value.kind() != ValueKind::Int && value.kind() != ValueKind::Str) return std::nullopt;
  return value::sortable_value_bytes(value);
}

Result<std::uint64_t> node_id_from_index_key(std::string_view key) {
  // The id is read from the tail, so label keys and property keys work alike whatever comes before
  // it. For a 24-byte property key, the id is bytes 16 to 23.
  if (key.size() < kIdBytes) return fail(CoreError::encoding("corrupt graph index key"));
  return load_be64(key.data() + key.size() - kIdBytes);
}

}  // namespace vekdb::graph
