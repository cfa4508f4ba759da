#include "kv/slabs.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>

#include <cerrno>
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

// Faults a region in, writable, as a first write to each of its pages would.
bool populate([[maybe_unused]] void* region, [[maybe_unused]] std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  // Other failures (no memory now, a signal) leave the pages to their first write this time.
  return ::madvise(region, bytes, MADV_POPULATE_WRITE) == 0 || errno != EINVAL;
#else
  return false;
#endif
}

#else

void* map_region() { return ::operator new(Slabs::kRegionBytes, std::align_val_t{Slabs::kRegionBytes}); }
void unmap_region(void* region) noexcept {
  ::operator delete(region, std::align_val_t{Slabs::kRegionBytes});
}

#endif

}  // namespace

#if defined(__linux__)

namespace {

// Every faulter of the process, for the handlers of a fork.
constinit os::ForkList<RegionFaulter> faulters;

}  // namespace

RegionFaulter::RegionFaulter(Fault fault) : fault_(fault) {
  std::lock_guard lock(faulters.mutex);
  faulters.add(*this);
}

RegionFaulter::~RegionFaulter() {
  stop();
  std::lock_guard lock(faulters.mutex);
  faulters.remove(*this);
}

void RegionFaulter::before_fork() {
  faulters.mutex.lock();
  faulters.for_each([](RegionFaulter& f) { f.mutex_.lock(); });
}

void RegionFaulter::after_fork_in_parent() {
  faulters.for_each([](RegionFaulter& f) { f.mutex_.unlock(); });
  faulters.mutex.unlock();
}

void RegionFaulter::after_fork_in_child() {
  // The locks taken before the fork, and the conditions' waiters, belong to threads the child
  // does not have.
  faulters.for_each([](RegionFaulter& f) {
    new (&f.mutex_) std::mutex;
    new (&f.asked_) std::condition_variable;
    new (&f.done_) std::condition_variable;
    f.request_ = f.working_ = nullptr;
    f.started_ = false;
  });
  new (&faulters.mutex) std::mutex;
}

RegionFaulter& RegionFaulter::process() {
  static RegionFaulter* const faulter = new RegionFaulter(&populate);
  // Ends the thread when the process exits or the library is unloaded (the faulter itself stays,
  // for slabs freeing blocks after that).
  static const struct Stopper {
    ~Stopper() { faulter->stop(); }
  } stopper;
  return *faulter;
}

bool RegionFaulter::available() const {
  std::lock_guard lock(mutex_);
  return !stopping_ && !unknown_;
}

bool RegionFaulter::request(void* region) {
  std::lock_guard lock(mutex_);
  if (stopping_ || unknown_) return false;
  if (!started_) {
    if (::pthread_create(&thread_, nullptr, &RegionFaulter::run, this) != 0) {
      unknown_ = true;
      return false;
    }
    started_ = true;
  }
  request_ = region;
  asked_.notify_one();
  return true;
}

void RegionFaulter::withdraw(void* region) {
  std::unique_lock lock(mutex_);
  if (request_ == region) request_ = nullptr;
  done_.wait(lock, [&] { return working_ != region; });
}

void RegionFaulter::stop() {
  bool join = false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    request_ = nullptr;
    join = std::exchange(started_, false);
    asked_.notify_one();
  }
  if (join) ::pthread_join(thread_, nullptr);
}

void* RegionFaulter::run(void* self) {
  auto& f = *static_cast<RegionFaulter*>(self);
  std::unique_lock lock(f.mutex_);
  for (;;) {
    f.asked_.wait(lock, [&] { return f.stopping_ || f.request_ != nullptr; });
    if (f.stopping_) return nullptr;
    void* const region = std::exchange(f.request_, nullptr);
    f.working_ = region;
    lock.unlock();
    const bool known = f.fault_(region, Slabs::kRegionBytes);
    lock.lock();
    f.working_ = nullptr;
    f.done_.notify_all();
    if (!known) {
      f.unknown_ = true;
      return nullptr;
    }
  }
}

Slabs::Slabs() : faulter_(&RegionFaulter::process()) {}

#else

Slabs::Slabs() = default;

#endif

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
    r = new (map_next_region()) Region;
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

void* Slabs::map_next_region() {
#if defined(__linux__)
  void* memory = spare_;
  if (memory != nullptr) {
    faulter_->withdraw(memory);
    spare_ = nullptr;
  } else {
    memory = map_region();
  }
  if (faulter_ != nullptr && regions_ > 0 && faulter_->available()) {
    try {
      spare_ = map_region();
    } catch (const std::bad_alloc&) {
      // No region ahead this time: the next is mapped when needed.
      return memory;
    }
    // Even where the faulter stopped since, the region is taken next.
    faulter_->request(spare_);
  }
  return memory;
#else
  return map_region();
#endif
}

void Slabs::unmap_spare(void* spare) noexcept {
#if defined(__linux__)
  faulter_->withdraw(spare);
#endif
  unmap_region(spare);
}

Slabs::Region* Slabs::return_page(Page* p, void** spare) {
  auto* r = reinterpret_cast<Region*>(reinterpret_cast<std::uintptr_t>(p) & ~(kRegionBytes - 1));
  p->taken = false;
  --r->taken;
  if (!r->listed) {
    link_region(r);
  } else if (r->taken == 0 && (r->prev != nullptr || r->next != nullptr)) {
    // Another region has a free page: this one goes back, and so does a region mapped ahead
    // (the slabs shrink now).
    unlink_region(r);
    --regions_;
    *spare = std::exchange(spare_, nullptr);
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
    // The next block of the list was most likely freed on another thread (tables are let go of
    // on the releaser), so its link is not in this core's cache, and the next allocation of this
    // size would wait for it: asked for now, it comes while the caller goes on.
    __builtin_prefetch(p->free, 1);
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
  void* spare = nullptr;
  {
    std::lock_guard lock(s.mutex);
    auto* f = static_cast<FreeBlock*>(block);
    f->next = p->free;
    p->free = f;
    if (--p->live == 0) {
      // Empty: back to its region, for any size.
      if (p->listed) unlink(s, p);
      std::lock_guard regions_lock(regions_mutex_);
      emptied = return_page(p, &spare);
    } else if (!p->listed) {
      link(s, p);
    }
  }
  if (emptied != nullptr) release(emptied);
  if (spare != nullptr) unmap_spare(spare);
}

Slabs::~Slabs() {
  // Every block is free, so every page went back to its region.
  while (Region* r = with_free_pages_) {
    unlink_region(r);
    release(r);
  }
  if (spare_ != nullptr) unmap_spare(spare_);
}

std::size_t Slabs::regions() const {
  std::lock_guard lock(regions_mutex_);
  return regions_;
}

void Slabs::lock_all() {
  for (Size& s : sizes_) s.mutex.lock();
  regions_mutex_.lock();
}

void Slabs::unlock_all() noexcept {
  regions_mutex_.unlock();
  for (Size& s : sizes_) s.mutex.unlock();
}

namespace {
std::atomic<SlabAllocationCheck> allocation_check{nullptr};
}  // namespace

void set_slab_allocation_check(SlabAllocationCheck check) noexcept {
  allocation_check.store(check, std::memory_order_relaxed);
}

#if VEKDB_SLABS

namespace {

// Never destroyed: maps of static lifetime may free their blocks after it would have been.
Slabs& process_slabs() {
  static Slabs* const slabs = new Slabs;
  return *slabs;
}

// Made as the library loads, before any thread can fork (or at a static initializer's allocation
// before that): made at the first allocation instead, a fork while a thread was making them would
// leave the child their making half done, to wait for at its own first allocation, and the
// handlers of a fork before that would not lock them.
[[maybe_unused]] Slabs& slabs_made_at_load = process_slabs();

// The slabs that serve allocations, for the handlers of a fork.
[[maybe_unused]] Slabs* slabs_in_use() {
  return &process_slabs();
}

}  // namespace

void* slab_allocate(std::size_t size) {
  if (auto check = allocation_check.load(std::memory_order_relaxed)) [[unlikely]] {
    check(size);
  }
  return process_slabs().allocate(size);
}
void slab_free(void* block, std::size_t size) noexcept { process_slabs().deallocate(block, size); }

#else

namespace {
// None: operator new serves every allocation.
[[maybe_unused]] Slabs* slabs_in_use() { return nullptr; }
}  // namespace

void* slab_allocate(std::size_t size) { return ::operator new(size); }
void slab_free(void* block, std::size_t) noexcept { ::operator delete(block); }

#endif

#if defined(__linux__)

// The handlers of a fork for the allocator's locks: the process's slabs' (each size's, then the
// regions'), then the faulters' list and each faulter's, which is the order in which a thread
// takes them, so that the handler waits for any thread holding one to let it go.
//
// Two threads may fork at once, and the handlers of their forks then interleave: the C library
// runs each fork's handlers on the forking thread without a lock of its own held (glibc since
// 2.36). Every fork takes these locks in the one order above (and the library's other fork locks,
// the key space names' and the file handles', in the one order of their handlers, each of them
// alone), so whichever fork takes the first of them first takes all of them, and the other waits
// there, holding none, until the first one's parent handler has let go of them all. The handlers
// keep no state: each acts on the same locks, which its fork holds from the first handler to the
// last.
struct AllocatorFork {
  static void before() {
    if (Slabs* slabs = slabs_in_use()) slabs->lock_all();
    RegionFaulter::before_fork();
  }
  static void in_parent() {
    RegionFaulter::after_fork_in_parent();
    if (Slabs* slabs = slabs_in_use()) slabs->unlock_all();
  }
  // The child's only thread is the one that took every lock: it lets them go as the parent does.
  static void in_child() {
    RegionFaulter::after_fork_in_child();
    if (Slabs* slabs = slabs_in_use()) slabs->unlock_all();
  }
};

namespace {

// Registered as the library loads, once the process's slabs are made (above): a fork finds both
// in place, whichever thread forks and whenever.
[[maybe_unused]] const int allocator_fork_handlers =
    ::pthread_atfork(&AllocatorFork::before, &AllocatorFork::in_parent, &AllocatorFork::in_child);

}  // namespace

#endif

}  // namespace vekdb::kv
