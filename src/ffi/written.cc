#include "ffi/written.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "engine/conversions.h"
#include "ffi/map_order.h"
#include "value/prop_codec.h"

namespace vekdb::ffi {

using engine::FfiPropValue;
using engine::FfiQueryResult;
using engine::FfiRow;
using engine::FfiScoredRow;
using engine::FfiUuid;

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
      const FfiUuid halves = engine::uuid_to_ffi(v.as_uuid());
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
  throw engine::InternalFailure("a value of no known kind");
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

using Number = value::FlatPropMapReader::Number;
using value::FlatPropMapReader;

// write_value of the value a flat map's entry decodes to. Inline: every value of every stored row
// written takes one.
inline void write_flat_value(WireWriter& w, const value::FlatPropMapReader::Entry& e) {
  auto word = [&e] { return value::FlatPropMapReader::word_of(e); };
  switch (e.kind) {
    case ValueKind::Null:
      w.variant(static_cast<std::size_t>(Kind::Null));
      return;
    case ValueKind::Bool:
      w.variant(static_cast<std::size_t>(Kind::Bool));
      w.boolean(e.payload[0] == 1);
      return;
    case ValueKind::Int:
      w.variant(static_cast<std::size_t>(Kind::Int));
      w.i64(static_cast<std::int64_t>(word()));
      return;
    case ValueKind::Float:
      w.variant(static_cast<std::size_t>(Kind::Float));
      w.f64(std::bit_cast<double>(word()));
      return;
    case ValueKind::Str:
      w.variant(static_cast<std::size_t>(Kind::Str));
      w.string(e.payload);
      return;
    case ValueKind::Timestamp:
      w.variant(static_cast<std::size_t>(Kind::Timestamp));
      w.i64(static_cast<std::int64_t>(word()));
      return;
    case ValueKind::Bytes:
      w.variant(static_cast<std::size_t>(Kind::Bytes));
      w.count(e.payload.size());
      w.raw(std::span(reinterpret_cast<const std::uint8_t*>(e.payload.data()), e.payload.size()));
      return;
    case ValueKind::List: {
      const std::size_t n = FlatPropMapReader::number_count(e);
      w.variant(static_cast<std::size_t>(Kind::List));
      w.count(n);
      for (std::size_t i = 0; i < n; ++i) {
        const Number element = FlatPropMapReader::number_at(e.payload, i);
        if (element.is_int) {
          w.variant(static_cast<std::size_t>(Kind::Int));
          w.i64(static_cast<std::int64_t>(element.word));
        } else {
          w.variant(static_cast<std::size_t>(Kind::Float));
          w.f64(std::bit_cast<double>(element.word));
        }
      }
      return;
    }
    default:
      break;
  }
  throw engine::InternalFailure("a flat stored map holding a value of a nested or fixed kind");
}

// Big-endian stores into room made by WireWriter::extend, as its own writes lay the fields out.
template <class T>
inline std::uint8_t* put_be(std::uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof v);
  return p + sizeof v;
}
inline std::uint8_t* put_variant(std::uint8_t* p, Kind kind) {
  return put_be(p, static_cast<std::uint32_t>(static_cast<std::size_t>(kind) + 1));
}
inline std::uint8_t* put_text(std::uint8_t* p, std::string_view s) {
  p = put_be(p, static_cast<std::uint32_t>(s.size()));
  copy_text_bytes(p, s);
  return p + s.size();
}

// The bytes write_flat_value writes for `e`, or none (0) for a kind it refuses.
inline std::size_t flat_value_wire_size(const value::FlatPropMapReader::Entry& e) {
  switch (e.kind) {
    case ValueKind::Null:
      return 4;
    case ValueKind::Bool:
      return 5;
    case ValueKind::Int:
    case ValueKind::Float:
    case ValueKind::Timestamp:
      return 12;
    case ValueKind::Str:
    case ValueKind::Bytes:
      return 8 + e.payload.size();
    case ValueKind::List:
      return 8 + FlatPropMapReader::number_count(e) * 12;
    default:
      return 0;
  }
}

// write_flat_value into room made for it (flat_value_wire_size bytes).
inline std::uint8_t* put_flat_value(std::uint8_t* p, const value::FlatPropMapReader::Entry& e) {
  switch (e.kind) {
    case ValueKind::Null:
      return put_variant(p, Kind::Null);
    case ValueKind::Bool:
      p = put_variant(p, Kind::Bool);
      *p = e.payload[0] == 1 ? 1 : 0;
      return p + 1;
    case ValueKind::Int:
      p = put_variant(p, Kind::Int);
      return put_be(p, value::FlatPropMapReader::word_of(e));
    case ValueKind::Float:
      p = put_variant(p, Kind::Float);
      return put_be(p, value::FlatPropMapReader::word_of(e));
    case ValueKind::Timestamp:
      p = put_variant(p, Kind::Timestamp);
      return put_be(p, value::FlatPropMapReader::word_of(e));
    case ValueKind::Bytes:
      p = put_variant(p, Kind::Bytes);
      return put_text(p, e.payload);
    case ValueKind::List: {
      const std::size_t n = FlatPropMapReader::number_count(e);
      p = put_variant(p, Kind::List);
      p = put_be(p, static_cast<std::uint32_t>(n));
      for (std::size_t i = 0; i < n; ++i) {
        const Number element = FlatPropMapReader::number_at(e.payload, i);
        p = put_variant(p, element.is_int ? Kind::Int : Kind::Float);
        p = put_be(p, element.word);
      }
      return p;
    }
    default:  // Str
      p = put_variant(p, Kind::Str);
      return put_text(p, e.payload);
  }
}

// write_map of the map that the flat stored bytes `values` decode to, given the seed that map
// would draw: the same entries, keys and seed, so the same order. The map's bytes are sized as its
// entries are listed and made room for at once; an entry the writer would refuse (a kind it does
// not know, a text too long for a count) is left to write_flat_value, which refuses it as before.
void write_flat_map(WireWriter& w, std::string_view values, std::uint64_t seed) {
  using Entry = value::FlatPropMapReader::Entry;
  constexpr std::size_t kMaxCount =
      static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  value::FlatPropMapReader reader(values);
  const std::size_t n = reader.size();
  // A row's few entries are listed on the stack, in slots left unset until filled; a wide one
  // takes a vector.
  constexpr std::size_t kSmall = 16;
  union Slots {
    Slots() {}
    Entry at[kSmall];
  } small;
  std::vector<Entry> large;
  Entry* entries = small.at;
  if (n > kSmall) {
    large.resize(n);
    entries = large.data();
  }
  std::size_t bytes = 4;
  bool sized = n <= kMaxCount;
  for (std::size_t i = 0; i < n; ++i) {
    const Entry& e = *new (&entries[i]) Entry(reader.next());
    const std::size_t value_bytes = flat_value_wire_size(e);
    sized = sized && value_bytes != 0 && e.key.size() <= kMaxCount && e.payload.size() <= kMaxCount;
    bytes += 4 + e.key.size() + value_bytes;
  }
  if (!sized) {
    w.count(n);
    visit_in_seeded_order(
        seed, n, [entries](std::size_t i) { return entries[i].key; },
        [&w, entries](std::size_t i) {
          w.string(entries[i].key);
          write_flat_value(w, entries[i]);
        });
    return;
  }
  std::uint8_t* p = put_be(w.extend(bytes), static_cast<std::uint32_t>(n));
  visit_in_seeded_order(
      seed, n, [entries](std::size_t i) { return entries[i].key; },
      [&p, entries](std::size_t i) {
        p = put_text(p, entries[i].key);
        p = put_flat_value(p, entries[i]);
      });
}

}  // namespace

Written<std::optional<FfiRow>> written_optional_row(const std::optional<relational::Row>& row) {
  WireWriter w;
  w.reserve(128);
  w.boolean(row.has_value());
  if (row) write_row(w, *row);
  return Written<std::optional<FfiRow>>(w);
}

OptionalRowWriter::OptionalRowWriter() {
  w_.reserve(128);
}

void OptionalRowWriter::stored(const value::PropValue& pk, std::string_view values) {
  found_ = true;
  w_.boolean(true);
  write_value(w_, pk);
  write_flat_map(w_, values, next_map_seed());
}

void OptionalRowWriter::decoded(const relational::Row& row) {
  found_ = true;
  w_.boolean(true);
  write_row(w_, row);
}

Written<std::optional<FfiRow>> OptionalRowWriter::finish() && {
  if (!found_) w_.boolean(false);
  return Written<std::optional<FfiRow>>(w_);
}

Written<std::vector<FfiRow>> written_rows(const relational::StoredRows& rows) {
  using Item = relational::StoredRows::Item;
  // About what a decoded row of a few short columns takes. A stored flat map is never shorter
  // than its interface form (its sizes take 8 bytes, the interface's 4), so a stored row takes
  // its stored bytes and room for a key. A wider row grows the buffer as usual.
  constexpr std::size_t kRowGuess = 96;
  constexpr std::size_t kKeyGuess = 32;
  constexpr std::size_t kMostGuessed = std::size_t{1} << 20;
  std::size_t guess = 4;
  for (const Item& item : rows.items) guess += item.stored ? item.size + kKeyGuess : kRowGuess;
  WireWriter w;
  w.reserve(std::min(guess, kMostGuessed));
  w.count(rows.items.size());
  // The seeds of a run of stored rows are drawn together: between them no other map is written
  // (a row key is a scalar), so each row's map gets the seed it would have drawn itself.
  constexpr std::size_t kSeedRun = 64;
  std::array<std::uint64_t, kSeedRun> seeds;
  std::size_t seed_at = 0;
  std::size_t seeds_drawn = 0;
  for (std::size_t i = 0; i < rows.items.size(); ++i) {
    const Item& item = rows.items[i];
    if (!item.stored) {
      write_row(w, item.row);
      continue;
    }
    if (seed_at == seeds_drawn) {
      std::size_t run = 1;
      while (run < kSeedRun && i + run < rows.items.size() && rows.items[i + run].stored) ++run;
      next_map_seeds(std::span(seeds.data(), run));
      seed_at = 0;
      seeds_drawn = run;
    }
    write_value(w, item.row.pk);
    write_flat_map(w, rows.values_of(item), seeds[seed_at++]);
  }
  return Written<std::vector<FfiRow>>(w);
}

Written<std::vector<FfiScoredRow>> written_scored_rows(
    const std::vector<relational::ScoredRow>& hits) {
  // Room guessed as written_rows guesses it: a hit in its stored bytes takes at most their size,
  // its key and its score; a long vector's hits are then written without growing the buffer.
  constexpr std::size_t kRowGuess = 96;
  constexpr std::size_t kKeyAndScoreGuess = 40;
  constexpr std::size_t kMostGuessed = std::size_t{1} << 20;
  std::size_t guess = 4;
  for (const relational::ScoredRow& hit : hits) {
    guess += hit.stored ? hit.stored->size() + kKeyAndScoreGuess : kRowGuess;
  }
  WireWriter w;
  w.reserve(std::min(guess, kMostGuessed));
  w.count(hits.size());
  for (const relational::ScoredRow& hit : hits) {
    if (hit.stored) {
      write_value(w, hit.row.pk);
      write_flat_map(w, *hit.stored, next_map_seed());
    } else {
      write_row(w, hit.row);
    }
    w.f64(hit.score);
  }
  return Written<std::vector<FfiScoredRow>>(w);
}

Written<FfiQueryResult> written_query_result(const lang::QueryResult& result) {
  WireWriter w;
  w.count(result.columns.size());
  for (const std::string& column : result.columns) w.string(column);
  w.count(result.rows.size());
  for (const std::vector<PropValue>& row : result.rows) {
    w.count(row.size());
    for (const PropValue& v : row) write_value(w, v);
  }
  w.u64(result.affected);
  return Written<FfiQueryResult>(w);
}

void RowsWriter::rows(const relational::StoredRows& rows) {
  written_.emplace(written_rows(rows));
}

Written<std::vector<FfiRow>> RowsWriter::finish() && {
  if (!written_) return written_rows(relational::StoredRows{});
  return std::move(*written_);
}

void ScoredRowsWriter::rows(const std::vector<relational::ScoredRow>& hits) {
  written_.emplace(written_scored_rows(hits));
}

Written<std::vector<FfiScoredRow>> ScoredRowsWriter::finish() && {
  if (!written_) return written_scored_rows({});
  return std::move(*written_);
}

void QueryResultWriter::result(const lang::QueryResult& result) {
  written_.emplace(written_query_result(result));
}

Written<FfiQueryResult> QueryResultWriter::finish() && {
  if (!written_) return written_query_result(lang::QueryResult{});
  return std::move(*written_);
}

void ValueListWriter::add(PropValue v) {
  ++n_;
  write_value(w_, v);
  if (w_.view().size() >= kSpillBytes) {
    spilled_.append(w_.view().data(), w_.view().size());
    w_.clear();
  }
}

Written<std::vector<FfiPropValue>> ValueListWriter::finish() && {
  WireWriter out;
  out.reserve(4 + spilled_.size() + w_.view().size());
  out.count(n_);
  out.raw({spilled_.data(), spilled_.size()});
  spilled_.release();
  out.raw(w_.view());
  return Written<std::vector<FfiPropValue>>(out);
}

}  // namespace vekdb::ffi
