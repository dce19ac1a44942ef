// Span tree lookups at 10^4 to 10^7 slabs: by element index, by item
// position and by accumulated weight, each over random targets.
//
// The baseline is the same lookup on a tree of 10^4 slabs, measured in the
// same run; the cost must grow with the tree's depth (logarithmically), so
// the ratio 10^7/10^4 should stay near the ratio of the depths plus what the
// larger tree loses to cache misses. Prints "span tree lookup ratio 1e7/1e4"
// for the three lookups together and one ratio for each, for random targets
// over the whole tree and again for a few targets whose paths stay cached.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tressel/slab/slab.hpp"
#include "tressel/slab/tree.hpp"

#include "keeping_reporter.hpp"

namespace {

using tressel::slab::Slab;
using tressel::slab::SlabWeight;
using Tree = tressel::slab::tree::SpanTree<Slab, SlabWeight>;
namespace tree = tressel::slab::tree;

constexpr std::size_t kTargets = 1 << 14;
constexpr std::size_t kHotTargets = 8;

struct Fixture {
  Tree tree;
  std::vector<std::uint64_t> indexes;
  std::vector<std::uint64_t> positions;
  std::vector<std::uint64_t> accs;
};

// Slabs of 1 to 64 items weighing 0 to 999 each; built once per size.
const Fixture& fixture(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[n];
  if (!slot) {
    slot = std::make_unique<Fixture>();
    std::mt19937_64 rng(n);
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint64_t len = 1 + rng() % 64;
      slot->tree.insert(k, Slab::make({}, len, len * (rng() % 1000), 0));
    }
    const SlabWeight total = slot->tree.weight();
    for (std::size_t k = 0; k < kTargets; ++k) {
      slot->indexes.push_back(rng() % n);
      slot->positions.push_back(rng() % total.pos);
      slot->accs.push_back(rng() % total.acc);
    }
  }
  return *slot;
}

std::size_t depth(const Tree& t) {
  std::size_t d = 0;
  for (const auto* node = t.root_node() ? &*t.root_node() : nullptr; node != nullptr;
       node = node->is_leaf() ? nullptr : &node->children.front()) {
    ++d;
  }
  return d;
}

void BM_ByIndex(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  const std::size_t mask = static_cast<std::size_t>(state.range(1)) - 1;
  std::size_t k = 0;
  for (auto _ : state) {
    auto c = f.tree.get_cursor(f.indexes[k++ & mask]);
    benchmark::DoNotOptimize(c);
  }
}

void BM_ByPosition(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  const std::size_t mask = static_cast<std::size_t>(state.range(1)) - 1;
  std::size_t k = 0;
  for (auto _ : state) {
    auto c = f.tree.get_where_or_last(tree::ByPos{f.positions[k++ & mask]});
    benchmark::DoNotOptimize(c);
  }
}

void BM_ByAcc(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  const std::size_t mask = static_cast<std::size_t>(state.range(1)) - 1;
  std::size_t k = 0;
  for (auto _ : state) {
    auto c = f.tree.get_where_or_last(tree::ByAcc{f.accs[k++ & mask]});
    benchmark::DoNotOptimize(c);
  }
}

// Second argument: the number of distinct targets cycled through. With all
// of them the paths are cold (the large trees do not fit in the caches);
// with 8 the paths stay cached and the cost is the walk itself.
void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t targets : {std::int64_t{kTargets}, std::int64_t{kHotTargets}}) {
    for (std::int64_t n = 10'000; n <= 10'000'000; n *= 10) b->Args({n, targets});
  }
}
BENCHMARK(BM_ByIndex)->Apply(sizes);
BENCHMARK(BM_ByPosition)->Apply(sizes);
BENCHMARK(BM_ByAcc)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  ulno_bench::KeepingReporter reporter(ulno_bench::console_options(argc, argv));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto time = [&](const char* name, std::size_t n, std::size_t targets) {
    char key[64];
    std::snprintf(key, sizeof key, "%s/%zu/%zu", name, n, targets);
    return reporter.time(key);
  };
  for (const std::size_t targets : {kTargets, kHotTargets}) {
    const char* label = targets == kTargets ? "" : " (cached paths)";
    double big = 0;
    double small = 0;
    for (const char* name : {"BM_ByIndex", "BM_ByPosition", "BM_ByAcc"}) {
      const double b = time(name, 10'000'000, targets);
      const double s = time(name, 10'000, targets);
      if (b > 0 && s > 0) {
        std::printf("span tree lookup ratio 1e7/1e4 %s%s: %.2f\n", name + 3, label, b / s);
      }
      big += b;
      small += s;
    }
    if (big > 0 && small > 0) {
      std::printf("span tree lookup ratio 1e7/1e4%s: %.2f\n", label, big / small);
    }
  }
  for (const std::size_t n : {10'000u, 10'000'000u}) {
    std::printf("span tree depth at %zu slabs: %zu\n", n, depth(fixture(n).tree));
  }
  return 0;
}
