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
// Even a fault per region is dear: the system clears the 2 MiB on the faulting thread, and a bulk
// load of a million rows spent about a sixth of its time waiting for that. So where the system can
// fault a range in on request (Linux), slabs growing past their first region map the next one
// ahead, and a RegionFaulter's thread faults it in while the current one fills up. Only one region
// is held ahead, and none once a region goes back; the region held ahead is withdrawn from the
// faulter before it is taken or unmapped.
//
// Any thread may allocate or free: each size has its own lock, held to take or return a block,
// and the regions' lock is taken inside it only to take or return a page; a faulter's lock is
// taken inside that one. A thread never holds two sizes' locks.
//
// fork(): the process's slabs are shared by every store, and a store's own threads free into them
// after a call has returned (the old versions of its tables, on its releaser). A fork while such a
// thread held one of their locks would leave the child that lock taken for good. So handlers of
// the fork take every lock of the process's slabs and of every faulter, in the order above, before
// the fork, and let them go again after it, in the parent and in the child. The handlers are
// registered and the process's slabs made as the library loads, so that a fork by any thread at
// any time finds both in place.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>

#if defined(__linux__)
#include <pthread.h>

#include <condition_variable>

#include "os/fork_list.h"
#endif

namespace vekdb::kv {

#if defined(__linux__)

// Faults regions in on a thread of its own, started at the first request and joined by stop() or
// the destructor: a thread that then writes to a region finds its pages there, cleared by the
// system on the faulter's thread. Only advice: where the thread cannot start, or `fault` answers
// that the system does not know the request, nothing more is faulted in and available() turns
// false, and regions fault in at their first write as before.
//
// A region asked for may be neither unmapped nor taken into use until withdraw() returned for it:
// the thread may be working on it until then, and the system could hand an unmapped range to
// another mapping. Any thread may call any function. Every faulter of the process is on one list,
// for the handlers of a fork.
class RegionFaulter : public os::ForkList<RegionFaulter>::Link {
 public:
  // Faults in `bytes` at `region`; false if the system does not know the request.
  using Fault = bool (*)(void* region, std::size_t bytes);

  // In the child of a fork, a faulter has no thread and nothing in hand, whatever it had in the
  // parent, and starts a thread of its own at the next request.
  explicit RegionFaulter(Fault fault);
  RegionFaulter(const RegionFaulter&) = delete;
  RegionFaulter& operator=(const RegionFaulter&) = delete;
  ~RegionFaulter();

  // The process's faulter (faulting with MADV_POPULATE_WRITE), never destroyed; it stops when the
  // process exits or the library is unloaded.
  static RegionFaulter& process();

  // Whether a request would be taken.
  bool available() const;
  // Asks for the region of kRegionBytes at `region` to be faulted in, in place of an earlier
  // request the thread has not taken yet. False where it is not available.
  bool request(void* region);
  // Returns once the thread is not working on `region` and will not.
  void withdraw(void* region);
  // Drops any request not taken, waits for the one being worked on and ends the thread; no
  // request is taken after it.
  void stop();

 private:
  static void* run(void* self);
  friend struct AllocatorFork;
  // The parts of the handlers of a fork (slabs.cc) that concern every faulter.
  static void before_fork();
  static void after_fork_in_parent();
  static void after_fork_in_child();

  const Fault fault_;
  mutable std::mutex mutex_;
  std::condition_variable asked_;  // request_ set, or stopping_
  std::condition_variable done_;   // working_ cleared
  void* request_ = nullptr;
  void* working_ = nullptr;
  bool started_ = false;
  bool stopping_ = false;
  bool unknown_ = false;  // the system does not know the request, or no thread could start
  pthread_t thread_{};
};

#endif

class Slabs {
 public:
  static constexpr std::size_t kRegionBytes = std::size_t{2} << 20;
  static constexpr std::size_t kPageBytes = std::size_t{64} << 10;
  static constexpr std::size_t kStep = 16;
  static constexpr std::size_t kLargestBlock = 2048;

  // Slabs mapping their next region ahead for the process's faulter, where there is one.
  Slabs();
#if defined(__linux__)
  // Slabs mapping their next region ahead for `faulter` (none if null), which must outlive them.
  explicit Slabs(RegionFaulter* faulter) : faulter_(faulter) {}
#endif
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

  // For the handlers of a fork: takes every lock of these slabs, in the order the threads take
  // them, and lets them go again.
  void lock_all();
  void unlock_all() noexcept;

 private:
  struct Page;
  struct Region;
  struct Size {
    std::mutex mutex;
    // The pages of this size with a free block, most recently freed into first.
    Page* room = nullptr;
  };
  static constexpr std::size_t kSizes = kLargestBlock / kStep;

  static Page* page_of(void* block);
  static void link(Size& s, Page* p);
  static void unlink(Size& s, Page* p);
  // Under regions_mutex_: a page for blocks of `block` bytes, and a page's return (answering the
  // region to hand back, if that emptied one, and in `*spare` the region held ahead, if any, to
  // unmap with it).
  Page* take_page(std::size_t block);
  Region* return_page(Page* p, void** spare);
  // Under regions_mutex_: the memory of a new region (the one held ahead, if any), mapping and
  // faulting in the next one ahead when this is not the first.
  void* map_next_region();
  // Hands back the region held ahead, taken out of spare_.
  void unmap_spare(void* spare) noexcept;
  void link_region(Region* r);
  void unlink_region(Region* r);
  static void release(Region* r) noexcept;

  std::array<Size, kSizes> sizes_;
  mutable std::mutex regions_mutex_;
  Region* with_free_pages_ = nullptr;
  std::size_t regions_ = 0;
  void* spare_ = nullptr;  // the region mapped ahead, not yet taken (not counted in regions_)
#if defined(__linux__)
  RegionFaulter* const faulter_;
#endif
};

// A block from the process's slabs, and its release. Under AddressSanitizer these are the plain
// operator new and delete, so that it still sees every use after free and every leak.
void* slab_allocate(std::size_t size);
void slab_free(void* block, std::size_t size) noexcept;

// For tests of what a failed allocation leaves behind: while set, every slab_allocate that takes
// its block from the slabs (not under AddressSanitizer, where operator new serves them) first
// calls `check`, which fails the allocation by throwing std::bad_alloc. Null clears it. Costs one
// relaxed load per allocation while unset.
using SlabAllocationCheck = void (*)(std::size_t size);
void set_slab_allocation_check(SlabAllocationCheck check) noexcept;

}  // namespace vekdb::kv
