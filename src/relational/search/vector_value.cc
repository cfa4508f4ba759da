#include "relational/search/vector_value.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>

namespace vekdb::relational {

using value::PropValue;
using value::ValueKind;

float narrow_to_f32(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Halfway between the largest f32 and 2^128: from here on the nearest value (ties to even: the
  // largest f32 has an odd significand) is infinity.
  constexpr double kInfinityFrom = 0x1.ffffffp127;
  if (std::isnan(v)) {
    // A NaN keeps its sign and the top of its payload, made quiet, as IEEE conversion does.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    const auto sign = static_cast<std::uint32_t>(bits >> 63) << 31;
    const auto payload = static_cast<std::uint32_t>((bits >> 29) & 0x7fffff);
    return std::bit_cast<float>(sign | 0x7fc00000u | payload);
  }
  const double magnitude = std::fabs(v);
  if (magnitude > kMax) {
    const float rounded = magnitude >= kInfinityFrom ? std::numeric_limits<float>::infinity()
                                                     : std::numeric_limits<float>::max();
    return std::signbit(v) ? -rounded : rounded;
  }
  // In range the conversion is defined and rounds to nearest, ties to even.
  return static_cast<float>(v);
}

std::optional<std::vector<float>> vector_from_value(const PropValue& value) {
  if (value.kind() == ValueKind::Bytes) {
    const value::Bytes& bytes = value.as_bytes();
    if (bytes.size() % 4 != 0) return std::nullopt;
    std::vector<float> out(bytes.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::uint8_t* p = bytes.data() + 4 * i;
      const std::uint32_t bits =
          static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
      out[i] = std::bit_cast<float>(bits);
    }
    return out;
  }
  if (value.kind() != ValueKind::List) return std::nullopt;
  const value::PropList& list = value.as_list();
  std::vector<float> out;
  out.reserve(list.size());
  for (const PropValue& element : list) {
    if (element.kind() == ValueKind::Int) {
      // Every i64 lies within the f32 range; the conversion rounds to nearest, ties to even.
      out.push_back(static_cast<float>(element.as_int()));
    } else if (element.kind() == ValueKind::Float) {
      out.push_back(narrow_to_f32(element.as_float()));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace vekdb::relational
