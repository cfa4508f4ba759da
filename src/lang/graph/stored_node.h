// A node's record as one graph query run holds it: checked when it is read, exactly as
// decode_node_record checks it (bytes that it refuses give the same Encoding error), then kept as
// its stored bytes. Nearly every node's property map is flat (scalars under keys in ascending
// order, prop_codec.h): its label and properties are then read from the bytes where they lie, so
// a query that names one property of a node builds that value alone, never the others nor the
// map. A map that is not flat is decoded whole when the record is checked. The whole map, which
// a node returned as a value needs, is decoded on first use (flat bytes decode without failure).
//
// A record is either owned (its bytes kept) or lent (its bytes borrowed from the store's walk, for
// as long as the walk stands on them).
//
// Not thread-safe (the map is decoded on first use); a run's cache belongs to one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/core_error.h"
#include "value/prop_value.h"

namespace vekdb::lang::graph {

class StoredNode {
 public:
  // The record of the stored bytes of a node, or decode_node_record's error for them.
  static value::Result<StoredNode> check(std::string bytes);
  // Becomes the record of bytes the caller keeps alive and unchanged for as long as the record is
  // used, checked as check does; after a failure the record must not be used.
  value::Result<void> lend(std::string_view bytes);

  std::string_view label() const { return bytes().substr(label_at_, label_size_); }

  // The value of property `key`, or nullptr when the node has none: borrowed from the decoded map,
  // or built into `scratch` from the bytes (and `scratch` returned).
  const value::PropValue* property(std::string_view key, value::PropValue& scratch) const;

  // Whether every (key, value) is held with a value equal under the partial order.
  bool holds(const std::vector<std::pair<std::string, value::PropValue>>& wanted) const;

  // The whole property map.
  const value::PropMap& properties() const;

 private:
  value::Result<void> read_header();
  std::string_view bytes() const { return lent_ ? *lent_ : std::string_view(owned_); }
  std::string_view map_bytes() const { return bytes().substr(map_at_); }

  std::string owned_;
  std::optional<std::string_view> lent_;
  std::size_t label_at_ = 0;
  std::size_t label_size_ = 0;
  std::size_t map_at_ = 0;
  bool flat_ = false;
  mutable std::optional<value::PropMap> decoded_;
};

}  // namespace vekdb::lang::graph
