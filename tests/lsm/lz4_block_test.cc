#include <random>
#include <string>

#include <gtest/gtest.h>

#include "lsm/lz4_block.h"
#include "lsm_test_util.h"

namespace vekdb::lsm {
namespace {

using testing::bytes_of;

TEST(Lz4Block, RoundTripsWhatItCompresses) {
  std::mt19937 rng(7);
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "entry-" + std::to_string(rng() % 500) + ";";
  auto packed = lz4_compress_if_smaller(text);
  ASSERT_TRUE(packed);
  EXPECT_LT(packed->size(), text.size());
  std::string out;
  EXPECT_FALSE(lz4_decompress_block(*packed, text.size(), out));
  EXPECT_EQ(out, text);
  // Output shorter than the room given is accepted.
  EXPECT_FALSE(lz4_decompress_block(*packed, text.size() + 1000, out));
  EXPECT_EQ(out, text);

  // Runs and repeats at every short distance, so that matches overlap their source by every
  // amount and literals come in every short length.
  for (int round = 0; round < 200; ++round) {
    std::string data;
    while (data.size() < 4096) {
      const std::size_t run = 1 + rng() % 40;
      const std::size_t back = 1 + rng() % 24;
      if (data.size() >= back && rng() % 3 != 0) {
        for (std::size_t i = 0; i < run; ++i) data += data[data.size() - back];
      } else {
        for (std::size_t i = 0; i < run; ++i) data += static_cast<char>('a' + rng() % 26);
      }
    }
    auto small = lz4_compress_if_smaller(data);
    ASSERT_TRUE(small);
    ASSERT_FALSE(lz4_decompress_block(*small, data.size(), out));
    ASSERT_EQ(out, data);
  }

  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  EXPECT_FALSE(lz4_compress_if_smaller(noise));
  EXPECT_FALSE(lz4_compress_if_smaller("a"));
  // No repeat at all: literals only, a byte longer than the input.
  EXPECT_FALSE(lz4_compress_if_smaller("abcdefghijklmnopqrst"));

  // Appended after what the buffer holds, or nothing appended.
  for (const std::string& raw : {text, noise, std::string("a")}) {
    std::string buf = "held";
    const bool appended = lz4_append_if_smaller(raw, buf);
    const auto alone = lz4_compress_if_smaller(raw);
    EXPECT_EQ(appended, alone.has_value());
    EXPECT_EQ(buf, "held" + alone.value_or(""));
  }
}

TEST(Lz4Block, ErrorTexts) {
  const std::pair<std::string, std::string> cases[] = {
      // 3 literals announced, 2 present.
      {bytes_of({0x30, 'a', 'b'}), "literal is out of bounds of the input"},
      // A literal length extension with no byte after it.
      {bytes_of({0xF0}), "expected another byte, found none"},
      {"", "expected another byte, found none"},
      // One literal, then a match with a one-byte offset.
      {bytes_of({0x10, 'a', 0x01}), "expected another byte, found none"},
      {bytes_of({0x10, 'a', 0x00, 0x00}), "0 is not a valid match offset"},
      {bytes_of({0x10, 'a', 0x02, 0x00}),
       "the offset to copy is not contained in the decompressed buffer"},
      // One literal and a 4-byte match need 5 bytes of output.
      {bytes_of({0x10, 'a', 0x01, 0x00, 0x00}),
       "provided output is too small for the decompressed data, actual 4, expected 5"},
      {bytes_of({0x50, 'a', 'b', 'c', 'd', 'e'}),
       "provided output is too small for the decompressed data, actual 4, expected 5"},
  };
  for (const auto& [input, text] : cases) {
    std::string out;
    auto err = lz4_decompress_block(input, 4, out);
    ASSERT_TRUE(err) << text;
    EXPECT_EQ(*err, text);
  }
  // A run copied from an overlapping offset.
  std::string out;
  EXPECT_FALSE(lz4_decompress_block(bytes_of({0x15, 'a', 0x01, 0x00, 0x00}), 100, out));
  EXPECT_EQ(out, std::string(10, 'a'));
}

}  // namespace
}  // namespace vekdb::lsm
