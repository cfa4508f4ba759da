#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lsm/bloom.h"
#include "lsm/siphash.h"
#include "lsm_test_util.h"

namespace vekdb::lsm {
namespace {

using namespace testing;

constexpr std::uint64_t kK0 = 0x0706050403020100ULL;  // the reference key 00..0f
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

// A plain one-shot SipHash written from the paper's description, independent of the streaming
// hasher's word assembly: the oracle for keys and lengths without a published vector.
std::uint64_t reference_siphash(int c, int d, std::uint64_t k0, std::uint64_t k1,
                                const std::string& msg) {
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  std::uint64_t v[4] = {k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
                        k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  auto round = [&] {
    v[0] += v[1], v[1] = rotl(v[1], 13), v[1] ^= v[0], v[0] = rotl(v[0], 32);
    v[2] += v[3], v[3] = rotl(v[3], 16), v[3] ^= v[2];
    v[0] += v[3], v[3] = rotl(v[3], 21), v[3] ^= v[0];
    v[2] += v[1], v[1] = rotl(v[1], 17), v[1] ^= v[2], v[2] = rotl(v[2], 32);
  };
  std::string padded = msg;
  padded.resize((msg.size() / 8 + 1) * 8, '\0');
  padded.back() = static_cast<char>(msg.size() & 0xFF);
  for (std::size_t at = 0; at < padded.size(); at += 8) {
    std::uint64_t m = 0;
    for (int i = 7; i >= 0; --i) m = (m << 8) | static_cast<unsigned char>(padded[at + i]);
    v[3] ^= m;
    for (int i = 0; i < c; ++i) round();
    v[0] ^= m;
  }
  v[2] ^= 0xFF;
  for (int i = 0; i < d; ++i) round();
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

std::string counting(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

template <int C, int D>
std::uint64_t sip(std::uint64_t k0, std::uint64_t k1, const std::string& msg) {
  SipHasher<C, D> h(k0, k1);
  // Fed in uneven pieces, so word assembly across writes is exercised too.
  for (std::size_t at = 0; at < msg.size(); at += 3) h.write(std::string_view(msg).substr(at, 3));
  return h.finish();
}

TEST(SipHash, PublishedVectors) {
  // SipHash-2-4 reference vectors (key 00..0f, message 00 01 02 ... of the given length).
  const std::pair<std::size_t, std::uint64_t> v24[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {2, 0x0d6c8009d9a94f5aULL},
      {3, 0x85676696d7fb7e2dULL}, {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL},
  };
  for (auto [n, want] : v24) EXPECT_EQ((sip<2, 4>(kK0, kK1, counting(n))), want) << n;
  // SipHash-1-3, key 00..0f, empty message.
  EXPECT_EQ((sip<1, 3>(kK0, kK1, "")), 0xabac0158050fc4dcULL);
  for (std::size_t n = 0; n < 64; ++n) {
    EXPECT_EQ((sip<1, 3>(kK0, kK1, counting(n))), reference_siphash(1, 3, kK0, kK1, counting(n)));
    EXPECT_EQ((sip<2, 4>(kK0, kK1, counting(n))), reference_siphash(2, 4, kK0, kK1, counting(n)));
  }
}

TEST(SipHash, ZeroKeyFilterHashes) {
  for (const std::string& key :
       {std::string(), std::string("a"), std::string("key-00042"), std::string(300, '\xAB')}) {
    const std::string stream = le64(key.size()) + key;
    EXPECT_EQ(bloom_hash(key, false), reference_siphash(1, 3, 0, 0, stream));
    EXPECT_EQ(bloom_hash(key, true),
              reference_siphash(1, 3, 0, 0, stream + le64(0x9e3779b97f4a7c15ULL)));
  }
}

TEST(Bloom, Sizing) {
  struct Case {
    std::uint64_t n;
    std::uint32_t m, k;
    std::size_t bytes;
  };
  const Case cases[] = {{0, 64, 32, 8}, {1, 64, 32, 8}, {2, 64, 22, 8},     {5, 64, 9, 8},
                        {6, 64, 7, 8},  {7, 68, 7, 9},  {100, 959, 7, 120}, {1000, 9586, 7, 1199}};
  for (const Case& c : cases) {
    const BloomFilter f = bloom_new(c.n);
    EXPECT_EQ(f.m, c.m) << c.n;
    EXPECT_EQ(f.k, c.k) << c.n;
    EXPECT_EQ(f.bits, std::string(c.bytes, '\0')) << c.n;
  }
  EXPECT_EQ(bloom_new(1ULL << 40).m, 0xFFFFFFFFu);
  EXPECT_EQ(bloom_new(1ULL << 40).k, 1u);
}

TEST(Bloom, InsertTestAndStoredForm) {
  BloomFilter f = bloom_new(100);
  for (int i = 0; i < 100; ++i) bloom_insert(f, "key" + std::to_string(i));
  bloom_insert(f, "");
  int false_positives = 0;
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(bloom_might_contain(f, "key" + std::to_string(i)));
    false_positives += bloom_might_contain(f, "other" + std::to_string(i));
  }
  EXPECT_TRUE(bloom_might_contain(f, ""));
  EXPECT_LT(false_positives, 10);
  // Bit 959 (the last of the 120 bytes) lies outside m = 959 bits and is never set.
  EXPECT_EQ(static_cast<unsigned char>(f.bits.back()) & 0x80, 0);

  const std::uint64_t h1 = bloom_hash("key7", false), h2 = bloom_hash("key7", true);
  const auto positions = bloom_bit_positions(h1, h2, f.m, f.k);
  ASSERT_EQ(positions.size(), 7u);
  for (std::uint64_t i = 0; i < 7; ++i) EXPECT_EQ(positions[i], (h1 + i * h2) % 959);

  BloomFilter small = bloom_new(3);
  bloom_insert(small, "x");
  const std::string enc = encode_bloom(small);
  EXPECT_EQ(enc, le32(64) + le32(small.k) + le64(8) + small.bits);
  value::RecordReader r(enc);
  EXPECT_EQ(*decode_bloom(r), small);
}

// Bits placed from the keys' hashes, in one go or in two steps with the keys in pieces, are those
// of inserting key by key, whatever m is: a power of two (2^64 mod m is 0), small, or large enough
// that the positions of a key wrap round the 64-bit sum many times.
TEST(Bloom, PlacedFromHashesAsKeyByKey) {
  BloomFilter large;
  large.m = (1u << 24) + 3;
  large.k = 9;
  large.bits.assign((large.m + 7) / 8, '\0');
  for (const BloomFilter& empty : {bloom_new(1), bloom_new(100), bloom_new(20000), large}) {
    std::vector<std::string> keys;
    std::vector<BloomHashes> hashes;
    BloomFilter one_by_one = empty;
    for (int i = 0; i < 5000; ++i) {
      keys.push_back("key" + std::to_string(i * 7919));
      hashes.push_back(bloom_hashes(keys.back()));
      bloom_insert(one_by_one, keys.back());
    }
    BloomFilter all = empty;
    bloom_insert_all(all, hashes);
    EXPECT_EQ(all, one_by_one) << empty.m;
    // The pieces' positions set last piece first.
    BloomFilter in_pieces = empty;
    std::vector<std::vector<std::uint32_t>> pieces(3);
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      const std::size_t from = p * hashes.size() / pieces.size();
      const std::size_t to = (p + 1) * hashes.size() / pieces.size();
      bloom_positions(empty, std::span(hashes).subspan(from, to - from), pieces[p]);
      EXPECT_EQ(pieces[p].size(), (to - from) * empty.k);
    }
    for (std::size_t p = pieces.size(); p-- > 0;) bloom_set_positions(in_pieces, pieces[p]);
    EXPECT_EQ(in_pieces, one_by_one) << empty.m;
    for (const std::string& k : keys) ASSERT_TRUE(bloom_might_contain(in_pieces, k));
  }
}

TEST(Bloom, UnsoundFiltersAreFlaggedAndNeverReadOutOfBounds) {
  const BloomFilter cases[] = {
      {0, 3, ""}, {64, 7, std::string(7, '\xFF')}, {64, 33, std::string(8, '\xFF')}};
  for (const BloomFilter& f : cases) {
    EXPECT_FALSE(bloom_is_sound(f));
    EXPECT_TRUE(bloom_might_contain(f, "anything"));
  }
  // k = 0 reads no bit: every key may be there, whatever m is.
  for (const BloomFilter& f : {BloomFilter{64, 0, std::string(8, '\0')}, BloomFilter{0, 0, ""}}) {
    EXPECT_TRUE(bloom_is_sound(f)) << f.m;
    EXPECT_TRUE(bloom_might_contain(f, "k"));
  }
  EXPECT_TRUE(bloom_is_sound(bloom_new(1)));
}

}  // namespace
}  // namespace vekdb::lsm
