#include "ffi/prop_map_list.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "engine/conversions.h"
#include "value/text_format.h"

namespace vekdb::ffi {

using engine::FfiExprOp;
using engine::FfiPropValue;
using engine::FfiQuery;
using engine::FfiUuid;
using engine::LiftedPropMap;
using engine::LiftedPropValue;
using engine::LiftedQuery;
using engine::PropMapRows;

namespace {

using value::PropMap;
using value::PropValue;

// ---- The check: the reads of Wire<FfiPropValue>::read and Wire<FfiPropMap>::read, in their
// order, keeping nothing ----

void check_value(WireReader& r);

void check_map(WireReader& r) {
  const std::size_t n = r.count();
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    (void)r.string_in_place();
    check_value(r);
  }
}

void check_value(WireReader& r) {
  if (!r.enter_value()) {
    r.leave_value();
    return;
  }
  switch (static_cast<FfiPropValue::Kind>(r.variant("FfiPropValue", FfiPropValue::kKindCount))) {
    case FfiPropValue::Kind::Null:
      break;
    case FfiPropValue::Kind::Str:
      (void)r.string_in_place();
      break;
    case FfiPropValue::Kind::Int:
    case FfiPropValue::Kind::Timestamp:
      (void)r.i64();
      break;
    case FfiPropValue::Kind::Float:
      (void)r.f64();
      break;
    case FfiPropValue::Kind::Bool:
      (void)r.boolean();
      break;
    case FfiPropValue::Kind::Bytes:
      (void)r.byte_sequence_in_place();
      break;
    case FfiPropValue::Kind::Uuid:
      (void)r.u64();
      (void)r.u64();
      break;
    case FfiPropValue::Kind::List: {
      const std::size_t n = r.count();
      for (std::size_t i = 0; i < n && r.ok(); ++i) check_value(r);
      break;
    }
    case FfiPropValue::Kind::Map:
      check_map(r);
      break;
  }
  r.leave_value();
}

// ---- The decoding of checked bytes into core form ----

PropValue value_from_wire(WireReader& r);
PropValue value_of_kind(FfiPropValue::Kind kind, WireReader& r);
FfiPropValue::Kind kind_from_wire(WireReader& r);

// A map of at most this many entries is built by inserting each entry (insert replaces, so the
// last of repeated keys wins); a larger one is sorted once instead.
constexpr std::size_t kInsertedMapMax = 16;

// Moves `r` past a value of no values inside, of `kind` (its tag just read), in checked bytes.
void skip_scalar(FfiPropValue::Kind kind, WireReader& r) {
  switch (kind) {
    case FfiPropValue::Kind::Str:
      (void)r.checked_string_in_place();
      break;
    case FfiPropValue::Kind::Bytes:
      (void)r.byte_sequence_in_place();
      break;
    case FfiPropValue::Kind::Int:
    case FfiPropValue::Kind::Timestamp:
    case FfiPropValue::Kind::Float:
      (void)r.u64();
      break;
    case FfiPropValue::Kind::Bool:
      (void)r.u8();
      break;
    case FfiPropValue::Kind::Uuid:
      (void)r.u64();
      (void)r.u64();
      break;
    default:
      break;
  }
}

// The n entries of a map whose values hold no values inside (a row, mostly), from checked bytes:
// one walk notes each entry's key and where its value lies, and the entries are then built in key
// order, each appended at the end of `out`, so that none is ever moved to make room for another
// (rows seldom come with their keys in order). Of repeated keys the last wins. False, with `r`
// and `out` as they were, when a value is a list or a map.
bool flat_map_in_key_order(WireReader& r, std::size_t n, PropMap& out) {
  struct Slot {
    std::string_view key;
    std::size_t value_at;
    FfiPropValue::Kind kind;
  };
  std::array<Slot, kInsertedMapMax> slots;
  std::array<std::uint8_t, kInsertedMapMax> order;
  WireReader walk = r;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view key = walk.checked_string_in_place();
    const FfiPropValue::Kind kind = kind_from_wire(walk);
    if (kind == FfiPropValue::Kind::List || kind == FfiPropValue::Kind::Map) return false;
    slots[i] = Slot{key, walk.position(), kind};
    skip_scalar(kind, walk);
    // Insertion by key, after any equal key, so that the last of repeated keys ends its run.
    std::size_t j = i;
    for (; j > 0 && key < slots[order[j - 1]].key; --j) order[j] = order[j - 1];
    order[j] = static_cast<std::uint8_t>(i);
  }
  for (std::size_t k = 0; k < n; ++k) {
    const Slot& slot = slots[order[k]];
    if (k + 1 < n && slots[order[k + 1]].key == slot.key) continue;
    WireReader value = walk.from(slot.value_at);
    out.emplace_last(slot.key, [&] { return value_of_kind(slot.kind, value); });
  }
  r = std::move(walk);
  return true;
}

void map_from_wire(WireReader& r, PropMap& out) {
  out.clear();
  const std::size_t n = r.count();
  out.reserve(n);
  if (n <= kInsertedMapMax && flat_map_in_key_order(r, n, out)) return;
  if (n <= kInsertedMapMax) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view key = r.checked_string_in_place();
      // A key after every key so far is appended with its value built in its place; one before
      // (or a repeat) goes through insert.
      if (out.empty() || std::string_view((out.end() - 1)->key) < key) {
        out.emplace_last(key, [&r] { return value_from_wire(r); });
      } else {
        out.insert(std::string(key), value_from_wire(r));
      }
    }
    return;
  }
  std::vector<PropMap::Entry> entries;
  entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string key(r.checked_string_in_place());
    entries.push_back(PropMap::Entry{std::move(key), value_from_wire(r)});
  }
  // Stable, so that among equal keys the last to arrive is the last of its run.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const PropMap::Entry& a, const PropMap::Entry& b) { return a.key < b.key; });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key) continue;
    out.insert(std::move(entries[i].key), std::move(entries[i].value));
  }
}

FfiPropValue::Kind kind_from_wire(WireReader& r) {
  return static_cast<FfiPropValue::Kind>(r.variant("FfiPropValue", FfiPropValue::kKindCount));
}

// The list was checked whole, so every read here succeeds and nesting is within bounds.
PropValue value_from_wire(WireReader& r) {
  return value_of_kind(kind_from_wire(r), r);
}

// The value of `kind`, whose tag was read from checked bytes. A value of no values inside reads
// here just what check_value reads for it, in the same order, but for a string's text, which is
// not checked again.
PropValue value_of_kind(FfiPropValue::Kind kind, WireReader& r) {
  switch (kind) {
    case FfiPropValue::Kind::Null:
      return PropValue::null();
    case FfiPropValue::Kind::Str:
      return PropValue::str(std::string(r.checked_string_in_place()));
    case FfiPropValue::Kind::Int:
      return PropValue::integer(r.i64());
    case FfiPropValue::Kind::Float:
      return PropValue::floating(r.f64());
    case FfiPropValue::Kind::Bool:
      return PropValue::boolean(r.boolean());
    case FfiPropValue::Kind::Bytes: {
      const std::span<const std::uint8_t> bytes = r.byte_sequence_in_place();
      return PropValue::bytes(value::Bytes(bytes.begin(), bytes.end()));
    }
    case FfiPropValue::Kind::Timestamp:
      return PropValue::timestamp(r.i64());
    case FfiPropValue::Kind::Uuid: {
      FfiUuid halves;
      halves.hi = r.u64();
      halves.lo = r.u64();
      return PropValue::uuid(engine::uuid_from_ffi(halves));
    }
    case FfiPropValue::Kind::List: {
      const std::size_t n = r.count();
      value::PropList items;
      items.reserve(n);
      for (std::size_t i = 0; i < n; ++i) items.push_back(value_from_wire(r));
      return PropValue::list(std::move(items));
    }
    case FfiPropValue::Kind::Map: {
      PropMap map;
      map_from_wire(r, map);
      return PropValue::map(std::move(map));
    }
  }
  return PropValue::null();
}

// One argument of `bytes` lifted by `read`, once `check` found it whole and alone there; else the
// failure text of the check, or of the bytes left after it.
template <class Lifted, class Check, class Read>
std::expected<Lifted, std::string> lift_one(std::span<const std::uint8_t> bytes, Check check,
                                            Read read) {
  WireReader checker(bytes);
  check(checker);
  if (!checker.ok()) return std::unexpected(checker.error());
  if (checker.remaining() != 0) {
    return std::unexpected(value::fmt(lift_text::kJunkLeft, checker.remaining()));
  }
  WireReader r(bytes);
  return read(r);
}

}  // namespace

PropMapList::PropMapList(PropMapList&& other) noexcept
    : buffer_(std::exchange(other.buffer_, zero_buffer())), size_(std::exchange(other.size_, 0)) {}

PropMapList& PropMapList::operator=(PropMapList&& other) noexcept {
  if (this != &other) {
    buffer_release(buffer_);
    buffer_ = std::exchange(other.buffer_, zero_buffer());
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PropMapList::~PropMapList() {
  buffer_release(buffer_);
}

std::expected<PropMapList, std::string> PropMapList::lift(ArgBuffer& buffer) {
  WireReader r(buffer.checked_bytes());
  const std::size_t n = r.count();
  for (std::size_t i = 0; i < n && r.ok(); ++i) check_map(r);
  if (!r.ok()) return std::unexpected(r.error());
  if (r.remaining() != 0) {
    return std::unexpected(value::fmt(lift_text::kJunkLeft, r.remaining()));
  }
  return PropMapList(buffer.take(), n);
}

namespace {

// A value of no values inside, of `kind` (its tag just read), read as check_value reads it: a
// string's text checked as it is taken. A failure is left in the reader.
PropValue scalar_from_wire(FfiPropValue::Kind kind, WireReader& r) {
  if (kind == FfiPropValue::Kind::Str) return PropValue::str(std::string(r.string_in_place()));
  return value_of_kind(kind, r);
}

// A map of at most kInsertedMapMax entries whose values hold no values inside (a row, mostly),
// checked as it is read, in one pass: the reads are check_map's own, in its order, so the first
// failure is the one the check would meet. None when the map is longer or a value is a list or a
// map: such a map is checked whole before it is read.
std::optional<std::expected<LiftedPropMap, std::string>> flat_map_from_wire(
    std::span<const std::uint8_t> bytes) {
  using Out = std::expected<LiftedPropMap, std::string>;
  WireReader r(bytes);
  const std::size_t n = r.count();
  if (!r.ok()) return Out(std::unexpected(r.error()));
  if (n > kInsertedMapMax) return std::nullopt;
  Out out(std::in_place);
  PropMap& map = out->map;
  // Every entry takes at least its key's length and its value's tag, so no more room is made than
  // the bytes there can fill.
  map.reserve(std::min(n, r.remaining() / (2 * sizeof(std::int32_t))));
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view key = r.string_in_place();
    const FfiPropValue::Kind kind = kind_from_wire(r);
    if (!r.ok()) return Out(std::unexpected(r.error()));
    if (kind == FfiPropValue::Kind::List || kind == FfiPropValue::Kind::Map) return std::nullopt;
    // As map_from_wire: a key after every key so far is appended, any other inserted.
    if (map.empty() || std::string_view((map.end() - 1)->key) < key) {
      map.emplace_last(key, [&r, kind] { return scalar_from_wire(kind, r); });
    } else {
      map.insert(std::string(key), scalar_from_wire(kind, r));
    }
    if (!r.ok()) return Out(std::unexpected(r.error()));
  }
  if (r.remaining() != 0) {
    return Out(std::unexpected(value::fmt(lift_text::kJunkLeft, r.remaining())));
  }
  return out;
}

}  // namespace

std::expected<LiftedPropMap, std::string> Lift<LiftedPropMap>::from(
    std::span<const std::uint8_t> bytes) {
  if (auto flat = flat_map_from_wire(bytes)) return std::move(*flat);
  return lift_one<LiftedPropMap>(bytes, check_map, [](WireReader& r) {
    LiftedPropMap out;
    map_from_wire(r, out.map);
    return out;
  });
}

std::expected<LiftedPropValue, std::string> Lift<LiftedPropValue>::from(
    std::span<const std::uint8_t> bytes) {
  // A value of no values inside (a key, mostly) is checked as it is read, in one pass: the reads
  // are the check's own (a string's text checked as it is taken), so the first failure is the
  // one the check would meet. A list or a map is checked whole before it is read.
  WireReader r(bytes);
  const FfiPropValue::Kind kind = kind_from_wire(r);
  if (!r.ok()) return std::unexpected(r.error());
  // An Int key that fills the rest exactly, the commonest argument of all, takes no further check.
  if (kind == FfiPropValue::Kind::Int && r.remaining() == sizeof(std::int64_t)) {
    const std::int64_t key = r.i64();
    return std::expected<LiftedPropValue, std::string>(
        std::in_place, MadeBy{[key] { return LiftedPropValue{PropValue::integer(key)}; }});
  }
  if (kind == FfiPropValue::Kind::List || kind == FfiPropValue::Kind::Map) {
    return lift_one<LiftedPropValue>(bytes, check_value, [](WireReader& whole) {
      return LiftedPropValue{value_from_wire(whole)};
    });
  }
  PropValue value = kind == FfiPropValue::Kind::Str
                        ? PropValue::str(std::string(r.string_in_place()))
                        : value_of_kind(kind, r);
  if (!r.ok()) return std::unexpected(r.error());
  if (r.remaining() != 0) return std::unexpected(value::fmt(lift_text::kJunkLeft, r.remaining()));
  return LiftedPropValue{std::move(value)};
}

namespace {

// A query of the commonest shape read straight into core form: filter nodes that each compare a
// column with one value of no values inside, or join earlier nodes by And or Or. Anything else,
// and any failure to read, gives none, and the query goes the general way (an FfiQuery read, then
// query_from_ffi), which meets the failures in their order. What is read here is what that way
// reads, field by field, and what is built what it builds.
std::optional<relational::Query> plain_query_from_wire(std::span<const std::uint8_t> bytes) {
  using relational::Filter;
  // A node list this short nests within any bound on depth.
  constexpr std::size_t kMostNodes = 8;
  static_assert(kMostNodes < value::kMaxValueDepth);
  WireReader r(bytes);
  std::optional<relational::Query> out(std::in_place);
  const std::size_t nodes = r.count();
  if (nodes > kMostNodes) return std::nullopt;
  std::array<std::optional<Filter>, kMostNodes> built;
  std::array<bool, kMostNodes> claimed{};
  for (std::size_t i = 0; i < nodes; ++i) {
    const FfiExprOp op = Wire<FfiExprOp>::read(r);
    const bool has_column = r.option_tag();
    const std::string_view column = has_column ? r.string_in_place() : std::string_view();
    const std::size_t values = r.count();
    if (!r.ok()) return std::nullopt;
    // The node is made where it is kept: in the query's filter when it is the last, else in the
    // slot that a later And or Or takes it from.
    auto place = [&](auto&& made) {
      if (i + 1 == nodes) {
        out->filter.emplace_back(std::move(made));
      } else {
        built[i].emplace(std::move(made));
      }
    };
    if (static_cast<std::uint8_t>(op) <= static_cast<std::uint8_t>(FfiExprOp::Ge)) {
      if (!has_column || values != 1 || !r.enter_value()) return std::nullopt;
      const FfiPropValue::Kind kind = kind_from_wire(r);
      if (!r.ok() || kind == FfiPropValue::Kind::List || kind == FfiPropValue::Kind::Map) {
        return std::nullopt;
      }
      PropValue value = kind == FfiPropValue::Kind::Str
                            ? PropValue::str(std::string(r.string_in_place()))
                            : value_of_kind(kind, r);
      r.leave_value();
      if (r.count() != 0) return std::nullopt;  // children
      // Eq..Ge are the first six operators, in the order of CompareOp.
      place(Filter::Compare{std::string(column), std::move(value),
                            static_cast<relational::CompareOp>(op)});
    } else if (op == FfiExprOp::And || op == FfiExprOp::Or) {
      if (has_column || values != 0) return std::nullopt;
      const std::size_t count = r.count();
      if (count > i) return std::nullopt;  // some child would be claimed twice
      std::vector<Filter> children;
      children.reserve(count);
      for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t c = r.u32();
        if (!r.ok() || c >= i || claimed[c]) return std::nullopt;
        claimed[c] = true;
        children.push_back(std::move(*built[c]));
        built[c].reset();
      }
      if (op == FfiExprOp::And) {
        place(Filter::And{std::move(children)});
      } else {
        place(Filter::Or{std::move(children)});
      }
    } else {
      return std::nullopt;
    }
  }
  for (std::size_t i = 0; i + 1 < nodes; ++i) {
    if (!claimed[i]) return std::nullopt;
  }
  const std::size_t orders = r.count();
  for (std::size_t i = 0; i < orders && r.ok(); ++i) {
    const std::string_view column = r.string_in_place();
    const bool descending = r.boolean();
    out->order_by.push_back(relational::OrderBy{std::string(column), descending});
  }
  out->offset = r.u64();
  if (r.option_tag()) out->limit = r.u64();
  if (r.option_tag()) {
    const std::size_t count = r.count();
    std::vector<std::string> columns;
    for (std::size_t i = 0; i < count && r.ok(); ++i) columns.emplace_back(r.string_in_place());
    out->columns = std::move(columns);
  }
  if (!r.ok() || r.remaining() != 0) return std::nullopt;
  return out;
}

}  // namespace

std::expected<LiftedQuery, std::string> Lift<LiftedQuery>::from(
    std::span<const std::uint8_t> bytes) {
  if (std::optional<relational::Query> plain = plain_query_from_wire(bytes)) {
    return LiftedQuery{std::move(*plain)};
  }
  WireReader r(bytes);
  FfiQuery query = Wire<FfiQuery>::read(r);
  if (!r.ok()) return std::unexpected(r.error());
  if (r.remaining() != 0) return std::unexpected(value::fmt(lift_text::kJunkLeft, r.remaining()));
  return LiftedQuery{engine::query_from_ffi(std::move(query))};
}

PropMapList::Cursor::Cursor(const PropMapList& list)
    : reader_(list.size_ == 0 ? std::span<const std::uint8_t>() : buffer_bytes(list.buffer_)) {
  if (list.size_ != 0) (void)reader_.count();
}

void PropMapList::Cursor::next(value::PropMap& out) {
  map_from_wire(reader_, out);
  if (!reader_.ok())
    throw engine::InternalFailure("a checked map list failed to read: " + reader_.error());
}

namespace {

// Each walk decodes the rows again, one at a time, into the one map it reuses. Once the walks are
// over the argument bytes go, so that they are not held beside the batch's index writes.
class ListRows final : public relational::RowSource {
 public:
  explicit ListRows(PropMapList rows) : rows_(std::move(rows)), cursor_(rows_) {}
  std::size_t size() const override { return rows_.size(); }
  void rewind() override { cursor_ = PropMapList::Cursor(rows_); }
  const value::PropMap& next() override {
    cursor_.next(row_);
    return row_;
  }
  void done() override { rows_ = PropMapList(); }

 private:
  PropMapList rows_;
  PropMapList::Cursor cursor_;
  value::PropMap row_;
};

}  // namespace

std::expected<PropMapRows, std::string> lift_prop_map_rows(ArgBuffer& buffer) {
  auto list = PropMapList::lift(buffer);
  if (!list) return std::unexpected(std::move(list.error()));
  return PropMapRows(std::make_unique<ListRows>(std::move(*list)));
}

}  // namespace vekdb::ffi
