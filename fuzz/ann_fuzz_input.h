// The input form of the vector index fuzz target: the stored state of one index ("t"."v") as a
// list of entries, each
//   space (u8: 0 the metadata key in "meta", 1 node records, 2 neighbour lists, 3 the key map),
//   key length (u8), key, value length (u16 little-endian), value
// after one leading byte, the search width. Shared with the corpus maker, which writes real
// indexes in this form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vekdb::fuzz {

struct AnnFuzzEntry {
  std::uint8_t space;
  std::string_view key;
  std::string_view value;
};

inline std::vector<AnnFuzzEntry> parse_ann_fuzz_entries(std::string_view in) {
  std::vector<AnnFuzzEntry> out;
  std::size_t at = 0;
  while (at + 2 <= in.size()) {
    const auto space = static_cast<std::uint8_t>(static_cast<std::uint8_t>(in[at]) % 4);
    const auto key_len = static_cast<std::uint8_t>(in[at + 1]);
    at += 2;
    if (at + key_len + 2 > in.size()) break;
    const std::string_view key = in.substr(at, key_len);
    at += key_len;
    const std::size_t value_len = static_cast<std::uint8_t>(in[at]) |
                                  static_cast<std::size_t>(static_cast<std::uint8_t>(in[at + 1]))
                                      << 8;
    at += 2;
    if (at + value_len > in.size()) break;
    out.push_back({space, key, in.substr(at, value_len)});
    at += value_len;
  }
  return out;
}

inline void append_ann_fuzz_entry(std::string& out, std::uint8_t space, std::string_view key,
                                  std::string_view value) {
  out.push_back(static_cast<char>(space));
  out.push_back(static_cast<char>(key.size()));
  out.append(key);
  out.push_back(static_cast<char>(value.size() & 0xFF));
  out.push_back(static_cast<char>(value.size() >> 8));
  out.append(value);
}

}  // namespace vekdb::fuzz
