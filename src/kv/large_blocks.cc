#include "kv/large_blocks.h"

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
