// How many cores this process may run on: those its affinity allows (a process pinned to two
// cores of a larger machine has two), else those the machine has. At least 1.
#pragma once

#include <cstddef>

namespace vekdb::lsm::os {

std::size_t usable_cores();

}  // namespace vekdb::lsm::os
