/*
 * Answers the label and property lookups, choosing between index keys and record reads. A label
 * lookup reads "node_labels" once the marker says the label index is complete, and otherwise
 * decodes every node. A property lookup uses an index only when the value has index bytes and the
 * (label, property) index is registered; otherwise it scans the label's nodes. Index hits are
 * filtered by exact key length and, for 8-byte values that two kinds can share, by reading the
 * node's record again.
 */
#include "graph/index_lookup.h"

#include <optional>
#include <string>
#include <utility>

#include "graph/graph_index_keys.h"
#include "graph/graph_keys.h"
#include "graph/graph_read.h"
#include "graph/index_registry.h"
#include "graph/prefix_keys.h"
#include "value/value_compare.h"

namespace vekdb::graph {

using value::fail;

namespace {

// Whether `record` holds `value` in `property`.
bool holds(const NodeRecord& record, std::string_view property, const PropValue& value) {
  // A missing property never matches, whatever the value.
  const PropValue* held = record.properties.find(property);
  return held != nullptr && value::prop_value_eq(*held, value);
}

// Value bytes that an Int and a Str can both have: 8 bytes whose only 0x00 is the last one
// (the bytes of a 7-byte Str, and of the Ints whose flipped big-endian form looks like one).
bool shared_by_two_kinds(std::string_view bytes) {
  // Example: a 7-byte Str "abcdefg" gives "abcdefg" plus a trailing 0x00, which passes. An 8-byte
  // value with a 0x00 at position 3 fails, since find stops there.
  return bytes.size() == kIdBytes && bytes.back() == '\0' && bytes.find('\0') == bytes.size() - 1;
}

Result<std::vector<std::uint64_t>> label_index_ids(const kv::KvRead& view, std::string_view label) {
  // The length-prefixed name makes the prefix exact: label "ab" never picks up the keys of label
  // "abc".
  auto prefix = encode_u16_len_name(label);
  if (!prefix) return fail(std::move(prefix.error()));
  std::vector<std::uint64_t> ids;
  const auto take = [&](std::string_view key) -> Result<void> {
    auto id = node_id_from_index_key(key);
    if (!id) return fail(std::move(id.error()));
    ids.push_back(*id);
    return {};
  };
  if (auto r = for_each_key_with_prefix(view, kNodeLabelsKeyspace, *prefix, take); !r) {
    return fail(std::move(r.error()));
  }
  return ids;
}

Result<std::vector<std::uint64_t>> property_index_ids(const kv::KvRead& view, std::string prefix,
                                                      std::string_view property,
                                                      const PropValue& value,
                                                      std::string_view bytes) {
  // prefix is taken by value, so appending the value bytes does not touch the caller's string.
  prefix.append(bytes);
  // Computed once per call rather than once per key.
  const bool verify = shared_by_two_kinds(bytes);
  std::vector<std::uint64_t> ids;
  const auto take = [&](std::string_view key) -> Result<void> {
    auto id = node_id_from_index_key(key);
    if (!id) return fail(std::move(id.error()));
    // A longer key belongs to another value whose bytes merely begin with these.
    if (key.size() != prefix.size() + kIdBytes) return {};
    // Example: an Int and a 7-byte Str with the same 8 bytes both land on this key. Only the
    // record tells which one the node holds.
    if (verify) {
      auto record = get_node_record(view, *id);
      if (!record) return fail(std::move(record.error()));
      // A hit whose record is absent, or holds another kind or value, is dropped without an error.
      if (!*record || !holds(**record, property, value)) return {};
    }
    ids.push_back(*id);
    return {};
  };
  if (auto r = for_each_key_with_prefix(view, kNodePropsKeyspace, prefix, take); !r) {
    return fail(std::move(r.error()));
  }
  return ids;
}

Result<std::vector<std::uint64_t>> scan_label_for_value(const kv::KvRead& view,
                                                        std::string_view label,
                                                        std::string_view property,
                                                        const PropValue& value) {
  // The error type already matches, so a failed label lookup is returned as is.
  auto candidates = nodes_by_label(view, label);
  if (!candidates) return candidates;
  std::vector<std::uint64_t> ids;
  for (const std::uint64_t id : *candidates) {
    auto record = get_node_record(view, id);
    if (!record) return fail(std::move(record.error()));
    // Ids whose record reads as absent are skipped.
    if (*record && holds(**record, property, value)) ids.push_back(id);
  }
  return ids;
}

}  // namespace

Result<std::vector<std::uint64_t>> nodes_by_label(const kv::KvRead& view, std::string_view label) {
  auto complete = label_index_complete(view);
  if (!complete) return fail(std::move(complete.error()));
  // Complete: only the label's keys are read, and no node record is decoded.
  if (*complete) return label_index_ids(view, label);
  // Incomplete: every node is decoded and its label compared byte for byte, so a single bad record
  // fails the lookup.
  auto nodes = read_all_nodes(view);
  if (!nodes) return fail(std::move(nodes.error()));
  std::vector<std::uint64_t> ids;
  for (const auto& [id, record] : *nodes) {
    if (record.label == label) ids.push_back(id);
  }
  return ids;
}

Result<std::vector<std::uint64_t>> find_nodes_by_property(const kv::KvRead& view,
                                                          std::string_view label,
                                                          std::string_view property,
                                                          const PropValue& value) {
  // A value without index bytes skips the registry read entirely and goes straight to the scan.
  if (auto bytes = indexable_value_bytes(value)) {
    auto registry_key = property_index_registry_key(label, property);
    if (!registry_key) return fail(std::move(registry_key.error()));
    auto registered = view.kv_get(kMetaKeyspace, *registry_key);
    if (!registered) return fail(std::move(registered.error()));
    if (*registered) {
      // The index prefix is the registry key minus its head, the same derivation drop_node_index
      // uses.
      std::string prefix = registry_key->substr(kPropertyIndexRegistryPrefix.size());
      return property_index_ids(view, std::move(prefix), property, value, *bytes);
    }
  }
  // Also reached when the value has bytes but no index is registered for this label and property.
  return scan_label_for_value(view, label, property, value);
}

}  // namespace vekdb::graph
