#include "kv/slabs.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VEKDB_SLABS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEKDB_SLABS 0
#endif
#endif
#ifndef VEKDB_SLABS
#define VEKDB_SLABS 1
#endif

namespace vekdb::kv {

namespace {

struct FreeBlock {
  FreeBlock* next;
};

constexpr std::size_t kPagesPerRegion = Slabs::kRegionBytes / Slabs::kPageBytes;

#if defined(__linux__)

// A region mapped by itself (not from the heap, whose memory would then keep the advice after
// the region is given back), aligned by mapping twice its size and cutting off the ends.
void* map_region() {
  constexpr std::size_t kRegion = Slabs::kRegionBytes;
  void* mapped =
      ::mmap(nullptr, 2 * kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto at = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (at + kRegion - 1) & ~(kRegion - 1);
  if (aligned > at) ::munmap(mapped, aligned - at);
  if (aligned + kRegion < at + 2 * kRegion) {
    ::munmap(reinterpret_cast<void*>(aligned + kRegion), at + 2 * kRegion - (aligned + kRegion));
  }
  void* region = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  // Advice only: without huge pages the region is faulted in a page at a time, as the heap is.
  ::madvise(region, kRegion, MADV_HUGEPAGE);
#endif
  return region;
}
void unmap_region(void* region) noexcept { ::munmap(region, Slabs::kRegionBytes); }

#else

void* map_region() { return ::operator new(Slabs::kRegionBytes, std::align_val_t{Slabs::kRegionBytes}); }
void unmap_region(void* region) noexcept {
  ::operator delete(region, std::align_val_t{Slabs::kRegionBytes});
}

#endif

}  // namespace

struct Slabs::Page {
  Page* prev = nullptr;  // in its size's list of pages with room, while `listed`
  Page* next = nullptr;
  FreeBlock* free = nullptr;  // freed blocks
  char* unused = nullptr;     // [unused, end): blocks never handed out
  char* end = nullptr;
  std::size_t block = 0;  // the size of its blocks
  std::size_t live = 0;   // blocks handed out and not freed
  bool listed = false;
  bool taken = false;  // by a size
};

// Lies at the start of its region, before the blocks of its first page.
struct Slabs::Region {
  Region* prev = nullptr;  // in the list of regions with a free page, while `listed`
  Region* next = nullptr;
  std::size_t taken = 0;  // pages taken by a size
  bool listed = false;
  std::array<Page, kPagesPerRegion> pages;
};

Slabs::Page* Slabs::page_of(void* block) {
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  auto* region = reinterpret_cast<Region*>(at & ~(kRegionBytes - 1));
  return &region->pages[(at & (kRegionBytes - 1)) / kPageBytes];
}

void Slabs::link(Size& s, Page* p) {
  p->prev = nullptr;
  p->next = s.room;
  if (s.room) s.room->prev = p;
  s.room = p;
  p->listed = true;
}

void Slabs::unlink(Size& s, Page* p) {
  if (p->prev) {
    p->prev->next = p->next;
  } else {
    s.room = p->next;
  }
  if (p->next) p->next->prev = p->prev;
  p->prev = p->next = nullptr;
  p->listed = false;
}

void Slabs::link_region(Region* r) {
  r->prev = nullptr;
  r->next = with_free_pages_;
  if (with_free_pages_) with_free_pages_->prev = r;
  with_free_pages_ = r;
  r->listed = true;
}

void Slabs::unlink_region(Region* r) {
  if (r->prev) {
    r->prev->next = r->next;
  } else {
    with_free_pages_ = r->next;
  }
  if (r->next) r->next->prev = r->prev;
  r->prev = r->next = nullptr;
  r->listed = false;
}

Slabs::Page* Slabs::take_page(std::size_t block) {
  Region* r = with_free_pages_;
  if (r == nullptr) {
    r = new (map_region()) Region;
    link_region(r);
    ++regions_;
  }
  std::size_t i = 0;
  while (r->pages[i].taken) ++i;
  Page* p = &r->pages[i];
  char* const start = reinterpret_cast<char*>(r) + i * kPageBytes;
  // The first page's blocks follow the region's header.
  constexpr std::size_t kHeader = (sizeof(Region) + 63) / 64 * 64;
  p->unused = i == 0 ? start + kHeader : start;
  p->end = start + kPageBytes;
  p->free = nullptr;
  p->block = block;
  p->live = 0;
  p->taken = true;
  if (++r->taken == kPagesPerRegion) unlink_region(r);
  return p;
}

Slabs::Region* Slabs::return_page(Page* p) {
  auto* r = reinterpret_cast<Region*>(reinterpret_cast<std::uintptr_t>(p) & ~(kRegionBytes - 1));
  p->taken = false;
  --r->taken;
  if (!r->listed) {
    link_region(r);
  } else if (r->taken == 0 && (r->prev != nullptr || r->next != nullptr)) {
    // Another region has a free page: this one goes back.
    unlink_region(r);
    --regions_;
    return r;
  }
  return nullptr;
}

void Slabs::release(Region* r) noexcept {
  r->~Region();
  unmap_region(r);
}

void* Slabs::allocate(std::size_t size) {
  if (size > kLargestBlock) return ::operator new(size);
  const std::size_t index = size == 0 ? 0 : (size - 1) / kStep;
  const std::size_t block = (index + 1) * kStep;
  Size& s = sizes_[index];
  std::lock_guard lock(s.mutex);
  Page* p = s.room;
  if (p == nullptr) {
    {
      std::lock_guard regions_lock(regions_mutex_);
      p = take_page(block);
    }
    link(s, p);
  }
  void* out;
  if (p->free != nullptr) {
    out = p->free;
    p->free = p->free->next;
  } else {
    out = p->unused;
    p->unused += block;
  }
  ++p->live;
  if (p->free == nullptr && static_cast<std::size_t>(p->end - p->unused) < block) unlink(s, p);
  return out;
}

void Slabs::deallocate(void* block, std::size_t size) noexcept {
  if (size > kLargestBlock) {
    ::operator delete(block);
    return;
  }
  Size& s = sizes_[size == 0 ? 0 : (size - 1) / kStep];
  Page* p = page_of(block);
  Region* emptied = nullptr;
  {
    std::lock_guard lock(s.mutex);
    auto* f = static_cast<FreeBlock*>(block);
    f->next = p->free;
    p->free = f;
    if (--p->live == 0) {
      // Empty: back to its region, for any size.
      if (p->listed) unlink(s, p);
      std::lock_guard regions_lock(regions_mutex_);
      emptied = return_page(p);
    } else if (!p->listed) {
      link(s, p);
    }
  }
  if (emptied != nullptr) release(emptied);
}

Slabs::~Slabs() {
  // Every block is free, so every page went back to its region.
  while (Region* r = with_free_pages_) {
    unlink_region(r);
    release(r);
  }
}

std::size_t Slabs::regions() const {
  std::lock_guard lock(regions_mutex_);
  return regions_;
}

#if VEKDB_SLABS

namespace {

// Never destroyed: maps of static lifetime may free their blocks after it would have been.
Slabs& process_slabs() {
  static Slabs* const slabs = new Slabs;
  return *slabs;
}

}  // namespace

void* slab_allocate(std::size_t size) { return process_slabs().allocate(size); }
void slab_free(void* block, std::size_t size) noexcept { process_slabs().deallocate(block, size); }

#else

void* slab_allocate(std::size_t size) { return ::operator new(size); }
void slab_free(void* block, std::size_t) noexcept { ::operator delete(block); }

#endif

}  // namespace vekdb::kv
