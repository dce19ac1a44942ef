// Loading changes stored after, or instead of, a document chunk, each
// against its baseline in the same run:
//   chunks     a history of 10^5 one-character changes saved as 10^5 change
//              chunks, against the same history saved as one document chunk
//   concurrent a document chunk (2*10^4 typed changes) followed by 1,000
//              change chunks from 10 actors, all concurrent with each other
//              actor's (each actor's 100 changes in a chain on the
//              document's head, typing at random places and setting keys of
//              the root map), against the document chunk alone
//   batch      the batch alone (sort, walks, writes): k changes of one new
//              actor, each setting a root key, applied to a document whose
//              text holds n characters; reported per change, for k of 10^3
//              and 10^4 and n of 10^4 and 10^5. The text is never touched,
//              so the time per change stays flat in n and grows with log k.
// After the benchmarks it prints the ratios and the per-change figures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/document/patches/patch_log.hpp"
#include "ambrel/storage_format/storage/change.hpp"
#include "base/concat.hpp"
#include "paired_ratio.hpp"
#include "support/history_writer.hpp"
#include "typed_history.hpp"

namespace {

using namespace ambrel;
namespace history = ulno_test::history;
using ulno_test::ChunkBytes;

using ulno_bench::letter;
using ulno_bench::typed;
constexpr history::Id kText = ulno_bench::kTypedText;

ChunkBytes document_of(const history::History& h) {
  return ulno_test::doc::document_chunk(history::write(h).document);
}

void append(ChunkBytes& out, const ChunkBytes& c) {
  out.insert(out.end(), c.begin(), c.end());
}

// `h` followed by 10 actors' 100 changes each, concurrent across actors.
history::History with_concurrent(history::History h) {
  const std::size_t base = h.changes.size();
  const std::uint64_t next = h.changes.back().start_op + h.changes.back().ops.size();
  std::mt19937_64 rng(10);
  for (std::uint32_t a = 0; a < 10; ++a) {
    ChunkBytes id(16, static_cast<std::uint8_t>(0x20 + a));
    h.actors.push_back(id);
    const auto actor = static_cast<std::uint32_t>(h.actors.size() - 1);
    std::uint64_t op = next;
    std::size_t prev = base - 1;
    for (std::uint64_t s = 1; s <= 100; ++s) {
      history::Change c{.actor = actor, .seq = s, .start_op = op, .deps = {prev}};
      const history::Id at{2 + rng() % (base - 1), 0};
      c.ops.push_back(history::Op{.obj = kText,
                                  .key = history::Key::elem(at),
                                  .insert = true,
                                  .value = letter('A' + static_cast<char>(a))});
      c.ops.push_back(
          history::Op{.key = history::Key::map(ulno::base::concat("k", std::to_string(s % 7))),
                      .value = history::Scalar{history::Scalar::Int{1}},
                      .pred = {}});
      op += 2;
      prev = h.changes.size();
      h.changes.push_back(std::move(c));
    }
  }
  return h;
}

std::size_t load(const ChunkBytes& bytes) {
  auto doc = Ambrel::load_with_options(bytes, LoadOptions{});
  if (!doc) {
    std::fprintf(stderr, "load: %s\n", doc.error().message().c_str());
    std::abort();
  }
  return doc->change_graph().len();
}

struct Pair {
  ChunkBytes ours;
  ChunkBytes baseline;
};

const Pair& pair(const std::string& name) {
  static std::map<std::string, Pair> cache;
  auto [it, fresh] = cache.try_emplace(name);
  if (!fresh) return it->second;
  if (name == "chunks") {
    const history::History h = typed(100'000);
    const history::Written w = history::write(h);
    for (const ChunkBytes& c : w.change_chunks) append(it->second.ours, c);
    it->second.baseline = ulno_test::doc::document_chunk(w.document);
  } else {
    const history::History h = typed(20'000);
    const history::History all = with_concurrent(h);
    const history::Written w = history::write(all);
    it->second.baseline = document_of(h);
    it->second.ours = it->second.baseline;
    for (std::size_t i = h.changes.size(); i < w.change_chunks.size(); ++i)
      append(it->second.ours, w.change_chunks[i]);
  }
  return it->second;
}

std::map<std::string, double> g_ratios;

void BM_Load(benchmark::State& state, const std::string& name) {
  const Pair& p = pair(name);
  g_ratios[name] = ulno_bench::paired_ratio(
      state, [&] { return load(p.ours); }, [&] { return load(p.baseline); });
}

BENCHMARK_CAPTURE(BM_Load, chunks, std::string("chunks"))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Load, concurrent, std::string("concurrent"))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// ---- the batch alone ----------------------------------------------------

struct BatchInput {
  ChunkBytes document;
  std::vector<change::Change> changes;
};

const BatchInput& batch_input(std::size_t k, std::size_t n) {
  static std::map<std::pair<std::size_t, std::size_t>, BatchInput> cache;
  auto [it, fresh] = cache.try_emplace({k, n});
  if (!fresh) return it->second;
  history::History h = typed(n);
  const std::size_t base = h.changes.size();
  const std::uint64_t next = n + 2;
  h.actors.push_back(ChunkBytes(16, 0x30));
  for (std::uint64_t s = 1; s <= k; ++s) {
    h.changes.push_back(history::Change{
        .actor = 1,
        .seq = s,
        .start_op = next + s - 1,
        .deps = {s == 1 ? base - 1 : h.changes.size() - 1},
        .ops = {history::Op{
            .key = history::Key::map(ulno::base::concat("key", std::to_string(s * 7919 % k))),
            .value = history::Scalar{history::Scalar::Int{1}}}}});
  }
  const history::Written w = history::write(h);
  it->second.document = document_of(typed(n));
  for (std::size_t i = base; i < w.change_chunks.size(); ++i) {
    auto c = storage::change::Change::parse(storage::parse::Input(w.change_chunks[i]));
    std::uint64_t ops = 0;
    auto v = std::move(c->value).verify_ops(ops);
    it->second.changes.emplace_back(std::move(*v));
  }
  return it->second;
}

std::map<std::pair<std::size_t, std::size_t>, double> g_per_change;

void BM_Batch(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  const auto n = static_cast<std::size_t>(state.range(1));
  const BatchInput& in = batch_input(k, n);
  using Clock = std::chrono::steady_clock;
  Clock::duration total{};
  std::int64_t rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = Ambrel::load_with_options(in.document, LoadOptions{});
    std::vector<change::Change> changes = in.changes;
    patches::patch_log::PatchLog log(false);
    state.ResumeTiming();
    const auto t0 = Clock::now();
    auto ok = doc->apply_changes(std::move(changes), log);
    total += Clock::now() - t0;
    ++rounds;
    if (!ok) std::abort();
  }
  const double ns = std::chrono::duration<double, std::nano>(total).count() /
                    static_cast<double>(rounds) / static_cast<double>(k);
  g_per_change[{k, n}] = ns;
  state.counters["ns/change"] = ns;
}

BENCHMARK(BM_Batch)
    ->Args({1'000, 10'000})
    ->Args({1'000, 100'000})
    ->Args({10'000, 10'000})
    ->Args({10'000, 100'000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [name, r] : g_ratios) {
    std::printf(
        "load %s: ratio %.2f to %s\n", name.c_str(), r,
        name == "chunks" ? "the same history as one document chunk" : "the document chunk alone");
  }
  for (const auto& [kn, ns] : g_per_change)
    std::printf("batch k=%zu n=%zu: %.0f ns per change\n", kn.first, kn.second, ns);
  return 0;
}
