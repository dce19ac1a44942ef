// Peak heap of one load on each road, the figures the load budget
// (src/ambrel/storage_format/storage/load_budget.hpp) prices. Each history is saved in
// every form a note can take and loaded once under a heap mark:
//   document   one document chunk
//   changes    one change chunk per change
//   bundle     one bundle chunk of every change
//   compressed one compressed change chunk per change
//   later      (the deleted paste alone) the paste as a document chunk,
//              then the delete as a change chunk
// over the histories:
//   typing     10^5 changes of one typed character each (typed_history.hpp)
//   long       the same 10^5 characters typed in one change
//   keys       one change setting a root key 2*10^4 times, each set over
//              the one before
//   typed_*, pasted_*, deleted_1e6
//              the large notes of support/large_notes.hpp: typing, a
//              paste, and a paste then one change deleting all of it
// and, for the inflation price, `padded`: 8 compressed chunks of empty
// changes with 8 MiB of extra bytes each (whose bytes a load keeps).
// The ratio a benchmark reports is the peak against the saved bytes (the
// baseline: what a load is handed). Two peaks: what the load holds (the
// heap through operator new, support/heap_counter.hpp, and the arrays it
// maps apart, platform/mapped_vector.hpp), and the growth of the resident
// set in a child
// process that loads once (which also counts buffers taken with malloc,
// such as inflated chunks). After the runs it prints per history and form:
// the saved bytes, both peaks, and the resident peak per saved byte, per op
// and per change (per inflated byte for `padded`).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "platform/mapped_vector.hpp"
#include "support/bundle_chunk.hpp"
#include "support/change_chunk.hpp"
#include "support/heap_counter.hpp"
#include "support/history_writer.hpp"
#include "support/large_notes.hpp"
#include "support/load_bombs.hpp"
#include "typed_history.hpp"

namespace {

using namespace ambrel;
namespace history = ulno_test::history;
using ulno_test::ChunkBytes;

constexpr std::size_t kTyped = 100'000;
// Within what the size-proportional rule lets so repetitive a document hold.
constexpr std::size_t kKeySets = 20'000;

// The typing history with every op in one change.
history::History one_change(const history::History& typed) {
  history::History h{.actors = typed.actors};
  history::Change c{};
  for (const history::Change& t : typed.changes) {
    for (const history::Op& op : t.ops) c.ops.push_back(op);
  }
  h.changes.push_back(std::move(c));
  return h;
}

struct Saved {
  ChunkBytes bytes;
  std::uint64_t ops = 0;
  std::uint64_t changes = 0;
};

void append(ChunkBytes& out, const ChunkBytes& c) {
  out.insert(out.end(), c.begin(), c.end());
}

Saved save(const history::History& h, const std::string& form) {
  Saved s;
  s.changes = h.changes.size();
  for (const history::Change& c : h.changes) s.ops += c.ops.size();
  const history::Written w = history::write(h);
  if (form == "document") {
    s.bytes = ulno_test::doc::document_chunk(w.document);
  } else if (form == "changes") {
    for (const ChunkBytes& c : w.change_chunks) append(s.bytes, c);
  } else if (form == "bundle") {
    s.bytes = ulno_test::bundle::bundle_chunk(ulno_test::bundle::bundle_of(h));
  } else {
    for (const ChunkBytes& c : w.change_chunks)
      append(s.bytes, ulno_test::compressed_change_chunk(ulno_test::body_of(c)));
  }
  return s;
}

constexpr std::size_t kPaddedChunks = 8;
constexpr std::uint64_t kPadding = std::uint64_t{8} << 20;

// The deleted paste of n characters saved later: the paste as a document
// chunk, then the delete as a change chunk (the second chunk of the
// changes form).
ChunkBytes deleted_later(std::size_t n) {
  using ulno_test::LargeShape;
  using ulno_test::SavedForm;
  ChunkBytes out = ulno_test::large_note(LargeShape::paste(n), SavedForm::Document);
  const ChunkBytes changes =
      ulno_test::large_note(LargeShape::paste_then_delete(n), SavedForm::Changes);
  auto first = storage::chunk::Chunk::parse(storage::parse::Input(changes));
  if (!first) std::abort();
  const std::span<const std::uint8_t> rest = first->rest.bytes();
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// A large shape's saved form (support/large_notes.hpp) of n.
Saved large(ulno_test::LargeShape::Kind kind, std::size_t n, const std::string& form) {
  using ulno_test::LargeShape;
  using ulno_test::SavedForm;
  if (form == "later") return Saved{deleted_later(n), 2 * n + 1, 2};
  const LargeShape shape{kind, n};
  const SavedForm f = form == "document"  ? SavedForm::Document
                      : form == "changes" ? SavedForm::Changes
                      : form == "bundle"  ? SavedForm::Bundle
                                          : SavedForm::Compressed;
  // The paste is one change making the text and its n characters; the
  // typing a first change making the text, then n of one character; the
  // deleted paste the paste and one change of n deletes.
  switch (kind) {
    case LargeShape::Kind::Typing:
      return Saved{ulno_test::large_note(shape, f), n + 1, n + 1};
    case LargeShape::Kind::Paste:
      return Saved{ulno_test::large_note(shape, f), n + 1, 1};
    case LargeShape::Kind::PasteThenDelete:
      break;
  }
  return Saved{ulno_test::large_note(shape, f), 2 * n + 1, 2};
}

const Saved& saved(const std::string& shape, const std::string& form) {
  static std::map<std::string, Saved> cache;
  auto [it, fresh] = cache.try_emplace(shape + " " + form);
  if (fresh && shape == "padded") {
    it->second =
        Saved{ulno_test::bombs::many_chunk_bomb(kPaddedChunks, kPadding), 0, kPaddedChunks};
  } else if (fresh && (shape.starts_with("typed") || shape.starts_with("pasted") ||
                       shape.starts_with("deleted"))) {
    // typed_1e5, typed_1e6, pasted_1e5, pasted_1e6, deleted_1e6.
    using Kind = ulno_test::LargeShape::Kind;
    const std::size_t n = shape.ends_with("1e6") ? 1'000'000 : 100'000;
    it->second = large(shape.starts_with("typed")    ? Kind::Typing
                       : shape.starts_with("pasted") ? Kind::Paste
                                                     : Kind::PasteThenDelete,
                       n, form);
  } else if (fresh) {
    const history::History typed = ulno_bench::typed(kTyped);
    it->second = save(shape == "typing" ? typed
                      : shape == "long" ? one_change(typed)
                                        : ulno_test::key_sets(kKeySets),
                      form);
  }
  return it->second;
}

void load_or_die(const Saved& s) {
  auto doc = Ambrel::load_with_options(s.bytes, LoadOptions{});
  if (!doc) {
    std::fprintf(stderr, "load: %s\n", doc.error().message().c_str());
    std::abort();
  }
  benchmark::DoNotOptimize(doc->change_graph().len());
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when absent.
std::int64_t status_bytes(const char* field) {
  std::int64_t kb = -1;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
        kb = std::strtoll(line + n + 1, nullptr, 10);
        break;
      }
    }
    std::fclose(f);
  }
  return kb < 0 ? -1 : kb * 1024;
}

// The resident set's growth while a child process loads `s` once, in
// bytes; -1 when it could not be measured. A forked child inherits the
// parent's resident peak (ru_maxrss and VmHWM), which the parent's earlier
// loads set: the child first resets its peak to what it holds now
// (clear_refs 5), then reads the peak the load reached.
std::int64_t resident_growth(const Saved& s) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Free memory the parent's loads left resident would be reused unseen.
    malloc_trim(0);
    std::int64_t grown = -1;
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      const bool reset = std::fputs("5", f) >= 0;
      if (std::fclose(f) == 0 && reset) {
        const std::int64_t before = status_bytes("VmRSS");
        load_or_die(s);
        const std::int64_t peak = status_bytes("VmHWM");
        if (before >= 0 && peak >= 0) grown = peak - before;
      }
    }
    if (write(fds[1], &grown, sizeof grown) != sizeof grown) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  std::int64_t grown = -1;
  if (read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return grown;
}

struct Figures {
  std::int64_t peak = 0;
  std::int64_t resident = 0;
  std::size_t bytes = 0;
  std::uint64_t ops = 0;
  std::uint64_t changes = 0;
};
std::map<std::string, Figures> g_figures;

void BM_Peak(benchmark::State& state, const std::string& shape, const std::string& form) {
  const Saved& s = saved(shape, form);
  std::int64_t peak = 0;
  for (auto _ : state) {
    // The heap through operator new, and the arrays mapped apart
    // (platform/mapped_vector.hpp), as the memory account counts them:
    // what the load holds at most.
    const ulno_test::HeapMark mark = ulno_test::heap_mark();
    load_or_die(s);
    peak = mark.peak_bytes();
  }
  const std::int64_t resident = resident_growth(s);
  g_figures[shape + " " + form] = Figures{peak, resident, s.bytes.size(), s.ops, s.changes};
  state.counters["peak/byte"] = static_cast<double>(peak) / static_cast<double>(s.bytes.size());
}

#define ULNO_PEAK(shape, form)                                                        \
  BENCHMARK_CAPTURE(BM_Peak, shape##_##form, std::string(#shape), std::string(#form)) \
      ->Unit(benchmark::kMillisecond)                                                 \
      ->Iterations(1)
ULNO_PEAK(typing, document);
ULNO_PEAK(typing, changes);
ULNO_PEAK(typing, bundle);
ULNO_PEAK(typing, compressed);
ULNO_PEAK(long, document);
ULNO_PEAK(long, changes);
ULNO_PEAK(long, bundle);
ULNO_PEAK(long, compressed);
ULNO_PEAK(typed_1e5, document);
ULNO_PEAK(typed_1e5, changes);
ULNO_PEAK(typed_1e5, bundle);
ULNO_PEAK(typed_1e6, document);
ULNO_PEAK(typed_1e6, bundle);
ULNO_PEAK(pasted_1e5, document);
ULNO_PEAK(pasted_1e5, changes);
ULNO_PEAK(pasted_1e5, bundle);
ULNO_PEAK(pasted_1e6, document);
ULNO_PEAK(pasted_1e6, changes);
ULNO_PEAK(pasted_1e6, bundle);
ULNO_PEAK(deleted_1e6, document);
ULNO_PEAK(deleted_1e6, changes);
ULNO_PEAK(deleted_1e6, bundle);
ULNO_PEAK(deleted_1e6, compressed);
ULNO_PEAK(deleted_1e6, later);
ULNO_PEAK(keys, document);
ULNO_PEAK(keys, changes);
ULNO_PEAK(keys, bundle);
ULNO_PEAK(padded, compressed);
#undef ULNO_PEAK

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [name, f] : g_figures) {
    const auto per = [](std::int64_t peak, std::uint64_t n) {
      return n == 0 ? 0.0 : static_cast<double>(peak) / static_cast<double>(n);
    };
    std::printf(
        "load %-19s %9zu saved bytes; held peak %11lld (%6.1f per saved byte, %6.1f per op, "
        "%6.1f per change); resident peak %11lld (%6.1f per saved byte, %6.1f per op, %6.1f "
        "per change, %4.2f per inflated byte)\n",
        name.c_str(), f.bytes, static_cast<long long>(f.peak), per(f.peak, f.bytes),
        per(f.peak, f.ops), per(f.peak, f.changes), static_cast<long long>(f.resident),
        per(f.resident, f.bytes), per(f.resident, f.ops), per(f.resident, f.changes),
        name.starts_with("padded") ? per(f.resident, kPaddedChunks * kPadding) : 0.0);
  }
  return 0;
}
