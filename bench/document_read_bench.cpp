// Loading a saved note and reading its text, as the note export does
// (AutoCommit::load, get of the root key "text", text_for), against the
// floor no verifying load can beat (the SHA-256 of its change chunks, each
// hashed as its chunk hash is: type byte to end of body), and against the
// reconstruction alone (chunk parse and storage::document::reconstruct). Each pair
// runs in one benchmark, alternating.
//
// Histories, written with the test history writer and saved as one
// document chunk unless said otherwise:
//   typing/N        N typing changes of one op each by one actor (10^5,
//                   10^6); three changes in four type a character after the
//                   cursor, the fourth deletes the character before it
//   words, actors   the histories of histories.hpp (10^5 changes each)
//   two_writers     a real trace of two people writing one text, sometimes
//                   at once (26,078 changes; support/editing_trace.hpp)
//   writing/N       real-shaped writing by one person (10^5, 10^6 changes;
//                   support/writing_history.hpp): a quarter of the
//                   keystrokes delete, the cursor jumps back now and then
//   chunks/100000   typing/100000 saved as 10^5 change chunks, one after
//                   another (no reconstruction or phases for it)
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
// After the benchmarks it prints, per history:
//   read <h>: X.XX ms, floor F.FF ms, ratio A.AA to hashing, B.BB to
//   reconstruction, peak P bytes per saved byte, W minor faults per load
//   (C in a fresh process) (S saved bytes, T text bytes)
//   read <h> phases ms: parse .. load .. walk .. index .. collect .. install
//   .. text ..
//   read <h> wipe: W.WW% of the load (zeroing as many bytes as the loaded
//   document holds on the heap, more than its slab bytes, which are zeroed
//   when it is released)
// then one table of every history. Minor faults per load are counted with
// getrusage over the timed loads of the running process (whose heap the
// earlier loads have grown), and once in a child forked for it, where every
// page the load writes faults once, as in a fresh process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ambrel/changes/change_graph/cols.hpp"
#include "ambrel/changes/op_set2/change/collector/change_collector.hpp"
#include "ambrel/document/ambrel/reconstruct.hpp"
#include "ambrel/document/auto_commit.hpp"
#include "ambrel/operations/op_set2/op_set/load.hpp"
#include "ambrel/operations/op_set2/op_set/load_walk.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "base/secret.hpp"
#include "histories.hpp"
#include "paired_ratio.hpp"
#include "platform/crypto.hpp"
#include "support/editing_trace.hpp"
#include "support/heap_counter.hpp"
#include "support/history_writer.hpp"
#include "support/writing_history.hpp"

namespace {

using namespace ambrel;
namespace history = ulno_test::history;
using ulno_test::ChunkBytes;
using Clock = std::chrono::steady_clock;
constexpr auto kEncoding = types::TextEncoding::UnicodeCodePoint;

constexpr history::Id kText{1, 0};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "document_read_bench: %s\n", what.c_str());
  std::abort();
}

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

history::History two_writers() {
  auto t = ulno_test::trace::read(ulno_test::trace::path("friendsforever.json.gz"));
  if (!t) fail(t.error());
  auto h = ulno_test::trace::replay(*t);
  if (!h) fail(h.error());
  return std::move(*h);
}

// The histories, in the order of the table.
const std::vector<std::string> kHistories = {"typing/100000",   "typing/1000000", "words",
                                             "actors",          "two_writers",    "writing/100000",
                                             "writing/1000000", "chunks/100000"};

history::History history_of(const std::string& name) {
  if (name == "typing/100000" || name == "chunks/100000") return typing(100'000);
  if (name == "typing/1000000") return typing(1'000'000);
  if (name == "words") return ulno_bench::words();
  if (name == "actors") return ulno_bench::actors();
  if (name == "two_writers") return two_writers();
  if (name == "writing/100000") return ulno_test::real_shaped_writing(100'000, 1).history;
  if (name == "writing/1000000") return ulno_test::real_shaped_writing(1'000'000, 1).history;
  fail("no history " + name);
}

struct Fixture {
  ChunkBytes saved;                 // what a load reads
  std::vector<ChunkBytes> changes;  // the change chunks the writer made
  bool document = true;             // saved is one document chunk (else the change chunks)
};

const Fixture& fixture(const std::string& name) {
  static std::map<std::string, Fixture> cache;
  auto [it, fresh] = cache.try_emplace(name);
  if (fresh) {
    history::Written w = history::write(history_of(name));
    Fixture& f = it->second;
    f.document = name.rfind("chunks/", 0) != 0;
    if (f.document) {
      f.saved = ulno_test::doc::document_chunk(w.document);
    } else {
      for (const ChunkBytes& c : w.change_chunks) f.saved.insert(f.saved.end(), c.begin(), c.end());
    }
    f.changes = std::move(w.change_chunks);
  }
  return it->second;
}

// The note road: load, get "text", text_for; the text's length.
std::size_t road(const Fixture& f) {
  auto doc = AutoCommit::load(f.saved);
  if (!doc) fail("load: " + doc.error().message());
  const auto at = doc->get(exid::ExId::root(), "text");
  if (!at || !*at) fail("get");
  const auto text = doc->document().text_for((*at)->second, doc->get_scope(std::nullopt));
  if (!text) fail("text_for");
  return text->size();
}

// Parse and reconstruction alone; the number of changes.
std::size_t reconstruction(const Fixture& f) {
  auto c = storage::chunk::Chunk::parse(storage::parse::Input(f.saved));
  if (!c || c->value.document() == nullptr) fail("parse");
  auto doc = storage::document::reconstruct(*c->value.document(),
                                            storage::load::VerificationMode::Check, kEncoding);
  if (!doc) fail("reconstruct");
  return doc->change_graph().len();
}

// The floor: each change chunk hashed as its chunk hash is.
std::uint8_t hashing(const Fixture& f) {
  std::uint8_t acc = 0;
  for (const ChunkBytes& c : f.changes) acc ^= ulno::platform::sha256(std::span(c).subspan(8))[0];
  return acc;
}

std::int64_t minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// The minor faults of one road in a child forked for it; -1 when the child
// could not be made or failed. Every load's threads are joined when it
// returns, so the child starts with the one thread that forked it.
std::int64_t fresh_faults(const Fixture& f) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    close(fds[0]);
    const std::int64_t before = minor_faults();
    benchmark::DoNotOptimize(road(f));
    const std::int64_t n = minor_faults() - before;
    const bool ok = write(fds[1], &n, sizeof n) == static_cast<ssize_t>(sizeof n);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  std::int64_t n = -1;
  if (read(fds[0], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) n = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? n : -1;
}

struct Result {
  double ms = 0;        // load and read
  double floor_ms = 0;  // hashing the change chunks
  double to_hashing = 0;
  double to_reconstruction = 0;
  double peak_per_byte = 0;
  double faults = 0;  // per load, in this process
  std::int64_t fresh_faults = 0;
  std::size_t text_bytes = 0;
};
std::map<std::string, Result> g_results;

double ms_per_round(Clock::duration d, std::int64_t rounds) {
  return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(rounds);
}

void BM_ReadVsHashing(benchmark::State& state, const std::string& name) {
  const Fixture& f = fixture(name);
  Clock::duration total{}, hashed{};
  std::int64_t rounds = 0;
  std::int64_t faults = 0;
  Result& r = g_results[name];
  r.to_hashing = ulno_bench::paired_ratio(
      state,
      [&] {
        const std::int64_t f0 = minor_faults();
        const auto t0 = Clock::now();
        const std::size_t n = road(f);
        total += Clock::now() - t0;
        faults += minor_faults() - f0;
        ++rounds;
        return n;
      },
      [&] {
        const auto t0 = Clock::now();
        const std::uint8_t h = hashing(f);
        hashed += Clock::now() - t0;
        return h;
      });
  r.ms = ms_per_round(total, rounds);
  r.floor_ms = ms_per_round(hashed, rounds);
  r.faults = static_cast<double>(faults) / static_cast<double>(rounds);
  const ulno_test::HeapMark mark = ulno_test::heap_mark();
  r.text_bytes = road(f);
  r.peak_per_byte = static_cast<double>(mark.peak_bytes()) / static_cast<double>(f.saved.size());
  r.fresh_faults = fresh_faults(f);
  state.counters["ms"] = r.ms;
  state.counters["peak/byte"] = r.peak_per_byte;
  state.counters["faults"] = r.faults;
  state.counters["fresh_faults"] = static_cast<double>(r.fresh_faults);
}

void BM_ReadVsReconstruction(benchmark::State& state, const std::string& name) {
  const Fixture& f = fixture(name);
  g_results[name].to_reconstruction = ulno_bench::paired_ratio(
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
std::map<std::string, Phases> g_phases;

void BM_Phases(benchmark::State& state, const std::string& name) {
  const Fixture& f = fixture(name);
  Phases& p = g_phases[name];
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto c = storage::chunk::Chunk::parse(storage::parse::Input(f.saved));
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
    auto collector = op_set2::change::collector::ChangeCollector::try_new(*graph, *set);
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
    auto doc = AutoCommit::load(f.saved);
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

void register_all() {
  for (const std::string& name : kHistories) {
    benchmark::RegisterBenchmark(("BM_ReadVsHashing/" + name).c_str(), BM_ReadVsHashing, name)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
  }
  for (const std::string& name : kHistories) {
    if (name.rfind("chunks/", 0) == 0) continue;
    benchmark::RegisterBenchmark(("BM_ReadVsReconstruction/" + name).c_str(),
                                 BM_ReadVsReconstruction, name)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark(("BM_Phases/" + name).c_str(), BM_Phases, name)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [name, r] : g_results) {
    if (r.ms == 0) continue;
    std::printf(
        "read %s: %.2f ms, floor %.2f ms, ratio %.2f to hashing, %.2f to reconstruction, peak "
        "%.2f bytes per saved byte, %.0f minor faults per load (%lld in a fresh process) (%zu "
        "saved bytes, %zu text bytes)\n",
        name.c_str(), r.ms, r.floor_ms, r.to_hashing, r.to_reconstruction, r.peak_per_byte,
        r.faults, static_cast<long long>(r.fresh_faults), fixture(name).saved.size(), r.text_bytes);
  }
  for (const auto& [name, p] : g_phases) {
    if (p.rounds == 0) continue;
    std::printf(
        "read %s phases ms: parse %.2f load %.2f walk %.2f index %.2f collect %.2f install %.2f "
        "text %.2f\n",
        name.c_str(), ms_per_round(p.parse, p.rounds), ms_per_round(p.load, p.rounds),
        ms_per_round(p.walk, p.rounds), ms_per_round(p.index, p.rounds),
        ms_per_round(p.collect, p.rounds), ms_per_round(p.install, p.rounds),
        ms_per_round(p.text, p.rounds));
    std::printf(
        "read %s wipe: %.2f%% of the load (zeroing the loaded document's heap bytes, %zu)\n",
        name.c_str(), p.wipe_percent, p.held_bytes);
  }
  // One table, in the order of kHistories.
  std::printf("\n%-16s %10s %10s %7s %11s %12s %12s %12s\n", "history", "load ms", "floor ms",
              "ratio", "peak/byte", "faults/load", "fresh faults", "saved bytes");
  for (const std::string& name : kHistories) {
    const auto it = g_results.find(name);
    if (it == g_results.end() || it->second.ms == 0) continue;
    const Result& r = it->second;
    std::printf("%-16s %10.2f %10.2f %7.2f %11.1f %12.0f %12lld %12zu\n", name.c_str(), r.ms,
                r.floor_ms, r.to_hashing, r.peak_per_byte, r.faults,
                static_cast<long long>(r.fresh_faults), fixture(name).saved.size());
  }
  return 0;
}
