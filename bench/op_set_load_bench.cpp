// Loading operation sets of typed text: the operation columns loaded, every
// row read once through the load walk feeding the index builder, and the
// indexes installed (op_set/load.hpp), against loading the same columns with
// the column layer alone (ColumnData::load_with of each stored column), both
// timed in one run, at 10^4, 10^5 and 10^6 rows. And the memory of a load:
// the peak bytes allocated while loading and the bytes the loaded operation
// set holds, each per stored byte of operation columns, and the number of
// allocations per row. After the benchmarks it prints, per size:
//   op set load n=N: ratio X.XX (ours / columns alone; target < 3),
//   peak P.PP and held H.HH bytes per op column byte
//
// The text is typed by one actor: mostly characters after the cursor, with
// backspaces (10%) and cursor moves a few characters back (5%), so deleted
// characters carry a successor and the rows run in text order.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "ambrel/operations/op_set2/columns.hpp"
#include "ambrel/operations/op_set2/op_set/load.hpp"
#include "ambrel/operations/op_set2/op_set/load_walk.hpp"
#include "ambrel/storage_format/op_set2/columns/layout.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "paired_ratio.hpp"
#include "support/document_chunk.hpp"
#include "support/heap_counter.hpp"

namespace {

namespace doc = ulno_test::doc;
using ambrel::op_set2::columns::Column;
using ambrel::types::TextEncoding;

// The rows of typed text, in text order. An insert has the greatest
// counter so far, so it goes right after the element it follows.
std::vector<doc::Op> typing(std::size_t rows) {
  struct Elem {
    std::uint64_t id;
    std::uint64_t after;  // 0: the head
    char c;
    std::uint64_t deleted_by = 0;
  };
  std::mt19937_64 rng(0x7e57);
  std::list<Elem> order;
  std::uint64_t counter = 2;
  // The cursor follows the element before `next` (none: the head).
  auto next = order.begin();
  const auto back_to_visible = [&] {
    while (next != order.begin() && std::prev(next)->deleted_by != 0) --next;
  };
  while (order.size() < rows) {
    const std::uint64_t roll = rng() % 100;
    if (roll < 10 && next != order.begin()) {
      std::prev(next)->deleted_by = counter++;
      --next;
      back_to_visible();
    } else if (roll < 15) {
      for (std::uint64_t k = rng() % 12; k > 0 && next != order.begin(); --k) --next;
      back_to_visible();
    } else {
      const std::uint64_t after = next == order.begin() ? 0 : std::prev(next)->id;
      const char c = static_cast<char>(rng() % 6 == 0 ? ' ' : 'a' + rng() % 26);
      order.insert(next, Elem{counter++, after, c});
    }
  }
  std::vector<doc::Op> ops;
  ops.reserve(rows + 1);
  ops.push_back(
      doc::Op{.id = {1, 0}, .key = doc::Key::map("text"), .action = doc::Action::MakeText});
  for (const Elem& e : order) {
    doc::Op op{.id = {e.id, 0},
               .obj = doc::Id{1, 0},
               .key = e.after == 0 ? doc::Key::head() : doc::Key::elem({e.after, 0}),
               .insert = true,
               .value = doc::Scalar{
                   doc::Scalar::Str{ambrel::op_set2::types::CowStr::owned(std::string(1, e.c))}}};
    if (e.deleted_by != 0) op.succ = {doc::Id{e.deleted_by, 0}};
    ops.push_back(std::move(op));
  }
  return ops;
}

struct Fixture {
  ulno_test::ChunkBytes chunk;
  std::optional<ambrel::storage::document::Document> document;
  std::uint64_t op_bytes = 0;

  explicit Fixture(std::size_t rows) {
    doc::Document d;
    d.actors = {ulno_test::ChunkBytes(16, 0xaa)};
    d.ops = typing(rows);
    chunk = doc::document_chunk(d);
    namespace st = ambrel::storage;
    auto h = st::chunk::Header::parse(st::parse::Input(chunk));
    if (!h) std::abort();
    auto parsed = st::document::Document::parse(h->value, h->rest);
    if (!parsed) std::abort();
    document.emplace(std::move(parsed->value));
    for (const auto& c : document->op_columns()) op_bytes += c.data.size();
  }
};

const Fixture& fixture(std::size_t rows) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[rows];
  if (!f) f = std::make_unique<Fixture>(rows);
  return *f;
}

std::uint64_t load_ours(const Fixture& f) {
  auto set = ambrel::op_set2::op_set::load_indexed(*f.document, TextEncoding::UnicodeCodePoint);
  if (!set) std::abort();
  return set->len() + set->cols().indexes.text_width.len();
}

template <class C>
std::uint64_t load_one(ambrel::storage::parse::Bytes bytes) {
  auto col = Column<C>::load_with(bytes);
  if (!col) std::abort();
  return col->len();
}

// Each stored operation column loaded into its column, nothing else.
std::uint64_t load_alone(const Fixture& f) {
  namespace c = ambrel::op_set2::columns;
  const auto data = f.document->op_data();
  std::uint64_t sum = 0;
  for (const auto& col : f.document->op_columns()) {
    const auto bytes = data.subspan(static_cast<std::size_t>(col.data.start),
                                    static_cast<std::size_t>(col.data.size()));
    switch (col.spec.word()) {
      case 0x01:
      case 0x11:
      case 0x21:
      case 0x81:
        sum += load_one<c::ActorCursor>(bytes);
        break;
      case 0x02:
      case 0x80:
        sum += load_one<c::UintCursor>(bytes);
        break;
      case 0x13:
      case 0x23:
      case 0x83:
        sum += load_one<c::DeltaCursor>(bytes);
        break;
      case 0x15:
      case 0xa5:
        sum += load_one<c::StrCursor>(bytes);
        break;
      case 0x34:
      case 0x94:
        sum += load_one<c::BooleanCursor>(bytes);
        break;
      case 0x42:
        sum += load_one<c::ActionCursor>(bytes);
        break;
      case 0x56:
        sum += load_one<c::MetaCursor>(bytes);
        break;
      case 0x57:
        sum += load_one<c::RawCursor>(bytes);
        break;
      default:
        break;
    }
  }
  return sum;
}

struct Result {
  double ratio = 0;
  double peak = 0;
  double held = 0;
};
std::map<std::size_t, Result> g_results;

void BM_LoadIndexed(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(load_ours(f));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ColumnsAlone(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(load_alone(f));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Paired(benchmark::State& state) {
  const std::size_t rows = static_cast<std::size_t>(state.range(0));
  const Fixture& f = fixture(rows);
  Result& r = g_results[rows];
  r.ratio = ulno_bench::paired_ratio(
      state, [&] { return load_ours(f); }, [&] { return load_alone(f); });

  const ulno_test::HeapMark mark = ulno_test::heap_mark();
  auto set = ambrel::op_set2::op_set::load_indexed(*f.document, TextEncoding::UnicodeCodePoint);
  if (!set) std::abort();
  const double op_bytes = static_cast<double>(f.op_bytes);
  r.peak = static_cast<double>(mark.peak_bytes()) / op_bytes;
  r.held = static_cast<double>(mark.held_bytes()) / op_bytes;
  state.counters["peak_per_byte"] = r.peak;
  state.counters["allocs_per_row"] =
      static_cast<double>(mark.allocations()) / static_cast<double>(rows);
  state.counters["op_bytes_per_row"] = op_bytes / static_cast<double>(rows);
  state.counters["held_per_byte"] = r.held;
}

// Where a load of 10^6 rows spends its time: the column load, the load walk
// without consumers, the walk feeding the index builder, finishing and
// installing the indexes, and reading every row once more with the plain
// row reader (for comparison).
struct NoConsumer {
  void row(ambrel::op_set2::op::Op&, bool) {}
  void succ(ambrel::op_set2::types::OpId, bool, ambrel::op_set2::types::OpId) {}
};
void BM_LoadParts(benchmark::State& state) {
  const Fixture& f = fixture(1'000'000);
  using Clock = std::chrono::steady_clock;
  Clock::duration tl{}, tw{}, tb{}, tf{}, tr{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto set = ambrel::op_set2::op_set::OpSet::load(*f.document, TextEncoding::UnicodeCodePoint);
    auto t1 = Clock::now();
    NoConsumer n;
    (void)ambrel::op_set2::op_set::load_walk::walk(*set, n);
    auto t2 = Clock::now();
    ambrel::op_set2::op_set::index::IndexBuilder b(TextEncoding::UnicodeCodePoint);
    ambrel::op_set2::op_set::IndexFeed feed{&b};
    (void)ambrel::op_set2::op_set::load_walk::walk(*set, feed);
    auto t3 = Clock::now();
    (void)set->set_indexes(std::move(b));
    auto t4 = Clock::now();
    auto it = set->iter();
    ambrel::op_set2::op::Op op;
    std::uint64_t k = 0;
    while (*it.try_next_into(op)) ++k;
    auto t5 = Clock::now();
    benchmark::DoNotOptimize(k);
    tl += t1 - t0;
    tw += t2 - t1;
    tb += t3 - t2;
    tf += t4 - t3;
    tr += t5 - t4;
  }
  auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / state.iterations();
  };
  state.counters["load_ms"] = ms(tl);
  state.counters["walk_ms"] = ms(tw);
  state.counters["walk_index_ms"] = ms(tb);
  state.counters["finish_ms"] = ms(tf);
  state.counters["rows_ms"] = ms(tr);
}

BENCHMARK(BM_LoadIndexed)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColumnsAlone)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paired)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadParts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [rows, r] : g_results) {
    std::printf(
        "op set load n=%zu: ratio %.2f (ours / columns alone; target < 3), peak %.2f and held "
        "%.2f bytes per op column byte\n",
        rows, r.ratio, r.peak, r.held);
  }
  return 0;
}
