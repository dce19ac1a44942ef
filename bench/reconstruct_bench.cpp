// Rebuilding documents from their document chunks (parse, operation-set
// load, the one walk feeding the index builder and the change collector,
// every change written and hashed, the heads check, the indexes installed,
// the document made), against the floor no verifying load can beat: the
// SHA-256 of the rebuilt change chunks alone, each hashed as its chunk hash
// is (type byte to end of body). Both run in the same benchmark,
// alternating.
//
// Documents, written with the test history writer:
//   typing  10^5 changes of one character each, typed by one actor in a row
//   words   10^5 changes of one word each (a space and 3 to 8 letters)
//   actors  50 actors in 2,000 rounds: in each round every actor types 3
//           characters at a random place of the text as it stood after the
//           round before and deletes one, all 50 concurrently (10^5 changes)
// After the benchmarks it prints, per document:
//   reconstruct <doc>: ratio X.XX to hashing, N changes/s, P peak bytes per
//   document byte (D document bytes, C change chunk bytes)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/document/ambrel/reconstruct.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "histories.hpp"
#include "paired_ratio.hpp"
#include "platform/crypto.hpp"
#include "support/heap_counter.hpp"
#include "support/history_writer.hpp"

namespace {

using namespace ambrel;
namespace history = ulno_test::history;
using ulno_test::ChunkBytes;

history::History typing() {
  return ulno_bench::appended(
      100'000, [](std::size_t i) { return std::string(1, static_cast<char>('a' + i % 26)); });
}

struct Fixture {
  ChunkBytes chunk;                 // the document chunk
  std::vector<ChunkBytes> changes;  // the change chunks the writer made
  std::size_t change_bytes = 0;
};

const Fixture& fixture(const std::string& name) {
  static std::map<std::string, Fixture> cache;
  auto [it, fresh] = cache.try_emplace(name);
  if (fresh) {
    const history::History h = name == "typing"  ? typing()
                               : name == "words" ? ulno_bench::words()
                                                 : ulno_bench::actors();
    history::Written w = history::write(h);
    it->second.chunk = ulno_test::doc::document_chunk(w.document);
    it->second.changes = std::move(w.change_chunks);
    for (const auto& c : it->second.changes) it->second.change_bytes += c.size();
  }
  return it->second;
}

// Parses and rebuilds the document; the number of changes.
std::size_t ours(const Fixture& f) {
  auto c = storage::chunk::Chunk::parse(storage::parse::Input(f.chunk));
  if (!c || c->value.document() == nullptr) std::abort();
  auto doc =
      storage::document::reconstruct(*c->value.document(), storage::load::VerificationMode::Check,
                                     types::TextEncoding::UnicodeCodePoint);
  if (!doc) {
    std::fprintf(stderr, "reconstruct: %s\n", doc.error().message().c_str());
    std::abort();
  }
  return doc->change_graph().len();
}

// The floor: each change chunk hashed as its chunk hash is.
std::uint8_t bare(const Fixture& f) {
  std::uint8_t acc = 0;
  for (const ChunkBytes& c : f.changes) acc ^= ulno::platform::sha256(std::span(c).subspan(8))[0];
  return acc;
}

struct Result {
  double ratio = 0;
  double changes_per_second = 0;
  double peak_per_byte = 0;
  double allocs_per_change = 0;
};
std::map<std::string, Result> g_results;

void BM_Reconstruct(benchmark::State& state, const std::string& name) {
  const Fixture& f = fixture(name);
  using Clock = std::chrono::steady_clock;
  Clock::duration total{};
  std::int64_t rounds = 0;
  Result& r = g_results[name];
  r.ratio = ulno_bench::paired_ratio(
      state,
      [&] {
        const auto t0 = Clock::now();
        const std::size_t n = ours(f);
        total += Clock::now() - t0;
        ++rounds;
        return n;
      },
      [&] { return bare(f); });
  const double seconds = std::chrono::duration<double>(total).count() / static_cast<double>(rounds);
  r.changes_per_second = static_cast<double>(f.changes.size()) / seconds;
  // Peak heap during one more reconstruction, over what was live before.
  const ulno_test::HeapMark mark = ulno_test::heap_mark();
  benchmark::DoNotOptimize(ours(f));
  r.peak_per_byte = static_cast<double>(mark.peak_bytes()) / static_cast<double>(f.chunk.size());
  r.allocs_per_change =
      static_cast<double>(mark.allocations()) / static_cast<double>(f.changes.size());
  state.counters["changes/s"] = r.changes_per_second;
  state.counters["peak/byte"] = r.peak_per_byte;
  state.counters["allocs/change"] = r.allocs_per_change;
}

BENCHMARK_CAPTURE(BM_Reconstruct, typing, std::string("typing"))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Reconstruct, words, std::string("words"))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Reconstruct, actors, std::string("actors"))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [name, r] : g_results) {
    const Fixture& f = fixture(name);
    std::printf(
        "reconstruct %s: ratio %.2f to hashing, %.0f changes/s, %.1f peak bytes per document "
        "byte (%zu document bytes, %zu change chunk bytes)\n",
        name.c_str(), r.ratio, r.changes_per_second, r.peak_per_byte, f.chunk.size(),
        f.change_bytes);
  }
  return 0;
}
