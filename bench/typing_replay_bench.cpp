// Typing as local transactions, each against its baseline in the same run:
//   replay     a typing history of 10^5 keystrokes replayed as local
//              transactions (open, splice one character at the end, commit)
//              on a new document whose first transaction made the text at
//              root "text", against loading the same changes, saved as one
//              document chunk with the test writer
//   keystroke  one such transaction on a document whose text already holds
//              n characters (10^4 and 10^5, loaded from a typed history),
//              in microseconds per keystroke: the splice finds its place
//              through the index columns, so this grows with log n at most
// After the benchmarks it prints the ratio and the per-keystroke figures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/document/patches/patch_log.hpp"
#include "ambrel/document/transaction/manual_transaction.hpp"
#include "ambrel/document/transaction/transactable.hpp"
#include "paired_ratio.hpp"
#include "support/doc_saver.hpp"
#include "support/history_writer.hpp"
#include "typed_history.hpp"

namespace {

using namespace ambrel;
namespace history = ulno_test::history;
namespace tx = transaction::transactable;
using transaction::manual_transaction::Transaction;
using ulno_test::ChunkBytes;

constexpr std::size_t kKeystrokes = 100'000;

[[noreturn]] void fail(const char* what, const error::AmbrelError& e) {
  std::fprintf(stderr, "%s: %s\n", what, e.message().c_str());
  std::abort();
}

Transaction open(Ambrel& doc) {
  return Transaction::open(doc, patches::patch_log::PatchLog(false));
}

// Types `n` characters at the end of the text `text` (holding `len`
// characters), one transaction each.
void type(Ambrel& doc, const exid::ExId& text, std::size_t len, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    auto t = open(doc);
    const char c[1] = {static_cast<char>('a' + (len + i) % 26)};
    if (auto s = tx::splice_text(t, text, len + i, 0, std::string_view(c, 1)); !s)
      fail("splice", s.error());
    std::move(t).commit();
  }
}

// A new document, its text made by a first transaction, then kKeystrokes
// keystrokes.
Ambrel replay() {
  Ambrel doc = Ambrel::make();
  auto t = open(doc);
  auto text = tx::put_object(t, exid::ExId::root(), types::Prop("text"), types::ObjType::Text);
  if (!text) fail("put_object", text.error());
  std::move(t).commit();
  type(doc, *text, 0, kKeystrokes);
  return doc;
}

Ambrel load(const ChunkBytes& bytes) {
  auto doc = Ambrel::load_with_options(bytes, LoadOptions{});
  if (!doc) fail("load", doc.error());
  return std::move(*doc);
}

const ChunkBytes& replayed_chunk() {
  static const ChunkBytes chunk = ulno_test::save(replay());
  return chunk;
}

double g_replay_ratio = 0;
std::map<std::size_t, double> g_micros;

void BM_Replay(benchmark::State& state) {
  const ChunkBytes& chunk = replayed_chunk();
  g_replay_ratio = ulno_bench::paired_ratio(
      state, [] { return replay().change_graph().len(); },
      [&] { return load(chunk).change_graph().len(); });
}

void BM_Keystroke(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Ambrel doc = load(ulno_test::doc::document_chunk(history::write(ulno_bench::typed(n)).document));
  const exid::ExId text(1, types::ActorId(ChunkBytes(16, ulno_bench::kTypist)), 0);
  std::size_t len = n;
  using Clock = std::chrono::steady_clock;
  Clock::duration total{};
  std::int64_t strokes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    type(doc, text, len, 1);
    total += Clock::now() - t0;
    ++len;
    ++strokes;
  }
  g_micros[n] =
      std::chrono::duration<double, std::micro>(total).count() / static_cast<double>(strokes);
  state.counters["us/keystroke"] = g_micros[n];
}

BENCHMARK(BM_Replay)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Keystroke)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("typing replay: %zu keystrokes as transactions, ratio %.2f to loading them\n",
              kKeystrokes, g_replay_ratio);
  for (const auto& [n, us] : g_micros) std::printf("keystroke at %zu characters: %.2f us\n", n, us);
  return 0;
}
