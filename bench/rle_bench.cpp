// Load and full-scan throughput of run-length columns, against scanning a
// std::vector of the same decoded values.
//
// Columns of 10^4 to 10^6 items: actor-like runs, counters counting up by
// one (all literals), mostly-null keys and literal-heavy text. Load reports
// bytes/s and items/s; scan walks every slab with RunIter and touches every
// item, and reports `vs_vector`: its time over the time of the same loop
// over a std::vector<std::optional<T>>, both measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/rle.hpp"
#include "tressel/run_iter.hpp"

namespace {

using namespace tressel;

enum Kind { kActors, kCounter, kMostlyNull, kText };

const std::vector<std::string>& words() {
  static const std::vector<std::string> w = {"the",   "quick", "brown", "fox",
                                             "jumps", "over",  "lazy",  "dog"};
  return w;
}

template <class T>
std::vector<std::optional<T>> make_column(Kind kind, std::size_t n) {
  std::mt19937_64 rng(n + kind);
  std::vector<std::optional<T>> out;
  out.reserve(n);
  while (out.size() < n) {
    if constexpr (std::is_same_v<T, std::string_view>) {
      out.emplace_back(words()[rng() % words().size()]);
    } else if (kind == kActors) {
      out.insert(out.end(), 1 + rng() % 20, static_cast<T>(rng() % 8));
    } else if (kind == kCounter) {
      out.emplace_back(static_cast<T>(out.size() + 1));
    } else {
      if (rng() % 10 == 0) {
        out.emplace_back(static_cast<T>(rng() % 1000));
      } else {
        out.insert(out.end(), 1 + rng() % 30, std::nullopt);
      }
    }
  }
  out.resize(n);
  return out;
}

template <class T>
std::uint64_t touch(const T& v) {
  if constexpr (std::is_same_v<T, std::string_view>) {
    return v.size();
  } else {
    return static_cast<std::uint64_t>(v);
  }
}

template <class C>
std::uint64_t scan_column(const cursor::LoadedColumn& col) {
  std::uint64_t sum = 0;
  for (const slab::Slab& s : col.slabs) {
    run_iter::RunIter<C> it(s);
    while (auto run = it.next()) {
      const std::uint64_t v = run->value ? touch(*run->value) : 0;
      for (std::uint64_t i = 0; i < run->count; ++i) {
        sum += v;
        benchmark::DoNotOptimize(sum);
      }
    }
  }
  return sum;
}

template <class T>
std::uint64_t scan_vector(const std::vector<std::optional<T>>& items) {
  std::uint64_t sum = 0;
  for (const auto& v : items) {
    sum += v ? touch(*v) : 0;
    benchmark::DoNotOptimize(sum);
  }
  return sum;
}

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

template <class C>
void BM_Load(benchmark::State& state, Kind kind) {
  using T = typename C::Value;
  const auto items = make_column<T>(kind, static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> bytes;
  C::encode_unless_empty(bytes, items);
  for (auto _ : state) {
    auto col = C::load(bytes);
    benchmark::DoNotOptimize(col);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items.size()));
  auto col = C::load(bytes);
  std::size_t held = 0;
  // Per slab: its bytes, the Slab record, and the shared buffer's vector
  // header and reference counts (one allocation by make_shared).
  for (const auto& s : col->slabs)
    held += s.byte_len() + sizeof(slab::Slab) + sizeof(std::vector<std::uint8_t>) + 16;
  state.counters["held_per_encoded_byte"] =
      static_cast<double>(held) / static_cast<double>(bytes.size());
}

template <class C>
void BM_Scan(benchmark::State& state, Kind kind) {
  using T = typename C::Value;
  const auto items = make_column<T>(kind, static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> bytes;
  C::encode_unless_empty(bytes, items);
  const auto col = *C::load(bytes);
  if (scan_column<C>(col) != scan_vector<T>(items))
    state.SkipWithError("scan differs from the model");
  for (auto _ : state) benchmark::DoNotOptimize(scan_column<C>(col));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items.size()));
  const double column = best_seconds([&] { return scan_column<C>(col); });
  const double vector = best_seconds([&] { return scan_vector<T>(items); });
  state.counters["vs_vector"] = column / vector;
}

#define ULNO_RLE_BENCH(name, cursor, kind)                               \
  void BM_Load_##name(benchmark::State& s) {                             \
    BM_Load<rle::cursor>(s, kind);                                       \
  }                                                                      \
  void BM_Scan_##name(benchmark::State& s) {                             \
    BM_Scan<rle::cursor>(s, kind);                                       \
  }                                                                      \
  BENCHMARK(BM_Load_##name)->RangeMultiplier(10)->Range(10000, 1000000); \
  BENCHMARK(BM_Scan_##name)->RangeMultiplier(10)->Range(10000, 1000000)

ULNO_RLE_BENCH(actors, UintCursor, kActors);
ULNO_RLE_BENCH(counter, UintCursor, kCounter);
ULNO_RLE_BENCH(mostly_null, UintCursor, kMostlyNull);
ULNO_RLE_BENCH(text, StrCursor, kText);

}  // namespace

BENCHMARK_MAIN();
