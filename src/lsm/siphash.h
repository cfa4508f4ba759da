// SipHash with c compression rounds per 8-byte word and d finalisation rounds, fed as a stream:
// SipHasher<1, 3> is SipHash-1-3, the hash of the Bloom filters; SipHasher<2, 4> exists so the
// implementation can be checked against the published SipHash-2-4 vectors as well.
//
// finish() does not change the state, so one hasher can answer for a message and then, after more
// bytes, for a longer message that shares its beginning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vekdb::lsm {

template <int C, int D>
class SipHasher {
 public:
  SipHasher(std::uint64_t k0, std::uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void write(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    length_ += n;
    // Complete a partly filled word first.
    while (n > 0 && tail_len_ != 0) {
      tail_ |= static_cast<std::uint64_t>(*p++) << (8 * tail_len_);
      --n;
      if (++tail_len_ == 8) {
        compress(tail_);
        tail_ = 0;
        tail_len_ = 0;
      }
    }
    while (n >= 8) {
      std::uint64_t m = 0;
      for (int i = 0; i < 8; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
      compress(m);
      p += 8;
      n -= 8;
    }
    // Here either n is 0 or the tail is empty.
    for (std::size_t i = 0; i < n; ++i) {
      tail_ |= static_cast<std::uint64_t>(p[i]) << (8 * (tail_len_ + static_cast<int>(i)));
    }
    tail_len_ += static_cast<int>(n);
  }

  void write_u64_le(std::uint64_t v) {
    char buf[8];
    for (int i = 0; i < 8; ++i) buf[i] = static_cast<char>(v >> (8 * i));
    write(std::string_view(buf, 8));
  }

  std::uint64_t finish() const {
    SipHasher s = *this;
    const std::uint64_t last = s.tail_ | (static_cast<std::uint64_t>(s.length_ & 0xFF) << 56);
    s.compress(last);
    s.v2_ ^= 0xFF;
    for (int i = 0; i < D; ++i) s.round();
    return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }

  void compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < C; ++i) round();
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  int tail_len_ = 0;
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;

}  // namespace vekdb::lsm
