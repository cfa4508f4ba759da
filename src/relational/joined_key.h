// A key made of two parts, spelled on the stack for the lengths keys of one table usually have
// (on the heap for a longer one): the "meta" key of a prefix and a table name, which every open
// of a table and every row write asks for, and an index entry's key, a value's sortable form
// followed by the row key.
#pragma once

#include <array>
#include <cstring>
#include <memory>
#include <string_view>

namespace vekdb::relational {

class JoinedKey {
 public:
  JoinedKey(std::string_view first, std::string_view second) {
    const std::size_t n = first.size() + second.size();
    char* out = inline_.data();
    if (n > inline_.size()) {
      heap_ = std::make_unique<char[]>(n);
      out = heap_.get();
    }
    if (!first.empty()) std::memcpy(out, first.data(), first.size());
    if (!second.empty()) std::memcpy(out + first.size(), second.data(), second.size());
    key_ = std::string_view(out, n);
  }
  JoinedKey(const JoinedKey&) = delete;
  JoinedKey& operator=(const JoinedKey&) = delete;

  std::string_view view() const { return key_; }

 private:
  std::array<char, 64> inline_;
  std::unique_ptr<char[]> heap_;
  std::string_view key_;
};

}  // namespace vekdb::relational
