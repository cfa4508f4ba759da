#include "value/prop_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "value/text_format.h"
#include "value/utf8.h"

namespace vekdb::value {

namespace {

// Smallest encoded value: Null, the variant index alone.
constexpr std::size_t kMinValueBytes = 4;

// Decodes values with a heap stack of open containers instead of recursion, so the frame size of
// the machine stack never limits (or is threatened by) the nesting a record may hold.
class ValueDecoder {
 public:
  explicit ValueDecoder(RecordReader& in)
      : in_(in), reserve_budget_(in.remaining() / kMinValueBytes) {}

  // One value whose depth is `depth` (1 for a value not inside another value).
  Result<PropValue> read(std::size_t depth) {
    const std::size_t base = stack_.size();
    PropValue done;
    for (;;) {
      if (depth + (stack_.size() - base) > kMaxValueDepth) {
        return fail(CoreError::encoding(value_depth_text()));
      }
      auto opened = read_header(done);
      if (!opened) return fail(opened.error());
      if (*opened) continue;  // a non-empty container: read its first element next
      // `done` is complete: hand it to the containers it closes.
      for (;;) {
        if (stack_.size() == base) return done;
        Frame& top = stack_.back();
        if (top.is_map) {
          top.map.insert(std::move(top.key), std::move(done));
        } else {
          top.list.push_back(std::move(done));
        }
        if (--top.remaining > 0) {
          if (top.is_map) {
            auto key = in_.get_text();
            if (!key) return fail(key.error());
            top.key = std::move(*key);
          }
          break;
        }
        done =
            top.is_map ? PropValue::map(std::move(top.map)) : PropValue::list(std::move(top.list));
        stack_.pop_back();
      }
    }
  }

 private:
  struct Frame {
    bool is_map = false;
    std::uint64_t remaining = 0;
    PropList list;
    PropMap map;
    std::string key;  // of the map entry being read
  };

  // Reads a variant index and payload. A scalar or an empty container goes to `out` (false); a
  // non-empty container is pushed as a frame, with its first key read for a map (true).
  Result<bool> read_header(PropValue& out) {
    auto tag = in_.get_variant(static_cast<std::uint32_t>(kValueKindCount));
    if (!tag) return fail(tag.error());
    switch (static_cast<ValueKind>(*tag)) {
      case ValueKind::Null:
        out = PropValue::null();
        return false;
      case ValueKind::Bool:
        return lift(in_.get_bool(), PropValue::boolean, out);
      case ValueKind::Int:
        return lift(in_.get_i64(), PropValue::integer, out);
      case ValueKind::Float:
        return lift(in_.get_f64(), PropValue::floating, out);
      case ValueKind::Str:
        return lift(in_.get_text(), PropValue::str, out);
      case ValueKind::Bytes:
        return lift(in_.get_byte_vector(), PropValue::bytes, out);
      case ValueKind::Timestamp:
        return lift(in_.get_i64(), PropValue::timestamp, out);
      case ValueKind::Uuid: {
        Uuid u{};
        if (auto r = in_.get_fixed(u); !r) return fail(r.error());
        out = PropValue::uuid(u);
        return false;
      }
      case ValueKind::List:
      case ValueKind::Map: {
        const bool is_map = *tag == static_cast<std::uint32_t>(ValueKind::Map);
        auto n = in_.get_size();
        if (!n) return fail(n.error());
        if (*n == 0) {
          out = is_map ? PropValue::map(PropMap()) : PropValue::list(PropList());
          return false;
        }
        Frame f;
        f.is_map = is_map;
        f.remaining = *n;
        if (is_map) {
          auto key = in_.get_text();
          if (!key) return fail(key.error());
          f.key = std::move(*key);
        } else {
          // Every list shares one budget of what the input could hold, so nested lists that all
          // claim huge counts cannot multiply the reservation.
          const std::size_t r = std::min(in_.reserve_hint(*n, kMinValueBytes), reserve_budget_);
          reserve_budget_ -= r;
          f.list.reserve(r);
        }
        stack_.push_back(std::move(f));
        return true;
      }
    }
    throw std::logic_error("value kind out of range after get_variant checked it");
  }

  template <class T, class Make>
  static Result<bool> lift(Result<T> r, Make make, PropValue& out) {
    if (!r) return fail(r.error());
    out = make(std::move(*r));
    return false;
  }

  RecordReader& in_;
  std::size_t reserve_budget_;
  std::vector<Frame> stack_;
};

// A scalar at the reader's cursor, read and handed to `put` (true) with the same checks and errors
// as the general decoder; a List or Map (or a tag the general decoder should report) is left
// unread (false). Row values are nearly all scalars, and this spares them the decoder's container
// stack and the moves of a value built first and placed afterwards.
template <class Put>
Result<bool> read_scalar(RecordReader& in, Put&& put) {
  RecordReader probe = in;
  auto tag = probe.get_variant(static_cast<std::uint32_t>(kValueKindCount));
  if (!tag) return false;
  auto take = [&](auto r, auto make) -> Result<bool> {
    if (!r) return fail(std::move(r.error()));
    in = probe;
    put(make(*r));
    return true;
  };
  switch (static_cast<ValueKind>(*tag)) {
    case ValueKind::Null:
      in = probe;
      put(PropValue::null());
      return true;
    case ValueKind::Bool:
      return take(probe.get_bool(), PropValue::boolean);
    case ValueKind::Int:
      return take(probe.get_i64(), PropValue::integer);
    case ValueKind::Float:
      return take(probe.get_f64(), PropValue::floating);
    case ValueKind::Timestamp:
      return take(probe.get_i64(), PropValue::timestamp);
    case ValueKind::Str:
      return take(probe.get_text_view(),
                  [](std::string_view text) { return PropValue::str(std::string(text)); });
    default:
      return false;
  }
}

// Whether a short text is all bytes below 0x80, so that it is UTF-8 without a closer look; a long
// one is left to validate_utf8 (false).
inline bool short_ascii(std::string_view text) {
  if (text.size() > 32) return false;
  // The bytes are gathered a word at a time: any byte at or above 0x80 sets one of the high bits.
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t any = 0;
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, 8);
    any |= w;
  }
  if (n >= 4) {
    std::uint32_t w = 0;
    std::memcpy(&w, p, 4);
    any |= w;
    n -= 4;
    p += 4;
  }
  for (; n > 0; --n, ++p) any |= static_cast<unsigned char>(*p);
  return (any & 0x8080808080808080) == 0;
}

// Byte order of keys, as PropMap keeps them; column names mostly differ in their first byte.
inline bool sorts_before(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return a < b;
}

// Which values a one-pass read of a map takes: the scalars of a flat map alone, or also the forms a
// vector is stored in (Bytes, and Lists whose elements are all Int or Float).
enum class OnePassValues : std::uint8_t { kScalars, kScalarsAndVectors };

constexpr std::size_t kNumberElementBytes = FlatPropMapReader::kNumberElementBytes;

// Row values are nearly always flat: scalars (Null, Bool, Int, Float, Str, Timestamp) under keys
// in ascending order; a row that holds a vector adds one Bytes value or List of numbers. Such a map
// is read here in one pass: on_count(n) with its entry count, then on_entry(key, kind, payload,
// make) for each entry in turn, where payload is the value's bytes after its variant index (a Str's
// text or a Bytes value's bytes without their size, a List's elements without their count) and
// make() builds the value. Anything else (a Map, Uuid, a List holding anything but numbers, a
// vector form under kScalars, a key out of order or repeated, bytes the general decoder would
// refuse) answers false part way: the general decoder's result or error is then the map's.
template <OnePassValues kValues = OnePassValues::kScalars, class OnCount, class OnEntry>
bool read_flat_prop_map(std::string_view bytes, OnCount&& on_count, OnEntry&& on_entry) {
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  auto take = [&at, end](auto& v) {
    if (static_cast<std::size_t>(end - at) < sizeof v) return false;
    std::memcpy(&v, at, sizeof v);
    at += sizeof v;
    return true;
  };
  auto take_text = [&at, end, &take](std::string_view& text) {
    std::uint64_t n = 0;
    if (!take(n) || n > static_cast<std::size_t>(end - at)) return false;
    text = std::string_view(at, static_cast<std::size_t>(n));
    if (!short_ascii(text) && validate_utf8(text)) return false;
    at += text.size();
    return true;
  };
  // Fields are loaded as they lie, which is their value only where the byte order agrees.
  if constexpr (std::endian::native != std::endian::little) return false;
  std::uint64_t n = 0;
  // Each entry takes at least a key size and a variant index.
  constexpr std::size_t kMinEntryBytes = 12;
  if (!take(n) || n > static_cast<std::size_t>(end - at) / kMinEntryBytes) return false;
  on_count(static_cast<std::size_t>(n));
  std::string_view last;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::string_view key;
    if (!take_text(key) || (i > 0 && !sorts_before(last, key))) return false;
    last = key;
    std::uint32_t tag = 0;
    if (!take(tag)) return false;
    const char* const payload = at;
    auto payload_bytes = [payload, &at] {
      return std::string_view(payload, static_cast<std::size_t>(at - payload));
    };
    const auto kind = static_cast<ValueKind>(tag);
    switch (kind) {
      case ValueKind::Null:
        on_entry(key, kind, payload_bytes(), [] { return PropValue::null(); });
        break;
      case ValueKind::Bool: {
        std::uint8_t b = 0;
        if (!take(b) || b > 1) return false;
        on_entry(key, kind, payload_bytes(), [b] { return PropValue::boolean(b == 1); });
        break;
      }
      case ValueKind::Int:
      case ValueKind::Timestamp: {
        std::int64_t v = 0;
        if (!take(v)) return false;
        if (kind == ValueKind::Int) {
          on_entry(key, kind, payload_bytes(), [v] { return PropValue::integer(v); });
        } else {
          on_entry(key, kind, payload_bytes(), [v] { return PropValue::timestamp(v); });
        }
        break;
      }
      case ValueKind::Float: {
        double v = 0;
        if (!take(v)) return false;
        on_entry(key, kind, payload_bytes(), [v] { return PropValue::floating(v); });
        break;
      }
      case ValueKind::Str: {
        std::string_view text;
        if (!take_text(text)) return false;
        on_entry(key, kind, text, [text] { return PropValue::str(std::string(text)); });
        break;
      }
      case ValueKind::Bytes: {
        if constexpr (kValues != OnePassValues::kScalarsAndVectors) return false;
        std::uint64_t size = 0;
        if (!take(size) || size > static_cast<std::size_t>(end - at)) return false;
        const std::string_view raw(at, static_cast<std::size_t>(size));
        at += raw.size();
        on_entry(key, kind, raw, [raw] {
          return PropValue::bytes(
              Bytes(reinterpret_cast<const std::uint8_t*>(raw.data()),
                    reinterpret_cast<const std::uint8_t*>(raw.data()) + raw.size()));
        });
        break;
      }
      case ValueKind::List: {
        if constexpr (kValues != OnePassValues::kScalarsAndVectors) return false;
        std::uint64_t count = 0;
        if (!take(count) || count > static_cast<std::size_t>(end - at) / kNumberElementBytes) {
          return false;
        }
        const std::string_view elements(at, static_cast<std::size_t>(count) * kNumberElementBytes);
        for (std::size_t i = 0; i < elements.size(); i += kNumberElementBytes) {
          std::uint32_t element_tag = 0;
          std::memcpy(&element_tag, elements.data() + i, sizeof element_tag);
          if (element_tag != static_cast<std::uint32_t>(ValueKind::Int) &&
              element_tag != static_cast<std::uint32_t>(ValueKind::Float)) {
            return false;
          }
        }
        at += elements.size();
        on_entry(key, kind, elements, [elements] {
          PropList list;
          list.reserve(elements.size() / kNumberElementBytes);
          for (std::size_t i = 0; i < elements.size() / kNumberElementBytes; ++i) {
            const auto [is_int, word] = FlatPropMapReader::number_at(elements, i);
            list.push_back(is_int ? PropValue::integer(static_cast<std::int64_t>(word))
                                  : PropValue::floating(std::bit_cast<double>(word)));
          }
          return PropValue::list(std::move(list));
        });
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// A flat map read straight into `out` (empty), each entry built where it lives; on false `out` is
// left partly filled.
bool decode_flat_prop_map(std::string_view bytes, PropMap& out) {
  return read_flat_prop_map<OnePassValues::kScalarsAndVectors>(
      bytes, [&out](std::size_t n) { out.reserve(n); },
      [&out](std::string_view key, ValueKind, std::string_view, auto&& make) {
        out.emplace_last(key, make);
      });
}

}  // namespace

std::string value_depth_text() {
  return fmt("value nesting is deeper than the limit of {} levels", kMaxValueDepth);
}

std::size_t prop_map_encoded_size(const PropMap& m) {
  std::size_t n = 8;
  for (const auto& e : m) n += 8 + e.key.size() + prop_value_encoded_size(e.value);
  return n;
}

std::size_t prop_value_encoded_size(const PropValue& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return 4;
    case ValueKind::Bool:
      return 5;
    case ValueKind::Int:
    case ValueKind::Float:
    case ValueKind::Timestamp:
      return 12;
    case ValueKind::Str:
      return 12 + v.as_str().size();
    case ValueKind::Bytes:
      return 12 + v.as_bytes().size();
    case ValueKind::Uuid:
      return 20;
    case ValueKind::List: {
      std::size_t n = 12;
      for (const PropValue& item : v.as_list()) n += prop_value_encoded_size(item);
      return n;
    }
    case ValueKind::Map:
      return 4 + prop_map_encoded_size(v.as_map());
  }
  return 0;
}

void serialize_prop_map(RecordWriter& out, const PropMap& m) {
  out.put_size(m.size());
  for (const auto& e : m) {
    out.put_text(e.key);
    serialize_prop_value(out, e.value);
  }
}

void serialize_prop_value(RecordWriter& out, const PropValue& v) {
  out.put_variant(static_cast<std::uint32_t>(v.kind()));
  switch (v.kind()) {
    case ValueKind::Null:
      break;
    case ValueKind::Bool:
      out.put_bool(v.as_bool());
      break;
    case ValueKind::Int:
      out.put_i64(v.as_int());
      break;
    case ValueKind::Float:
      out.put_f64(v.as_float());
      break;
    case ValueKind::Str:
      out.put_text(v.as_str());
      break;
    case ValueKind::Bytes:
      out.put_bytes(std::span<const std::uint8_t>(v.as_bytes()));
      break;
    case ValueKind::Timestamp:
      out.put_i64(v.as_timestamp());
      break;
    case ValueKind::Uuid:
      out.put_fixed(v.as_uuid());
      break;
    case ValueKind::List:
      out.put_size(v.as_list().size());
      for (const PropValue& item : v.as_list()) serialize_prop_value(out, item);
      break;
    case ValueKind::Map:
      serialize_prop_map(out, v.as_map());
      break;
  }
}

Result<PropValue> deserialize_prop_value(RecordReader& in) {
  return ValueDecoder(in).read(1);
}

Result<PropMap> deserialize_prop_map(RecordReader& in) {
  auto n = in.get_size();
  if (!n) return fail(n.error());
  ValueDecoder values(in);
  PropMap map;
  // The count is stored data: room is made for no more entries than there are bytes left (each
  // takes at least one), nor more than a typical row holds; a bigger map grows as it fills.
  constexpr std::uint64_t kReserveCap = 64;
  map.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({*n, in.remaining(), kReserveCap})));
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto key = in.get_text_view();
    if (!key) return fail(key.error());
    // Stored maps come in key order, so the value nearly always goes straight to the end.
    auto put = [&map, &key](PropValue&& value) {
      if (!map.append_if_last(*key, std::move(value))) {
        map.insert(std::string(*key), std::move(value));  // left unmoved by the refusal
      }
    };
    auto scalar = read_scalar(in, put);
    if (!scalar) return fail(std::move(scalar.error()));
    if (!*scalar) {
      auto read = values.read(1);
      if (!read) return fail(read.error());
      put(std::move(*read));
    }
  }
  return map;
}

namespace {

// Little-endian `v` at `p`; answers the byte after it.
template <class U>
char* put_le_at(char* p, U v) {
  static_assert(std::is_unsigned_v<U>);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof v);
  return p + sizeof v;
}

char* put_bytes_at(char* p, const void* bytes, std::size_t n) {
  p = put_le_at(p, static_cast<std::uint64_t>(n));
  if (n != 0) std::memcpy(p, bytes, n);
  return p + n;
}

// The bytes serialize_prop_map writes for a map of values with no values inside, written into
// room of exactly their size: a row's fields each take a store or two rather than a string append.
char* put_flat_prop_map_at(char* p, const PropMap& m) {
  p = put_le_at(p, static_cast<std::uint64_t>(m.size()));
  for (const auto& e : m) {
    p = put_bytes_at(p, e.key.data(), e.key.size());
    const PropValue& v = e.value;
    p = put_le_at(p, static_cast<std::uint32_t>(v.kind()));
    switch (v.kind()) {
      case ValueKind::Null:
        break;
      case ValueKind::Bool:
        *p++ = static_cast<char>(v.as_bool() ? 1 : 0);
        break;
      case ValueKind::Int:
        p = put_le_at(p, static_cast<std::uint64_t>(v.as_int()));
        break;
      case ValueKind::Float:
        p = put_le_at(p, std::bit_cast<std::uint64_t>(v.as_float()));
        break;
      case ValueKind::Str:
        p = put_bytes_at(p, v.as_str().data(), v.as_str().size());
        break;
      case ValueKind::Bytes:
        p = put_bytes_at(p, v.as_bytes().data(), v.as_bytes().size());
        break;
      case ValueKind::Timestamp:
        p = put_le_at(p, static_cast<std::uint64_t>(v.as_timestamp()));
        break;
      case ValueKind::Uuid:
        std::memcpy(p, v.as_uuid().data(), v.as_uuid().size());
        p += v.as_uuid().size();
        break;
      case ValueKind::List:
      case ValueKind::Map:
        throw std::logic_error("a flat map's writer met a value with values inside");
    }
  }
  return p;
}

}  // namespace

namespace {

// The encoded size of `m`, and whether it holds no List or Map.
std::size_t prop_map_size_and_flatness(const PropMap& m, bool& flat) {
  std::size_t size = 8;
  flat = true;
  for (const auto& e : m) {
    const ValueKind kind = e.value.kind();
    flat = flat && kind != ValueKind::List && kind != ValueKind::Map;
    size += 8 + e.key.size() + prop_value_encoded_size(e.value);
  }
  return size;
}

}  // namespace

std::optional<std::size_t> encode_flat_prop_map_into(const PropMap& m, std::span<char> room) {
  bool flat = true;
  const std::size_t size = prop_map_size_and_flatness(m, flat);
  if (!flat || size > room.size()) return std::nullopt;
  if (put_flat_prop_map_at(room.data(), m) != room.data() + size) {
    throw std::logic_error("a flat map's bytes differ from their computed size");
  }
  return size;
}

Result<std::string> encode_prop_map(const PropMap& m) {
  bool flat = true;
  const std::size_t size = prop_map_size_and_flatness(m, flat);
  if (!flat) {
    RecordWriter out(size);
    serialize_prop_map(out, m);
    return out.take();
  }
  Result<std::string> out(std::in_place);
  // The room is at least `size`; the count handed to the writer is not relied on (one library
  // version hands over the grown capacity instead).
  out->resize_and_overwrite(size, [&m, size](char* p, std::size_t) {
    if (put_flat_prop_map_at(p, m) != p + size) {
      throw std::logic_error("a flat map's bytes differ from their computed size");
    }
    return size;
  });
  return out;
}

Result<PropMap> decode_prop_map(std::string_view bytes) {
  Result<PropMap> out(std::in_place);
  if (decode_flat_prop_map(bytes, *out)) return out;
  RecordReader in(bytes);
  return deserialize_prop_map(in);
}

bool is_flat_prop_map(std::string_view bytes) {
  return read_flat_prop_map(
      bytes, [](std::size_t) {}, [](std::string_view, ValueKind, std::string_view, auto&&) {});
}

bool is_flat_prop_map_with_vectors(std::string_view bytes, std::string_view key,
                                   std::optional<FlatPropMapReader::Entry>& found) {
  found.reset();
  return read_flat_prop_map<OnePassValues::kScalarsAndVectors>(
      bytes, [](std::size_t) {},
      [&](std::string_view entry_key, ValueKind kind, std::string_view payload, auto&&) {
        if (!found && entry_key == key) found = FlatPropMapReader::Entry{entry_key, kind, payload};
      });
}

bool is_flat_prop_map(std::string_view bytes, std::string_view key,
                      std::optional<FlatPropMapReader::Entry>& found) {
  found.reset();
  return read_flat_prop_map(
      bytes, [](std::size_t) {},
      [&](std::string_view entry_key, ValueKind kind, std::string_view payload, auto&&) {
        if (!found && entry_key == key) found = FlatPropMapReader::Entry{entry_key, kind, payload};
      });
}

}  // namespace vekdb::value
