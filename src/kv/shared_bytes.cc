#include "kv/shared_bytes.h"

#include <cstring>
#include <new>
#include <utility>

#include "kv/slabs.h"

namespace vekdb::kv {

// Every empty string shares one string that is never freed (its count starts far beyond anything
// the copies can take away). Index and adjacency entries all have empty values, and a walk over
// them then reads one hot string instead of missing the cache at every entry. Constant, so in
// place before any thread can make an empty string (or fork).
constinit SharedBytes::Empty SharedBytes::empty_{{std::uint64_t{1} << 62}};

SharedBytes SharedBytes::concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view p : pieces) size += p.size();
  if (size == 0) {
    empty_.blob.refs.fetch_add(1, std::memory_order_relaxed);
    SharedBytes out;
    out.blob_ = &empty_.blob;
    return out;
  }
  void* memory = slab_allocate(sizeof(Blob) + size);
  SharedBytes out;
  out.blob_ = new (memory) Blob;
  out.blob_->size = size;
  char* at = out.blob_->bytes();
  for (std::string_view p : pieces) {
    if (!p.empty()) std::memcpy(at, p.data(), p.size());
    at += p.size();
  }
  return out;
}

namespace {

// Copies the `n` bytes (fewer than 40) of a piece of a short key without calling memcpy, whose
// call costs more than the copy: keys are made at every write.
inline void copy_short(char* to, const char* from, std::size_t n) {
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) std::memcpy(to + i, from + i, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);  // the last eight, over what is copied already
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

}  // namespace

MemKey MemKey::concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view p : pieces) size += p.size();
  MemKey out;
  if (size > kInline) {
    SharedBytes bytes = SharedBytes::concat(pieces);
    SharedBytes::Blob* b = std::exchange(bytes.blob_, nullptr);
    std::memcpy(out.raw_, b->bytes(), kHead);
    std::memcpy(out.raw_ + kBlobAt, &b, sizeof b);
    out.raw_[kSizeAt] = kShared;
    return out;
  }
  char* at = out.raw_;
  for (std::string_view p : pieces) {
    copy_short(at, p.data(), p.size());
    at += p.size();
  }
  out.raw_[kSizeAt] = static_cast<char>(size);
  return out;
}

void SharedBytes::destroy(Blob* blob) noexcept {
  const std::size_t bytes = sizeof(Blob) + blob->size;
  blob->~Blob();
  slab_free(blob, bytes);
}

}  // namespace vekdb::kv
