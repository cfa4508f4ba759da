// Big-endian integers of the file's own framing (header slots, log frame headers, segment
// footers, entry lengths). Stored records use the little-endian record encoding instead.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vekdb::lsm {

template <class U>
void append_be(std::string& out, U v) {
  char buf[sizeof(U)];
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    buf[i] = static_cast<char>((v >> (8 * (sizeof(U) - 1 - i))) & 0xFF);
  }
  out.append(buf, sizeof(U));
}

// Reads sizeof(U) bytes at `p`; the caller has checked they are there.
// One load and a byte swap: key comparisons run this for every entry a read passes.
template <class U>
U load_be(const char* p) {
  U v;
  std::memcpy(&v, p, sizeof(U));
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}

// Writes `v` as sizeof(U) bytes at `p`, which has room for them; returns the end of what it wrote.
template <class U>
char* store_be(char* p, U v) {
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof(U));
  return p + sizeof(U);
}

inline std::uint32_t load_be32(std::string_view s, std::size_t at) {
  return load_be<std::uint32_t>(s.data() + at);
}
inline std::uint64_t load_be64(std::string_view s, std::size_t at) {
  return load_be<std::uint64_t>(s.data() + at);
}

}  // namespace vekdb::lsm
