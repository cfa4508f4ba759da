/*
 * Counts the cores this process may run on, from its affinity mask where the platform gives one,
 * else the machine's count, and never below 1. many_usable_cores reads a copy cached at load,
 * while current_core asks the system on each call.
 */
#include "os/usable_cores.h"

#include <algorithm>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace vekdb::os {

std::size_t usable_cores() {
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    std::size_t n = 0;
    // Each step clears the lowest set bit, so a mask of 0b1011 takes three steps and counts 3.
    for (; process != 0; process &= process - 1) ++n;
    return n;
  }
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
#endif
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

namespace {
// Found as the library loads, before any thread can ask (or fork).
const bool many_at_load = usable_cores() > 1;
}  // namespace

bool many_usable_cores() {
  return many_at_load;
}

int current_core() {
#ifdef _WIN32
  return static_cast<int>(GetCurrentProcessorNumber());
#elif defined(__linux__)
  return sched_getcpu();  // -1 on failure
#else
  return -1;
#endif
}

}  // namespace vekdb::os
