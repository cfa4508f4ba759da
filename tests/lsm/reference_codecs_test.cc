// The store's own CRC-32 and LZ4 block compressor against the reference libraries: the checksum
// equals zlib's for every length and alignment, and the compressed blocks read back through
// liblz4's decoder as through ours, while blocks that liblz4 wrote (files of earlier versions)
// read back through ours. Built where those libraries are installed.
#include <lz4.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lsm/checksum.h"
#include "lsm/lz4_block.h"

namespace vekdb::lsm {
namespace {

std::uint32_t zlib_crc(std::string_view s) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::string noise(std::size_t n, std::mt19937& rng) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(ReferenceCodecs, Crc32EqualsZlibAtEveryLengthAndAlignment) {
  std::mt19937 rng(3);
  const std::string data = noise(1 << 20, rng);
  const std::string_view all(data);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {1023u, 4096u, 4099u, 65536u, 1u << 20}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    for (std::size_t off : {0u, 1u, 7u, 13u}) {
      const std::string_view s = all.substr(std::min(off, all.size()), n);
      ASSERT_EQ(crc32(s), zlib_crc(s)) << "length " << s.size() << " at " << off;
      // Continued from any split point, short or long parts.
      const std::size_t cut = s.size() / 3;
      ASSERT_EQ(crc32_extend(crc32(s.substr(0, cut)), s.substr(cut)), zlib_crc(s));
    }
  }
}

// Inputs of the shapes a segment block takes and the edges of the block format.
std::vector<std::string> lz4_corpus() {
  std::mt19937 rng(11);
  std::vector<std::string> corpus;
  std::string entries;
  while (entries.size() < 300000) {
    entries += "key-" + std::to_string(rng() % 100000) + "\x01value-" + std::to_string(rng() % 97);
  }
  // Every size round the smallest compressible input, blocks, and past the 16-bit table's reach.
  for (std::size_t n = 1; n <= 40; ++n) corpus.push_back(entries.substr(0, n));
  for (std::size_t n : {4096u, 65535u, 65536u, 65537u, 300000u}) {
    corpus.push_back(entries.substr(0, n));
  }
  corpus.push_back(std::string(5000, 'a'));
  corpus.push_back(std::string(13, 'a'));
  corpus.push_back(noise(4096, rng) + std::string(4096, 'z'));
  // Repeats from 1 to 70000 bytes back: offsets past 65535 cannot be used.
  std::string far = noise(70000, rng);
  far += far.substr(0, 20000);
  corpus.push_back(far);
  for (int round = 0; round < 100; ++round) {
    std::string s;
    while (s.size() < 2000 + round * 37u) {
      const std::size_t run = 1 + rng() % 40;
      const std::size_t back = 1 + rng() % 300;
      for (std::size_t i = 0; i < run; ++i) {
        s += s.size() >= back && rng() % 3 != 0 ? s[s.size() - back] : static_cast<char>(rng() % 8);
      }
    }
    corpus.push_back(s);
  }
  return corpus;
}

TEST(ReferenceCodecs, Lz4BlocksReadBackThroughBothDecoders) {
  int compressed = 0;
  for (const std::string& raw : lz4_corpus()) {
    const auto ours = lz4_compress_if_smaller(raw);
    if (ours) {
      ++compressed;
      ASSERT_LT(ours->size(), raw.size());
      std::string back(raw.size(), '\0');
      ASSERT_EQ(LZ4_decompress_safe(ours->data(), back.data(), static_cast<int>(ours->size()),
                                    static_cast<int>(back.size())),
                static_cast<int>(raw.size()))
          << "input of " << raw.size() << " bytes";
      ASSERT_EQ(back, raw);
      std::string mine;
      ASSERT_FALSE(lz4_decompress_block(*ours, raw.size(), mine));
      ASSERT_EQ(mine, raw);
    }

    std::string theirs(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))),
                       '\0');
    const int n = LZ4_compress_default(raw.data(), theirs.data(), static_cast<int>(raw.size()),
                                       static_cast<int>(theirs.size()));
    ASSERT_GT(n, 0);
    theirs.resize(static_cast<std::size_t>(n));
    std::string mine;
    ASSERT_FALSE(lz4_decompress_block(theirs, raw.size(), mine));
    ASSERT_EQ(mine, raw);
    // Worth keeping one path only if the reference does not compress much better.
    if (ours) {
      EXPECT_LE(ours->size(), theirs.size() + theirs.size() / 8 + 8) << raw.size();
    }
  }
  EXPECT_GT(compressed, 100);
}

}  // namespace
}  // namespace vekdb::lsm
