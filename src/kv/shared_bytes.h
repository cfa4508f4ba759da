// The byte strings the stores keep in their persistent maps (the in-memory store's key spaces,
// the on-disk store's write sets and memory tables).
//
// SharedBytes: an immutable byte string shared by reference counting, in one allocation (count,
// length and bytes together). Values are held this way, so a commit moves a put into a map
// without copying its bytes, and a path copy of a persistent map copies a counted pointer.
// A default-constructed SharedBytes is null, which the on-disk store uses for a tombstone or a
// pending delete; null and empty are different. All empty strings share one string, made before
// anything runs. Copies may be made and dropped on any thread.
//
// MemKey: a key of 39 bytes or fewer kept inside the object itself (40 bytes in all), a longer
// one in a shared string. Keys are mostly short (a row key, an index entry, or those behind a
// length byte and a key-space name: an index entry of two integers behind a name of 20 bytes
// fits), so a map node holds its keys in its own memory, a lookup reads no other memory to
// compare, and a path copy of a node copies them without allocating. Every key, long ones too,
// keeps its first eight bytes (zero padded) at the front of the object, where a map search reads
// them as one number (BytesOrder::Probe) and most comparisons end.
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
  // Copying the object's bits moves it (see PersistentMap::Takeover).
  using relocatable_by_bits = void;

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
  // Asks for the string's first `lines` cache lines ahead of a read: a walk over many values, each
  // in its own allocation, would otherwise wait for memory at nearly every one, and a read of a
  // whole value that spans several lines would wait for each in turn.
  void prefetch(int lines = 2) const {
    if (!blob_) return;
    const char* p = reinterpret_cast<const char*>(blob_);
    for (int i = 0; i < lines; ++i) __builtin_prefetch(p + 64 * i);
  }

 private:
  friend class MemKey;  // holds a long key's string by its counted pointer

  struct Blob {
    std::atomic<std::uint64_t> refs{1};
    std::size_t size = 0;
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
    const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
  };
  // Inline, because maps destroy and move many null or shared values, which must cost no call.
  void release() noexcept {
    if (blob_) release_blob(blob_);
    blob_ = nullptr;
  }
  static void release_blob(Blob* blob) noexcept {
    if (blob->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(blob);
  }
  static void destroy(Blob* blob) noexcept;

  // The string of every empty value, on a cache line of its own, since every thread writes its
  // count.
  struct alignas(64) Empty {
    Blob blob;
  };
  static Empty empty_;

  Blob* blob_ = nullptr;
};

class MemKey {
 public:
  static constexpr std::size_t kInline = 39;
  // Copying the object's bits moves it (see PersistentMap::Takeover).
  using relocatable_by_bits = void;

  MemKey() = default;
  MemKey(const MemKey& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    if (shared()) blob()->refs.fetch_add(1, std::memory_order_relaxed);
  }
  // A moved-from key is empty.
  MemKey(MemKey&& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    o.clear_head();
    o.raw_[kSizeAt] = 0;
  }
  MemKey& operator=(const MemKey& o) noexcept {
    MemKey copy(o);
    swap(copy);
    return *this;
  }
  MemKey& operator=(MemKey&& o) noexcept {
    MemKey taken(std::move(o));
    swap(taken);
    return *this;
  }
  ~MemKey() {
    if (shared()) SharedBytes::release_blob(blob());
  }

  // A new key holding the pieces one after the other.
  static MemKey concat(std::initializer_list<std::string_view> pieces);
  static MemKey copy_of(std::string_view bytes) { return concat({bytes}); }

  std::string_view view() const {
    if (shared()) {
      const SharedBytes::Blob* b = blob();
      return std::string_view(b->bytes(), b->size);
    }
    return std::string_view(raw_, static_cast<std::uint8_t>(raw_[kSizeAt]));
  }
  std::size_t size() const { return view().size(); }
  // The first eight bytes as a big-endian number, zero bytes standing in past a shorter key's end.
  std::uint64_t head() const {
    std::uint64_t word;
    std::memcpy(&word, raw_, sizeof word);
    return big_endian(word);
  }

  // `word` as read from memory, read as a big-endian number (whose order is that of its bytes).
  static std::uint64_t big_endian(std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
    return word;
  }

 private:
  // raw_[0, kInline) holds an inline key's bytes, zero past its length. A shared key keeps its
  // first kHead bytes in raw_[0, kHead) as well, and the string's counted pointer at kBlobAt.
  // raw_[kSizeAt] holds the inline length, or kShared.
  static constexpr std::size_t kHead = 8;
  static constexpr std::size_t kBlobAt = 16;
  static constexpr std::size_t kSizeAt = kInline;
  static constexpr char kShared = static_cast<char>(0xFF);

  bool shared() const { return raw_[kSizeAt] == kShared; }
  SharedBytes::Blob* blob() const {
    SharedBytes::Blob* b;
    std::memcpy(&b, raw_ + kBlobAt, sizeof b);
    return b;
  }
  void clear_head() { std::memset(raw_, 0, kHead); }
  void swap(MemKey& o) noexcept {
    char t[sizeof raw_];
    std::memcpy(t, raw_, sizeof raw_);
    std::memcpy(raw_, o.raw_, sizeof raw_);
    std::memcpy(o.raw_, t, sizeof raw_);
  }

  alignas(8) char raw_[kInline + 1] = {};
};
static_assert(sizeof(MemKey) == 40);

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
//
// A map search compares one key with many stored ones. It first turns the key into a Probe (its
// bytes and their head, as MemKey::head gives it), and a Probe meets a MemKey head to head: two
// heads that differ order as their keys do. (Where the first byte that differs is a zero standing
// in past the end of one key, that key matches the other up to there: a prefix, which ranks below
// it, as its head does.) Only equal heads read the keys' other bytes, so row keys of eight bytes,
// and index keys whose leading column differs, are decided by one comparison of two numbers.
struct BytesOrder {
  struct Probe {
    std::string_view bytes;
    std::uint64_t head = 0;
  };
  static Probe probe(std::string_view s) {
    std::uint64_t word = 0;
    if (!s.empty()) std::memcpy(&word, s.data(), s.size() < 8 ? s.size() : 8);
    return Probe{s, MemKey::big_endian(word)};
  }
  static Probe probe(const MemKey& k) { return Probe{k.view(), k.head()}; }
  static const Probe& probe(const Probe& p) { return p; }

  static std::string_view of(const SharedBytes& b) { return b.view(); }
  static std::string_view of(const MemKey& k) { return k.view(); }
  static std::string_view of(std::string_view s) { return s; }
  static std::string_view of(const Probe& p) { return p.bytes; }
  template <class A, class B>
  std::strong_ordering operator()(const A& a, const B& b) const {
    return compare_bytes(of(a), of(b));
  }
  std::strong_ordering operator()(const Probe& a, const MemKey& b) const {
    const std::uint64_t head = b.head();
    if (a.head != head) return a.head <=> head;
    return past_equal_heads(a.bytes, b.view());
  }

  // The order of two keys with equal heads. Where one of them ends within its head, its bytes
  // match the other's first ones (a zero in a head past a key's end stands in for no byte), so it
  // is a prefix of the other or equal to it; else their first eight bytes are equal.
  static std::strong_ordering past_equal_heads(std::string_view a, std::string_view b) {
    if (a.size() <= 8 || b.size() <= 8) return a.size() <=> b.size();
    return compare_bytes(a.substr(8), b.substr(8));
  }
};

}  // namespace vekdb::kv
