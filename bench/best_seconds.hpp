// The best of five timed calls, for ratios measured inside one benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace ulno_bench {

// Seconds of the fastest of five calls of f; its result is kept alive.
template <class F>
double best_seconds(F&& f) {
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f());
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    if (d.count() < best) best = d.count();
  }
  return best;
}

}  // namespace ulno_bench
