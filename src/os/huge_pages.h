// Large tables read at random (a big segment's Bloom filter) spend much of each access on the
// address translation of its 4 KiB page; on large pages a few translations cover the whole table.
#pragma once

#include <cstddef>

namespace vekdb::os {

// Asks that the whole large pages within [data, data + bytes) be backed by large pages once they
// are first touched. A hint only: nothing changes where the system has no such pages or declines.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace vekdb::os
