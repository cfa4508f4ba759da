#include "lsm/checksum.h"

#include <zlib.h>

#include <algorithm>

namespace vekdb::lsm {

std::uint32_t crc32_extend(std::uint32_t crc, std::string_view bytes) {
  uLong c = crc;
  // zlib takes 32-bit lengths; larger inputs go through in slices.
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
    c = ::crc32(c, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
    bytes.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(c);
}

std::uint32_t crc32(std::string_view bytes) {
  return crc32_extend(0, bytes);
}

}  // namespace vekdb::lsm
