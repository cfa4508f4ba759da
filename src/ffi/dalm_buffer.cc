#include "ffi/dalm_buffer.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "os/huge_pages.h"

namespace vekdb::ffi {

namespace {

// The data pointer of empty buffers: never written, never freed.
std::uint8_t empty_placeholder = 0;

constexpr std::string_view kLengthExceedsCapacity = "DalmBuffer length exceeds capacity";
constexpr std::string_view kNullWithCapacity = "null DalmBuffer had non-zero capacity";
constexpr std::string_view kNullWithLength = "null DalmBuffer had non-zero length";
constexpr std::string_view kNegativeLength = "bytes length negative or overflowed";
constexpr std::string_view kNullBorrowedBytes = "null BorrowedBytes had non-zero length";
constexpr std::string_view kCapacityOverflow = "capacity overflow";

const std::string_view* buffer_defect(const DalmBuffer& b) {
  if (b.data != nullptr) return b.capacity < b.len ? &kLengthExceedsCapacity : nullptr;
  if (b.capacity != 0) return &kNullWithCapacity;
  if (b.len != 0) return &kNullWithLength;
  return nullptr;
}

// Sizes above this cannot describe an allocation.
constexpr std::uint64_t kMaxAllocation =
    static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());

// From this size on a block is asked onto large pages before it is first written: a bulk call's
// argument or result is filled once from end to end, and on small pages that costs a page fault
// per 4 KiB. Only blocks this large: the C library's allocator maps them by themselves (it takes
// no block of 32 MiB or more from its heap), so the advice goes with the block when it is freed.
constexpr std::size_t kHugePagesFrom = 32 << 20;

std::uint8_t* advised(std::uint8_t* p, std::size_t size) {
  if (size >= kHugePagesFrom) os::advise_huge_pages(p, size);
  return p;
}

}  // namespace

DalmBuffer empty_buffer() {
  return DalmBuffer{0, 0, &empty_placeholder};
}

void check_buffer(const DalmBuffer& buffer) {
  if (const std::string_view* defect = buffer_defect(buffer))
    throw engine::InternalFailure(std::string(*defect));
}

std::uint8_t* alloc_or_abort(std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (p == nullptr) std::abort();
  return advised(p, size);
}

std::uint8_t* realloc_or_abort(std::uint8_t* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(std::realloc(data, size == 0 ? 1 : size));
  if (p == nullptr) std::abort();
  return advised(p, size);
}

DalmBuffer buffer_alloc(std::uint64_t size) {
  if (size == 0) return empty_buffer();
  if (size > kMaxAllocation) throw engine::InternalFailure(std::string(kCapacityOverflow));
  auto* p = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(size), 1));
  if (p == nullptr) std::abort();
  return DalmBuffer{size, size, advised(p, static_cast<std::size_t>(size))};
}

DalmBuffer buffer_copy_of(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return empty_buffer();
  std::uint8_t* p = alloc_or_abort(bytes.size());
  std::memcpy(p, bytes.data(), bytes.size());
  return DalmBuffer{bytes.size(), bytes.size(), p};
}

DalmBuffer buffer_copy_of(std::string_view text) {
  return buffer_copy_of(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

DalmBuffer buffer_from_bytes(const BorrowedBytes& bytes) {
  if (bytes.data == nullptr) {
    if (bytes.len != 0) throw engine::InternalFailure(std::string(kNullBorrowedBytes));
    return empty_buffer();
  }
  if (bytes.len < 0) throw engine::InternalFailure(std::string(kNegativeLength));
  return buffer_copy_of(
      std::span<const std::uint8_t>(bytes.data, static_cast<std::size_t>(bytes.len)));
}

void buffer_free(const DalmBuffer& buffer) {
  check_buffer(buffer);
  buffer_release(buffer);
}

DalmBuffer buffer_reserve(const DalmBuffer& buffer, std::uint64_t additional) {
  check_buffer(buffer);
  if (buffer.capacity - buffer.len >= additional) return buffer;
  if (buffer.len > kMaxAllocation || additional > kMaxAllocation - buffer.len) {
    buffer_release(buffer);
    throw engine::InternalFailure(std::string(kCapacityOverflow));
  }
  const std::uint64_t wanted = buffer.len + additional;
  // Doubling keeps a caller that grows a buffer step by step linear overall.
  std::uint64_t capacity = wanted;
  if (buffer.capacity <= kMaxAllocation / 2 && buffer.capacity * 2 > wanted) {
    capacity = buffer.capacity * 2;
  }
  std::uint8_t* data;
  if (buffer.capacity == 0) {
    // A null or placeholder pointer: nothing to keep, and the placeholder must never reach realloc.
    data = alloc_or_abort(static_cast<std::size_t>(capacity));
  } else {
    data = realloc_or_abort(buffer.data, static_cast<std::size_t>(capacity));
  }
  return DalmBuffer{capacity, buffer.len, data};
}

void set_status(DalmCallStatus* status, std::int8_t code, DalmBuffer error_buf) noexcept {
  if (status == nullptr) {
    buffer_release(error_buf);
    return;
  }
  status->code = code;
  status->error_buf = error_buf;
}

void set_failure_status(DalmCallStatus* status, std::string_view message) noexcept {
  set_status(status, kStatusFailure, buffer_copy_of(message));
}

}  // namespace vekdb::ffi
