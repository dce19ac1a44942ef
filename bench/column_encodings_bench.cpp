// Load and full-scan cost of delta and boolean columns, against scanning a
// std::vector of the same decoded items; and the cost of encoding raw value
// columns (values of 1 to 16 bytes) into slabs, per byte.
//
// Delta: operation counters, mostly +1 steps with a jump every few hundred
// items and a few nulls. Boolean: flags in runs of 1 to 40. Scan reads every
// item through the column iterator (absolute values for delta). After the
// benchmarks it prints, for 10^4 to 10^6 items:
//   encodings scan ratio <kind> <n>: X.XX   (column scan time / vector scan)
//   encodings load items/s <kind>: X        (at 10^6 items)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "best_seconds.hpp"
#include "tressel/boolean.hpp"
#include "tressel/columndata.hpp"
#include "tressel/delta.hpp"
#include "tressel/raw.hpp"

namespace {

using namespace tressel;

std::map<std::pair<std::string, std::int64_t>, double> g_scan_ratio;
std::map<std::string, double> g_load_items;

std::vector<std::optional<std::int64_t>> counters(std::size_t n) {
  std::mt19937_64 rng(61);
  std::vector<std::optional<std::int64_t>> out;
  out.reserve(n);
  std::int64_t v = 1;
  while (out.size() < n) {
    const std::uint64_t pick = rng() % 400;
    if (pick == 0) {
      v += static_cast<std::int64_t>(rng() % 1000);
    } else if (pick == 1) {
      out.push_back(std::nullopt);
      continue;
    }
    out.push_back(v++);
  }
  return out;
}

std::vector<std::optional<bool>> flags(std::size_t n) {
  std::mt19937_64 rng(62);
  std::vector<std::optional<bool>> out;
  out.reserve(n);
  bool v = false;
  while (out.size() < n) {
    const std::size_t run = 1 + rng() % 40;
    for (std::size_t i = 0; i < run && out.size() < n; ++i) out.push_back(v);
    v = !v;
  }
  return out;
}

template <class T>
std::uint64_t touch(const std::optional<T>& v) {
  return v ? static_cast<std::uint64_t>(*v) + 1 : 0;
}

template <class C>
std::uint64_t scan_column(const columndata::ColumnData<C>& col) {
  std::uint64_t sum = 0;
  auto it = col.iter();
  while (auto item = it.next()) {
    sum += touch(*item);
    benchmark::DoNotOptimize(sum);
  }
  return sum;
}

template <class T>
std::uint64_t scan_vector(const std::vector<std::optional<T>>& items) {
  std::uint64_t sum = 0;
  for (const auto& v : items) {
    sum += touch(v);
    benchmark::DoNotOptimize(sum);
  }
  return sum;
}

using ulno_bench::best_seconds;

template <class C, class Items>
void run_bench(benchmark::State& state, const std::string& kind, const Items& items, bool load) {
  std::vector<std::uint8_t> bytes;
  C::encode_unless_empty(bytes, items);
  const auto col = *columndata::ColumnData<C>::load_with(bytes);
  if (scan_column<C>(col) != scan_vector(items)) state.SkipWithError("scan differs from the model");
  const double n = static_cast<double>(items.size());
  if (load) {
    for (auto _ : state) benchmark::DoNotOptimize(C::load(bytes));
    if (state.range(0) == 1'000'000)
      g_load_items[kind] = n / best_seconds([&] { return C::load(bytes)->len; });
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(scan_column<C>(col));
    const double ratio = best_seconds([&] { return scan_column<C>(col); }) /
                         best_seconds([&] { return scan_vector(items); });
    state.counters["vs_vector"] = ratio;
    g_scan_ratio[{kind, state.range(0)}] = ratio;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_DeltaLoad(benchmark::State& s) {
  run_bench<delta::DeltaCursor>(s, "delta", counters(static_cast<std::size_t>(s.range(0))), true);
}
void BM_DeltaScan(benchmark::State& s) {
  run_bench<delta::DeltaCursor>(s, "delta", counters(static_cast<std::size_t>(s.range(0))), false);
}
void BM_BooleanLoad(benchmark::State& s) {
  run_bench<boolean::BooleanCursor>(s, "boolean", flags(static_cast<std::size_t>(s.range(0))),
                                    true);
}
void BM_BooleanScan(benchmark::State& s) {
  run_bench<boolean::BooleanCursor>(s, "boolean", flags(static_cast<std::size_t>(s.range(0))),
                                    false);
}
// Encodes a raw column of about n bytes from values of 1 to 16 bytes.
void BM_RawEncode(benchmark::State& s) {
  const auto n = static_cast<std::size_t>(s.range(0));
  std::mt19937_64 rng(63);
  std::vector<std::uint8_t> store(n + 16);
  for (auto& b : store) b = static_cast<std::uint8_t>(rng());
  std::vector<std::optional<raw::ByteString>> values;
  for (std::size_t at = 0; at < n;) {
    const std::size_t len = 1 + rng() % 16;
    values.push_back(raw::ByteString{std::span<const std::uint8_t>(store).subspan(at, len)});
    at += len;
  }
  for (auto _ : s) {
    auto col = columndata::ColumnData<raw::RawCursor>::from_iter(values);
    benchmark::DoNotOptimize(col.len());
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()) * s.range(0));
}

BENCHMARK(BM_RawEncode)->RangeMultiplier(10)->Range(10000, 1000000);
BENCHMARK(BM_DeltaLoad)->RangeMultiplier(10)->Range(10000, 1000000);
BENCHMARK(BM_DeltaScan)->RangeMultiplier(10)->Range(10000, 1000000);
BENCHMARK(BM_BooleanLoad)->RangeMultiplier(10)->Range(10000, 1000000);
BENCHMARK(BM_BooleanScan)->RangeMultiplier(10)->Range(10000, 1000000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [key, ratio] : g_scan_ratio) {
    std::printf("encodings scan ratio %s %lld: %.2f\n", key.first.c_str(),
                static_cast<long long>(key.second), ratio);
  }
  for (const auto& [kind, v] : g_load_items) {
    std::printf("encodings load items/s %s: %.3g\n", kind.c_str(), v);
  }
  return 0;
}
