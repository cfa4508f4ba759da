// Helpers shared by the on-disk format tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "lsm/temp_dir.h"
#include "value/core_error.h"
#include "value/value_test_util.h"

namespace vekdb::lsm::testing {

// A fresh directory per test, removed afterwards.
class TempDir {
 public:
  TempDir() : path_(make_temp_dir("vekdb-lsm")) {}
  ~TempDir() {
    // The error_code overload of remove_all keeps a failed removal from throwing out of the
    // destructor; any failure is silently dropped.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Only joins the path with a slash; no file is created or checked.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string bytes_of(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// Least significant byte first, always eight bytes: le64(0x0102) gives 02 01 and then six zero
// bytes.
inline std::string le64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

inline std::string le32(std::uint32_t v) {
  // The low four bytes come first in little-endian order, so the first four of le64 are the 32-bit
  // encoding.
  return le64(v).substr(0, 4);
}

inline std::string be64(std::uint64_t v) {
  std::string s;
  for (int i = 7; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

inline std::string be32(std::uint32_t v) {
  // In big-endian order the low half sits last, so the final four bytes of be64 are the 32-bit
  // encoding.
  return be64(v).substr(4);
}

}  // namespace vekdb::lsm::testing
