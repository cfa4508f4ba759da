// ASCII character tests and case folding for the query languages. Keywords, reserved words and the
// literal words match ASCII case-insensitively: 'A' to 'Z' equal 'a' to 'z', every other byte must
// be equal, so no locale and no Unicode case mapping is involved.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vekdb::lang {

inline bool is_ascii_letter(unsigned char c) {
  return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}
inline bool is_ascii_digit(unsigned char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}
inline char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Whether `n` bytes at a and at b are equal ignoring ASCII case.
bool ascii_eq_ignore_case_n(const char* a, const char* b, std::size_t n);

// Whether two texts are equal ignoring ASCII case; texts of different lengths never are (tested
// first, inline, since most keyword tests fail on it).
inline bool ascii_eq_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_eq_ignore_case_n(a.data(), b.data(), a.size());
}

// A copy with 'a' to 'z' mapped to 'A' to 'Z' and every other byte unchanged.
std::string ascii_uppercase(std::string_view text);

}  // namespace vekdb::lang
