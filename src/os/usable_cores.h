// How many cores this process may run on: those its affinity allows (a process pinned to two
// cores of a larger machine has two), else those the machine has. At least 1. And which core the
// calling thread runs on.
#pragma once

#include <cstddef>

namespace vekdb::os {

std::size_t usable_cores();

// Whether usable_cores() was above 1 as the library loaded (false before then): for a choice made
// at every call, where asking the system each time would cost more than the choice saves.
bool many_usable_cores();

// The core the calling thread runs on at this moment (it may move at any time), or -1 where the
// system does not say: a hint, for telling whether two threads may be running side by side.
int current_core();

}  // namespace vekdb::os
