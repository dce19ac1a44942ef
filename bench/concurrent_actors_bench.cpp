// Loading a history of N concurrent actors (tests/support/concurrent_actors.hpp:
// one change each, all on one first change, so N - 1 heads), for N of 10^4
// and 10^5, on two roads: one document chunk, and one change chunk per
// change. The baseline, timed alternately in the same benchmark, is the
// same number of changes typed by one actor on the same road
// (typed_history.hpp), so the ratio is what the actors cost beyond their
// changes.
// After the benchmarks it prints, per road and N:
//   actors <road> N: ratio X.XX to one actor, P peak bytes per saved byte
//   (S saved bytes; one actor: Q peak bytes per saved byte)
// The peak is the most heap held at once during one load (every thread's
// allocations), over the bytes loaded.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "ambrel/document/ambrel.hpp"
#include "paired_ratio.hpp"
#include "support/concurrent_actors.hpp"
#include "support/heap_counter.hpp"
#include "support/history_writer.hpp"
#include "typed_history.hpp"

namespace {

using namespace ambrel;
namespace history = ulno_test::history;
using ulno_test::ChunkBytes;

enum class Road { Document, Changes };

ChunkBytes saved(const history::History& h, Road road) {
  history::Written w = history::write(h);
  if (road == Road::Document) return ulno_test::doc::document_chunk(w.document);
  ChunkBytes out;
  for (const ChunkBytes& c : w.change_chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

struct Pair {
  ChunkBytes actors;  // N actors
  ChunkBytes typed;   // one actor, N changes
};

const Pair& pair(Road road, std::size_t n) {
  static std::map<std::pair<Road, std::size_t>, Pair> cache;
  auto [it, fresh] = cache.try_emplace({road, n});
  if (fresh) {
    it->second.actors = saved(ulno_test::concurrent_actors(n), road);
    it->second.typed = saved(ulno_bench::typed(n - 1), road);
  }
  return it->second;
}

std::size_t load(const ChunkBytes& bytes) {
  auto doc = Ambrel::load_with_options(bytes, LoadOptions{});
  if (!doc) {
    std::fprintf(stderr, "load: %s\n", doc.error().message().c_str());
    std::abort();
  }
  return doc->change_graph().len();
}

double peak_per_byte(const ChunkBytes& bytes) {
  const ulno_test::HeapMark mark = ulno_test::heap_mark();
  benchmark::DoNotOptimize(load(bytes));
  return static_cast<double>(mark.peak_bytes()) / static_cast<double>(bytes.size());
}

struct Result {
  double ratio = 0;
  double peak = 0;        // per saved byte, N actors
  double typed_peak = 0;  // per saved byte, one actor
  std::size_t bytes = 0;
};
std::map<std::string, Result> g_results;

void BM_ConcurrentActors(benchmark::State& state, Road road) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Pair& p = pair(road, n);
  Result& r = g_results[std::string(road == Road::Document ? "document" : "changes") + " " +
                        std::to_string(n)];
  r.ratio = ulno_bench::paired_ratio(
      state, [&] { return load(p.actors); }, [&] { return load(p.typed); });
  r.peak = peak_per_byte(p.actors);
  r.typed_peak = peak_per_byte(p.typed);
  r.bytes = p.actors.size();
  state.counters["peak/byte"] = r.peak;
}

BENCHMARK_CAPTURE(BM_ConcurrentActors, document, Road::Document)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ConcurrentActors, changes, Road::Changes)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [name, r] : g_results) {
    std::printf(
        "actors %s: ratio %.2f to one actor, %.1f peak bytes per saved byte (%zu saved bytes; one "
        "actor: %.1f peak bytes per saved byte)\n",
        name.c_str(), r.ratio, r.peak, r.bytes, r.typed_peak);
  }
  return 0;
}
