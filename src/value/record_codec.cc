/*
 * Implements RecordReader's reads above the fixed-width unsigned integers. Signed integers and
 * floats reuse the unsigned read of their width; bools and option tags allow only 0 or 1; sized
 * texts and byte strings are checked against the remaining bytes before anything is copied.
 * Variant indexes are checked against a count, and reserve_hint bounds preallocation by what the
 * input could hold. Every failure is a CoreError of Encoding with a fixed message text.
 */
#include "value/record_codec.h"

#include <algorithm>

#include "value/text_format.h"
#include "value/utf8.h"

namespace vekdb::value {

std::string record_eof_text() {
  return fmt("io error: {}", "unexpected end of file");
}

std::string record_variant_text(std::uint64_t index, std::uint32_t variant_count) {
  // An index of 12 with a count of 10 reads "invalid value: integer `12`, expected variant index 0
  // <= i < 10".
  return fmt("invalid value: {}, expected {}", fmt("integer `{}`", index),
             fmt("variant index 0 <= i < {}", variant_count));
}

CoreError RecordReader::eof() {
  return CoreError::encoding(record_eof_text());
}

Result<std::uint8_t> RecordReader::get_u8() {
  // The check comes before the cursor moves, so a failed read leaves pos_ where it was.
  if (remaining() < 1) return fail(eof());
  return static_cast<std::uint8_t>(in_[pos_++]);
}

namespace {

// The same bits read back as another type of the same width: signed integers and floats are stored
// as the unsigned integer of their width.
template <class To, class From>
Result<To> reinterpret(Result<From> r) {
  static_assert(sizeof(To) == sizeof(From));
  if (!r) return fail(std::move(r.error()));
  // The bits are unchanged: a u64 of all ones comes back as the i64 -1.
  return std::bit_cast<To>(*r);
}

}  // namespace

Result<std::int8_t> RecordReader::get_i8() {
  return reinterpret<std::int8_t>(get_u8());
}
Result<std::int16_t> RecordReader::get_i16() {
  return reinterpret<std::int16_t>(get_u16());
}
Result<std::int32_t> RecordReader::get_i32() {
  return reinterpret<std::int32_t>(get_u32());
}
Result<std::int64_t> RecordReader::get_i64() {
  return reinterpret<std::int64_t>(get_u64());
}
Result<float> RecordReader::get_f32() {
  return reinterpret<float>(get_u32());
}
Result<double> RecordReader::get_f64() {
  return reinterpret<double>(get_u64());
}

Result<bool> RecordReader::get_bool() {
  auto b = get_u8();
  if (!b) return fail(b.error());
  // A byte of 2 fails with "invalid u8 while decoding bool, expected 0 or 1, found 2".
  if (*b > 1) {
    return fail(CoreError::encoding(
        fmt("{}, expected 0 or 1, found {}", "invalid u8 while decoding bool", *b)));
  }
  return *b == 1;
}

Result<std::string> RecordReader::get_text() {
  auto text = get_text_view();
  if (!text) return fail(std::move(text.error()));
  return std::string(*text);
}

Result<std::string_view> RecordReader::get_text_view() {
  auto n = get_size();
  if (!n) return fail(n.error());
  // A text whose stated length runs past the end fails without a cause in its message.
  if (*n > remaining()) return fail(CoreError::encoding(fmt("io error: {}", "")));
  // The view points into the reader's input. The size prefix has already been consumed, and on a
  // UTF-8 failure pos_ stays after that prefix.
  std::string_view text = in_.substr(pos_, static_cast<std::size_t>(*n));
  if (auto bad = validate_utf8(text)) {
    return fail(CoreError::encoding(fmt("{}: {}", "string is not valid utf8", bad->message())));
  }
  pos_ += text.size();
  return text;
}

Result<std::string> RecordReader::get_bytes() {
  auto n = get_size();
  if (!n) return fail(n.error());
  // Reading byte by byte would run into the end; checking first fails the same way without
  // allocating by the stated length.
  if (*n > remaining()) return fail(eof());
  std::string out(in_.substr(pos_, static_cast<std::size_t>(*n)));
  pos_ += out.size();
  return out;
}

Result<Bytes> RecordReader::get_byte_vector() {
  auto n = get_size();
  if (!n) return fail(n.error());
  if (*n > remaining()) return fail(eof());
  // As in get_bytes, the stated size has been checked against remaining(), so the copy reads only
  // bytes that exist.
  const auto* p = reinterpret_cast<const std::uint8_t*>(in_.data() + pos_);
  Bytes out(p, p + *n);
  pos_ += out.size();
  return out;
}

Result<void> RecordReader::get_fixed(std::span<std::uint8_t> out) {
  // No size prefix is read: the span's length decides how many bytes, and a short input fails
  // before anything is copied.
  if (out.size() > remaining()) return fail(eof());
  std::memcpy(out.data(), in_.data() + pos_, out.size());
  pos_ += out.size();
  return {};
}

Result<bool> RecordReader::get_option_tag() {
  auto b = get_u8();
  if (!b) return fail(b.error());
  if (*b > 1) {
    return fail(CoreError::encoding(fmt("{}, found {}", "tag for enum is not valid", *b)));
  }
  // True for 1, false for 0; any other byte fails.
  return *b == 1;
}

Result<std::uint32_t> RecordReader::get_variant(std::uint32_t variant_count) {
  auto v = get_u32();
  if (!v) return fail(v.error());
  if (*v >= variant_count) {
    return fail(CoreError::encoding(record_variant_text(*v, variant_count)));
  }
  return *v;
}

std::size_t RecordReader::reserve_hint(std::uint64_t count, std::size_t min_item_bytes) const {
  // A min_item_bytes of 0 counts as 1, so there is no division by zero. With count 1000000000, 100
  // bytes remaining and 12 bytes per item, fits is 8 and the hint is 8.
  const std::uint64_t fits = remaining() / std::max<std::size_t>(min_item_bytes, 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>({count, kMaxPreallocItems, fits}));
}

}  // namespace vekdb::value
