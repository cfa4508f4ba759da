/*
 * Lays out a graph node as one allocation holding a header, then its f32 components, then its
 * primary-key bytes, and frees it through the memory resource recorded in it once the last
 * AnnNodeRef goes. make and decode_ann_node allocate the node, adopt it into a reference and only
 * then fill it. build_at places a node in memory its owner keeps, with no resource recorded.
 * encode_ann_node and decode_ann_node convert to and from the little-endian record.
 */
#include "relational/search/ann_node.h"

#include <bit>
#include <cstring>
#include <memory_resource>
#include <new>

namespace vekdb::relational {

using value::CoreError;
using value::fail;

namespace {

constexpr std::size_t kHeaderBytes = 5;  // level, key length

// load_components handles only these two byte orders.
static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

// Copies `count` little-endian f32 bit patterns into `out`.
void load_components(float* out, const char* p, std::size_t count) {
  // On a little-endian host the stored bytes already are the native floats, so one memcpy is
  // enough; otherwise each component is assembled low byte first.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, p, count * sizeof(float));
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t bits = 0;
      for (std::size_t b = 0; b < 4; ++b) {
        bits |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[4 * i + b])) << (8 * b);
      }
      out[i] = std::bit_cast<float>(bits);
    }
  }
}

}  // namespace

std::size_t AnnNode::allocation_size(std::size_t pk_size, std::size_t dim) {
  // The floats start at this + 1, and this assert keeps them aligned. The key bytes come last
  // because they need no alignment: a 10-byte key with dim 3 takes sizeof(AnnNode) + 12 + 10
  // bytes.
  static_assert(sizeof(AnnNode) % alignof(float) == 0);
  return sizeof(AnnNode) + dim * sizeof(float) + pk_size;
}

AnnNode* AnnNode::allocate(std::uint8_t level, std::size_t pk_size, std::size_t dim,
                           std::pmr::memory_resource* memory) {
  void* place = memory->allocate(allocation_size(pk_size, dim), alignof(AnnNode));
  return new (place) AnnNode(level, pk_size, dim, memory);
}

void AnnNode::fill(std::string_view pk_bytes, std::span<const float> vector) {
  if (!vector.empty()) std::memcpy(floats(), vector.data(), vector.size_bytes());
  if (!pk_bytes.empty()) std::memcpy(floats() + vector.size(), pk_bytes.data(), pk_bytes.size());
}

AnnNodeRef AnnNode::make(std::uint8_t level, std::string_view pk_bytes,
                         std::span<const float> vector, std::pmr::memory_resource* memory) {
  AnnNode* node = allocate(level, pk_bytes.size(), vector.size(), memory);
  // Adopting before filling sets the count to 1, so `ref` owns the node from here on.
  AnnNodeRef ref = adopt(node);
  node->fill(pk_bytes, vector);
  return ref;
}

const AnnNode* AnnNode::build_at(void* place, std::uint8_t level, std::string_view pk_bytes,
                                 std::span<const float> vector) {
  // No resource is recorded because the caller owns and frees this memory.
  auto* node = new (place) AnnNode(level, pk_bytes.size(), vector.size(), nullptr);
  node->fill(pk_bytes, vector);
  return node;
}

void AnnNodeRef::release() {
  // Only the last reference frees the node. The resource and the size are read before the
  // destructor runs, because the node's fields cannot be read after it.
  if (node_ == nullptr || --node_->refs_ != 0) return;
  std::pmr::memory_resource* memory = node_->memory_;
  const std::size_t size = AnnNode::allocation_size(node_->pk_size_, node_->dim_);
  node_->~AnnNode();
  memory->deallocate(node_, size, alignof(AnnNode));
  node_ = nullptr;
}

std::string encode_ann_node(std::uint8_t level, std::string_view pk_bytes,
                            std::span<const float> vector) {
  std::string out;
  out.reserve(kHeaderBytes + pk_bytes.size() + vector.size_bytes());
  out.push_back(static_cast<char>(level));
  const auto length = static_cast<std::uint32_t>(pk_bytes.size());
  // The key length is written low byte first, in bytes 1 to 4.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  out.append(pk_bytes);
  for (float c : vector) {
    const auto bits = std::bit_cast<std::uint32_t>(c);
    // Each bit pattern is written low byte first, so the record is little-endian on any host.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  }
  return out;
}

Result<AnnNodeRef> decode_ann_node(std::string_view bytes, std::pmr::memory_resource* memory) {
  const auto malformed = [] { return fail(CoreError::corruption("malformed vector index node")); };
  // Fewer than 5 bytes cannot hold the level and the key length.
  if (bytes.size() < kHeaderBytes) return malformed();
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    length |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[1 + i])) << (8 * i);
  }
  // In 64 bits: a stored length near 2^32 must not wrap the sum around.
  const std::uint64_t key_end = kHeaderBytes + static_cast<std::uint64_t>(length);
  // The key must fit inside the record.
  if (key_end > bytes.size()) return malformed();
  const std::size_t vector_bytes = bytes.size() - key_end;
  // The remainder must be whole floats: a 16-byte record with a 3-byte key gives key_end 8 and 8
  // vector bytes, so dim is 2; 9 vector bytes would be rejected.
  if (vector_bytes % sizeof(float) != 0) return malformed();
  const std::size_t dim = vector_bytes / sizeof(float);
  AnnNode* node = AnnNode::allocate(static_cast<std::uint8_t>(bytes[0]), length, dim, memory);
  AnnNodeRef ref = AnnNode::adopt(node);
  load_components(node->floats(), bytes.data() + key_end, dim);
  // The key goes after the dim floats, where pk_bytes() reads it.
  if (length != 0) std::memcpy(node->floats() + dim, bytes.data() + kHeaderBytes, length);
  return ref;
}

}  // namespace vekdb::relational
