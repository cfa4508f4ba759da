#include "kv/shared_bytes.h"

#include <cstring>
#include <new>

namespace vekdb::kv {

SharedBytes SharedBytes::concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view p : pieces) size += p.size();
  void* memory = ::operator new(sizeof(Blob) + size);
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
    out.shared_ = SharedBytes::concat(pieces);
    out.size_ = kShared;
    return out;
  }
  char* at = out.inline_;
  for (std::string_view p : pieces) {
    if (!p.empty()) std::memcpy(at, p.data(), p.size());
    at += p.size();
  }
  out.size_ = static_cast<std::uint8_t>(size);
  return out;
}

void SharedBytes::destroy(Blob* blob) noexcept {
  blob->~Blob();
  ::operator delete(blob);
}

}  // namespace vekdb::kv
