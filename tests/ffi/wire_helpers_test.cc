// The header-only helpers of vekdb_wire.h that an application uses to write arguments and read
// results, compiled as a program includes them.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "lsm/lsm_test_util.h"
#include "vekdb_wire.h"

namespace {

DalmBuffer borrowed(VekWriter& w) {
  return DalmBuffer{w.cap, w.len, w.data};
}

// What vek_print_value prints for the value the writer holds.
std::string printed(VekWriter& w) {
  vekdb::lsm::testing::TempDir dir;
  const std::string path = dir.file("printed");
  FILE* out = std::fopen(path.c_str(), "w+");
  EXPECT_NE(out, nullptr);
  VekReader r = vek_reader(borrowed(w));
  vek_print_value(out, &r);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.pos, r.len);
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(out);
  vek_writer_free(&w);
  return text;
}

// The fewest digits that read back as the same double, and a whole number still reads as a Float,
// written out in full rather than as 4e+01.
TEST(WireHelpers, PrintsAFloatInItsShortestFormThatReadsBack) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.5, "2.5"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789.125, "123456789.125"},
      {40.0, "40.0"},
      {-1500.0, "-1500.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.0001, "0.0001"},
      {1e-05, "1e-05"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    VekWriter w = {};
    vek_write_float_value(&w, c.value);
    const std::string text = printed(w);
    EXPECT_EQ(text, c.text) << c.value;
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value);
    }
  }
}

// An application that sets a locale writing the decimal point as "," still gets "2.5". Runs where
// such a locale is installed.
TEST(WireHelpers, PrintsAFloatWithADotWhateverTheLocale) {
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  const char* comma_locale = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      comma_locale = name;
      break;
    }
  }
  if (comma_locale == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
  const struct {
    double value;
    const char* text;
  } cases[] = {{2.5, "2.5"}, {1.0, "1.0"}, {-0.125, "-0.125"}, {1.5e300, "1.5e+300"}};
  for (const auto& c : cases) {
    VekWriter w = {};
    vek_write_float_value(&w, c.value);
    EXPECT_EQ(printed(w), c.text) << comma_locale;
  }
  std::setlocale(LC_NUMERIC, before.c_str());
}

TEST(WireHelpers, WritesAListValueThatReadsBackAsOne) {
  VekWriter w = {};
  vek_write_list_value(&w, 4);
  vek_write_float_value(&w, 1);
  vek_write_float_value(&w, 2.5);
  vek_write_int_value(&w, 3);
  vek_write_list_value(&w, 0);
  EXPECT_EQ(printed(w), "[1.0, 2.5, 3, []]");
}

TEST(WireHelpers, ReadsBoolsAndF32s) {
  VekWriter w = {};
  vek_write_bool(&w, 1);
  vek_write_bool(&w, 0);
  vek_write_f32(&w, 1.5f);
  vek_write_f32(&w, -0.1f);
  vek_write_u8(&w, 2);
  VekReader r = vek_reader(borrowed(w));
  EXPECT_EQ(vek_read_bool(&r), 1);
  EXPECT_EQ(vek_read_bool(&r), 0);
  EXPECT_EQ(vek_read_f32(&r), 1.5f);
  EXPECT_EQ(vek_read_f32(&r), -0.1f);
  EXPECT_FALSE(r.failed);
  // A bool byte other than 0 and 1 is malformed, and so is a value past the end.
  EXPECT_EQ(vek_read_bool(&r), 0);
  EXPECT_TRUE(r.failed);
  VekReader short_read = vek_reader(borrowed(w));
  short_read.pos = w.len - 1;
  EXPECT_EQ(vek_read_f32(&short_read), 0.0f);
  EXPECT_TRUE(short_read.failed);
  vek_writer_free(&w);
}

}  // namespace
