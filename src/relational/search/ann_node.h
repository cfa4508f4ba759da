// A graph node of a vector index and its stored record.
//
// Node record (the value under the node's id in "{}__ann_{}"), little-endian:
//   byte 0        the node's level (u8)
//   bytes 1..4    L, the length of the primary key (u32)
//   L bytes       the row's sortable primary-key bytes
//   4 x n bytes   the vector: each component's f32 bit pattern
// Valid when at least 5 bytes are there, L bytes follow byte 4 and the rest is a whole number of
// components. Under the cosine metric the stored components are already of unit length.
//
// A decoded node is one allocation: header, vector (contiguous, aligned for f32) and key bytes. It
// is immutable and shared through AnnNodeRef, a count of references that is not thread-safe: a
// node belongs to the one index handle (and so the one thread) that loaded it. The memory comes
// from a memory resource of the caller's choosing; an index handle hands out its own, which lives
// as long as the handle, so references to its nodes must not outlive it. The store's cache builds
// its nodes in memory of its own (build_at) and hands out plain addresses instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "value/core_error.h"

namespace vekdb::relational {

using value::Result;

class AnnNodeRef;

class AnnNode {
 public:
  AnnNode(const AnnNode&) = delete;
  AnnNode& operator=(const AnnNode&) = delete;

  std::uint8_t level() const { return level_; }
  std::span<const float> vector() const { return {floats(), dim_}; }
  std::string_view pk_bytes() const {
    return {reinterpret_cast<const char*>(floats() + dim_), pk_size_};
  }
  // The bytes of the node's one allocation.
  std::size_t footprint() const { return allocation_size(pk_size_, dim_); }

  static AnnNodeRef make(std::uint8_t level, std::string_view pk_bytes,
                         std::span<const float> vector,
                         std::pmr::memory_resource* memory = std::pmr::new_delete_resource());

  // The bytes a node of this shape takes, and such a node built in `place` (that many bytes,
  // aligned for AnnNode) for an owner that keeps the memory itself: never given to AnnNodeRef.
  static std::size_t size_for(std::size_t pk_size, std::size_t dim) {
    return allocation_size(pk_size, dim);
  }
  static const AnnNode* build_at(void* place, std::uint8_t level, std::string_view pk_bytes,
                                 std::span<const float> vector);

 private:
  friend class AnnNodeRef;
  AnnNode(std::uint8_t level, std::size_t pk_size, std::size_t dim,
          std::pmr::memory_resource* memory)
      : level_(level), pk_size_(pk_size), dim_(dim), memory_(memory) {}
  static std::size_t allocation_size(std::size_t pk_size, std::size_t dim);
  static AnnNode* allocate(std::uint8_t level, std::size_t pk_size, std::size_t dim,
                           std::pmr::memory_resource* memory);
  static AnnNodeRef adopt(AnnNode* node);
  void fill(std::string_view pk_bytes, std::span<const float> vector);
  float* floats() { return reinterpret_cast<float*>(this + 1); }
  const float* floats() const { return reinterpret_cast<const float*>(this + 1); }

  std::uint32_t refs_ = 0;
  std::uint8_t level_;
  std::size_t pk_size_;
  std::size_t dim_;
  std::pmr::memory_resource* memory_;

  friend Result<AnnNodeRef> decode_ann_node(std::string_view bytes,
                                            std::pmr::memory_resource* memory);
};

// A shared, read-only reference to a node; empty stands for "no node".
class AnnNodeRef {
 public:
  AnnNodeRef() = default;
  AnnNodeRef(const AnnNodeRef& other) : node_(other.node_) { retain(); }
  AnnNodeRef(AnnNodeRef&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  AnnNodeRef& operator=(AnnNodeRef other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  ~AnnNodeRef() { release(); }

  explicit operator bool() const { return node_ != nullptr; }
  const AnnNode& operator*() const { return *node_; }
  const AnnNode* operator->() const { return node_; }
  const AnnNode* get() const { return node_; }

 private:
  friend class AnnNode;
  explicit AnnNodeRef(AnnNode* node) : node_(node) { retain(); }
  void retain() {
    if (node_ != nullptr) ++node_->refs_;
  }
  void release();

  AnnNode* node_ = nullptr;
};

inline AnnNodeRef AnnNode::adopt(AnnNode* node) {
  return AnnNodeRef(node);
}

std::string encode_ann_node(std::uint8_t level, std::string_view pk_bytes,
                            std::span<const float> vector);

// Corruption "malformed vector index node" for a record of the wrong shape.
Result<AnnNodeRef> decode_ann_node(
    std::string_view bytes, std::pmr::memory_resource* memory = std::pmr::new_delete_resource());

}  // namespace vekdb::relational
