// Insert positions and element positions in a typed text of 10^4 and 10^5
// characters (one op each, a mark every 50 characters).
//
// Insert now: query_insert_at at a random index in the current state, which
// starts through the `text_width` index, timed in turns against the same
// query as of a clock that covers every op, which walks the object's rows
// from the first ("ratio"). Seek now: seek_list_opid of a random character
// against the same as of that clock. The current-state queries alone must
// not grow with the text's length faster than its logarithm: prints their
// time at 10^5 over that at 10^4.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "ambrel/operations/op_set2/op_set.hpp"
#include "support/seq_docs.hpp"

#include "keeping_reporter.hpp"
#include "paired_ratio.hpp"

namespace {

using ambrel::op_set2::op_set::OpSet;
using ambrel::types::ObjId;
using ambrel::types::OpId;

constexpr ObjId kText{OpId(1, 0)};

struct Text {
  OpSet set;
  std::uint64_t chars;
};

const Text& text_of(std::uint64_t n) {
  static std::map<std::uint64_t, Text> texts;
  auto found = texts.find(n);
  if (found != texts.end()) return found->second;
  std::string spec;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i % 50 == 10) spec += '{';
    spec += static_cast<char>('a' + i % 26);
    if (i % 50 == 20) spec += ']';
  }
  auto d = ulno_test::seq::seq_doc(spec);
  auto set = ulno_test::load_doc(d.document);
  if (!set) std::abort();
  return texts.emplace(n, Text{std::move(*set), n}).first->second;
}

const ambrel::clock::Clock kAll{{UINT32_MAX}};

void BM_InsertNowVsWalk(benchmark::State& state) {
  const Text& t = text_of(static_cast<std::uint64_t>(state.range(0)));
  std::mt19937_64 rng(7);
  std::uint64_t at = 0;
  ulno_bench::paired_ratio(
      state,
      [&] {
        at = rng() % t.chars;
        return t.set.query_insert_at(kText, at, true, std::nullopt)->pos;
      },
      [&] { return t.set.query_insert_at(kText, at, true, kAll)->pos; });
}

void BM_SeekNowVsClock(benchmark::State& state) {
  const Text& t = text_of(static_cast<std::uint64_t>(state.range(0)));
  std::mt19937_64 rng(7);
  OpId id;
  ulno_bench::paired_ratio(
      state,
      [&] {
        id = OpId(static_cast<std::uint32_t>(2 + rng() % t.chars), 0);
        return t.set.seek_list_opid(kText, id, true, nullptr)->index;
      },
      [&] { return t.set.seek_list_opid(kText, id, true, &kAll)->index; });
}

void BM_InsertNow(benchmark::State& state) {
  const Text& t = text_of(static_cast<std::uint64_t>(state.range(0)));
  std::mt19937_64 rng(7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        t.set.query_insert_at(kText, rng() % t.chars, true, std::nullopt)->pos);
  }
}

void BM_SeekNow(benchmark::State& state) {
  const Text& t = text_of(static_cast<std::uint64_t>(state.range(0)));
  std::mt19937_64 rng(7);
  for (auto _ : state) {
    const OpId id(static_cast<std::uint32_t>(2 + rng() % t.chars), 0);
    benchmark::DoNotOptimize(t.set.seek_list_opid(kText, id, true, nullptr)->index);
  }
}

BENCHMARK(BM_InsertNowVsWalk)->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_SeekNowVsClock)->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_InsertNow)->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_SeekNow)->Arg(10'000)->Arg(100'000);

}  // namespace

int main(int argc, char** argv) {
  ulno_bench::KeepingReporter reporter(ulno_bench::console_options(argc, argv));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* name : {"BM_InsertNow", "BM_SeekNow"}) {
    const double small = reporter.time(std::string(name) + "/10000");
    const double big = reporter.time(std::string(name) + "/100000");
    if (small > 0 && big > 0) std::printf("%s now 1e5/1e4: %.2f\n", name, big / small);
  }
  benchmark::Shutdown();
  return 0;
}
