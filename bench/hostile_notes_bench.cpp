// Hostile notes through the built tool: each shape of support/hostile_notes.hpp
// at its sizes, sealed in a vault beside a good note and exported by the tool
// under an address-space limit of 3 GiB, to show what a small saved note can
// make one load hold and how its time grows.
//
// Usage:
//   hostile_notes_bench            the full set (the hostile sizes)
//   hostile_notes_bench --quick    small sizes of every shape, under a minute
//   --runs=N                       runs per cell (default 3)
//   --tool=PATH                    the tool to run (default: this tree's build)
//   --timeout=S                    a run's wall-time limit (default 300 s)
//   --address_space=MiB            the runs' address-space limit (default 3 GiB)
// and the Google Benchmark flags (--benchmark_filter=marks ...): a cell is
// named <shape>/<n>.
//
// Cells (full set; the quick set has the same shapes, smaller):
//   key_sets            2^22 / 2^23 / 2^27 key sets over one another, 1 MiB
//                       of padding
//   key_sets_wrong_head the same with a wrong head hash
//   make_maps_compressed  8 * 10^5 / 8 * 10^6 maps made in a list
//   make_maps_bundle    8 * 10^6 of them in a bundle
//   nested_maps         6 * 10^5 / 6 * 10^6 maps, each inside the one before
//   marks_long_name     32,767 mark begins named by one 64 KiB name
//   marks_short_name    8,192 / 10,000 / 32,768 / 100,000 begins, a 4-byte
//                       name
//   waiting_bundle      6 * 10^5 / 10^6 / 3 * 10^6 / 6 * 10^6 changes
//                       waiting on a change no chunk holds
//   independent_bundle  10^5 / 6 * 10^5 / 10^6 / 6 * 10^6 changes without
//                       dependencies
//   key_sets_then_maps  a document of 3.5 * 10^6 key sets over one another,
//                       then 16 change chunks making 1.6 * 10^7 maps (the
//                       document's rebuild frees most of what it took
//                       before the changes take theirs)
//   padded_key_sets_beside_a_catalog  a document of 4.1 * 10^6 key sets
//                       and a change of 16 MB of extra bytes, while the
//                       export holds a catalog of 90,000 attachments (15
//                       MB of JSON) that a note before it made it read
//   text_nulls          a text of 1.8 * 10^7 / 1.8 * 10^8 / 3 * 10^8 null
//                       elements (each read as U+FFFC: 540 MB at 1.8 * 10^8)
//   title_nulls         a title of 10^7 / 10^8 of them
//   folder_parts        a folder value of 2.5 * 10^6 / 2.5 * 10^7 parts "a/"
//   embeds              2 * 10^5 / 2 * 10^6 embeds of one attachment whose
//                       name has 255 bytes
// (the long texts of support/hostile_notes.hpp, text_elements: small
// documents whose load is quick, for what the export does after the load).
// Every shape that grows has a size and ten times it, for the growth lines.
// Every shape but key_sets carries the least padding (zero extra bytes of
// its first change, in whole KiB) with which its chunk passes the per-chunk
// size rules that earlier builds of the tool applied: 32 bytes a row
// and 16 an entry, and the road's price (ops 60, changes 192 on the change
// road; ops 60, changes 86, dependency and predecessor entries 84 in a
// bundle), each at most 4096 times the saved bytes. The rules are fixed here
// so that every build measured, with or without them, gets the same notes.
//
// A cell seals its note (protocol 0.2) and a good protocol 0.1 note in a
// vault with cheap KDF parameters, in a scratch folder under $TMPDIR (or
// /tmp) removed at exit and on SIGINT or SIGTERM, and runs the tool on it
// --runs times from a small launcher process (tool_launcher.hpp) under
// RLIMIT_AS (3 GiB unless asked) and the wall-time limit; the runs after one that timed out
// are not made. One plain line per cell, as it finishes:
//   marks_short_name n=32768: saved 392 B, peak 40.1 / 40.3 / 41.0 MiB,
//   counted 22.3 / 22.3 / 22.4 MiB, time 0.210 / 0.221 / 0.250 s
//   (min / median / max), note exported (3 of 3)
// The peak is the run's ru_maxrss; beside it, the most the tool's memory
// account held (platform/memory_account.hpp), which a tool built with the
// test hooks reports ("n/a" from one without). The outcome of a run is one of: note
// exported (exit 0, no _FAILED.txt); note refused, listed in _FAILED.txt;
// or the run failed (an exit status, a signal, or the wall-time limit),
// with the last line the tool wrote to standard error. A run in which the
// good note was not exported says so. At the end, per shape of several
// sizes, the growth of the median time and peak from each size to the next.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/hex.hpp"
#include "support/hostile_notes.hpp"
#include "support/sealer.hpp"
#include "tool_launcher.hpp"
#include "tool_scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace hostile = ulno_test::hostile;
namespace scratch = ulno_bench::scratch;
using scratch::fail;
using scratch::figure;
using scratch::median;
using scratch::print_line;
using scratch::scratch_root;
using ulno_test::ChunkBytes;

// The catalog beside a note: 15 MB of JSON, near the most a vault's catalog
// may hold, held whole by the export.
constexpr std::size_t kCatalogEntries = 90'000;
constexpr std::size_t kCatalogNameBytes = 16;
constexpr std::string_view kGoodNote = "# A good note\n\nIt stands beside the hostile one.\n";

scratch::Options g_options;
std::string g_tool = ULNO_BINARY;
std::uint64_t g_address_space = std::uint64_t{3} << 30;
unsigned g_timeout = 300;  // seconds

// ---- padding -------------------------------------------------------------------

// The least padding, in whole KiB, with which a chunk of `rows` ops and
// `entries` dependency and predecessor entries, priced `price` on its road,
// passes both size rules: rows * 32 + entries * 16 at most max(1 MiB, saved
// bytes * 4096), and its price at most that many, unless within the road's
// floor (one change of 32,768 ops with an entry each).
std::uint64_t padding_for(std::uint64_t price, std::uint64_t rows, std::uint64_t entries) {
  constexpr std::uint64_t kRoadFloor = 32'768 * (60 + 84) + 86;
  const std::uint64_t kept = rows * 32 + entries * 16;
  const std::uint64_t needed =
      std::max(price > kRoadFloor ? price : 0, kept > (1 << 20) ? kept : 0);
  return needed == 0 ? 0 : (needed / 4096 / 1024 + 1) * 1024;
}
std::uint64_t change_road(std::uint64_t ops) {
  return padding_for(ops * 60 + 192, ops, 0);
}
std::uint64_t bundle_road(std::uint64_t ops, std::uint64_t changes, std::uint64_t entries) {
  return padding_for(ops * 60 + changes * 86 + entries * 84, ops, entries);
}

// ---- cells ---------------------------------------------------------------------

struct Cell {
  std::string shape;
  std::uint64_t n = 0;
  std::function<ChunkBytes()> make;
  // Entries of a large attachments catalog (0: none) that the export holds
  // from the note before the hostile one, which embeds an attachment.
  std::size_t catalog_entries = 0;
  std::vector<ulno_test::VaultAttachment> attachments{};  // beside the notes
};

// ---- long texts -------------------------------------------------------------------

const ulno_test::AttachmentId kAttachment = ulno_test::numbered_attachment_id(1);
const std::string kLongAttachmentName = std::string(251, 'n') + ".png";  // 255 bytes

// The long texts' cells: a text, a title and a folder value of many
// elements, and many embeds of one attachment.
void add_text_cells(std::vector<Cell>& out, bool quick) {
  using hostile::TextShape;
  const auto add = [&out](std::string shape, std::uint64_t n, TextShape text) {
    text.n = n;
    out.push_back(Cell{std::move(shape), n, [text] { return hostile::text_elements(text); }});
  };
  const std::uint64_t nulls = quick ? 1'000'000 : 18'000'000;
  for (const std::uint64_t n : {nulls, nulls * 10}) add("text_nulls", n, {});
  if (!quick) add("text_nulls", 300'000'000, {});
  const std::uint64_t title = quick ? 1'000'000 : 10'000'000;
  for (const std::uint64_t n : {title, title * 10})
    add("title_nulls", n, {.prefix = "---\ntitle: ", .suffix = "\n---\nbody\n"});
  const std::uint64_t parts = quick ? 250'000 : 2'500'000;
  for (const std::uint64_t n : {parts, parts * 10}) {
    add("folder_parts", n,
        {.prefix = "---\ntitle: Deep\nfolder: ", .piece = "a/", .suffix = "\n---\nbody\n"});
  }
  const std::uint64_t embeds = quick ? 20'000 : 200'000;
  const std::string embed = "![[att:" + ulno::base::to_hex(kAttachment) + "]]\n";
  for (const std::uint64_t n : {embeds, embeds * 10}) {
    add("embeds", n, {.piece = embed});
    out.back().attachments = {
        {.id = kAttachment,
         .meta = {.content_type = "image/png", .filename = kLongAttachmentName, .size = 3},
         .data = "PNG"}};
  }
}

std::vector<Cell> cells() {
  using hostile::Form;
  const bool q = g_options.quick;
  std::vector<Cell> out;
  const auto add = [&out](std::string shape, std::uint64_t n, std::function<ChunkBytes()> make) {
    out.push_back(Cell{std::move(shape), n, std::move(make)});
  };
  const std::uint64_t set_padding = q ? 64 << 10 : 1 << 20;
  for (const bool wrong : {false, true}) {
    for (const std::uint64_t n : q ? std::vector<std::uint64_t>{1 << 16}
                                   : std::vector<std::uint64_t>{1 << 22, 1 << 23, 1 << 27}) {
      add(wrong ? "key_sets_wrong_head" : "key_sets", n,
          [=] { return hostile::key_sets(n, set_padding, wrong); });
    }
  }
  const std::uint64_t maps = q ? 100'000 : 8'000'000;
  for (const std::uint64_t n : {maps / 10, maps}) {
    add("make_maps_compressed", n,
        [=] { return hostile::make_maps(n, Form::Compressed, change_road(n + 2)); });
  }
  add("make_maps_bundle", maps,
      [=] { return hostile::make_maps(maps, Form::Bundle, bundle_road(maps + 2, 1, 0)); });
  const std::uint64_t nested = q ? 10'000 : 6'000'000;
  for (const std::uint64_t n : {nested / 10, nested}) {
    add("nested_maps", n, [=] { return hostile::nested_maps(n, bundle_road(n + 1, 1, 0)); });
  }
  const std::uint64_t long_marks = q ? 1'023 : 32'767;
  const std::size_t long_name = q ? 4 << 10 : 64 << 10;
  add("marks_long_name", long_marks,
      [=] { return hostile::marks(long_marks, long_name, change_road(long_marks + 2)); });
  for (const std::uint64_t n : q ? std::vector<std::uint64_t>{1'000, 4'096, 10'000}
                                 : std::vector<std::uint64_t>{8'192, 10'000, 32'768, 100'000}) {
    add("marks_short_name", n, [=] { return hostile::marks(n, 4, change_road(n + 2)); });
  }
  for (const std::uint64_t n :
       q ? std::vector<std::uint64_t>{3'000, 10'000, 30'000}
         : std::vector<std::uint64_t>{600'000, 1'000'000, 3'000'000, 6'000'000}) {
    add("waiting_bundle", n,
        [=] { return hostile::waiting_bundle(n, bundle_road(n, n, 2 * n - 1)); });
  }
  for (const std::uint64_t n :
       q ? std::vector<std::uint64_t>{8'000, 10'000, 80'000}
         : std::vector<std::uint64_t>{100'000, 600'000, 1'000'000, 6'000'000}) {
    add("independent_bundle", n,
        [=] { return hostile::independent_bundle(n, bundle_road(n + 1, n + 1, 0)); });
  }
  const std::uint64_t then_maps = q ? 1'600'000 : 16'000'000;
  add("key_sets_then_maps", then_maps,
      [=] { return hostile::key_sets_then_maps(q ? 350'000 : 3'500'000, then_maps, 16); });
  const std::uint64_t padded_sets = q ? 410'000 : 4'100'000;
  out.push_back(
      Cell{"padded_key_sets_beside_a_catalog", padded_sets,
           [=] { return hostile::key_sets_then_padding(padded_sets, q ? 1'600'000 : 16'000'000); },
           q ? kCatalogEntries / 10 : kCatalogEntries});
  add_text_cells(out, q);
  return out;
}

// ---- tool runs -------------------------------------------------------------------

ulno_bench::Launcher g_launcher;

struct Run {
  ulno_bench::Launched l;
  std::int64_t counted = -1;  // the tool's counted peak, -1 when it did not report one
  std::string outcome;        // the text the cell line counts
  bool failed = false;
  bool good_note = true;  // the good note was exported (when the tool did not fail)
};

// Whether some exported Markdown file holds the good note's text.
bool good_note_exported(const fs::path& dest) {
  const std::string want(kGoodNote.substr(kGoodNote.find('\n') + 2));
  for (const auto& e : fs::recursive_directory_iterator(dest)) {
    if (!e.is_regular_file() || e.path().extension() != ".md") continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find(want) != std::string::npos) return true;
  }
  return false;
}

// The last line the tool wrote to standard error, at most 160 bytes.
std::string last_line(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  if (last.size() > 160) last = last.substr(0, 160) + "...";
  return last;
}

Run run_tool(const scratch::Vault& v) {
  const fs::path dest = scratch_root() / "out";
  const fs::path home = scratch_root() / "home";
  const fs::path err = scratch_root() / "stderr.txt";
  fs::remove_all(dest);
  fs::create_directories(home);
  Run r;
  const fs::path counted = scratch_root() / "counted.txt";
  fs::remove(counted);
  // A tool built with the test hooks writes its counted peak there
  // (platform/memory_account.hpp).
  r.l =
      g_launcher.run({g_tool, v.dir.string(), dest.string()},
                     {"HOME=" + home.string(), "TMPDIR=" + home.string(), "PATH=/usr/bin:/bin",
                      "ULNO_TEST_COUNTED_PEAK_FILE=" + counted.string()},
                     v.password_line,
                     {.address_space = g_address_space, .seconds = g_timeout, .stderr_path = err});
  if (r.l.status == -1) fail("the launcher could not run " + g_tool);
  if (std::ifstream in(counted); in) in >> r.counted;
  const bool listed = fs::exists(dest / "_FAILED.txt");
  const int status = r.l.status;
  if (r.l.timed_out) {
    r.failed = true;
    r.outcome = "run timed out after " + std::to_string(g_timeout) + " s (killed)";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !listed) {
    r.outcome = "note exported";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 1 && listed) {
    r.outcome = "note refused, listed in _FAILED.txt";
  } else {
    r.failed = true;
    r.outcome = "run " + scratch::failure_text(status);
    const std::string said = last_line(err);
    if (!said.empty()) r.outcome += " (\"" + said + "\")";
  }
  if (!r.failed) r.good_note = fs::exists(dest) && good_note_exported(dest);
  fs::remove_all(dest);
  return r;
}

// ---- report ----------------------------------------------------------------------

// Median time and peak of the cells whose runs all finished, by shape and
// n, with their one outcome ("mixed" when the runs differ).
struct Medians {
  double seconds = 0;
  double peak = 0;
  std::string outcome;
};
std::map<std::string, std::map<std::uint64_t, Medians>> g_medians;

// Seconds to the millisecond below 10 s, to the tenth below 1000 s.
std::string seconds(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, v < 10 ? "%.3f" : v < 1000 ? "%.1f" : "%.0f", v);
  return buf;
}
std::string mib(double bytes) {
  return figure(bytes / (1 << 20));
}

// "min / median / max" of `v`, each through `f`.
std::string min_med_max(std::vector<double> v, std::string (*f)(double), const char* unit) {
  std::sort(v.begin(), v.end());
  return f(v.front()) + " / " + f(median(v)) + " / " + f(v.back()) + unit;
}

std::string cell_line(const Cell& c, std::size_t saved, const std::vector<Run>& runs) {
  std::vector<double> peaks, counted, times;
  std::vector<std::pair<std::string, int>> outcomes;  // in order of first sight
  bool good_note = true, all_finished = true;
  for (const Run& r : runs) {
    peaks.push_back(static_cast<double>(r.l.peak));
    if (r.counted >= 0) counted.push_back(static_cast<double>(r.counted));
    times.push_back(r.l.seconds);
    good_note = good_note && r.good_note;
    all_finished = all_finished && !r.l.timed_out;
    auto it = std::find_if(outcomes.begin(), outcomes.end(),
                           [&r](const auto& o) { return o.first == r.outcome; });
    if (it == outcomes.end()) {
      outcomes.emplace_back(r.outcome, 1);
    } else {
      ++it->second;
    }
  }
  std::string line = c.shape + " n=" + std::to_string(c.n) + ": saved " + std::to_string(saved) +
                     " B, peak " + min_med_max(peaks, mib, " MiB") + ", counted " +
                     (counted.size() == runs.size() ? min_med_max(counted, mib, " MiB") : "n/a") +
                     ", time " + min_med_max(times, seconds, " s") + " (min / median / max), ";
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    line += (i ? "; " : "") + outcomes[i].first + " (" + std::to_string(outcomes[i].second) +
            " of " + std::to_string(runs.size()) + ")";
  }
  if (runs.size() < static_cast<std::size_t>(g_options.runs)) line += "; later runs not made";
  if (!good_note) line += "; THE GOOD NOTE WAS NOT EXPORTED";
  if (all_finished) {
    g_medians[c.shape][c.n] = {median(times), median(peaks),
                               outcomes.size() == 1 ? outcomes[0].first : "mixed"};
  }
  return line;
}

void BM_Cell(benchmark::State& state, const Cell& c) {
  std::size_t saved = 0;
  scratch::Vault v;
  {
    const ChunkBytes note = c.make();
    saved = note.size();
    const std::string_view text(reinterpret_cast<const char*>(note.data()), note.size());
    ulno_test::VaultOptions o;
    o.notes = {{.id = ulno_test::v7_note_id(1), .text = text, .kind = ulno_test::ItemKind::Nc05},
               {.id = ulno_test::v7_note_id(2), .text = kGoodNote}};
    o.attachments = c.attachments;
    std::string embedding;
    if (c.catalog_entries > 0) {
      // Note 0 comes first and embeds attachment 1, so that the export
      // holds the catalog when it loads the hostile note.
      const ulno_test::AttachmentId id = ulno_test::numbered_attachment_id(1);
      embedding = "![[att:" + ulno::base::to_hex(id) + "]]\n";
      o.notes.push_back({.id = ulno_test::v7_note_id(0), .text = embedding});
      ulno_test::VaultAttachment a;
      a.id = id;
      a.meta.content_type = "image/png";
      a.data = "x";
      o.attachments.push_back(a);
      o.catalog_text = hostile::large_catalog(c.catalog_entries, kCatalogNameBytes);
    }
    v = scratch::seal_options(std::move(o), "vault");
  }
  std::vector<Run> runs;
  for (auto _ : state) {
    if (!runs.empty() && runs.back().l.timed_out) {
      state.SetIterationTime(1e-9);
      continue;
    }
    runs.push_back(run_tool(v));
    state.SetIterationTime(std::max(runs.back().l.seconds, 1e-9));
  }
  fs::remove_all(v.dir);
  print_line(cell_line(c, saved, runs));
}

// Three significant digits.
std::string ratio(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

// Per shape of several sizes, from each size to the next and from each size
// to ten times it: the growth of n, of the median time and of the median
// peak (when both cells had one and the same outcome).
void print_growth() {
  using Sizes = std::map<std::uint64_t, Medians>;
  const auto step = [](Sizes::const_iterator a, Sizes::const_iterator b) {
    std::string s = "n " + std::to_string(a->first) + " -> " + std::to_string(b->first) + " (" +
                    figure(static_cast<double>(b->first) / static_cast<double>(a->first)) + "x): ";
    if (a->second.outcome != b->second.outcome || a->second.outcome == "mixed") {
      return s + "outcomes differ";
    }
    return s + "time " + ratio(b->second.seconds / a->second.seconds) + "x, peak " +
           ratio(b->second.peak / a->second.peak) + "x";
  };
  for (const auto& [shape, by_n] : g_medians) {
    if (by_n.size() < 2) continue;
    std::string line = "growth " + shape + ":";
    for (auto a = by_n.begin(), b = std::next(a); b != by_n.end(); ++a, ++b) {
      line += (a == by_n.begin() ? " " : "; ") + step(a, b);
    }
    for (auto a = by_n.begin(); a != by_n.end(); ++a) {
      const auto ten = by_n.find(a->first * 10);
      if (ten != by_n.end() && ten != std::next(a)) line += "; " + step(a, ten);
    }
    print_line(line);
  }
}

// Takes --tool=PATH and --timeout=S.
bool take_option(const std::string& a) {
  if (a.starts_with("--tool=")) {
    g_tool = a.substr(7);
  } else if (a.starts_with("--address_space=")) {
    g_address_space = std::uint64_t{static_cast<unsigned>(std::max(1, std::atoi(a.c_str() + 16)))}
                      << 20;
  } else if (a.starts_with("--timeout=")) {
    g_timeout = static_cast<unsigned>(std::max(1, std::atoi(a.c_str() + 10)));
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!scratch::start("hostile_notes_bench", g_launcher, argc, argv, g_options, take_option)) {
    return 1;
  }
  std::printf(
      "hostile notes through %s, %s set, %d runs per cell, address space %llu MiB, wall time "
      "limit %u s per run\n",
      g_tool.c_str(), g_options.quick ? "quick" : "full", g_options.runs,
      static_cast<unsigned long long>(g_address_space >> 20), g_timeout);
  for (const Cell& c : cells()) {
    benchmark::RegisterBenchmark((c.shape + "/" + std::to_string(c.n)).c_str(),
                                 [c](benchmark::State& st) { BM_Cell(st, c); })
        ->Iterations(g_options.runs)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
  scratch::run_and_finish();
  print_growth();
  return 0;
}
