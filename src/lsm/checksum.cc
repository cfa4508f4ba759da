// Two ways to the same checksum, chosen per call:
// - Folding with carry-less multiplication (x86-64 processors with PCLMULQDQ, all of them for
//   more than a decade): the input is folded 64 bytes at a time into four 16-byte lanes, the
//   lanes into one, and that one and the tail are finished by the table. Several times faster than
//   any table method on blocks and compaction streams.
// - Slicing by 16 with tables built at compile time: any processor, and inputs too short to fold.
//
// Polynomial arithmetic in the reflected form: the first byte's lowest bit is the highest
// coefficient. A 16-byte lane loaded little-endian holds bit i as the coefficient of x^(127-i).
#include "lsm/checksum.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vekdb::lsm {

namespace {

constexpr std::uint32_t kReflectedPoly = 0xEDB88320;
constexpr int kSlices = 16;

using SliceTables = std::array<std::array<std::uint32_t, 256>, kSlices>;

constexpr SliceTables make_slice_tables() {
  SliceTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (kReflectedPoly & (0u - (c & 1u)));
    t[0][i] = c;
  }
  // t[s][b]: byte b followed by s zero bytes.
  for (int s = 1; s < kSlices; ++s) {
    for (int i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
  return t;
}

constexpr SliceTables kTables = make_slice_tables();

std::uint32_t load_le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// One byte at a time through the first table alone.
std::uint32_t crc_register_by_bytes(std::uint32_t reg, const unsigned char* p, std::size_t n) {
  while (n-- > 0) reg = (reg >> 8) ^ kTables[0][(reg ^ *p++) & 0xFF];
  return reg;
}

// The raw register (no inversion on entry or exit) carried over `n` bytes.
std::uint32_t crc_register_by_table(std::uint32_t reg, const unsigned char* p, std::size_t n) {
  const auto& t = kTables;
  while (n >= 16) {
    const std::uint32_t a = load_le32(p) ^ reg;
    const std::uint32_t b = load_le32(p + 4);
    const std::uint32_t c = load_le32(p + 8);
    const std::uint32_t d = load_le32(p + 12);
    reg = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
          t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
          t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
          t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    p += 16;
    n -= 16;
  }
  return crc_register_by_bytes(reg, p, n);
}

#if defined(__x86_64__)

// x^n mod P in the normal (non-reflected) form, P = x^32 + 0x04C11DB7.
constexpr std::uint32_t x_pow_mod(unsigned n) {
  std::uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) r = (r << 1) ^ ((r & 0x80000000u) ? 0x04C11DB7u : 0u);
  return r;
}

// The 64-bit multiplier for folding a half lane: with K = x^n mod P, the coefficient of x^d at bit
// 32 - d. A half lane times it lands in lane form multiplied by x^32, hence the exponents below.
constexpr std::uint64_t fold_constant(unsigned n) {
  const std::uint32_t k = x_pow_mod(n);
  std::uint64_t c = 0;
  for (unsigned d = 0; d < 32; ++d) {
    if ((k >> d) & 1u) c |= std::uint64_t{1} << (32 - d);
  }
  return c;
}

// Moving a lane forward by F bits multiplies its low half (the higher coefficients) by x^(F+64)
// and its high half by x^F; the multiplier already carries x^32 of it.
constexpr unsigned kFold4 = 512;
constexpr unsigned kFold1 = 128;
constexpr std::uint64_t kFold4Low = fold_constant(kFold4 + 32);
constexpr std::uint64_t kFold4High = fold_constant(kFold4 - 32);
constexpr std::uint64_t kFold1Low = fold_constant(kFold1 + 32);
constexpr std::uint64_t kFold1High = fold_constant(kFold1 - 32);

// Folding pays for its setup from about this length on.
constexpr std::size_t kFoldMin = 64;

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i lane, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) std::uint32_t crc_register_by_folding(std::uint32_t reg,
                                                                             const unsigned char* p,
                                                                             std::size_t n) {
  auto load = [](const unsigned char* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  };
  const __m128i k4 =
      _mm_set_epi64x(static_cast<long long>(kFold4High), static_cast<long long>(kFold4Low));
  const __m128i k1 =
      _mm_set_epi64x(static_cast<long long>(kFold1High), static_cast<long long>(kFold1Low));
  // The register enters as the first 32 bits of the message, as the table method takes it.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x0 = _mm_xor_si128(fold(x0, k4), load(p));
    x1 = _mm_xor_si128(fold(x1, k4), load(p + 16));
    x2 = _mm_xor_si128(fold(x2, k4), load(p + 32));
    x3 = _mm_xor_si128(fold(x3, k4), load(p + 48));
    p += 64;
    n -= 64;
  }
  __m128i x = _mm_xor_si128(fold(x0, k1), x1);
  x = _mm_xor_si128(fold(x, k1), x2);
  x = _mm_xor_si128(fold(x, k1), x3);
  while (n >= 16) {
    x = _mm_xor_si128(fold(x, k1), load(p));
    p += 16;
    n -= 16;
  }
  // The lane now stands for everything before the tail: the same remainder, from a zero register.
  // Lane and tail go through the first table only: a single commit's frame is checksummed right
  // after the previous commit's sync, when caches are cold, and the sixteen tables span four pages
  // where the first one is a kilobyte.
  alignas(16) unsigned char lane[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), x);
  return crc_register_by_bytes(crc_register_by_bytes(0, lane, 16), p, n);
}

// Found as the library loads, before any thread can checksum (or fork). False until then, which
// only sends a static initializer's checksum through the tables.
const bool can_fold = [] {
  __builtin_cpu_init();  // the processor's features may not be known yet, this early
  return __builtin_cpu_supports("pclmul") != 0;
}();

#endif

}  // namespace

std::uint32_t crc32_extend(std::uint32_t crc, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
#if defined(__x86_64__)
  if (bytes.size() >= kFoldMin && can_fold) return ~crc_register_by_folding(~crc, p, bytes.size());
#endif
  return ~crc_register_by_table(~crc, p, bytes.size());
}

std::uint32_t crc32(std::string_view bytes) {
  return crc32_extend(0, bytes);
}

}  // namespace vekdb::lsm
