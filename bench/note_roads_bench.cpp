// The load roads of a protocol 0.2 note through the built tool: the same
// histories saved as one document chunk, as change chunks, as compressed
// change chunks and as one bundle, each exported by the tool (ULNO_BINARY)
// against the same text as a protocol 0.1 note.
//
// Usage:
//   note_roads_bench --quick   the quick mode: under a minute on 2 cores
//   note_roads_bench           the full mode: about 10 minutes
//   --runs=N                   runs per cell (default 3)
//   --tool=PATH                the tool to run (default: this tree's build),
//                              so that two builds can be run in turn
// and the Google Benchmark flags (--benchmark_filter=road/bundle/ ...).
//
// Shapes (support/large_notes.hpp, support/writing_history.hpp,
// support/editing_trace.hpp), each on every road unless said:
//   quick  paste/2000000, typing/100000, two_writers (the recorded
//          two-writer trace), writing/100000 (real-shaped typing),
//          paste_then_delete/100000
//   full   paste/15000000, typing/4300000 (document and bundle),
//          typing/147000 (document, changes, compressed: 16 MiB of change
//          chunks), two_writers, writing/100000, typing/100000,
//          typing/1000000 (document and bundle; the chunk roads are over
//          the note size limit), paste_then_delete/1000000 (a paste and
//          one change deleting all of it: an empty text, its deletes
//          costing a few bytes), paste_then_delete/8000000 and
//          paste_then_delete/16700000 (8 MB and 16 MiB notes of that
//          shape), then per road the largest paste and the
//          longest typing history that load (doubling, then bisection to
//          within 5%, up to the 16 MiB note limit)
//
// A cell seals its note in a vault (cheap KDF parameters) in a scratch
// folder under $TMPDIR (or /tmp), removed at exit and on SIGINT or SIGTERM,
// and runs the tool on it and on the 0.1 vault of the same text, alternating,
// --runs times (from a small launcher process: tool_launcher.hpp). Per run:
//   peak  the 0.2 export's peak resident memory (wait4's ru_maxrss) minus
//         the 0.1 exports' median, per saved byte (compressed chunks: the
//         bytes of the change chunks they inflate to); aim <= 64. A load
//         whose peak stays under the unlock's (Argon2, 8 MiB) shows less.
//   load  the 0.2 export's wall time minus the fastest 0.1 export's
// and per cell the ratio of its median load to the document road's on the
// same shape (aim <= 3 for the change-chunk and bundle roads on two_writers
// and writing/100000). A note loads when the tool exits 0 and does not list
// it in _FAILED.txt; the first run's export is compared with the 0.1
// export's ("THE EXPORT DIFFERS" ends the line when they differ). One plain
// line per cell, as it finishes, for example:
//   road bundle two_writers: peak 57.4 / 63.3 / 55.5 B per saved byte
//   (aim <= 64), load 192 / 168 / 151 ms, 2.6x the document road (aim <= 3),
//   saved 99191 bytes, 0.1 export peak 13.2 MiB
// A refused run shows "refused" in place of its figures, a cell refused in
// every run "refused in 3 of 3 runs (listed in _FAILED.txt)", a note over
// the size limit "not made". At the end, per road, the load per typed
// change at 10^5 (and in full mode 10^6) changes.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/editing_trace.hpp"
#include "support/large_notes.hpp"
#include "support/sealer.hpp"
#include "support/writing_history.hpp"
#include "tool_launcher.hpp"
#include "tool_scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace history = ulno_test::history;
using ulno_test::ChunkBytes;
using ulno_test::LargeShape;
using ulno_test::SavedForm;
namespace scratch = ulno_bench::scratch;
using scratch::fail;
using scratch::failure_text;
using scratch::figure;
using scratch::median;
using scratch::print_line;
using scratch::scratch_root;
using scratch::seal;
using scratch::Vault;

// A note's plaintext is at most 16 MiB.
constexpr std::size_t kNoteLimit = std::size_t{16} << 20;
constexpr int kPeakAim = 64;
constexpr int kRatioAim = 3;
constexpr std::uint64_t kSeed = 1;
constexpr SavedForm kRoads[] = {SavedForm::Document, SavedForm::Changes, SavedForm::Compressed,
                                SavedForm::Bundle};

scratch::Options g_options;
std::string g_tool = ULNO_BINARY;

// ---- vaults and tool runs ------------------------------------------------------

enum class Outcome : std::uint8_t { Loaded, Refused, Failed };

struct ToolRun {
  Outcome outcome = Outcome::Failed;
  int status = 0;  // the wait status
  double seconds = 0;
  double peak = 0;     // bytes
  std::string digest;  // of the export, when asked for
};

// SHA-256 over every exported file's path and bytes, in path order.
std::string export_digest(const fs::path& dest) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dest)) {
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), dest));
  }
  std::sort(files.begin(), files.end());
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  std::vector<char> buf(1 << 20);
  for (const fs::path& f : files) {
    const std::string name = f.string();
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(name.c_str()),
                              name.size() + 1);
    std::ifstream in(dest / f, std::ios::binary);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
      crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(buf.data()),
                                static_cast<unsigned long long>(in.gcount()));
    }
  }
  std::string out(32, '\0');
  crypto_hash_sha256_final(&st, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

ulno_bench::Launcher g_launcher;

// One export of `v` by the tool into a fresh folder, the password on its
// standard input; the folder is removed afterwards (untimed), its digest
// taken first when `digest`.
ToolRun run_tool(const Vault& v, bool digest = false) {
  const fs::path dest = scratch_root() / "out";
  const ulno_bench::Launched l = scratch::export_vault(g_launcher, g_tool, v);
  if (l.status == -1) fail("the launcher could not run the tool");
  ToolRun r;
  r.status = l.status;
  r.seconds = l.seconds;
  r.peak = static_cast<double>(l.peak);
  const bool listed = fs::exists(dest / "_FAILED.txt");
  if (WIFEXITED(l.status) && WEXITSTATUS(l.status) == 0 && !listed) {
    r.outcome = Outcome::Loaded;
  } else if (listed) {
    r.outcome = Outcome::Refused;
  }
  if (digest && r.outcome == Outcome::Loaded) r.digest = export_digest(dest);
  fs::remove_all(dest);
  return r;
}

// ---- shapes ----------------------------------------------------------------------

// A saved note: its bytes, and the bytes a load counts them as (a compressed
// note: the change chunks it inflates to).
struct Saved {
  ChunkBytes bytes;
  std::uint64_t counted = 0;
};

// One shape's text, its 0.1 vault, and its saved forms.
class Shape {
 public:
  explicit Shape(const std::string& name) : name_(name) {
    if (name == "two_writers") {
      auto t = ulno_test::trace::read(ulno_test::trace::path("friendsforever.json.gz"));
      if (!t) fail(t.error());
      auto h = ulno_test::trace::replay(*t);
      if (!h) fail(h.error());
      text_ = t->end_content;
      plain_.emplace(std::move(*h), history::Written{});
    } else if (name.starts_with("writing/")) {
      ulno_test::Writing w = ulno_test::real_shaped_writing(number(name), kSeed);
      text_ = std::move(w.text);
      plain_.emplace(std::move(w.history), history::Written{});
    } else {
      const std::size_t n = number(name);
      large_ = name.starts_with("paste/")               ? LargeShape::paste(n, kSeed)
               : name.starts_with("paste_then_delete/") ? LargeShape::paste_then_delete(n, kSeed)
                                                        : LargeShape::typing(n, kSeed);
      text_ = ulno_test::large_note_text(*large_);
    }
    if (plain_) plain_->second = history::write(plain_->first);
    v01_ = seal(ulno_test::ItemKind::Ul01, text_, "v01");
  }
  const std::string& name() const { return name_; }
  const Vault& v01() const { return v01_; }

  Saved saved(SavedForm form) const {
    const auto make = [this](SavedForm f) {
      return large_ ? ulno_test::large_note(*large_, f)
                    : ulno_test::plain_note(plain_->first, plain_->second, f);
    };
    Saved s{make(form), 0};
    s.counted = form == SavedForm::Compressed ? make(SavedForm::Changes).size() : s.bytes.size();
    return s;
  }

 private:
  static std::size_t number(const std::string& name) {
    return std::stoull(name.substr(name.find('/') + 1));
  }

  std::string name_;
  std::string text_;
  std::optional<LargeShape> large_;
  std::optional<std::pair<history::History, history::Written>> plain_;
  Vault v01_;
};

// The shape of the cell running now; the one before is dropped.
const Shape& shape(const std::string& name) {
  static std::unique_ptr<Shape> current;
  if (!current || current->name() != name) {
    current.reset();
    current = std::make_unique<Shape>(name);
  }
  return *current;
}

// ---- cells -------------------------------------------------------------------------

// Median loads by road and shape, for the ratios and the cost per change.
std::map<std::pair<SavedForm, std::string>, double> g_median_load;

bool ratio_has_aim(SavedForm road, const std::string& shape_name) {
  return (road == SavedForm::Changes || road == SavedForm::Bundle) &&
         (shape_name == "two_writers" || shape_name == "writing/100000");
}

std::string cell_line(SavedForm road, const std::string& shape_name, const Saved& note,
                      const std::vector<std::pair<ToolRun, ToolRun>>& runs, bool same_export) {
  // The 0.1 baseline: the median peak and the fastest time of its runs.
  std::vector<double> base_peaks;
  double base_time = 1e300;
  std::string failure;
  for (const auto& [r02, r01] : runs) {
    if (r01.outcome != Outcome::Loaded) {
      failure = "; the 0.1 note " + failure_text(r01.status);
      continue;
    }
    base_peaks.push_back(r01.peak);
    base_time = std::min(base_time, r01.seconds);
  }
  const double base_peak = median(base_peaks);
  std::string peaks, loads;
  std::vector<double> loaded;
  std::size_t refused = 0;
  for (const auto& [r02, r01] : runs) {
    const std::string sep = peaks.empty() ? "" : " / ";
    if (r02.outcome == Outcome::Loaded && failure.empty()) {
      peaks += sep + figure((r02.peak - base_peak) / static_cast<double>(note.counted));
      loads += sep + figure((r02.seconds - base_time) * 1e3);
      loaded.push_back(r02.seconds - base_time);
    } else {
      refused += r02.outcome == Outcome::Refused ? 1 : 0;
      const std::string what =
          r02.outcome == Outcome::Refused ? "refused" : failure_text(r02.status);
      peaks += sep + what;
      loads += sep + what;
    }
  }
  std::string line = "road " + std::string(ulno_test::form_name(road)) + " " + shape_name + ": ";
  if (refused == runs.size()) {
    line += "refused in " + std::to_string(refused) + " of " + std::to_string(runs.size()) +
            " runs (listed in _FAILED.txt)";
  } else {
    line += "peak " + peaks + " B per saved byte (aim <= " + std::to_string(kPeakAim) + "), load " +
            loads + " ms";
  }
  if (loaded.size() == runs.size()) {
    const double m = median(loaded);
    g_median_load[{road, shape_name}] = m;
    const auto doc = g_median_load.find({SavedForm::Document, shape_name});
    if (road != SavedForm::Document && doc != g_median_load.end() && doc->second > 0) {
      line += ", " + figure(m / doc->second) + "x the document road";
      if (ratio_has_aim(road, shape_name)) line += " (aim <= " + std::to_string(kRatioAim) + ")";
    }
  }
  line += ", saved " + std::to_string(note.bytes.size()) + " bytes";
  if (note.counted != note.bytes.size()) line += " (" + std::to_string(note.counted) + " inflated)";
  line += ", 0.1 export peak " + figure(base_peak / (1 << 20)) + " MiB";
  if (!same_export) line += "; THE EXPORT DIFFERS FROM THE 0.1 NOTE'S";
  return line + failure;
}

void BM_Road(benchmark::State& state, SavedForm road, const std::string& shape_name) {
  const Shape& s = shape(shape_name);
  const Saved note = s.saved(road);
  const std::string head = "road " + std::string(ulno_test::form_name(road)) + " " + shape_name;
  if (note.bytes.size() > kNoteLimit) {
    print_line(head + ": not made, " + std::to_string(note.bytes.size()) +
               " bytes is over the 16 MiB note limit");
    state.SkipWithError("over the note size limit");
    return;
  }
  const Vault v02 = seal(
      ulno_test::ItemKind::Nc05,
      std::string_view(reinterpret_cast<const char*>(note.bytes.data()), note.bytes.size()), "v02");
  std::vector<std::pair<ToolRun, ToolRun>> runs;
  bool same_export = true;
  for (auto _ : state) {
    const bool first = runs.empty();
    ToolRun r02 = run_tool(v02, first);
    ToolRun r01 = run_tool(s.v01(), first);
    if (first && r02.outcome == Outcome::Loaded) same_export = r02.digest == r01.digest;
    state.SetIterationTime(std::max(r02.seconds - r01.seconds, 1e-9));
    runs.emplace_back(std::move(r02), std::move(r01));
  }
  fs::remove_all(v02.dir);
  print_line(cell_line(road, shape_name, note, runs, same_export));
}

// ---- the largest notes that load ----------------------------------------------------

struct Probe {
  std::size_t n = 0;
  std::size_t bytes = 0;
  bool fits = false;  // within the note size limit
  ToolRun run;
};

Probe probe(bool paste, SavedForm road, std::size_t n) {
  const LargeShape s = paste ? LargeShape::paste(n, kSeed) : LargeShape::typing(n, kSeed);
  Probe p{.n = n, .bytes = 0, .fits = false, .run = {}};
  {
    const ChunkBytes bytes = ulno_test::large_note(s, road);
    p.bytes = bytes.size();
    p.fits = bytes.size() <= kNoteLimit;
    if (!p.fits) return p;
    const Vault v =
        seal(ulno_test::ItemKind::Nc05,
             std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "probe");
    p.run = run_tool(v);
    fs::remove_all(v.dir);
  }
  return p;
}

bool good(const Probe& p) {
  return p.fits && p.run.outcome == Outcome::Loaded;
}

std::string why_not(const Probe& p) {
  if (!p.fits) return "is over the 16 MiB note limit (" + std::to_string(p.bytes) + " bytes)";
  if (p.run.outcome == Outcome::Refused) return "is refused";
  return failure_text(p.run.status);
}

// Doubling from `start`, then bisection to within 5%.
void BM_Largest(benchmark::State& state, bool paste, SavedForm road) {
  const std::size_t start = paste ? 250'000 : 50'000;
  std::optional<Probe> best, worst;
  for (auto _ : state) {
    // Up from `start` while it loads; down from it while it does not.
    for (std::size_t n = start;;) {
      Probe p = probe(paste, road, n);
      if (good(p)) {
        best = std::move(p);
        if (worst) break;
        n *= 2;
        continue;
      }
      worst = std::move(p);
      if (best || n <= 1'000) break;
      n /= 2;
    }
    while (best && worst->n - best->n > best->n / 20) {
      Probe p = probe(paste, road, best->n + (worst->n - best->n) / 2);
      (good(p) ? best : worst) = std::move(p);
    }
  }
  std::string line = std::string(paste ? "largest paste" : "longest typing") + " road " +
                     std::string(ulno_test::form_name(road)) + ": ";
  const char* unit = paste ? " characters" : " changes";
  if (best) {
    line += std::to_string(best->n) + unit + " load (saved " + std::to_string(best->bytes) +
            " bytes, tool peak " + figure(best->run.peak / (1 << 20)) + " MiB); " +
            std::to_string(worst->n) + " " + why_not(*worst);
  } else {
    line += "nothing loads down to " + std::to_string(worst->n) + unit + ": " + why_not(*worst);
  }
  print_line(line);
}

// ---- registration ---------------------------------------------------------------------

void add_road(SavedForm road, const std::string& shape_name) {
  benchmark::RegisterBenchmark(
      ("road/" + std::string(ulno_test::form_name(road)) + "/" + shape_name).c_str(),
      [road, shape_name](benchmark::State& st) { BM_Road(st, road, shape_name); })
      ->Iterations(g_options.runs)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

void add_shape(const std::string& shape_name, std::span<const SavedForm> roads = kRoads) {
  for (SavedForm road : roads) add_road(road, shape_name);
}

void register_all() {
  using enum SavedForm;
  if (g_options.quick) {
    add_shape("paste/2000000");
    add_shape("typing/100000");
    add_shape("two_writers");
    add_shape("writing/100000");
    add_shape("paste_then_delete/100000");
    return;
  }
  add_shape("paste/15000000");
  add_shape("typing/4300000", std::array{Document, Bundle});
  add_shape("typing/147000", std::array{Document, Changes, Compressed});
  add_shape("two_writers");
  add_shape("writing/100000");
  add_shape("typing/100000");
  add_shape("typing/1000000", std::array{Document, Bundle});
  add_shape("paste_then_delete/1000000");
  add_shape("paste_then_delete/8000000");
  add_shape("paste_then_delete/16700000");
  for (const bool paste : {true, false}) {
    for (SavedForm road : kRoads) {
      benchmark::RegisterBenchmark(
          ((paste ? "largest/paste/" : "longest/typing/") + std::string(ulno_test::form_name(road)))
              .c_str(),
          [paste, road](benchmark::State& st) { BM_Largest(st, paste, road); })
          ->Iterations(1)
          ->Unit(benchmark::kSecond);
    }
  }
}

// Per road, the load per typed change at 10^5 and 10^6 changes.
void print_cost_per_change() {
  for (SavedForm road : kRoads) {
    std::string line = "cost per change road " + std::string(ulno_test::form_name(road)) + ":";
    double at[2] = {0, 0};
    int i = 0;
    for (const std::size_t n : {100'000, 1'000'000}) {
      const auto it = g_median_load.find({road, "typing/" + std::to_string(n)});
      if (it == g_median_load.end()) {
        ++i;
        continue;
      }
      at[i++] = it->second;
      line += " typing/" + std::to_string(n) + " " + figure(it->second / n * 1e6) + " us";
    }
    if (at[0] > 0 && at[1] > 0)
      line += ", " + figure(at[1] / at[0]) + "x the time for 10x the changes";
    if (at[0] > 0 || at[1] > 0) print_line(line);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto take_tool = [](const std::string& a) {
    if (!a.starts_with("--tool=")) return false;
    g_tool = a.substr(7);
    return true;
  };
  if (!scratch::start("note_roads_bench", g_launcher, argc, argv, g_options, take_tool)) return 1;
  std::printf("note roads through %s, %s mode, %d runs per cell\n", g_tool.c_str(),
              g_options.quick ? "quick" : "full", g_options.runs);
  register_all();
  scratch::run_and_finish();
  print_cost_per_change();
  return 0;
}
