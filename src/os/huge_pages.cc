/*
 * Rounds the range inward to whole 2 MiB pages and, on Linux only, passes that span to madvise as
 * a huge-page hint; elsewhere the call does nothing.
 */
#include "os/huge_pages.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace vekdb::os {

void advise_huge_pages(void* data, std::size_t bytes) {
#ifdef __linux__
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Example: begin 0x1F0000 and bytes 0x400000 give first 0x200000 and last 0x400000, which is one
  // page; a range holding no whole page gets first >= last and no call.
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (first < last) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace vekdb::os
