#include "lsm/bloom.h"

#include <algorithm>
#include <cmath>

#include "lsm/siphash.h"
#include "os/huge_pages.h"

namespace vekdb::lsm {

namespace {

// ln 100 as the format fixes it: one unit in the last place below the nearest double, so it is
// written out, never computed.
constexpr double kLn100 = 4.605170185988091;
constexpr double kLn2Squared = 0.4804530139182014;
constexpr double kLn2 = 0.6931471805599453;
constexpr std::uint64_t kSecondHashSalt = 0x9e3779b97f4a7c15ULL;
// From this size on a filter is asked onto large pages (see os/huge_pages.h): its bits are set and
// tested at random, one translation miss each on small pages. Only blocks this large: the C
// library's allocator maps them by themselves (it takes no block of 32 MiB or more from its heap),
// so the advice goes when the filter is freed instead of staying on heap memory used for others.
constexpr std::size_t kHugePagesFrom = 32 << 20;

std::uint32_t clamp_to_u32(double x) {
  if (!(x > 0)) return 0;
  if (x >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(x);
}

struct Hashes {
  std::uint64_t h1, h2;
};

// Both hashes from one pass: h2's stream extends h1's.
Hashes hash_pair(std::string_view key) {
  SipHasher13 h(0, 0);
  h.write_u64_le(key.size());
  h.write(key);
  const std::uint64_t h1 = h.finish();
  h.write_u64_le(kSecondHashSalt);
  return {h1, h.finish()};
}

}  // namespace

BloomFilter bloom_new(std::uint64_t expected_keys) {
  const double n = static_cast<double>(expected_keys == 0 ? 1 : expected_keys);
  BloomFilter f;
  f.m = clamp_to_u32(std::ceil(kLn100 * n / kLn2Squared));
  if (f.m <= 64) f.m = 64;
  const auto bytes = static_cast<std::size_t>((static_cast<std::uint64_t>(f.m) + 7) / 8);
  if (bytes >= kHugePagesFrom) {
    // Before the first touch, which is what places the pages.
    f.bits.reserve(bytes);
    os::advise_huge_pages(f.bits.data(), bytes);
  }
  f.bits.assign(bytes, '\0');
  f.k = clamp_to_u32(std::round(static_cast<double>(f.m) / n * kLn2));
  f.k = std::clamp<std::uint32_t>(f.k, 1, kMaxBloomK);
  return f;
}

std::uint64_t bloom_hash(std::string_view key, bool second) {
  const Hashes h = hash_pair(key);
  return second ? h.h2 : h.h1;
}

std::vector<std::uint32_t> bloom_bit_positions(std::uint64_t h1, std::uint64_t h2, std::uint32_t m,
                                               std::uint32_t k) {
  std::vector<std::uint32_t> out;
  if (m == 0) return out;
  out.reserve(k);
  for (std::uint64_t i = 0; i < k; ++i)
    out.push_back(static_cast<std::uint32_t>((h1 + i * h2) % m));
  return out;
}

bool bloom_is_sound(const BloomFilter& f) {
  // With k = 0 no bit is read and every test answers true, whatever m is.
  return (f.m > 0 || f.k == 0) && f.k <= kMaxBloomK &&
         f.bits.size() >= (static_cast<std::uint64_t>(f.m) + 7) / 8;
}

void bloom_insert(BloomFilter& f, std::string_view key) {
  if (!bloom_is_sound(f)) return;
  const Hashes h = hash_pair(key);
  std::uint64_t at = h.h1;
  for (std::uint32_t i = 0; i < f.k; ++i, at += h.h2) {
    const std::uint64_t pos = at % f.m;
    f.bits[pos / 8] = static_cast<char>(f.bits[pos / 8] | (1u << (pos % 8)));
  }
}

BloomHashes bloom_hashes(std::string_view key) {
  const Hashes h = hash_pair(key);
  return {h.h1, h.h2};
}

void bloom_positions(const BloomFilter& f, std::span<const BloomHashes> keys,
                     std::vector<std::uint32_t>& out) {
  if (!bloom_is_sound(f) || f.k == 0) return;
  // (h1 + i * h2) mod m from two divisions per key: each step adds h2 mod m, and a step whose
  // 64-bit sum wraps takes 2^64 mod m off again.
  const std::uint64_t m = f.m;
  const std::uint64_t wrap = (0 - m) % m;
  const std::size_t first = out.size();
  out.resize(first + keys.size() * f.k);
  std::uint32_t* o = out.data() + first;
  for (const BloomHashes& h : keys) {
    std::uint64_t at = h.h1;
    std::uint64_t pos = h.h1 % m;
    const std::uint64_t step = h.h2 % m;
    for (std::uint32_t i = 0; i < f.k; ++i) {
      *o++ = static_cast<std::uint32_t>(pos);
      const bool wrapped = __builtin_add_overflow(at, h.h2, &at);
      pos += step;
      if (pos >= m) pos -= m;
      if (wrapped) pos = pos >= wrap ? pos - wrap : pos + m - wrap;
    }
  }
}

void bloom_set_positions(BloomFilter& f, std::span<const std::uint32_t> positions) {
  if (!bloom_is_sound(f) || f.k == 0) return;
  // Positions whose lines are asked for before their bits are set: enough to cover a miss to
  // memory with several misses in flight.
  constexpr std::size_t kAhead = 32;
  char* bits = f.bits.data();
  const std::size_t n = positions.size();
  for (std::size_t i = 0; i < std::min(n, kAhead); ++i) {
    __builtin_prefetch(bits + positions[i] / 8, 1);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(bits + positions[i + kAhead] / 8, 1);
    const std::uint32_t pos = positions[i];
    bits[pos / 8] = static_cast<char>(bits[pos / 8] | (1u << (pos % 8)));
  }
}

void bloom_insert_all(BloomFilter& f, std::span<const BloomHashes> keys) {
  constexpr std::size_t kKeysAtOnce = 256;
  std::vector<std::uint32_t> positions;
  for (std::size_t at = 0; at < keys.size(); at += kKeysAtOnce) {
    positions.clear();
    bloom_positions(f, keys.subspan(at, std::min(kKeysAtOnce, keys.size() - at)), positions);
    bloom_set_positions(f, positions);
  }
}

bool bloom_might_contain(const BloomFilter& f, std::string_view key) {
  if (f.k == 0 || !bloom_is_sound(f)) return true;
  return bloom_might_contain(f, bloom_hashes(key));
}

bool bloom_might_contain(const BloomFilter& f, const BloomHashes& h) {
  if (f.k == 0 || !bloom_is_sound(f)) return true;
  // Every position first, its line asked for at once, then the tests: the probes of a filter
  // larger than the cache wait for memory together instead of one after another.
  std::uint64_t pos[kMaxBloomK];
  std::uint64_t at = h.h1;
  for (std::uint32_t i = 0; i < f.k; ++i, at += h.h2) {
    pos[i] = at % f.m;
    __builtin_prefetch(f.bits.data() + pos[i] / 8);
  }
  for (std::uint32_t i = 0; i < f.k; ++i) {
    if ((static_cast<unsigned char>(f.bits[pos[i] / 8]) & (1u << (pos[i] % 8))) == 0) return false;
  }
  return true;
}

void encode_bloom(value::RecordWriter& out, const BloomFilter& f) {
  out.put_u32(f.m);
  out.put_u32(f.k);
  out.put_bytes(f.bits);
}

std::string encode_bloom(const BloomFilter& f) {
  value::RecordWriter w(16 + f.bits.size());
  encode_bloom(w, f);
  return w.take();
}

value::Result<BloomFilter> decode_bloom(value::RecordReader& in) {
  BloomFilter f;
  if (auto r = in.read_fields(f.m, f.k, f.bits); !r) return value::fail(r.error());
  return f;
}

}  // namespace vekdb::lsm
