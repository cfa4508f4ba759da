/*
 * Checks a node record's bytes and reads its label and properties from them. check takes ownership
 * of the bytes, and lend borrows them. Both run read_header, which records where the label and the
 * property map begin and decodes a map that is not flat. property and holds then read single
 * values straight from flat bytes. properties decodes the whole map on first call and keeps it in
 * the mutable decoded_ field.
 */
#include "lang/graph/stored_node.h"

#include <stdexcept>

#include "value/prop_codec.h"
#include "value/record_codec.h"
#include "value/value_compare.h"

namespace vekdb::lang::graph {

using value::fail;
using value::FlatPropMapReader;
using value::PropValue;
using value::Result;
using value::ValueKind;

namespace {

// The entry of `key` in flat map bytes, or none.
std::optional<FlatPropMapReader::Entry> flat_entry(std::string_view flat, std::string_view key) {
  // Scans entries in stored order until a key matches, so a missing key walks the whole map.
  FlatPropMapReader reader(flat);
  for (std::size_t i = 0, n = reader.size(); i < n; ++i) {
    FlatPropMapReader::Entry e = reader.next();
    if (e.key == key) return e;
  }
  return std::nullopt;
}

}  // namespace

Result<StoredNode> StoredNode::check(std::string bytes) {
  StoredNode node;
  // owned_ must hold the bytes before read_header, since bytes() reads owned_ whenever lent_ is
  // empty.
  node.owned_ = std::move(bytes);
  if (auto r = node.read_header(); !r) return fail(std::move(r.error()));
  return node;
}

Result<void> StoredNode::lend(std::string_view bytes) {
  // Drops the previous record's owned bytes and decoded map, so property cannot return values from
  // the old record.
  owned_.clear();
  lent_ = bytes;
  decoded_.reset();
  return read_header();
}

Result<void> StoredNode::read_header() {
  const std::string_view all = bytes();
  value::RecordReader in(all);
  auto label = in.get_text_view();
  if (!label) return fail(std::move(label.error()));
  // Kept as an offset rather than a view: moving a StoredNode can move a short owned_ string's
  // bytes, which leaves an offset valid but a view dangling.
  label_at_ = static_cast<std::size_t>(label->data() - all.data());
  label_size_ = label->size();
  map_at_ = in.position();
  flat_ = value::is_flat_prop_map(map_bytes());
  // A map that is not flat is decoded here, so its decoding error appears at check or lend rather
  // than at a later property read.
  if (!flat_) {
    auto map = value::deserialize_prop_map(in);
    if (!map) return fail(std::move(map.error()));
    decoded_ = std::move(*map);
  }
  return {};
}

const PropValue* StoredNode::property(std::string_view key, PropValue& scratch) const {
  if (decoded_) return decoded_->find(key);
  const auto entry = flat_entry(map_bytes(), key);
  if (!entry) return nullptr;
  scratch = FlatPropMapReader::value_of(*entry);
  return &scratch;
}

bool StoredNode::holds(const std::vector<std::pair<std::string, PropValue>>& wanted) const {
  for (const auto& [key, v] : wanted) {
    // Fast path for text on flat bytes: the stored payload is compared byte for byte, and no
    // PropValue is built.
    if (!decoded_ && v.kind() == ValueKind::Str) {
      // Text equals only text of the same bytes: compared where it lies.
      const auto entry = flat_entry(map_bytes(), key);
      if (!entry || entry->kind != ValueKind::Str || entry->payload != v.as_str()) return false;
      continue;
    }
    // Every other value is built through property and must compare exactly Equal; an unordered
    // result also fails.
    PropValue scratch;
    const PropValue* stored = property(key, scratch);
    if (stored == nullptr ||
        value::compare_prop_values(*stored, v) != value::PartialOrdering::Equal) {
      return false;
    }
  }
  return true;
}

const value::PropMap& StoredNode::properties() const {
  if (!decoded_) {
    value::RecordReader in(map_bytes());
    auto map = value::deserialize_prop_map(in);
    // Bytes found flat decode without failure.
    if (!map) throw std::logic_error("a flat property map failed to decode");
    decoded_ = std::move(*map);
  }
  return *decoded_;
}

}  // namespace vekdb::lang::graph
