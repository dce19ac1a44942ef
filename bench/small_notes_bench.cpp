// A vault of many small protocol 0.2 notes exported by the built tool: what
// every note pays once (its load's set-up, its tables, its writing), where
// a long history hides it.
//
// Vaults, each of 2,000 notes (--notes=N sets how many), every note typed
// one character per change by one writer and saved as one document chunk
// (support/large_notes.hpp's typing shape, a seed per note):
//   typed/250    250 characters a note
//   typed/5000   5,000 characters a note (under the count from which a
//                load writes its changes on helper threads)
// and beside each the same texts as protocol 0.1 notes, the baseline
// measured in the same run.
//
// Usage:
//   small_notes_bench                 --runs=N exports per side (default 5)
//   --quick                           200 notes a vault
//   --notes=N                         N notes a vault
//   --other=PATH                      a second build of the tool, run on the
//                                     same 0.2 vault alternating with this
//                                     tree's (ULNO_BINARY)
//   --keep=DIR                        seal the vaults, and the colliding
//                                     titles' (titles-*), into DIR and keep
//                                     them (each with a file `password`
//                                     holding the line the tool reads), run
//                                     nothing: for callgrind, perf stat and
//                                     the like
// and the Google Benchmark flags. The vaults and exports go in a scratch
// folder under $TMPDIR (or /tmp): on a disk the file and folder syncs of
// 2,000 notes set the time, so point it at a memory file system, and pin
// the program to two cores for steady figures:
//   TMPDIR=/dev/shm taskset -c 2,3 small_notes_bench --other=/path/to/older/ulno-decrypt
//
// Per vault, one line, for example:
//   small notes typed/250 x 2000: 0.2 412 / 405 / 409 ms, 0.1 160 ms
//   (2.6x), other 0.2 398 / 401 / 396 ms, this/other 1.02 (+5.2 us a
//   note), peak 12.1 MiB (other 12.0 MiB), saved 1020 bytes a note
// The times are whole runs of the tool from a small launcher process
// (tool_launcher.hpp), the three sides alternating; ratios are of medians.
//
// Colliding titles: two vaults of 4,000 protocol 0.1 notes in one folder,
// whatever --quick and --notes say, every note titled "meeting notes": in
// one all alike, in the other each in an ASCII case of its own ("Meeting
// notes", "mEeting notes", ... of the 4,096), so that every name is one
// family's of " (n)" suffixes but no two notes want the same spelling.
// Beside them, one spelling repeated: 4,000 notes of one long title (cut
// to fit the file-name limit), and 2,000 notes with no title, all
// "Untitled.md". All run alternating (and the other build with them), two
// lines:
//   colliding titles x 4000: identical 812 / 790 / 801 ms, case variants
//   830 / 822 / 815 ms, variants/identical 1.03 (aim <= 2), other 1.01 /
//   9.80 s, other variants/identical 9.7
//   repeated titles: long x 4000 805 / 811 / 799 ms, other 1150 / 1162 /
//   1148 ms, this/other 0.70; untitled x 2000 ...
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/large_notes.hpp"
#include "support/sealer.hpp"
#include "tool_launcher.hpp"
#include "tool_scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace scratch = ulno_bench::scratch;
using scratch::figure;

scratch::Options g_options{.quick = false, .runs = 5};
std::string g_other;  // a second tool, or empty
std::string g_keep;   // the folder to keep the vaults in, or empty
int g_notes = 0;      // 0: 2,000, or 200 with --quick
constexpr std::size_t kSizes[] = {250, 5'000};

// The saved notes of one vault, and their texts for its 0.1 twin.
struct Notes {
  std::vector<std::string> saved;
  std::vector<std::string> texts;
  std::size_t saved_bytes = 0;
};

Notes make_notes(std::size_t chars) {
  Notes out;
  for (int i = 0; i < g_notes; ++i) {
    const ulno_test::LargeShape s =
        ulno_test::LargeShape::typing(chars, static_cast<std::uint64_t>(i) + 1);
    const ulno_test::ChunkBytes doc = ulno_test::large_note(s, ulno_test::SavedForm::Document);
    out.saved.emplace_back(reinterpret_cast<const char*>(doc.data()), doc.size());
    out.texts.push_back(ulno_test::large_note_text(s));
    out.saved_bytes += doc.size();
  }
  return out;
}

std::vector<ulno_test::VaultNote> vault_notes(const std::vector<std::string>& items,
                                              ulno_test::ItemKind kind) {
  std::vector<ulno_test::VaultNote> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    out.push_back({.id = ulno_test::v7_note_id(static_cast<std::uint32_t>(i) + 1),
                   .text = items[i],
                   .kind = kind});
  }
  return out;
}

ulno_bench::Launcher g_launcher;

struct ToolRun {
  double seconds = 0;
  double peak = 0;  // bytes
};

// One export of `v` by `tool` into a fresh folder; a run that fails, or
// lists a note as failed, ends the program.
ToolRun run_tool(const std::string& tool, const scratch::Vault& v) {
  const ulno_bench::Launched l = scratch::export_vault(g_launcher, tool, v);
  if (l.status == -1) scratch::fail("the launcher could not run " + tool);
  if (!WIFEXITED(l.status) || WEXITSTATUS(l.status) != 0) {
    scratch::fail(tool + " " + scratch::failure_text(l.status) + " on " + v.dir.string());
  }
  const fs::path dest = scratch::scratch_root() / "out";
  if (fs::exists(dest / "_FAILED.txt")) scratch::fail(tool + " failed notes of " + v.dir.string());
  fs::remove_all(dest);
  return {l.seconds, static_cast<double>(l.peak)};
}

std::string times(const std::vector<ToolRun>& runs) {
  std::string out;
  for (const ToolRun& r : runs) out += (out.empty() ? "" : " / ") + figure(r.seconds * 1e3);
  return out + " ms";
}

double median_seconds(const std::vector<ToolRun>& runs) {
  std::vector<double> s;
  for (const ToolRun& r : runs) s.push_back(r.seconds);
  return scratch::median(s);
}

double median_peak(const std::vector<ToolRun>& runs) {
  std::vector<double> s;
  for (const ToolRun& r : runs) s.push_back(r.peak);
  return scratch::median(s);
}

void BM_SmallNotes(benchmark::State& state, std::size_t chars) {
  const std::string name = "typed/" + std::to_string(chars);
  const Notes notes = make_notes(chars);
  const scratch::Vault v02 =
      scratch::seal(vault_notes(notes.saved, ulno_test::ItemKind::Nc05), "v02");
  const scratch::Vault v01 =
      scratch::seal(vault_notes(notes.texts, ulno_test::ItemKind::Ul01), "v01");
  std::vector<ToolRun> ours, other, plain;
  for (auto _ : state) {
    ours.push_back(run_tool(ULNO_BINARY, v02));
    if (!g_other.empty()) other.push_back(run_tool(g_other, v02));
    plain.push_back(run_tool(ULNO_BINARY, v01));
    state.SetIterationTime(ours.back().seconds);
  }
  fs::remove_all(v02.dir);
  fs::remove_all(v01.dir);
  const double m = median_seconds(ours);
  const double m01 = median_seconds(plain);
  std::string line = "small notes " + name + " x " + std::to_string(g_notes) + ": 0.2 " +
                     times(ours) + ", 0.1 " + figure(m01 * 1e3) + " ms (" +
                     figure(m01 > 0 ? m / m01 : 0) + "x)";
  if (!other.empty()) {
    const double mo = median_seconds(other);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.3f", mo > 0 ? m / mo : 0);
    line += ", other 0.2 " + times(other) + ", this/other " + ratio + " (" + (m >= mo ? "+" : "") +
            figure((m - mo) / g_notes * 1e6) + " us a note)";
  }
  line += ", peak " + figure(median_peak(ours) / (1 << 20)) + " MiB";
  if (!other.empty()) line += " (other " + figure(median_peak(other) / (1 << 20)) + " MiB)";
  line += ", saved " + std::to_string(notes.saved_bytes / static_cast<std::size_t>(g_notes)) +
          " bytes a note";
  scratch::print_line(line);
}

// Colliding titles: see the top of the file.
constexpr int kTitledNotes = 4'000;
constexpr int kUntitledNotes = 2'000;

enum class Titles : std::uint8_t { Alike, CaseVariants, Long, Untitled };

std::vector<std::string> titled_texts(Titles titles) {
  std::vector<std::string> out;
  const int notes = titles == Titles::Untitled ? kUntitledNotes : kTitledNotes;
  for (int i = 0; i < notes; ++i) {
    const std::string body = "Note " + std::to_string(i) + ".\n";
    if (titles == Titles::Untitled) {
      out.push_back(body);
      continue;
    }
    std::string title = "meeting notes";
    // Note i's case: bit b of i raises the b-th letter (12 letters, 4,096
    // spellings).
    for (std::size_t at = 0, letter = 0; titles == Titles::CaseVariants && at < title.size();
         ++at) {
      if (title[at] == ' ') continue;
      if ((i >> letter++) & 1) title[at] = static_cast<char>(title[at] - 'a' + 'A');
    }
    // 24 times over, 335 bytes: every name is cut to fit.
    for (int k = 1; titles == Titles::Long && k < 24; ++k) title += " meeting notes";
    out.push_back("---\ntitle: " + title + "\n---\n" + body);
  }
  return out;
}

constexpr Titles kTitles[] = {Titles::Alike, Titles::CaseVariants, Titles::Long, Titles::Untitled};
constexpr const char* kTitleNames[] = {"alike", "variants", "long", "untitled"};

void BM_CollidingTitles(benchmark::State& state) {
  std::vector<scratch::Vault> vaults;
  for (std::size_t v = 0; v < std::size(kTitles); ++v) {
    vaults.push_back(scratch::seal(vault_notes(titled_texts(kTitles[v]), ulno_test::ItemKind::Ul01),
                                   kTitleNames[v]));
  }
  std::vector<ToolRun> ours[std::size(kTitles)], other[std::size(kTitles)];
  for (auto _ : state) {
    for (std::size_t v = 0; v < vaults.size(); ++v) {
      ours[v].push_back(run_tool(ULNO_BINARY, vaults[v]));
      if (!g_other.empty()) other[v].push_back(run_tool(g_other, vaults[v]));
    }
    state.SetIterationTime(ours[1].back().seconds);
  }
  for (const scratch::Vault& v : vaults) fs::remove_all(v.dir);
  const auto ratio = [](const std::vector<ToolRun>& a, const std::vector<ToolRun>& b) {
    const double mb = median_seconds(b);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", mb > 0 ? median_seconds(a) / mb : 0);
    return std::string(text);
  };
  std::string line = "colliding titles x " + std::to_string(kTitledNotes) + ": identical " +
                     times(ours[0]) + ", case variants " + times(ours[1]) +
                     ", variants/identical " + ratio(ours[1], ours[0]) + " (aim <= 2)";
  if (!g_other.empty()) {
    line += ", other " + figure(median_seconds(other[0])) + " / " +
            figure(median_seconds(other[1])) + " s, other variants/identical " +
            ratio(other[1], other[0]);
  }
  scratch::print_line(line);
  // One spelling again and again: a long title cut to fit, and no title.
  line = "repeated titles:";
  for (const std::size_t v : {std::size_t{2}, std::size_t{3}}) {
    line += std::string(v == 2 ? " long x " + std::to_string(kTitledNotes)
                               : "; untitled x " + std::to_string(kUntitledNotes)) +
            " " + times(ours[v]);
    if (!g_other.empty()) {
      line += ", other " + times(other[v]) + ", this/other " + ratio(ours[v], other[v]);
    }
  }
  scratch::print_line(line);
}

// Moves the sealed vault `v` into g_keep, with its password beside it.
void keep_vault(const scratch::Vault& v, const std::string& name) {
  const fs::path to = fs::path(g_keep) / name;
  fs::remove_all(to);
  fs::copy(v.dir, to, fs::copy_options::recursive);
  std::ofstream(to / "password", std::ios::binary) << v.password_line;
  fs::remove_all(v.dir);
  scratch::print_line("kept " + to.string());
}

// Seals every vault into g_keep.
void keep_vaults() {
  for (const std::size_t chars : kSizes) {
    const Notes notes = make_notes(chars);
    for (const bool v2 : {true, false}) {
      const std::string name =
          "typed-" + std::to_string(chars) + "-" + std::to_string(g_notes) + (v2 ? "-02" : "-01");
      keep_vault(
          scratch::seal(vault_notes(v2 ? notes.saved : notes.texts,
                                    v2 ? ulno_test::ItemKind::Nc05 : ulno_test::ItemKind::Ul01),
                        name),
          name);
    }
  }
  for (std::size_t v = 0; v < std::size(kTitles); ++v) {
    const std::string name = std::string("titles-") + kTitleNames[v];
    keep_vault(
        scratch::seal(vault_notes(titled_texts(kTitles[v]), ulno_test::ItemKind::Ul01), name),
        name);
  }
}

// Takes --other=PATH, --keep=DIR and --notes=N.
bool take_option(const std::string& a) {
  if (a.starts_with("--other=")) {
    g_other = a.substr(8);
  } else if (a.starts_with("--keep=")) {
    g_keep = a.substr(7);
  } else if (a.starts_with("--notes=")) {
    g_notes = std::max(1, std::atoi(a.c_str() + 8));
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!scratch::start("small_notes_bench", g_launcher, argc, argv, g_options, take_option)) {
    return 1;
  }
  if (g_notes == 0) g_notes = g_options.quick ? 200 : 2'000;
  if (!g_keep.empty()) {
    fs::create_directories(g_keep);
    keep_vaults();
    std::error_code ec;
    fs::remove_all(scratch::scratch_root(), ec);
    return 0;
  }
  std::printf("small notes through the binary, %d runs per side%s%s\n", g_options.runs,
              g_other.empty() ? "" : ", alternating with ", g_other.c_str());
  for (const std::size_t chars : kSizes) {
    benchmark::RegisterBenchmark(("small_notes/typed/" + std::to_string(chars)).c_str(),
                                 [chars](benchmark::State& st) { BM_SmallNotes(st, chars); })
        ->Iterations(g_options.runs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("small_notes/colliding_titles", BM_CollidingTitles)
      ->Iterations(g_options.runs)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  scratch::run_and_finish();
  return 0;
}
