// ASCII character tests and case folding for the query languages. Keywords, reserved words and the
// literal words match ASCII case-insensitively: 'A' to 'Z' equal 'a' to 'z', every other byte must
// be equal, so no locale and no Unicode case mapping is involved.
#pragma once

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

// Whether two texts are equal ignoring ASCII case; texts of different lengths never are.
bool ascii_eq_ignore_case(std::string_view a, std::string_view b);

// A copy with 'a' to 'z' mapped to 'A' to 'Z' and every other byte unchanged.
std::string ascii_uppercase(std::string_view text);

}  // namespace vekdb::lang
