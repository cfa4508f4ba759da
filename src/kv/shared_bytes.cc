#include "kv/shared_bytes.h"

#include <cstring>
#include <new>
#include <utility>

#include "kv/slabs.h"

namespace vekdb::kv {

SharedBytes SharedBytes::concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view p : pieces) size += p.size();
  if (size == 0) {
    // Every empty string shares one string that is never freed (its count starts far beyond
    // anything the copies can take away). Index and adjacency entries all have empty values, and
    // a walk over them then reads one hot string instead of missing the cache at every entry.
    static Blob* const empty = [] {
      Blob* blob = new Blob;
      blob->refs.store(std::uint64_t{1} << 62, std::memory_order_relaxed);
      return blob;
    }();
    empty->refs.fetch_add(1, std::memory_order_relaxed);
    SharedBytes out;
    out.blob_ = empty;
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
    if (!p.empty()) std::memcpy(at, p.data(), p.size());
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
