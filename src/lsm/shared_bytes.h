// The byte strings of write sets and memory tables.
//
// SharedBytes: an immutable byte string shared by reference counting, in one allocation (count,
// length and bytes together). Values are held this way, so a commit moves a put into the memory
// table without copying its bytes, and a path copy of a persistent map copies a counted pointer.
// A default-constructed SharedBytes is null, which the store uses for a tombstone or a pending
// delete; null and empty are different. Copies may be made and dropped on any thread.
//
// MemKey: a key of 23 bytes or fewer kept inside the object itself, a longer one as SharedBytes.
// Storage keys are mostly short (a length byte, a key-space name, a row key), so a map node holds
// its key in the same cache line as its links and a lookup reads no other memory to compare.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace vekdb::lsm {

class SharedBytes {
 public:
  SharedBytes() = default;
  // A new string holding the pieces one after the other.
  static SharedBytes concat(std::initializer_list<std::string_view> pieces);
  static SharedBytes copy_of(std::string_view bytes) { return concat({bytes}); }

  SharedBytes(const SharedBytes& o) noexcept : blob_(o.blob_) {
    if (blob_) blob_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedBytes(SharedBytes&& o) noexcept : blob_(std::exchange(o.blob_, nullptr)) {}
  SharedBytes& operator=(SharedBytes o) noexcept {
    std::swap(blob_, o.blob_);
    return *this;
  }
  ~SharedBytes() { release(); }

  explicit operator bool() const { return blob_ != nullptr; }
  std::string_view view() const {
    return blob_ ? std::string_view(blob_->bytes(), blob_->size) : std::string_view();
  }
  std::size_t size() const { return blob_ ? blob_->size : 0; }

 private:
  struct Blob {
    std::atomic<std::uint64_t> refs{1};
    std::size_t size = 0;
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
  };
  void release() noexcept;

  Blob* blob_ = nullptr;
};

class MemKey {
 public:
  static constexpr std::size_t kInline = 23;

  MemKey() = default;
  // A new key holding the pieces one after the other.
  static MemKey concat(std::initializer_list<std::string_view> pieces);
  static MemKey copy_of(std::string_view bytes) { return concat({bytes}); }

  std::string_view view() const {
    return size_ == kShared ? shared_.view() : std::string_view(inline_, size_);
  }
  std::size_t size() const { return size_ == kShared ? shared_.size() : size_; }

 private:
  static constexpr std::uint8_t kShared = 0xFF;

  SharedBytes shared_;  // null unless the key is longer than kInline
  std::uint8_t size_ = 0;
  char inline_[kInline] = {};
};

// Byte order over SharedBytes and plain views alike (unsigned bytes, a prefix first), so maps
// keyed by SharedBytes are searched with a string_view.
struct BytesOrder {
  static std::string_view of(const SharedBytes& b) { return b.view(); }
  static std::string_view of(const MemKey& k) { return k.view(); }
  static std::string_view of(std::string_view s) { return s; }
  template <class A, class B>
  std::strong_ordering operator()(const A& a, const B& b) const {
    return of(a) <=> of(b);
  }
};

}  // namespace vekdb::lsm
