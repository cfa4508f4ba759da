#include "lang/ascii.h"

#include <cstdint>
#include <cstring>

namespace vekdb::lang {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// Eight bytes at once with 'A' to 'Z' turned into 'a' to 'z': a byte is an upper-case letter when
// adding (0x80 - 'A') sets its high bit and adding (0x7F - 'Z') does not, and it is ASCII itself.
std::uint64_t fold8(std::uint64_t x) {
  const std::uint64_t low7 = x & ~kHigh;
  const std::uint64_t ge_a = low7 + (0x80 - 'A') * kOnes;
  const std::uint64_t gt_z = low7 + (0x7F - 'Z') * kOnes;
  const std::uint64_t upper = (ge_a ^ gt_z) & ~x & kHigh;
  return x | (upper >> 2);
}

char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace

bool ascii_eq_ignore_case_n(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y && fold8(x) != fold8(y)) return false;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i] && fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

}  // namespace vekdb::lang
