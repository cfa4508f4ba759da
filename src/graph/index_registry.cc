/*
 * Keeps the graph's index registry in "meta": a marker key for a complete label index, and one key
 * per property index made of a shared head plus two name fields. Each name field is a big-endian
 * 16-bit length followed by the UTF-8 name. Listing parses each key with read_registry_name, label
 * first and property second. The per-label query narrows the scan to one label's exact prefix. The
 * marker is only set for stores that have never reserved a node id.
 */
#include "graph/index_registry.h"

#include <utility>

#include "graph/graph_index_keys.h"
#include "graph/graph_keys.h"
#include "graph/id_counter.h"
#include "graph/prefix_keys.h"
#include "value/utf8.h"

namespace vekdb::graph {

using value::CoreError;
using value::fail;

namespace {

// Reads the name field at `pos` of a registry key and moves `pos` past it.
Result<std::string> read_registry_name(std::string_view key, std::size_t& pos) {
  const auto corrupt = [] {
    return fail(CoreError::encoding("corrupt property index registry key"));
  };
  // pos starts at the head length, which every collected key has, and each advance is checked, so
  // the subtraction cannot wrap.
  if (key.size() - pos < 2) return corrupt();
  // Example: bytes 00 03 followed by "abc" give n = 3, and pos ends 5 bytes further on.
  const std::size_t n = load_be16(key.data() + pos);
  pos += 2;
  if (key.size() - pos < n) return corrupt();
  const std::string_view name = key.substr(pos, n);
  // Invalid UTF-8 becomes an Encoding error that carries the validator's message.
  if (auto bad = value::validate_utf8(name)) return fail(CoreError::encoding(bad->message()));
  pos += n;
  return std::string(name);
}

}  // namespace

Result<void> init_label_index_marker(kv::KvWrite& txn) {
  // A stored id counter means ids were reserved before the marker existed; such a store waits for
  // rebuild_graph_indexes.
  auto counter = txn.kv_get(kMetaKeyspace, kNextNodeIdKey);
  if (!counter) return fail(std::move(counter.error()));
  if (*counter) return {};
  // An existing marker is not written again.
  auto complete = label_index_complete(txn);
  if (!complete) return fail(std::move(complete.error()));
  if (*complete) return {};
  return txn.kv_put(kMetaKeyspace, kLabelIndexMarkerKey, kLabelIndexMarkerValue);
}

Result<bool> label_index_complete(const kv::KvRead& view) {
  auto marker = view.kv_get(kMetaKeyspace, kLabelIndexMarkerKey);
  if (!marker) return fail(std::move(marker.error()));
  // Only its presence counts; the stored value is never read.
  return marker->has_value();
}

Result<std::vector<PropertyIndex>> list_property_indexes(const kv::KvRead& view) {
  auto keys = collect_keys_with_prefix(view, kMetaKeyspace, kPropertyIndexRegistryPrefix);
  if (!keys) return fail(std::move(keys.error()));
  std::vector<PropertyIndex> out;
  out.reserve(keys->size());
  for (const std::string& key : *keys) {
    // Parsing starts after the shared head; any bytes after the property name are ignored.
    std::size_t pos = kPropertyIndexRegistryPrefix.size();
    auto label = read_registry_name(key, pos);
    if (!label) return fail(std::move(label.error()));
    auto property = read_registry_name(key, pos);
    if (!property) return fail(std::move(property.error()));
    out.push_back(PropertyIndex{std::move(*label), std::move(*property)});
  }
  return out;
}

Result<std::vector<std::string>> indexed_properties_of_label(const kv::KvRead& view,
                                                             std::string_view label) {
  // Length-prefixing the label keeps this prefix from matching a longer label that begins with the
  // same bytes.
  auto name = encode_u16_len_name(label);
  if (!name) return fail(std::move(name.error()));
  std::string prefix;
  prefix.reserve(kPropertyIndexRegistryPrefix.size() + name->size());
  prefix.append(kPropertyIndexRegistryPrefix);
  prefix.append(*name);
  auto keys = collect_keys_with_prefix(view, kMetaKeyspace, prefix);
  if (!keys) return fail(std::move(keys.error()));
  std::vector<std::string> out;
  out.reserve(keys->size());
  for (const std::string& key : *keys) {
    // Each key already matched the label field, so parsing starts at the property name.
    std::size_t pos = prefix.size();
    auto property = read_registry_name(key, pos);
    if (!property) return fail(std::move(property.error()));
    out.push_back(std::move(*property));
  }
  return out;
}

}  // namespace vekdb::graph
