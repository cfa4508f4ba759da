/*
 * Turns node writes into puts and deletes of index keys. write_node_keys writes the label key and
 * then one key per indexed property of the label, and gets that property list from a callback. The
 * callback is either a fresh registry read or an IndexedPropertiesCache lookup. The keys come from
 * property_index_key, and a value with no key writes nothing. reindex_node_properties compares the
 * old and new records property by property and touches only the values that changed.
 */
#include "graph/index_upkeep.h"

#include <string>
#include <utility>

#include "graph/graph_index_keys.h"
#include "graph/graph_keys.h"
#include "graph/index_registry.h"
#include "value/value_compare.h"

namespace vekdb::graph {

using value::fail;

namespace {

// One routine serves both adding and removing a node's keys; only the final store call differs.
enum class KeyWrite { kPut, kDelete };

// Puts or deletes the property key of `value`, when it has one.
Result<void> write_property_key(kv::KvWrite& txn, KeyWrite how, const NodeRecord& record,
                                const std::string& property, const PropValue* value,
                                std::uint64_t id) {
  // value is nullptr when the node lacks the property; then there is no key and nothing is
  // written.
  auto key = property_index_key(record.label, property, value, id);
  if (!key) return fail(std::move(key.error()));
  if (!*key) return {};
  if (how == KeyWrite::kPut) return txn.kv_put(kNodePropsKeyspace, **key, "");
  return txn.kv_delete(kNodePropsKeyspace, **key);
}

// `properties_of` gives the label's indexed properties; it is asked after the label key is
// written, which is where a registry read failure stops the call.
template <class PropertiesOf>
Result<void> write_node_keys(kv::KvWrite& txn, KeyWrite how, std::uint64_t id,
                             const NodeRecord& record, PropertiesOf&& properties_of) {
  auto label_key = label_index_key(record.label, id);
  if (!label_key) return fail(std::move(label_key.error()));
  // The label key is written first, so a failure here ends the call before the registry is read.
  auto written = how == KeyWrite::kPut ? txn.kv_put(kNodeLabelsKeyspace, *label_key, "")
                                       : txn.kv_delete(kNodeLabelsKeyspace, *label_key);
  if (!written) return written;
  auto properties = properties_of();
  if (!properties) return fail(std::move(properties.error()));
  // Deletes use the record's current values, so only keys matching those values are removed.
  for (const std::string& property : **properties) {
    const PropValue* value = record.properties.find(property);
    if (auto r = write_property_key(txn, how, record, property, value, id); !r) return r;
  }
  return {};
}

Result<void> write_node_keys(kv::KvWrite& txn, KeyWrite how, std::uint64_t id,
                             const NodeRecord& record) {
  // read outlives the callback, so the pointer it returns stays valid while write_node_keys runs.
  std::vector<std::string> read;
  return write_node_keys(txn, how, id, record, [&]() -> Result<const std::vector<std::string>*> {
    auto properties = indexed_properties_of_label(txn, record.label);
    if (!properties) return fail(std::move(properties.error()));
    read = std::move(*properties);
    return &read;
  });
}

// Both absent counts as equal, one absent counts as a change, and Int 1 against Float 1.0 differ.
bool same_value(const PropValue* a, const PropValue* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return value::prop_value_eq(*a, *b);
}

}  // namespace

Result<void> index_new_node(kv::KvWrite& txn, std::uint64_t id, const NodeRecord& record) {
  return write_node_keys(txn, KeyWrite::kPut, id, record);
}

Result<void> index_new_node(kv::KvWrite& txn, std::uint64_t id, const NodeRecord& record,
                            IndexedPropertiesCache& registry) {
  return write_node_keys(txn, KeyWrite::kPut, id, record,
                         [&] { return registry.of_label(txn, record.label); });
}

Result<const std::vector<std::string>*> IndexedPropertiesCache::of_label(const kv::KvRead& view,
                                                                         std::string_view label) {
  // The lookup takes the string_view; a std::string key is built only on a miss.
  if (auto found = by_label_.find(label); found != by_label_.end()) return &found->second;
  auto properties = indexed_properties_of_label(view, label);
  // A failed read caches nothing, so the next call for the label reads the registry again.
  if (!properties) return fail(std::move(properties.error()));
  return &by_label_.emplace(std::string(label), std::move(*properties)).first->second;
}

Result<void> unindex_node(kv::KvWrite& txn, std::uint64_t id, const NodeRecord& record) {
  return write_node_keys(txn, KeyWrite::kDelete, id, record);
}

Result<void> reindex_node_properties(kv::KvWrite& txn, std::uint64_t id,
                                     const NodeRecord& old_record, const NodeRecord& new_record) {
  // Only the new label's indexed properties are examined. The old key is built with the old
  // record's label.
  auto properties = indexed_properties_of_label(txn, new_record.label);
  if (!properties) return fail(std::move(properties.error()));
  for (const std::string& property : *properties) {
    const PropValue* before = old_record.properties.find(property);
    const PropValue* after = new_record.properties.find(property);
    // Equal values write nothing, and no key is deleted or put.
    if (same_value(before, after)) continue;
    // Deleting before putting matters when both values give the same key, for example an Int and a
    // 7-byte Str sharing their 8 bytes. The put then leaves the key present.
    if (auto r = write_property_key(txn, KeyWrite::kDelete, old_record, property, before, id); !r) {
      return r;
    }
    if (auto r = write_property_key(txn, KeyWrite::kPut, new_record, property, after, id); !r) {
      return r;
    }
  }
  return {};
}

}  // namespace vekdb::graph
