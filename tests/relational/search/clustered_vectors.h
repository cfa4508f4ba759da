// Reproducible vectors for recall tests and benchmarks: points scattered around random centres, or
// near one direction, from a fixed seed and a generator written here, so every platform sees the
// same data.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vekdb::relational::testing {

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  // Standard normal (Box-Muller).
  double normal() {
    const double u = 1.0 - uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform());
  }

 private:
  std::uint64_t state_;
};

// `count` vectors of `dim` components around `clusters` centres drawn from [-1, 1]^dim, each
// component offset by a normal deviate of `spread`.
inline std::vector<std::vector<float>> clustered_vectors(std::size_t count, std::size_t dim,
                                                         std::size_t clusters, double spread,
                                                         std::uint64_t seed) {
  SplitMix64 rng(seed);
  std::vector<std::vector<double>> centres(clusters, std::vector<double>(dim));
  for (auto& c : centres) {
    for (double& x : c) x = 2.0 * rng.uniform() - 1.0;
  }
  std::vector<std::vector<float>> out(count, std::vector<float>(dim));
  for (auto& v : out) {
    const auto& c = centres[rng.next() % clusters];
    for (std::size_t i = 0; i < dim; ++i) v[i] = static_cast<float>(c[i] + spread * rng.normal());
  }
  return out;
}

// A vector at an angle drawn uniformly from `low_degrees` to `high_degrees` from the unit vector
// `direction`, towards a direction drawn at random (normal deviates made orthogonal to it, then
// the angle, in that order).
inline std::vector<float> near_copy(const std::vector<double>& direction, double low_degrees,
                                    double high_degrees, SplitMix64& rng) {
  std::vector<double> u(direction.size());
  double along = 0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    u[i] = rng.normal();
    along += u[i] * direction[i];
  }
  double norm = 0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    u[i] -= along * direction[i];
    norm += u[i] * u[i];
  }
  const double degrees = low_degrees + (high_degrees - low_degrees) * rng.uniform();
  const double t = degrees * 3.141592653589793 / 180;
  std::vector<float> v(direction.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = static_cast<float>(std::cos(t) * direction[i] + std::sin(t) * u[i] / std::sqrt(norm));
  }
  return v;
}

}  // namespace vekdb::relational::testing
