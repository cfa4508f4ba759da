#include "os/process_generation.h"

#ifndef _WIN32
#include <pthread.h>
#endif

namespace vekdb::os {

namespace detail {

std::atomic<std::uint32_t> process_generation{0};

namespace {

std::atomic<Untouched*> untouched{nullptr};

#ifndef _WIN32
void after_fork_in_child() {
  process_generation.fetch_add(1, std::memory_order_relaxed);
}

// Registered as the library loads, before anything of it can have been inherited; the system
// drops the handler again if the library is unloaded.
[[maybe_unused]] const int registered = ::pthread_atfork(nullptr, nullptr, &after_fork_in_child);
#endif

}  // namespace

void keep_forever(Untouched* block) noexcept {
  block->next = untouched.load(std::memory_order_relaxed);
  while (!untouched.compare_exchange_weak(block->next, block, std::memory_order_release,
                                          std::memory_order_relaxed)) {
  }
}

}  // namespace detail

}  // namespace vekdb::os
