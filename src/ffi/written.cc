#include "ffi/written.h"

#include <algorithm>
#include <string_view>

#include "ffi/conversions.h"
#include "ffi/map_order.h"

namespace vekdb::ffi {

namespace {

using value::PropMap;
using value::PropValue;
using value::ValueKind;
using Kind = FfiPropValue::Kind;

void write_map(WireWriter& w, const PropMap& map);

// Wire<FfiPropValue>::write of prop_value_to_ffi(v), without the conversion.
void write_value(WireWriter& w, const PropValue& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      w.variant(static_cast<std::size_t>(Kind::Null));
      return;
    case ValueKind::Bool:
      w.variant(static_cast<std::size_t>(Kind::Bool));
      w.boolean(v.as_bool());
      return;
    case ValueKind::Int:
      w.variant(static_cast<std::size_t>(Kind::Int));
      w.i64(v.as_int());
      return;
    case ValueKind::Float:
      w.variant(static_cast<std::size_t>(Kind::Float));
      w.f64(v.as_float());
      return;
    case ValueKind::Str:
      w.variant(static_cast<std::size_t>(Kind::Str));
      w.string(v.as_str());
      return;
    case ValueKind::Bytes:
      w.variant(static_cast<std::size_t>(Kind::Bytes));
      w.count(v.as_bytes().size());
      w.raw(v.as_bytes());
      return;
    case ValueKind::Timestamp:
      w.variant(static_cast<std::size_t>(Kind::Timestamp));
      w.i64(v.as_timestamp());
      return;
    case ValueKind::Uuid: {
      const FfiUuid halves = uuid_to_ffi(v.as_uuid());
      w.variant(static_cast<std::size_t>(Kind::Uuid));
      w.u64(halves.hi);
      w.u64(halves.lo);
      return;
    }
    case ValueKind::List:
      w.variant(static_cast<std::size_t>(Kind::List));
      w.count(v.as_list().size());
      for (const PropValue& item : v.as_list()) write_value(w, item);
      return;
    case ValueKind::Map:
      w.variant(static_cast<std::size_t>(Kind::Map));
      write_map(w, v.as_map());
      return;
  }
  throw InternalFailure("a value of no known kind");
}

// Wire<FfiPropMap>::write of props_to_ffi(map): the entries in the drawn order of a fresh seed.
void write_map(WireWriter& w, const PropMap& map) {
  w.count(map.size());
  const auto entries = map.begin();
  visit_in_drawn_order(
      map.size(), [&](std::size_t i) { return std::string_view(entries[i].key); },
      [&](std::size_t i) {
        w.string(entries[i].key);
        write_value(w, entries[i].value);
      });
}

// Wire<FfiRow>::write: the key, then the values.
void write_row(WireWriter& w, const relational::Row& row) {
  write_value(w, row.pk);
  write_map(w, row.values);
}

}  // namespace

Written<std::optional<FfiRow>> written_optional_row(const std::optional<relational::Row>& row) {
  WireWriter w;
  w.reserve(128);
  w.boolean(row.has_value());
  if (row) write_row(w, *row);
  return Written<std::optional<FfiRow>>(w);
}

Written<std::vector<FfiRow>> written_rows(const std::vector<relational::Row>& rows) {
  // About what a row of a few short columns takes; a wider one grows the buffer as usual.
  constexpr std::size_t kRowGuess = 96;
  constexpr std::size_t kMostGuessed = std::size_t{1} << 20;
  WireWriter w;
  w.reserve(4 + std::min(rows.size() * kRowGuess, kMostGuessed));
  w.count(rows.size());
  for (const relational::Row& row : rows) write_row(w, row);
  return Written<std::vector<FfiRow>>(w);
}

Written<std::vector<FfiPropValue>> written_values(const std::vector<PropValue>& values) {
  WireWriter w;
  w.count(values.size());
  for (const PropValue& v : values) write_value(w, v);
  return Written<std::vector<FfiPropValue>>(w);
}

}  // namespace vekdb::ffi
