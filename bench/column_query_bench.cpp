// Column iterator skips at 10^4 to 10^7 items: `nth` to a random position,
// `advance_acc_by` a random amount of weight, and `seek_to_value` of a
// random value over the whole column, each from a fresh iterator at the
// column's start.
//
// The column is a sorted unsigned column as the operation set keeps them:
// a few leading nulls, then values rising by 1 or 2 in runs of 1 to 4 (so
// repeat runs and literals mix), loaded at the slab budget. The baseline is
// the same operation on the column of 10^4 items, measured in the same run:
// each operation makes a bounded number of tree searches and decodes a
// bounded number of slabs, so its cost must grow with the tree's depth
// (logarithmically). Prints "column <op> ratio 1e7/1e4: X.XX" for each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tressel/column_encoder.hpp"
#include "tressel/columndata.hpp"
#include "tressel/rle.hpp"

#include "keeping_reporter.hpp"

namespace {

using tressel::rle::UintCursor;
using Col = tressel::columndata::ColumnData<UintCursor>;

constexpr std::size_t kTargets = 1 << 14;

struct Fixture {
  std::unique_ptr<Col> col;
  std::vector<std::uint64_t> positions;
  std::vector<std::uint64_t> accs;
  std::vector<std::optional<std::uint64_t>> values;
};

const Fixture& fixture(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[n];
  if (!slot) {
    slot = std::make_unique<Fixture>();
    std::mt19937_64 rng(n);
    tressel::encoder::Encoder<UintCursor> enc(false);
    const std::size_t nulls = n / 100;
    for (std::size_t k = 0; k < nulls; ++k) enc.append(std::nullopt);
    std::uint64_t v = 1;
    std::size_t left = n - nulls;
    while (left > 0) {
      std::size_t run = 1 + rng() % 4;
      if (run > left) run = left;
      for (std::size_t k = 0; k < run; ++k) enc.append(v);
      left -= run;
      v += 1 + rng() % 2;
    }
    slot->col = std::make_unique<Col>(Col::from_loaded(std::move(enc).into_slabs()));
    const auto total = slot->col->slabs().weight();
    for (std::size_t k = 0; k < kTargets; ++k) {
      slot->positions.push_back(rng() % total.pos);
      slot->accs.push_back(rng() % total.acc);
      slot->values.push_back(rng() % v);
    }
  }
  return *slot;
}

void BM_Nth(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  std::size_t k = 0;
  for (auto _ : state) {
    auto it = f.col->iter();
    benchmark::DoNotOptimize(it.nth(f.positions[k++ % kTargets]));
  }
}

void BM_AdvanceAccBy(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  std::size_t k = 0;
  for (auto _ : state) {
    auto it = f.col->iter();
    benchmark::DoNotOptimize(it.advance_acc_by(f.accs[k++ % kTargets]));
  }
}

void BM_SeekToValue(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  const std::uint64_t len = f.col->len();
  std::size_t k = 0;
  for (auto _ : state) {
    auto it = f.col->iter();
    benchmark::DoNotOptimize(it.seek_to_value(f.values[k++ % kTargets], {0, len}));
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n = 10'000; n <= 10'000'000; n *= 10) b->Arg(n);
}
BENCHMARK(BM_Nth)->Apply(sizes);
BENCHMARK(BM_AdvanceAccBy)->Apply(sizes);
BENCHMARK(BM_SeekToValue)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  ulno_bench::KeepingReporter reporter(ulno_bench::console_options(argc, argv));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const struct {
    const char* bench;
    const char* op;
  } ops[] = {{"BM_Nth", "nth"},
             {"BM_AdvanceAccBy", "advance_acc_by"},
             {"BM_SeekToValue", "seek_to_value"}};
  for (const auto& o : ops) {
    const double big = reporter.time(std::string(o.bench) + "/10000000");
    const double small = reporter.time(std::string(o.bench) + "/10000");
    if (big > 0 && small > 0) std::printf("column %s ratio 1e7/1e4: %.2f\n", o.op, big / small);
  }
  for (const std::size_t n : {10'000u, 10'000'000u}) {
    const Col& col = *fixture(n).col;
    std::printf("column of %zu items: %zu slabs\n", n, col.slabs().len());
  }
  return 0;
}
