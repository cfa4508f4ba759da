/*
 * Builds and reads the sortable forms described in the header: numbers with the sign bit flipped
 * and stored big-endian, text followed by one 0x00, and Uuids as their raw bytes. A
 * secondary-index key is the column value's form followed by the primary key's form. The two are
 * split again at a fixed width or just past the first 0x00. The range helpers turn value bounds
 * into key bounds through key_successor, so that a value's bound covers every entry whose key
 * begins with that value's form.
 */
#include "value/sortable_key.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "value/text_format.h"
#include "value/utf8.h"

namespace vekdb::value {

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::size_t kIntWidth = 8;
constexpr std::size_t kUuidWidth = 16;

// The number with its top bit flipped, big-endian.
std::string int_bytes(std::int64_t v) {
  // Flipping the top bit puts signed order into unsigned order: -1 becomes 0x7FFF…FF and 0 becomes
  // 0x8000…00, so -1 sorts first. The byte swap on little-endian hosts puts the most significant
  // byte first, which is what makes byte order follow numeric order.
  std::uint64_t u = static_cast<std::uint64_t>(v) ^ kSignBit;
  if constexpr (std::endian::native == std::endian::little) u = std::byteswap(u);
  std::string out(kIntWidth, '\0');
  std::memcpy(out.data(), &u, kIntWidth);
  return out;
}

// The number of a form of exactly kIntWidth bytes.
std::int64_t int_from_bytes(std::string_view b) {
  std::uint64_t u = 0;
  // The caller must supply at least kIntWidth bytes; exactly eight are read and any bytes after
  // them are ignored.
  std::memcpy(&u, b.data(), kIntWidth);
  if constexpr (std::endian::native == std::endian::little) u = std::byteswap(u);
  return static_cast<std::int64_t>(u ^ kSignBit);
}

// Whether `bytes` is the form of `v`: eight bytes read back as a number are the form of that
// number and of no other.
bool is_int_form(std::string_view bytes, std::int64_t v) {
  // The size test comes first because int_from_bytes always reads eight bytes.
  return bytes.size() == kIntWidth && int_from_bytes(bytes) == v;
}

// These are exactly the kinds that sortable_value_bytes gives a form to.
bool has_sortable_kind(ValueKind kind) {
  return kind == ValueKind::Int || kind == ValueKind::Timestamp || kind == ValueKind::Str ||
         kind == ValueKind::Uuid;
}

}  // namespace

std::optional<std::string> sortable_value_bytes(const PropValue& value) {
  switch (value.kind()) {
    case ValueKind::Int:
      return int_bytes(value.as_int());
    case ValueKind::Timestamp:
      return int_bytes(value.as_timestamp());
    case ValueKind::Str: {
      const std::string& s = value.as_str();
      // A 0x00 inside the text would end the form early, and a following primary key could no
      // longer be split off at the first 0x00.
      if (s.find('\0') != std::string::npos) return std::nullopt;
      std::string out;
      out.reserve(s.size() + 1);
      out.append(s);
      out.push_back('\0');
      return out;
    }
    case ValueKind::Uuid: {
      const Uuid& u = value.as_uuid();
      return std::string(reinterpret_cast<const char*>(u.data()), u.size());
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::size_t> sortable_form_size(const PropValue& value) {
  switch (value.kind()) {
    case ValueKind::Int:
    case ValueKind::Timestamp:
      return kIntWidth;
    case ValueKind::Str: {
      const std::string& s = value.as_str();
      if (s.find('\0') != std::string::npos) return std::nullopt;
      // The text plus its terminator, the same length sortable_value_bytes would build.
      return s.size() + 1;
    }
    case ValueKind::Uuid:
      return kUuidWidth;
    default:
      return std::nullopt;
  }
}

bool is_sortable_form_of(const PropValue& value, std::string_view bytes) {
  switch (value.kind()) {
    case ValueKind::Int:
      return is_int_form(bytes, value.as_int());
    case ValueKind::Timestamp:
      return is_int_form(bytes, value.as_timestamp());
    case ValueKind::Str:
      return is_sortable_form_of_text(value.as_str(), bytes);
    case ValueKind::Uuid: {
      const Uuid& u = value.as_uuid();
      return bytes == std::string_view(reinterpret_cast<const char*>(u.data()), u.size());
    }
    default:
      return false;
  }
}

bool is_sortable_form_of_number(std::int64_t v, std::string_view bytes) {
  return is_int_form(bytes, v);
}

bool is_sortable_form_of_text(std::string_view text, std::string_view bytes) {
  // The text, then its only 0x00.
  return bytes.size() == text.size() + 1 && bytes.starts_with(text) &&
         bytes.find('\0') == text.size();
}

Result<std::string> encode_sortable_value(const PropValue& value) {
  // A Str only reaches the fallback when it holds 0x00, so the error text is chosen by kind.
  if (auto bytes = sortable_value_bytes(value)) return std::move(*bytes);
  if (value.kind() == ValueKind::Str) {
    return fail(CoreError::encoding(
        "strings used as a primary key or indexed value cannot contain a NUL byte"));
  }
  return fail(CoreError::encoding(
      "only Int/Str/Timestamp/Uuid values can be used as a primary key or indexed column"));
}

Result<PropValue> decode_sortable_value(ValueKind kind, std::string_view bytes) {
  switch (kind) {
    case ValueKind::Int:
    case ValueKind::Timestamp: {
      if (bytes.size() != kIntWidth) return fail(CoreError::encoding("corrupt sortable int key"));
      const std::int64_t v = int_from_bytes(bytes);
      return kind == ValueKind::Int ? PropValue::integer(v) : PropValue::timestamp(v);
    }
    case ValueKind::Str: {
      // This test must come before back(), which needs at least one byte.
      if (bytes.empty()) return fail(CoreError::encoding("empty sortable str key"));
      if (bytes.back() != '\0') {
        return fail(CoreError::encoding("sortable str key missing terminator"));
      }
      const std::string_view text = bytes.substr(0, bytes.size() - 1);
      if (auto err = validate_utf8(text)) return fail(CoreError::encoding(err->message()));
      return PropValue::str(std::string(text));
    }
    case ValueKind::Uuid: {
      if (bytes.size() != kUuidWidth) return fail(CoreError::encoding("corrupt sortable uuid key"));
      Uuid u;
      for (std::size_t i = 0; i < kUuidWidth; ++i) u[i] = static_cast<std::uint8_t>(bytes[i]);
      return PropValue::uuid(u);
    }
    default:
      return fail(
          CoreError::encoding("only Int/Str/Timestamp/Uuid columns support sortable decoding"));
  }
}

Result<std::string> composite_index_key(const PropValue& column_value,
                                        const PropValue& primary_key) {
  auto key = encode_sortable_value(column_value);
  // The column value is encoded first, so its error wins and the primary key is not encoded at
  // all.
  if (!key) return key;
  auto pk = encode_sortable_value(primary_key);
  if (!pk) return pk;
  key->append(*pk);
  return key;
}

std::optional<std::int64_t> int_primary_key_from_index_key(ValueKind column_kind,
                                                           std::string_view index_key) {
  // Int and Timestamp columns take eight bytes; a Uuid column falls to the else branch and gets no
  // answer. Example: a Str column "ab" gives 'a','b',0x00, so nul is 2, column_end is 3, and the
  // whole key must be 11 bytes.
  std::size_t column_end = kIntWidth;
  if (column_kind == ValueKind::Str) {
    const std::size_t nul = index_key.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    column_end = nul + 1;
  } else if (column_kind != ValueKind::Int && column_kind != ValueKind::Timestamp) {
    return std::nullopt;
  }
  // Anything after the column part other than exactly one Int form is left to
  // primary_key_from_index_key.
  if (index_key.size() != column_end + kIntWidth) return std::nullopt;
  return int_from_bytes(index_key.substr(column_end));
}

Result<PropValue> primary_key_from_index_key(ValueKind column_kind, ValueKind primary_key_kind,
                                             std::string_view index_key) {
  if (!has_sortable_kind(column_kind)) {
    return fail(CoreError::encoding("only Int/Str/Timestamp/Uuid columns support indexing"));
  }
  std::size_t column_end = 0;
  if (column_kind == ValueKind::Str) {
    const std::size_t nul = index_key.find('\0');
    if (nul == std::string_view::npos) {
      return fail(CoreError::encoding("index key missing str terminator"));
    }
    column_end = nul + 1;
  } else {
    // The fixed width of the column's kind: 16 bytes for Uuid, 8 for Int and Timestamp.
    column_end = column_kind == ValueKind::Uuid ? kUuidWidth : kIntWidth;
    if (index_key.size() < column_end) {
      throw std::logic_error(fmt("index key of {} bytes is shorter than its {}-byte column part",
                                 index_key.size(), column_end));
    }
  }
  // decode_sortable_value checks the remaining length for its kind, so stray trailing bytes fail
  // there.
  return decode_sortable_value(primary_key_kind, index_key.substr(column_end));
}

std::optional<std::string> key_successor(std::string_view bytes) {
  std::size_t keep = bytes.size();
  while (keep > 0 && static_cast<std::uint8_t>(bytes[keep - 1]) == 0xFF) --keep;
  // Empty or all-0xFF input: every longer string starting with it has no finite bound above it.
  if (keep == 0) return std::nullopt;
  std::string out(bytes.substr(0, keep));
  // The kept last byte is below 0xFF, so adding one cannot wrap.
  out.back() = static_cast<char>(static_cast<std::uint8_t>(out.back()) + 1);
  return out;
}

Result<Bound<std::string>> lower_bound_key(const Bound<PropValue>& lower) {
  if (lower.is_unbounded()) return Bound<std::string>::unbounded();
  auto bytes = encode_sortable_value(lower.value);
  if (!bytes) return fail(std::move(bytes.error()));
  if (lower.kind == BoundKind::Included) return Bound<std::string>::included(std::move(*bytes));
  // Skip every entry of the value itself: they all start with its form.
  if (auto next = key_successor(*bytes)) return Bound<std::string>::included(std::move(*next));
  // Without a successor the range is widened to unbounded, which the header allows because scans
  // re-test each row.
  return Bound<std::string>::unbounded();
}

Result<Bound<std::string>> upper_bound_key(const Bound<PropValue>& upper) {
  if (upper.is_unbounded()) return Bound<std::string>::unbounded();
  auto bytes = encode_sortable_value(upper.value);
  if (!bytes) return fail(std::move(bytes.error()));
  // Entries of the value are its form followed by a primary key, so they lie above the bare form
  // and below its successor.
  if (upper.kind == BoundKind::Excluded) return Bound<std::string>::excluded(std::move(*bytes));
  // An included upper value must still admit its form followed by any primary key, so the bound
  // becomes the form's successor, excluded.
  if (auto next = key_successor(*bytes)) return Bound<std::string>::excluded(std::move(*next));
  return Bound<std::string>::unbounded();
}

bool lower_bound_excludes_every_key(const Bound<PropValue>& lower) {
  if (lower.kind != BoundKind::Excluded) return false;
  auto bytes = encode_sortable_value(lower.value);
  // An encoding failure answers false, and lower_bound_key then reports that error itself.
  return bytes && !key_successor(*bytes);
}

std::pair<Bound<std::string>, Bound<std::string>> prefix_range(std::string_view prefix) {
  // Every key starts with the empty prefix.
  if (prefix.empty()) return {Bound<std::string>::unbounded(), Bound<std::string>::unbounded()};
  auto next = key_successor(prefix);
  return {Bound<std::string>::included(std::string(prefix)),
          next ? Bound<std::string>::excluded(std::move(*next)) : Bound<std::string>::unbounded()};
}

std::string relnext_key(std::string_view table_name) {
  // The table name follows the fixed "relnext:" text with no escaping.
  return fmt("relnext:{}", table_name);
}

}  // namespace vekdb::value
