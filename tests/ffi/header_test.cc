// The committed public header is the one the method table renders.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ffi/c_header.h"

namespace vekdb::ffi {
namespace {

TEST(CHeader, CommittedHeaderIsCurrent) {
  std::ifstream in(VEKDB_HEADER, std::ios::binary);
  ASSERT_TRUE(in) << VEKDB_HEADER;
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_TRUE(committed.str() == render_c_header())
      << "include/vekdb.h is stale: rebuild it with `cmake --build <dir> --target vekdb_header`";
}

// The doc texts name things in the terms of the library's sources; the header says them in C's.
TEST(CHeader, NamesOnlyWhatACReaderCanFind) {
  const std::string header = render_c_header();
  for (const char* internal : {"::", "`None`", "LsmStats", "vekdb_core"}) {
    EXPECT_EQ(header.find(internal), std::string::npos) << internal;
  }
}

}  // namespace
}  // namespace vekdb::ffi
