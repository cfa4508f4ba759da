// The byte strings the stores keep in their persistent maps (the in-memory store's key spaces,
// the on-disk store's write sets and memory tables).
//
// SharedBytes: an immutable byte string shared by reference counting, in one allocation (count,
// length and bytes together). Values are held this way, so a commit moves a put into a map
// without copying its bytes, and a path copy of a persistent map copies a counted pointer.
// A default-constructed SharedBytes is null, which the on-disk store uses for a tombstone or a
// pending delete; null and empty are different. Copies may be made and dropped on any thread.
//
// MemKey: a key of 23 bytes or fewer kept inside the object itself, a longer one as SharedBytes.
// Keys are mostly short (a row key, an index entry, or those behind a length byte and a key-space
// name), so a map node holds its keys in its own memory, a lookup reads no other memory to
// compare, and a path copy of a node copies them without allocating.
#pragma once

#include <atomic>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace vekdb::kv {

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
  SharedBytes& operator=(const SharedBytes& o) noexcept {
    SharedBytes copy(o);
    std::swap(blob_, copy.blob_);
    return *this;
  }
  SharedBytes& operator=(SharedBytes&& o) noexcept {
    if (this != &o) {
      release();
      blob_ = std::exchange(o.blob_, nullptr);
    }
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
  // Inline, because maps destroy and move many null or shared values, which must cost no call.
  void release() noexcept {
    if (blob_ && blob_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(blob_);
    blob_ = nullptr;
  }
  static void destroy(Blob* blob) noexcept;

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

// The order of unsigned bytes, a prefix before its extensions: what `a <=> b` gives for string
// views, computed inline. Keys are short and mostly share a prefix (a key-space name), so eight
// bytes are compared at a time as big-endian numbers, which order like the bytes; a map search
// makes a few dozen of these comparisons and a library call for each would cost more than the
// comparison.
inline std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x <=> y;
    }
  }
  for (; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x <=> y;
  }
  return a.size() <=> b.size();
}

// Byte order over SharedBytes and plain views alike (unsigned bytes, a prefix first), so maps
// keyed by SharedBytes are searched with a string_view.
struct BytesOrder {
  static std::string_view of(const SharedBytes& b) { return b.view(); }
  static std::string_view of(const MemKey& k) { return k.view(); }
  static std::string_view of(std::string_view s) { return s; }
  template <class A, class B>
  std::strong_ordering operator()(const A& a, const B& b) const {
    return compare_bytes(of(a), of(b));
  }
};

}  // namespace vekdb::kv
