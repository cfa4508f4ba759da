// The byte buffers that carry every non-scalar argument and result across the exported interface,
// and the call status (the C records themselves are declared in include/vekdb.h).
//
// Rules a caller of these helpers relies on:
// - Buffer memory belongs to the library's allocator (malloc/realloc/free); a buffer the library
//   creates with no bytes has capacity 0, len 0 and a non-null placeholder data pointer, and
//   nothing is ever freed for a buffer of capacity 0.
// - Every buffer the library receives is checked before it is read or released: data null with a
//   non-zero capacity or length, or a length above the capacity, is an internal failure
//   (InternalFailure, call status 2). A malformed buffer is never freed: its pointer cannot be
//   trusted, so it is left alone rather than handed to free().
// - A size that cannot describe an allocation is an internal failure; an allocation the allocator
//   cannot provide ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string_view>

#include "engine/internal_failure.h"
#include "vekdb.h"

namespace vekdb::ffi {

// Capacity 0, len 0, placeholder data: the empty buffer the library hands out.
DalmBuffer empty_buffer();
// All zero (null data): the buffer result of a failed call.
inline DalmBuffer zero_buffer() {
  return DalmBuffer{0, 0, nullptr};
}

// Throws InternalFailure with the buffer's defect, if it has one.
void check_buffer(const DalmBuffer& buffer);
// Inline, as the next few: every argument of every call takes them.
inline bool buffer_is_well_formed(const DalmBuffer& buffer) {
  if (buffer.data != nullptr) return buffer.len <= buffer.capacity;
  return buffer.capacity == 0 && buffer.len == 0;
}

// The bytes in use; the buffer must be well formed.
inline std::span<const std::uint8_t> buffer_bytes(const DalmBuffer& buffer) {
  if (buffer.data == nullptr) return {};
  return {buffer.data, static_cast<std::size_t>(buffer.len)};
}

// A new buffer with capacity = len = size, every byte 0.
DalmBuffer buffer_alloc(std::uint64_t size);
// A new buffer holding a copy of the borrowed bytes.
DalmBuffer buffer_from_bytes(const BorrowedBytes& bytes);
// A new buffer holding a copy of `bytes` (messages of a call status, results).
DalmBuffer buffer_copy_of(std::span<const std::uint8_t> bytes);
DalmBuffer buffer_copy_of(std::string_view text);
// Checks, then releases the buffer's memory.
void buffer_free(const DalmBuffer& buffer);
// Checks, then returns the same bytes with room for at least `additional` more; the buffer passed
// in is consumed (also when the call fails on a size that cannot be allocated).
DalmBuffer buffer_reserve(const DalmBuffer& buffer, std::uint64_t additional);

// Releases the memory of a buffer known to be well formed (no check).
inline void buffer_release(const DalmBuffer& buffer) noexcept {
  if (buffer.capacity != 0 && buffer.data != nullptr) std::free(buffer.data);
}

// Allocation that ends the process when the allocator cannot provide the memory.
std::uint8_t* alloc_or_abort(std::size_t size);
std::uint8_t* realloc_or_abort(std::uint8_t* data, std::size_t size);

// Writes a call status. Nothing is written when the caller passed no status record.
void set_status(DalmCallStatus* status, std::int8_t code, DalmBuffer error_buf) noexcept;
// Status 2 with the UTF-8 bytes of `message`.
void set_failure_status(DalmCallStatus* status, std::string_view message) noexcept;

inline constexpr std::int8_t kStatusError = 1;
inline constexpr std::int8_t kStatusFailure = 2;

// Owns one argument buffer of a call until the call has taken its bytes, and releases it on every
// path: after lifting, on an early failure, or when the call never got to it. A buffer found
// malformed is left alone.
class ArgBuffer {
 public:
  explicit ArgBuffer(DalmBuffer buffer) : buffer_(buffer) {}
  ArgBuffer(const ArgBuffer&) = delete;
  ArgBuffer& operator=(const ArgBuffer&) = delete;
  ArgBuffer(ArgBuffer&& other) noexcept : buffer_(other.buffer_), owned_(other.owned_) {
    other.owned_ = false;
  }
  ~ArgBuffer() { release(); }

  // The bytes, after the buffer check (which throws InternalFailure on a malformed buffer).
  std::span<const std::uint8_t> checked_bytes() {
    if (!buffer_is_well_formed(buffer_)) [[unlikely]] {
      owned_ = false;
      check_buffer(buffer_);
    }
    return buffer_bytes(buffer_);
  }
  void release() noexcept {
    if (owned_ && buffer_is_well_formed(buffer_)) buffer_release(buffer_);
    owned_ = false;
  }
  // Hands the buffer, found well formed by checked_bytes, over to the caller, who releases it.
  DalmBuffer take() noexcept {
    owned_ = false;
    return buffer_;
  }

 private:
  DalmBuffer buffer_;
  bool owned_ = true;
};

}  // namespace vekdb::ffi
