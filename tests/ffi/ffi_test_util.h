// Test-side helpers for the exported interface: a builder of big-endian interface bytes, written
// independently of the library's own writer, and the checksum fold.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vekdb::ffi::testing {

using Bytes = std::vector<std::uint8_t>;

// Builds interface-encoded bytes by hand: Be().i32(1).str("a").bytes()
class Be {
 public:
  Be& u8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  Be& u32(std::uint32_t v) { return put(v, 4); }
  Be& i32(std::int32_t v) { return put(static_cast<std::uint32_t>(v), 4); }
  Be& u64(std::uint64_t v) { return put(v, 8); }
  Be& i64(std::int64_t v) { return put(static_cast<std::uint64_t>(v), 8); }
  Be& str(std::string_view s) {
    i32(static_cast<std::int32_t>(s.size()));
    return raw(s);
  }
  Be& raw(std::string_view s) {
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }
  Be& raw(std::initializer_list<std::uint8_t> b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  Be& raw(const Bytes& b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  // Interface values.
  Be& null_value() { return i32(1); }
  Be& str_value(std::string_view s) { return i32(2).str(s); }
  Be& int_value(std::int64_t v) { return i32(3).i64(v); }
  Be& bool_value(bool b) { return i32(5).u8(b ? 1 : 0); }

  Bytes bytes() const { return out_; }
  operator Bytes() const { return out_; }

 private:
  Be& put(std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes out_;
};

// One FfiExprNode: op index (1-based), optional column, values (already encoded), children.
inline Bytes expr_node(std::int32_t op, const char* column, std::vector<Bytes> values,
                       std::vector<std::uint32_t> children) {
  Be b;
  b.i32(op);
  if (column == nullptr) {
    b.u8(0);
  } else {
    b.u8(1).str(column);
  }
  b.i32(static_cast<std::int32_t>(values.size()));
  for (const Bytes& v : values) b.raw(v);
  b.i32(static_cast<std::int32_t>(children.size()));
  for (std::uint32_t c : children) b.u32(c);
  return b;
}

// An FfiQuery with the given encoded filter nodes and nothing else.
inline Bytes query_with_filter(const std::vector<Bytes>& nodes) {
  Be b;
  b.i32(static_cast<std::int32_t>(nodes.size()));
  for (const Bytes& n : nodes) b.raw(n);
  b.i32(0).u64(0).u8(0).u8(0);
  return b;
}

inline std::uint16_t fnv_fold(const std::uint8_t* data, std::size_t n) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= data[i];
    h *= 0x100000001b3ULL;
  }
  return static_cast<std::uint16_t>(h ^ (h >> 16) ^ (h >> 32) ^ (h >> 48));
}

inline std::string as_text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

}  // namespace vekdb::ffi::testing
