// Interleaved timing of two routines inside one benchmark, for ratios that
// machine noise touches alike.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace ulno_bench {

// Runs ours() then bare() once per benchmark iteration, keeping both results
// alive, and returns total time of ours over total time of bare (0 when bare
// took no measurable time). Also sets the benchmark's "ratio" counter.
template <class Ours, class Bare>
double paired_ratio(benchmark::State& state, Ours&& ours, Bare&& bare) {
  using Clock = std::chrono::steady_clock;
  Clock::duration t_ours{}, t_bare{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(ours());
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(bare());
    const auto t2 = Clock::now();
    t_ours += t1 - t0;
    t_bare += t2 - t1;
  }
  const double ratio =
      t_bare.count() > 0 ? static_cast<double>(t_ours.count()) / static_cast<double>(t_bare.count())
                         : 0.0;
  state.counters["ratio"] = ratio;
  return ratio;
}

}  // namespace ulno_bench
