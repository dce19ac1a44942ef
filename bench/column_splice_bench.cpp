// Column splices at 10^4, 10^5 and 10^6 items, four mixes:
//   Append        one value at the column's end
//   InsertMiddle  one value at a random position
//   Replace       delete 1 and insert 1 at a random position
//   MultiSlabDel  delete 300 items (several slabs) at a random position
// reporting ns per splice and allocations per splice (this program replaces
// the global operator new to count them). A column that drifts more than
// 10% from its size is put back from a copy, outside the timed region.
//
// Baselines, measured in the same run: each mix at 10^4 items (a splice
// decodes one or two slabs and makes a few tree steps, so the cost must
// grow with the tree's depth: "ratio 1e6/1e4"), and std::vector::insert of
// the same values at the same positions of a vector of 10^6 items.
//
// The column is an unsigned column as the operation set keeps them: values
// rising by 1 or 2 in runs of 1 to 4, so repeat runs and literals mix.
//
// RawInsertMiddle inserts one 8-byte value at a random byte position of a
// raw value column of n bytes (each splice copies the value's bytes once).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "keeping_reporter.hpp"
#include "support/heap_counter.hpp"
#include "tressel/columndata.hpp"
#include "tressel/raw.hpp"
#include "tressel/rle.hpp"

namespace {

using tressel::rle::UintCursor;
using Col = tressel::columndata::ColumnData<UintCursor>;
using Item = std::optional<std::uint64_t>;

constexpr std::size_t kTargets = 1 << 14;
constexpr std::uint64_t kMultiDel = 300;

struct Fixture {
  std::vector<Item> items;
  std::unique_ptr<Col> col;
  std::vector<std::uint64_t> picks;  // random numbers for positions
  std::vector<Item> values;
};

const Fixture& fixture(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[n];
  if (!slot) {
    slot = std::make_unique<Fixture>();
    std::mt19937_64 rng(n);
    std::uint64_t v = 1;
    while (slot->items.size() < n) {
      for (std::size_t run = 1 + rng() % 4; run > 0 && slot->items.size() < n; --run)
        slot->items.push_back(v);
      v += 1 + rng() % 2;
    }
    slot->col = std::make_unique<Col>(Col::from_iter(slot->items));
    for (std::size_t k = 0; k < kTargets; ++k) {
      slot->picks.push_back(rng());
      slot->values.push_back(rng() % v);
    }
  }
  return *slot;
}

// Runs `op(col, k)` (returning the splices it made) on a copy of the
// fixture's column, restoring the copy when its length leaves [0.9n, 1.1n].
template <class Op>
void run_mix(benchmark::State& state, Op op) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const Fixture& f = fixture(n);
  Col col = *f.col;
  std::uint64_t allocs = 0;
  std::uint64_t splices = 0;
  std::size_t k = 0;
  for (auto _ : state) {
    const std::int64_t before = ulno_test::heap_allocations();
    splices += op(col, f, k++ % kTargets);
    allocs += static_cast<std::uint64_t>(ulno_test::heap_allocations() - before);
    if (col.len() < n - n / 10 || col.len() > n + n / 10) {
      state.PauseTiming();
      col = *f.col;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(splices));
  state.counters["allocs/op"] = splices ? static_cast<double>(allocs) / splices : 0.0;
}

void BM_Append(benchmark::State& state) {
  run_mix(state, [](Col& col, const Fixture& f, std::size_t k) {
    col.splice(col.len(), 0, std::span<const Item>(&f.values[k], 1));
    return 1;
  });
}

void BM_InsertMiddle(benchmark::State& state) {
  run_mix(state, [](Col& col, const Fixture& f, std::size_t k) {
    col.splice(f.picks[k] % (col.len() + 1), 0, std::span<const Item>(&f.values[k], 1));
    return 1;
  });
}

void BM_Replace(benchmark::State& state) {
  run_mix(state, [](Col& col, const Fixture& f, std::size_t k) {
    col.splice(f.picks[k] % col.len(), 1, std::span<const Item>(&f.values[k], 1));
    return 1;
  });
}

void BM_MultiSlabDel(benchmark::State& state) {
  run_mix(state, [](Col& col, const Fixture& f, std::size_t k) {
    col.splice(f.picks[k] % (col.len() - kMultiDel), kMultiDel, std::span<const Item>());
    return 1;
  });
}

using RawCol = tressel::columndata::ColumnData<tressel::raw::RawCursor>;
using RawItem = std::optional<tressel::raw::ByteString>;

void BM_RawInsertMiddle(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> bytes(n, 0x61);
  const RawCol base = *RawCol::load_unless_empty(bytes, n);
  const std::vector<std::uint8_t> value{1, 2, 3, 4, 5, 6, 7, 8};
  const RawItem item = tressel::raw::ByteString{value};
  const Fixture& f = fixture(n);
  RawCol col = base;
  std::uint64_t allocs = 0;
  std::size_t k = 0;
  for (auto _ : state) {
    const std::int64_t before = ulno_test::heap_allocations();
    col.splice(f.picks[k++ % kTargets] % (col.len() + 1), 0, std::span<const RawItem>(&item, 1));
    allocs += static_cast<std::uint64_t>(ulno_test::heap_allocations() - before);
    if (col.len() > n + n / 10) {
      state.PauseTiming();
      col = base;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs/op"] = static_cast<double>(allocs) /
                                static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}

// The baseline: the same inserts into a vector of the same items.
void BM_VectorInsertMiddle(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const Fixture& f = fixture(n);
  std::vector<Item> v = f.items;
  std::size_t k = 0;
  for (auto _ : state) {
    const std::size_t at = f.picks[k % kTargets] % (v.size() + 1);
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), f.values[k % kTargets]);
    ++k;
    if (v.size() > n + n / 10) {
      state.PauseTiming();
      v = f.items;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n = 10'000; n <= 1'000'000; n *= 10) b->Arg(n);
}

BENCHMARK(BM_Append)->Apply(sizes);
BENCHMARK(BM_InsertMiddle)->Apply(sizes);
BENCHMARK(BM_Replace)->Apply(sizes);
BENCHMARK(BM_MultiSlabDel)->Apply(sizes);
BENCHMARK(BM_RawInsertMiddle)->Apply(sizes);
BENCHMARK(BM_VectorInsertMiddle)->Arg(1'000'000);

}  // namespace

int main(int argc, char** argv) {
  ulno_bench::KeepingReporter reporter(ulno_bench::console_options(argc, argv));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const char* mix : {"BM_Append", "BM_InsertMiddle", "BM_Replace", "BM_MultiSlabDel"}) {
    const double big = reporter.time(std::string(mix) + "/1000000");
    const double small = reporter.time(std::string(mix) + "/10000");
    if (big > 0 && small > 0)
      std::printf("column splice %s ratio 1e6/1e4: %.2f\n", mix, big / small);
  }
  const double col = reporter.time("BM_InsertMiddle/1000000");
  const double vec = reporter.time("BM_VectorInsertMiddle/1000000");
  if (col > 0 && vec > 0)
    std::printf("middle insert at 1e6, column / std::vector::insert: %.4f\n", col / vec);
  for (const std::size_t n : {10'000u, 1'000'000u}) {
    std::printf("column of %zu items: %zu slabs\n", n, fixture(n).col->slabs().len());
  }
  return 0;
}
