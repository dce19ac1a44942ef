// The mark index at 10^4 to 10^6 rows.
//
// Build, as at load, timed in turns against splicing as many nulls into a
// plain unsigned column through the same column layer ("ratio"):
//   without marks       n rows, none a mark, from the (empty) list of
//                       marked rows;
//   from stored entries the same from a stored array of one entry per row,
//                       as a builder that keeps an entry for every row has;
//   with marks          a typed text with a mark every 40 rows, from its
//                       list of marked rows.
//
// Query: the marks in force at a random row of a text of typed characters
// with a short mark every 40 rows and four long marks open over most of it,
// against the same query on the text of 10^4 rows: one tree descent and one
// slab read, so the cost grows with the tree's depth only. Prints
// "rich_text_at ratio 1e6/1e4: X.XX".
//
// Load: a note whose one change begins n marks after one character, none
// ended (every mark open over the rest of the text: the mark index's
// weights hold them all), loaded whole (AutoCommit::load) as a document
// chunk, as a compressed change chunk and as a bundle, for n = 10^4 and
// 10^5, timed in turns against loading a paste of n characters by the same
// road ("ratio"). Prints per road the marks' own load times and their
// ratio, "marks at one place, <road>: A ms at 1e4, B ms at 1e5, 1e5/1e4
// X.XX (aim <= 12)": ten times the marks should cost about ten times the
// time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/document/auto_commit.hpp"
#include "ambrel/operations/op_set2/op_set/mark_index.hpp"
#include "ambrel/values/types.hpp"
#include "ambrel/values/value.hpp"
#include "tressel/columndata.hpp"
#include "tressel/rle.hpp"
#include "tressel/rle_splice.hpp"

#include "keeping_reporter.hpp"
#include "paired_ratio.hpp"
#include "support/history_writer.hpp"
#include "support/large_notes.hpp"

namespace {

using ambrel::op_set2::op_set::mark_index::MarkedRow;
using ambrel::op_set2::op_set::mark_index::MarkIndexBuilder;
using ambrel::op_set2::op_set::mark_index::MarkIndexColumn;
using ambrel::types::MarkData;
using ambrel::types::OpId;
using Entries = std::vector<std::optional<MarkIndexBuilder>>;
using UintCol = tressel::columndata::ColumnData<tressel::rle::UintCursor>;

constexpr std::size_t kTargets = 1 << 12;

MarkData bold() {
  return MarkData{"bold", ambrel::value::ScalarValue{}};
}

// GCC 12 at -O1 takes the moved-from mark value of MarkIndexBuilder::start,
// inlined here, for uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The marked rows of a typed text of n rows, in row order: a short mark
// begun every 40 rows and ended 5 rows later, and four long marks over most
// of the text.
std::vector<MarkedRow> marks_of(std::uint64_t n) {
  std::vector<MarkedRow> marks;
  std::uint32_t counter = 1;
  for (std::uint64_t r = 0; r + 5 < n; r += 40) {
    marks.push_back({r, MarkIndexBuilder::start(OpId(counter, 0), bold())});
    marks.push_back({r + 5, MarkIndexBuilder::end_of(OpId(counter + 1, 0))});
    counter += 2;
  }
  for (std::uint32_t k = 0; k < 4; ++k) {
    marks.push_back({1 + 7 * k, MarkIndexBuilder::start(OpId(counter, 1), bold())});
    marks.push_back({n - 3 - 7 * k, MarkIndexBuilder::end_of(OpId(counter + 1, 1))});
    counter += 2;
  }
  std::sort(marks.begin(), marks.end(),
            [](const MarkedRow& a, const MarkedRow& b) { return a.row < b.row; });
  return marks;
}
#pragma GCC diagnostic pop

MarkIndexColumn build(std::uint64_t n, std::vector<MarkedRow> marks) {
  return MarkIndexColumn::from_marked_rows(n, marks);
}

UintCol nulls(std::size_t n) {
  UintCol col = UintCol::init_empty(0);
  col.splice(0, 0, std::vector<std::optional<std::uint64_t>>(n));
  return col;
}

void BM_BuildWithoutMarks(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  ulno_bench::paired_ratio(
      state, [&] { return build(n, {}).len(); }, [&] { return nulls(n).len(); });
}

void BM_BuildFromStoredEntries(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  ulno_bench::paired_ratio(
      state,
      [&] {
        MarkIndexColumn col;
        col.splice(0, Entries(n));
        return col.len();
      },
      [&] { return nulls(n).len(); });
}

void BM_BuildWithMarks(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  ulno_bench::paired_ratio(
      state, [&] { return build(n, marks_of(n)).len(); }, [&] { return nulls(n).len(); });
}

struct Fixture {
  std::unique_ptr<MarkIndexColumn> col;
  std::vector<std::uint64_t> rows;
};

const Fixture& fixture(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[n];
  if (!slot) {
    slot = std::make_unique<Fixture>();
    slot->col = std::make_unique<MarkIndexColumn>(build(n, marks_of(n)));
    std::mt19937_64 rng(n);
    for (std::size_t k = 0; k < kTargets; ++k) slot->rows.push_back(rng() % n);
  }
  return *slot;
}

void BM_RichTextAt(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.col->rich_text_at(f.rows[k++ % kTargets]));
  }
}

namespace history = ulno_test::history;
using ulno_test::SavedForm;

// One change by one actor: the text at "text" (op 1), the character "a"
// (op 2), then n mark begins named "bold" after it (ops 3 to n + 2). Its
// message pads the change to n / 32 bytes, so that the load budget
// (storage/load_budget.hpp), which prices ops against the saved bytes,
// lets so many ops through however few bytes their runs take.
history::History marks_at_one_place(std::size_t n) {
  using history::Key;
  using history::Op;
  using history::Scalar;
  constexpr history::Id kText{1, 0};
  history::History h{.actors = {ulno_test::ChunkBytes(16, 0x4d)}};
  history::Change c{.message = std::string(n / 32, 'm')};
  c.ops.push_back(Op{.key = Key::map("text"), .action = history::Action::MakeText});
  c.ops.push_back(
      Op{.obj = kText,
         .key = Key::head(),
         .insert = true,
         .value = Scalar{Scalar::Str{ambrel::op_set2::types::CowStr::owned(std::string("a"))}}});
  for (std::size_t k = 0; k < n; ++k) {
    c.ops.push_back(Op{.obj = kText,
                       .key = Key::elem({2, 0}),
                       .insert = true,
                       .action = history::Action::Mark,
                       .value = Scalar{Scalar::Boolean{true}},
                       .mark_name = "bold"});
  }
  h.changes.push_back(std::move(c));
  return h;
}

struct LoadPair {
  ulno_test::ChunkBytes marks;
  ulno_test::ChunkBytes paste;
};

const LoadPair& load_pair(SavedForm form, std::size_t n) {
  static std::map<std::pair<SavedForm, std::size_t>, std::unique_ptr<LoadPair>> cache;
  auto& slot = cache[{form, n}];
  if (!slot) {
    const history::History h = marks_at_one_place(n);
    slot = std::make_unique<LoadPair>(
        LoadPair{ulno_test::plain_note(h, history::write(h), form),
                 ulno_test::large_note(ulno_test::LargeShape::paste(n), form)});
  }
  return *slot;
}

std::size_t loaded_rows(const ulno_test::ChunkBytes& bytes) {
  auto doc = ambrel::AutoCommit::load(bytes);
  if (!doc) {
    std::fprintf(stderr, "mark_index_bench: a note does not load: %s\n",
                 doc.error().message().c_str());
    std::abort();
  }
  return static_cast<std::size_t>(doc->document().op_set().len());
}

// The seconds one load of the marks took, by road and n.
std::map<std::pair<SavedForm, std::int64_t>, double> g_marks_load;

void BM_LoadMarksAtOnePlace(benchmark::State& state, SavedForm form) {
  const LoadPair& p = load_pair(form, static_cast<std::size_t>(state.range(0)));
  using Clock = std::chrono::steady_clock;
  Clock::duration marks{}, paste{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(loaded_rows(p.marks));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(loaded_rows(p.paste));
    marks += t1 - t0;
    paste += Clock::now() - t1;
  }
  state.counters["ratio"] = std::chrono::duration<double>(marks) / paste;
  g_marks_load[{form, state.range(0)}] =
      std::chrono::duration<double>(marks).count() / static_cast<double>(state.iterations());
}

constexpr SavedForm kLoadRoads[] = {SavedForm::Document, SavedForm::Compressed, SavedForm::Bundle};

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n = 10'000; n <= 1'000'000; n *= 10) b->Arg(n);
}
BENCHMARK(BM_BuildWithoutMarks)->Apply(sizes);
BENCHMARK(BM_BuildFromStoredEntries)->Apply(sizes);
BENCHMARK(BM_BuildWithMarks)->Apply(sizes);
BENCHMARK(BM_RichTextAt)->Apply(sizes);
BENCHMARK_CAPTURE(BM_LoadMarksAtOnePlace, document, SavedForm::Document)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadMarksAtOnePlace, compressed, SavedForm::Compressed)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadMarksAtOnePlace, bundle, SavedForm::Bundle)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ulno_bench::KeepingReporter reporter(ulno_bench::console_options(argc, argv));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double big = reporter.time("BM_RichTextAt/1000000");
  const double small = reporter.time("BM_RichTextAt/10000");
  if (big > 0 && small > 0) std::printf("rich_text_at ratio 1e6/1e4: %.2f\n", big / small);
  for (const SavedForm form : kLoadRoads) {
    const auto ten = g_marks_load.find({form, 100'000});
    const auto one = g_marks_load.find({form, 10'000});
    if (ten == g_marks_load.end() || one == g_marks_load.end()) continue;
    std::printf(
        "marks at one place, %s: %.1f ms at 1e4, %.1f ms at 1e5, 1e5/1e4 %.2f (aim <= 12)\n",
        std::string(ulno_test::form_name(form)).c_str(), one->second * 1e3, ten->second * 1e3,
        ten->second / one->second);
  }
  for (const std::size_t n : {10'000u, 1'000'000u}) {
    const MarkIndexColumn& col = *fixture(n).col;
    std::printf("marked text of %zu rows: %zu slabs, %zu marks\n", n, col.column().slabs().len(),
                col.data().size());
  }
  std::printf("text of 1000000 rows without marks: %zu slab; a stored entry: %zu bytes\n",
              build(1'000'000, {}).column().slabs().len(), sizeof(std::optional<MarkIndexBuilder>));
  return 0;
}
