// Slabs: the memory of the persistent maps' nodes (persistent_map.h) and of the values and long
// keys they hold (shared_bytes.h).
//
// A growing map asks for a node at every few writes and for a value at each. Taken from the
// general heap, every new page of them costs a page fault on first touch, and where faults are
// dear (a virtual machine) those faults were a third of the time of a bulk load or of a run of
// small commits. Here blocks come from regions of 2 MiB, aligned to their size and offered to the
// system for huge pages, so that a region costs one fault instead of hundreds.
//
// A region is cut into pages of 64 KiB; a page holds blocks of one size (steps of kStep bytes, up
// to kLargestBlock; larger ones come from operator new). A freed block returns to its page, and a
// size uses a page with room before it takes a new one. A page whose every block came back goes
// back to its region, for any size to take, and a region all of whose pages came back is handed
// back to the heap unless it is the only one with a free page: dropping a large map leaves at most
// one empty region held here. A small database takes one region.
//
// Any thread may allocate or free: each size has its own lock, held to take or return a block,
// and the regions' lock is taken inside it only to take or return a page.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>

namespace vekdb::kv {

class Slabs {
 public:
  static constexpr std::size_t kRegionBytes = std::size_t{2} << 20;
  static constexpr std::size_t kPageBytes = std::size_t{64} << 10;
  static constexpr std::size_t kStep = 16;
  static constexpr std::size_t kLargestBlock = 2048;

  Slabs() = default;
  Slabs(const Slabs&) = delete;
  Slabs& operator=(const Slabs&) = delete;
  // Hands back every region; every block must have been freed.
  ~Slabs();

  // A block of at least `size` bytes, aligned to kStep.
  void* allocate(std::size_t size);
  // Frees a block from allocate, given the same size.
  void deallocate(void* block, std::size_t size) noexcept;

  // The regions held now.
  std::size_t regions() const;

 private:
  struct Page;
  struct Region;
  struct Size {
    std::mutex mutex;
    Page* room = nullptr;  // the pages of this size with a free block, most recently freed into first
  };
  static constexpr std::size_t kSizes = kLargestBlock / kStep;

  static Page* page_of(void* block);
  static void link(Size& s, Page* p);
  static void unlink(Size& s, Page* p);
  // Under regions_mutex_: a page for blocks of `block` bytes, and a page's return (answering the
  // region to hand back, if that emptied one).
  Page* take_page(std::size_t block);
  Region* return_page(Page* p);
  void link_region(Region* r);
  void unlink_region(Region* r);
  static void release(Region* r) noexcept;

  std::array<Size, kSizes> sizes_;
  mutable std::mutex regions_mutex_;
  Region* with_free_pages_ = nullptr;
  std::size_t regions_ = 0;
};

// A block from the process's slabs, and its release. Under AddressSanitizer these are the plain
// operator new and delete, so that it still sees every use after free and every leak.
void* slab_allocate(std::size_t size);
void slab_free(void* block, std::size_t size) noexcept;

}  // namespace vekdb::kv
