// A key of the "meta" key space: a prefix and a table name, spelled on the stack for a name of the
// lengths tables have (on the heap for a longer one). Every open of a table and every row write
// asks for such keys.
#pragma once

#include <array>
#include <cstring>
#include <memory>
#include <string_view>

namespace vekdb::relational {

class MetaKey {
 public:
  MetaKey(std::string_view prefix, std::string_view table) {
    const std::size_t n = prefix.size() + table.size();
    char* out = inline_.data();
    if (n > inline_.size()) {
      heap_ = std::make_unique<char[]>(n);
      out = heap_.get();
    }
    std::memcpy(out, prefix.data(), prefix.size());
    if (!table.empty()) std::memcpy(out + prefix.size(), table.data(), table.size());
    key_ = std::string_view(out, n);
  }
  MetaKey(const MetaKey&) = delete;
  MetaKey& operator=(const MetaKey&) = delete;

  std::string_view view() const { return key_; }

 private:
  std::array<char, 64> inline_;
  std::unique_ptr<char[]> heap_;
  std::string_view key_;
};

}  // namespace vekdb::relational
