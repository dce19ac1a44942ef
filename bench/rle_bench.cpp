// Load and full-scan throughput of run-length columns, against scanning a
// std::vector of the same decoded values, and the memory a loaded column
// holds.
//
// Columns of 10^4 to 10^7 items: actor-like runs, counters counting up by
// one (all literals), mostly-null keys, literal-heavy actions (small values
// that seldom repeat) and literal-heavy text. Scan walks every slab with
// RunIter::for_each and touches every item; its ratio is its time over the
// time of the same loop over a std::vector<std::optional<T>>, both measured
// in the same run. After the benchmarks it prints:
//   rle scan ratio <kind> <n>: X.XX                (target <= 3)
//   rle load MB/s <kind>: X                        (encoded bytes, 10^6 items)
//   rle load items/s <kind>: X
//   rle memory bytes-per-encoded-byte <kind>: X.XX (target < 2)
//   rle memory bytes-per-item <kind>: X.XX (encoded: Y.YY)
// Memory held counts each slab record and each distinct shared buffer with
// its header, at 10^6 items.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "best_seconds.hpp"
#include "tressel/rle.hpp"
#include "tressel/run_iter.hpp"

namespace {

using namespace tressel;

enum Kind { kActors, kCounter, kMostlyNull, kActions, kText };

const char* kind_name(Kind k) {
  switch (k) {
    case kActors:
      return "actors";
    case kCounter:
      return "counter";
    case kMostlyNull:
      return "mostly_null";
    case kActions:
      return "actions";
    case kText:
      return "text";
  }
  return "?";
}

struct LoadFigures {
  double mb_per_s = 0;
  double items_per_s = 0;
  double held_per_encoded = 0;
  double held_per_item = 0;
  double encoded_per_item = 0;
};

std::map<std::pair<int, std::int64_t>, double> g_scan_ratio;
std::map<int, LoadFigures> g_load;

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
    } else if (kind == kActions) {
      // Mostly single values; now and then the same action two or three times.
      const T v = static_cast<T>(rng() % 8);
      if (!out.empty() && out.back() == v) continue;
      out.insert(out.end(), rng() % 5 == 0 ? 2 + rng() % 2 : 1, v);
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
    it.for_each([&](const Run<typename C::Value>& run) {
      const std::uint64_t v = run.value ? touch(*run.value) : 0;
      std::uint64_t t = sum;
      for (std::uint64_t i = 0; i < run.count; ++i) {
        t += v;
        benchmark::DoNotOptimize(t);
      }
      sum = t;
    });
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

using ulno_bench::best_seconds;

// Bytes held by a loaded column: the slab records and each distinct buffer
// with its header.
std::size_t held_bytes(const cursor::LoadedColumn& col) {
  std::size_t held = col.slabs.size() * sizeof(slab::Slab);
  std::set<const slab::SlabBuffer*> seen;
  for (const auto& s : col.slabs) {
    if (s.buffer() != nullptr && seen.insert(s.buffer()).second)
      held += sizeof(slab::SlabBuffer) + s.buffer()->size();
  }
  return held;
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
  const double held = static_cast<double>(held_bytes(*col));
  const double encoded = static_cast<double>(bytes.size());
  state.counters["held_per_encoded_byte"] = held / encoded;
  if (state.range(0) == 1'000'000) {
    const double t = best_seconds([&] { return C::load(bytes)->len; });
    const double n = static_cast<double>(items.size());
    g_load[kind] = {encoded / t / 1e6, n / t, held / encoded, held / n, encoded / n};
  }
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
  g_scan_ratio[{kind, state.range(0)}] = column / vector;
}

#define ULNO_RLE_BENCH(name, cursor, kind)                               \
  void BM_Load_##name(benchmark::State& s) {                             \
    BM_Load<rle::cursor>(s, kind);                                       \
  }                                                                      \
  void BM_Scan_##name(benchmark::State& s) {                             \
    BM_Scan<rle::cursor>(s, kind);                                       \
  }                                                                      \
  BENCHMARK(BM_Load_##name)->RangeMultiplier(10)->Range(10000, 1000000); \
  BENCHMARK(BM_Scan_##name)->RangeMultiplier(10)->Range(10000, 10000000)

ULNO_RLE_BENCH(actors, UintCursor, kActors);
ULNO_RLE_BENCH(counter, UintCursor, kCounter);
ULNO_RLE_BENCH(mostly_null, UintCursor, kMostlyNull);
ULNO_RLE_BENCH(actions, UintCursor, kActions);
ULNO_RLE_BENCH(text, StrCursor, kText);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [key, ratio] : g_scan_ratio) {
    std::printf("rle scan ratio %s %lld: %.2f\n", kind_name(static_cast<Kind>(key.first)),
                static_cast<long long>(key.second), ratio);
  }
  for (const auto& [kind, f] : g_load)
    std::printf("rle load MB/s %s: %.0f\n", kind_name(static_cast<Kind>(kind)), f.mb_per_s);
  for (const auto& [kind, f] : g_load)
    std::printf("rle load items/s %s: %.3g\n", kind_name(static_cast<Kind>(kind)), f.items_per_s);
  for (const auto& [kind, f] : g_load) {
    std::printf("rle memory bytes-per-encoded-byte %s: %.2f\n", kind_name(static_cast<Kind>(kind)),
                f.held_per_encoded);
  }
  for (const auto& [kind, f] : g_load) {
    std::printf("rle memory bytes-per-item %s: %.2f (encoded: %.2f)\n",
                kind_name(static_cast<Kind>(kind)), f.held_per_item, f.encoded_per_item);
  }
  return 0;
}
