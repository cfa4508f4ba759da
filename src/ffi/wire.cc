#include "ffi/wire.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "value/prop_value.h"
#include "value/text_format.h"
#include "value/utf8.h"

namespace vekdb::ffi {

namespace {

using namespace lift_text;

constexpr std::string_view kTooLongToWrite =
    "cannot write a length or count of {} (the interface carries at most 2147483647)";

}  // namespace

// ---- WireReader ----

void WireReader::fail(std::string message) {
  if (!error_) error_ = std::move(message);
}

const std::uint8_t* WireReader::take_failed(std::size_t n) {
  if (ok()) fail(value::fmt(kNotEnoughBytes, remaining(), n));
  return nullptr;
}

bool WireReader::boolean() {
  const std::uint8_t* p = take(1);
  if (p == nullptr) return false;
  if (*p > 1) fail(std::string(kBadBool));
  return *p == 1;
}

bool WireReader::option_tag() {
  const std::uint8_t* p = take(1);
  if (p == nullptr) return false;
  if (*p > 1) fail(std::string(kBadOptionTag));
  return *p == 1;
}

std::size_t WireReader::refuse_negative_count() {
  fail(std::string(kNegativeCount));
  return 0;
}

std::string_view WireReader::string_in_place() {
  const std::size_t n = count();
  const std::uint8_t* p = take(n);
  if (p == nullptr) return {};
  std::string_view text(reinterpret_cast<const char*>(p), n);
  if (auto bad = value::validate_utf8(text)) {
    fail(bad->message());
    return {};
  }
  return text;
}

std::string WireReader::string() {
  return std::string(string_in_place());
}

std::span<const std::uint8_t> WireReader::byte_sequence_in_place() {
  const std::size_t n = count();
  if (!ok()) return {};
  // Read element by element, a short sequence fails at the first byte that is missing.
  if (n > remaining()) {
    pos_ = bytes_.size();
    fail(value::fmt(kNotEnoughBytes, 0, 1));
    return {};
  }
  return {take(n), n};
}

std::vector<std::uint8_t> WireReader::byte_sequence() {
  const std::span<const std::uint8_t> bytes = byte_sequence_in_place();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::size_t WireReader::refuse_variant(std::string_view enum_name, std::int32_t index) {
  if (ok()) fail(value::fmt(kBadEnumIndex, enum_name, index));
  return 0;
}

bool WireReader::enter_value() {
  ++value_depth_;
  if (value_depth_ > value::kMaxValueDepth) {
    fail(value::fmt(kValueTooDeep, value::kMaxValueDepth));
    return false;
  }
  return ok();
}

// ---- WireWriter ----

WireWriter::~WireWriter() {
  std::free(data_);
}

std::uint8_t* WireWriter::grow_slow(std::size_t n) {
  std::size_t wanted = len_ + n;
  std::size_t cap = cap_ < 64 ? 64 : cap_ * 2;
  if (cap < wanted) cap = wanted;
  // A fresh block and a copy rather than realloc: the old block may belong to another thread's
  // arena (the allocator's per-thread cache hands those out), and realloc would then wait for
  // that arena's lock, held by a busy writer, and take the new block from there as well.
  std::uint8_t* grown = alloc_or_abort(cap);
  if (len_ > 0) std::memcpy(grown, data_, len_);
  std::free(data_);
  data_ = grown;
  cap_ = cap;
  std::uint8_t* p = data_ + len_;
  len_ += n;
  return p;
}

void WireWriter::refuse_count(std::size_t n) {
  throw engine::InternalFailure(value::fmt(kTooLongToWrite, n));
}

void WireWriter::reserve(std::size_t n) {
  if (cap_ - len_ >= n) return;
  // Most writers reserve before the first byte: a fresh block, without realloc's detour.
  data_ = data_ == nullptr ? alloc_or_abort(len_ + n) : realloc_or_abort(data_, len_ + n);
  cap_ = len_ + n;
}

void WireWriter::raw(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  std::memcpy(grow(bytes.size()), bytes.data(), bytes.size());
}

DalmBuffer WireWriter::finish() {
  if (len_ == 0) return empty_buffer();
  DalmBuffer out{cap_, len_, data_};
  data_ = nullptr;
  len_ = cap_ = 0;
  return out;
}

}  // namespace vekdb::ffi
