#include "relational/search/vector_value.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace vekdb::relational {

using value::PropValue;
using value::ValueKind;

float narrow_outside_f32(double v) {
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
  return static_cast<float>(v);
}

namespace {

// The f32 whose little-endian bit pattern starts at `p`.
float float_at(const std::uint8_t* p) {
  const std::uint32_t bits =
      static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  return std::bit_cast<float>(bits);
}

// The components of a Bytes vector (its length a multiple of 4) into `out`, sized to fit.
void floats_from_bytes(const std::uint8_t* bytes, std::size_t size, std::vector<float>& out) {
  out.resize(size / 4);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = float_at(bytes + 4 * i);
}

// Every i64 lies within the f32 range; the conversion rounds to nearest, ties to even.
float int_to_f32(std::int64_t v) {
  return static_cast<float>(v);
}

}  // namespace

std::optional<std::vector<float>> vector_from_value(const PropValue& value) {
  if (value.kind() == ValueKind::Bytes) {
    const value::Bytes& bytes = value.as_bytes();
    if (bytes.size() % 4 != 0) return std::nullopt;
    std::vector<float> out;
    floats_from_bytes(bytes.data(), bytes.size(), out);
    return out;
  }
  if (value.kind() != ValueKind::List) return std::nullopt;
  const value::PropList& list = value.as_list();
  std::vector<float> out;
  out.reserve(list.size());
  for (const PropValue& element : list) {
    if (element.kind() == ValueKind::Int) {
      out.push_back(int_to_f32(element.as_int()));
    } else if (element.kind() == ValueKind::Float) {
      out.push_back(narrow_to_f32(element.as_float()));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

namespace {

// The component element i of a stored List of numbers gives.
inline float list_component(std::string_view elements, std::size_t i) {
  const auto [is_int, word] = value::FlatPropMapReader::number_at(elements, i);
  return is_int ? int_to_f32(static_cast<std::int64_t>(word))
                : narrow_to_f32(std::bit_cast<double>(word));
}

}  // namespace

bool stored_vector_score(const value::FlatPropMapReader::Entry& entry, VectorMetric metric,
                         std::span<const float> query, double query_norm,
                         std::optional<VectorScore>& score) {
  const std::string_view payload = entry.payload;
  if (entry.kind == ValueKind::Bytes) {
    if (payload.size() % 4 != 0) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data());
    score = exact_vector_score_of(
        metric, payload.size() / 4, [bytes](std::size_t i) { return float_at(bytes + 4 * i); },
        query, query_norm);
    return true;
  }
  if (entry.kind != ValueKind::List) return false;
  score = exact_vector_score_of(
      metric, value::FlatPropMapReader::number_count(entry),
      [payload](std::size_t i) { return list_component(payload, i); }, query, query_norm);
  return true;
}

}  // namespace vekdb::relational
