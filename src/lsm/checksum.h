// CRC-32 with the IEEE polynomial (reflected 0xEDB88320, initial value and final XOR all ones):
// the checksum of every header slot, manifest, log frame, block and segment footer in the file.
#pragma once

#include <cstdint>
#include <string_view>

namespace vekdb::lsm {

std::uint32_t crc32(std::string_view bytes);
// Continues a checksum over more bytes: crc32_extend(crc32(a), b) == crc32(a + b).
std::uint32_t crc32_extend(std::uint32_t crc, std::string_view bytes);

}  // namespace vekdb::lsm
