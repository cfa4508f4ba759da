// Hot paths of the value model: the sort order and LIKE.
#include <benchmark/benchmark.h>

#include <random>

#include "value/like.h"
#include "value/stable_sort.h"
#include "value/value_compare.h"

namespace vekdb::value {
namespace {

void BM_SortMixedNumbers(benchmark::State& state) {
  std::mt19937_64 rng(42);
  std::vector<PropValue> input;
  for (int i = 0; i < state.range(0); ++i) {
    // Odd indices give integers and even ones floats, so every sort compares mixed numeric kinds
    // rather than a single kind.
    input.push_back(i % 2 ? PropValue::integer(static_cast<std::int64_t>(rng() % 100000))
                          : PropValue::floating(static_cast<double>(rng() % 100000) / 7));
  }
  for (auto _ : state) {
    // The sort runs on a fresh copy each iteration, so every timed sort starts from the same
    // unsorted input.
    std::vector<PropValue> v = input;
    stable_merge_sort(v, [](const PropValue& a, const PropValue& b) {
      return order_prop_values(&a, &b) == Ordering::Less;
    });
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_SortMixedNumbers)->Arg(1000)->Arg(100000);

void BM_Like(benchmark::State& state) {
  const std::string text(200, 'a');
  // The text holds only 'a', so the pattern, which needs a final 'b', can never match and each
  // call ends in failure.
  for (auto _ : state) benchmark::DoNotOptimize(like_match(text, "%a%b", state.range(0) != 0));
}
BENCHMARK(BM_Like)->Arg(0)->Arg(1);

}  // namespace
}  // namespace vekdb::value

BENCHMARK_MAIN();
