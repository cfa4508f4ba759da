#include "kv/large_blocks.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VEKDB_MAPPED_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEKDB_MAPPED_BLOCKS 0
#endif
#endif
#if !defined(VEKDB_MAPPED_BLOCKS) && defined(__linux__)
#define VEKDB_MAPPED_BLOCKS 1
#endif
#ifndef VEKDB_MAPPED_BLOCKS
#define VEKDB_MAPPED_BLOCKS 0
#endif

namespace vekdb::kv {

namespace {

// Below this a block is not worth a mapping of its own: the heap keeps little of it.
[[maybe_unused]] constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

}  // namespace

#if VEKDB_MAPPED_BLOCKS

void* large_block_allocate(std::size_t bytes) {
  if (bytes < kMappedFrom) return ::operator new(bytes);
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  // A block is filled from its start as it is used, each of its small pages costing a fault;
  // the whole large pages inside it take one each. Advice only, and it goes with the mapping.
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
  return block;
}

void large_block_free(void* block, std::size_t bytes) noexcept {
  if (bytes < kMappedFrom) {
    ::operator delete(block);
    return;
  }
  ::munmap(block, bytes);
}

#else

void* large_block_allocate(std::size_t bytes) {
  return ::operator new(bytes);
}
void large_block_free(void* block, std::size_t) noexcept {
  ::operator delete(block);
}

#endif

}  // namespace vekdb::kv
