// Loading a saved note document and reading its text, as the note export
// does (AutoCommit::load, get of the root key "text", text_for), against
// the floor no verifying load can beat (the SHA-256 of its change chunks,
// each hashed as its chunk hash is: type byte to end of body), and against
// the reconstruction alone (chunk parse and Document::reconstruct). Each
// pair runs in one benchmark, alternating.
//
// Documents, written with the test history writer: 10^5 and 10^6 typing
// changes of one op each by one actor; three changes in four type a
// character after the cursor, the fourth deletes the character before it
// (so the final text holds half as many characters as there are changes).
//
// The phases of the same load, timed one after the other:
//   parse    the chunk parsed (its columns inflated when deflated)
//   load     the operation set's columns and the change graph's columns
//   walk     the load walk over every row, feeding nothing
//   index    the same walk feeding the index builder
//   collect  the same walk feeding the change collector, then every change
//            written and hashed
//   install  the index columns installed
//   text     get "text" and text_for on the loaded document
// (the real load does index and collect in one walk).
//
// After the benchmarks it prints, per document:
//   read <n>: X.XX ms, ratio A.AA to hashing, B.BB to reconstruction, peak
//   P bytes per document byte (D document bytes, T text bytes)
//   read <n> phases ms: parse .. load .. walk .. index .. collect .. install
//   .. text ..
//   read <n> wipe: W.WW% of the load (zeroing as many bytes as the loaded
//   document holds on the heap, more than its slab bytes, which are zeroed
//   when it is released)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ambrel/auto_commit.hpp"
#include "ambrel/change_graph/cols.hpp"
#include "ambrel/op_set2/change/collector/change_collector.hpp"
#include "ambrel/op_set2/op_set/load.hpp"
#include "ambrel/op_set2/op_set/load_walk.hpp"
#include "ambrel/storage/chunk.hpp"
#include "ambrel/storage/document.hpp"
#include "base/secret.hpp"
#include "paired_ratio.hpp"
#include "platform/crypto.hpp"
#include "support/heap_counter.hpp"
#include "support/history_writer.hpp"

namespace {

using namespace ambrel;
namespace history = ulno_test::history;
using ulno_test::ChunkBytes;
using Clock = std::chrono::steady_clock;
constexpr auto kEncoding = types::TextEncoding::UnicodeCodePoint;

constexpr history::Id kText{1, 0};

// Typing with a backspace every fourth change.
history::History typing(std::size_t changes) {
  history::History h{.actors = {ChunkBytes(16, 0xaa)}};
  h.changes.push_back(history::Change{
      .ops = {history::Op{.key = history::Key::map("text"), .action = history::Action::MakeText}}});
  std::vector<history::Id> typed;  // the characters left, in order
  for (std::size_t i = 0; i < changes; ++i) {
    const std::uint64_t op = i + 2;
    history::Change c{.seq = i + 2,
                      .start_op = op,
                      .time = static_cast<std::int64_t>(1'700'000'000 + i),
                      .deps = {i}};
    if (i % 4 == 3 && !typed.empty()) {
      c.ops.push_back(history::Op{.obj = kText,
                                  .key = history::Key::elem(typed.back()),
                                  .action = history::Action::Delete,
                                  .pred = {typed.back()}});
      typed.pop_back();
    } else {
      const history::Key after =
          typed.empty() ? history::Key::head() : history::Key::elem(typed.back());
      c.ops.push_back(history::Op{
          .obj = kText,
          .key = after,
          .insert = true,
          .value = history::Scalar{history::Scalar::Str{
              op_set2::types::CowStr::owned(std::string(1, static_cast<char>('a' + i % 26)))}}});
      typed.push_back({op, 0});
    }
    h.changes.push_back(std::move(c));
  }
  return h;
}

struct Fixture {
  ChunkBytes chunk;                 // the saved document: one document chunk
  std::vector<ChunkBytes> changes;  // the change chunks the writer made
};

const Fixture& fixture(std::size_t changes) {
  static std::map<std::size_t, Fixture> cache;
  auto [it, fresh] = cache.try_emplace(changes);
  if (fresh) {
    history::Written w = history::write(typing(changes));
    it->second.chunk = ulno_test::doc::document_chunk(w.document);
    it->second.changes = std::move(w.change_chunks);
  }
  return it->second;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "document_read_bench: %s\n", what);
  std::abort();
}

// The note road: load, get "text", text_for; the text's length.
std::size_t road(const Fixture& f) {
  auto doc = AutoCommit::load(f.chunk);
  if (!doc) fail("load");
  const auto at = doc->get(exid::ExId::root(), "text");
  if (!at || !*at) fail("get");
  const auto text = doc->document().text_for((*at)->second, doc->get_scope(std::nullopt));
  if (!text) fail("text_for");
  return text->size();
}

// Parse and reconstruction alone; the number of changes.
std::size_t reconstruction(const Fixture& f) {
  auto c = storage::chunk::Chunk::parse(storage::parse::Input(f.chunk));
  if (!c || c->value.document() == nullptr) fail("parse");
  auto doc = c->value.document()->reconstruct(storage::load::VerificationMode::Check, kEncoding);
  if (!doc) fail("reconstruct");
  return doc->change_graph().len();
}

// The floor: each change chunk hashed as its chunk hash is.
std::uint8_t hashing(const Fixture& f) {
  std::uint8_t acc = 0;
  for (const ChunkBytes& c : f.changes) acc ^= ulno::platform::sha256(std::span(c).subspan(8))[0];
  return acc;
}

struct Result {
  double ms = 0;
  double to_hashing = 0;
  double to_reconstruction = 0;
  double peak_per_byte = 0;
  std::size_t text_bytes = 0;
};
std::map<std::size_t, Result> g_results;

double ms_per_round(Clock::duration d, std::int64_t rounds) {
  return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(rounds);
}

void BM_ReadVsHashing(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  Clock::duration total{};
  std::int64_t rounds = 0;
  Result& r = g_results[static_cast<std::size_t>(state.range(0))];
  r.to_hashing = ulno_bench::paired_ratio(
      state,
      [&] {
        const auto t0 = Clock::now();
        const std::size_t n = road(f);
        total += Clock::now() - t0;
        ++rounds;
        return n;
      },
      [&] { return hashing(f); });
  r.ms = ms_per_round(total, rounds);
  const ulno_test::HeapMark mark = ulno_test::heap_mark();
  r.text_bytes = road(f);
  r.peak_per_byte = static_cast<double>(mark.peak_bytes()) / static_cast<double>(f.chunk.size());
  state.counters["ms"] = r.ms;
  state.counters["peak/byte"] = r.peak_per_byte;
}

void BM_ReadVsReconstruction(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  g_results[static_cast<std::size_t>(state.range(0))].to_reconstruction = ulno_bench::paired_ratio(
      state, [&] { return road(f); }, [&] { return reconstruction(f); });
}

// The walk's consumer that takes nothing.
struct NoConsumer {
  void row(op_set2::op::Op&, bool) {}
  void succ(op_set2::types::OpId, bool, op_set2::types::OpId) {}
};

struct Phases {
  Clock::duration parse{}, load{}, walk{}, index{}, collect{}, install{}, text{};
  std::int64_t rounds = 0;
  double wipe_percent = 0;
  std::size_t held_bytes = 0;
};
std::map<std::size_t, Phases> g_phases;

void BM_Phases(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  Phases& p = g_phases[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto c = storage::chunk::Chunk::parse(storage::parse::Input(f.chunk));
    if (!c || c->value.document() == nullptr) fail("parse");
    const storage::document::Document& d = *c->value.document();
    const auto t1 = Clock::now();
    auto set = op_set2::op_set::load_columns(d, kEncoding);
    auto graph = change_graph::ChangeGraphCols::load(d);
    if (!set || !graph) fail("load");
    const auto t2 = Clock::now();
    NoConsumer none;
    if (!op_set2::op_set::load_walk::walk(*set, none)) fail("walk");
    const auto t3 = Clock::now();
    op_set2::op_set::index::IndexBuilder builder(kEncoding);
    op_set2::op_set::IndexFeed feed{&builder};
    if (!op_set2::op_set::load_walk::walk(*set, feed)) fail("index");
    const auto t4 = Clock::now();
    auto collector =
        op_set2::change::collector::ChangeCollector::try_new(*graph, *set, d.bytes().size());
    if (!collector || !collector->process_ops(*set)) fail("collect");
    auto collected = std::move(*collector).collect_hashes();
    if (!collected) fail("collect");
    const auto t5 = Clock::now();
    if (!set->set_indexes(std::move(builder))) fail("install");
    const auto t6 = Clock::now();
    p.parse += t1 - t0;
    p.load += t2 - t1;
    p.walk += t3 - t2;
    p.index += t4 - t3;
    p.collect += t5 - t4;
    p.install += t6 - t5;
    ++p.rounds;
  }
  // The read alone, on a loaded document; and the cost of zeroing as many
  // bytes as the loaded document holds on the heap (more than its slab
  // bytes, which are zeroed when it is released), against the load.
  Clock::duration load_only{}, wipe{}, text{};
  constexpr int kRounds = 3;
  std::size_t bytes = 0;
  for (int i = 0; i < kRounds; ++i) {
    const ulno_test::HeapMark mark = ulno_test::heap_mark();
    const auto t0 = Clock::now();
    auto doc = AutoCommit::load(f.chunk);
    const auto t1 = Clock::now();
    if (!doc) fail("load");
    load_only += t1 - t0;
    bytes = static_cast<std::size_t>(mark.held_bytes());
    const auto at = doc->get(exid::ExId::root(), "text");
    if (!at || !*at) fail("get");
    benchmark::DoNotOptimize(doc->document().text_for((*at)->second, doc->get_scope(std::nullopt)));
    const auto t2 = Clock::now();
    text += t2 - t1;
    std::vector<std::uint8_t> buf(bytes, 1);
    const auto t3 = Clock::now();
    ulno::base::secure_wipe(buf.data(), buf.size());
    wipe += Clock::now() - t3;
  }
  p.text = text / kRounds * p.rounds;
  p.held_bytes = bytes;
  p.wipe_percent = ms_per_round(wipe, kRounds) / ms_per_round(load_only, kRounds) * 100.0;
  state.counters["held_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_ReadVsHashing)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_ReadVsReconstruction)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_Phases)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [n, r] : g_results) {
    std::printf(
        "read %zu: %.2f ms, ratio %.2f to hashing, %.2f to reconstruction, peak %.2f bytes per "
        "document byte (%zu document bytes, %zu text bytes)\n",
        n, r.ms, r.to_hashing, r.to_reconstruction, r.peak_per_byte, fixture(n).chunk.size(),
        r.text_bytes);
  }
  for (const auto& [n, p] : g_phases) {
    if (p.rounds == 0) continue;
    std::printf(
        "read %zu phases ms: parse %.2f load %.2f walk %.2f index %.2f collect %.2f install %.2f "
        "text %.2f\n",
        n, ms_per_round(p.parse, p.rounds), ms_per_round(p.load, p.rounds),
        ms_per_round(p.walk, p.rounds), ms_per_round(p.index, p.rounds),
        ms_per_round(p.collect, p.rounds), ms_per_round(p.install, p.rounds),
        ms_per_round(p.text, p.rounds));
    std::printf(
        "read %zu wipe: %.2f%% of the load (zeroing the loaded document's heap bytes, %zu)\n", n,
        p.wipe_percent, p.held_bytes);
  }
  return 0;
}
