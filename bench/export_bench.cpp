// The whole export (stage_export_tree + finalize_export, NoopExportHooks)
// against a bare writer of the same plaintext tree, in one run.
//
// The vaults are sealed once, in a scratch folder under $TMPDIR (or /tmp):
// 1,000 and 10,000 small UL01 notes (about 300 bytes, front matter with
// title, folder and updated) spread over 40 folders, one note in a hundred
// embedding its own 2 KiB attachment. The keys come from the sealer, so no
// Argon2id runs in the loop.
//
// The baseline writes the same files (the notes' exported text, embeds
// already rewritten, and the attachments) into the same folders with the
// pattern the exporter uses for each file: exclusive create of a temporary
// sibling, write, fsync, close, rename, fsync of the folder; then the rename
// of its staging folder onto the destination and an fsync of the parent. It
// decrypts nothing, parses nothing and sets no modification time.
//
// Each side runs a few times, alternating, into a fresh destination (the
// tree is removed and the disk synced between runs, untimed); the fastest run
// of each side counts. --export_runs=N sets how many times for every
// benchmark below (the quick set of scripts/bench.sh uses it).
//
// Protocol 0.2 notes: 1,000 notes of about 3 KB each (the same notes with a
// longer body, no attachments), once as NC05 notes, each a saved document
// typed one character per operation by one writer (support/note_document.hpp),
// and once as UL01 notes; both exported by ours, alternating.
//
// BM_NoteDecode times the CRDT part of one of those notes in process (the
// saved document loaded and its text read), the figure the 0.2/0.1 ratio
// turns on.
//
// The program ends with:
//   export ratio 10000 notes ours/baseline: X.XX     (target <= 1.5)
//   export scaling per-note 10000/1000: X.XX         (ours; target <= 1.2)
//   export 1000 notes protocol 0.2/0.1: X.XX         (target <= 1.5)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hex.hpp"
#include "format/export_walk.hpp"
#include "format/notes/crdt_decode.hpp"
#include "support/note_document.hpp"
#include "support/sealer.hpp"

namespace {

namespace fs = std::filesystem;
namespace ew = ulno_format::export_walk;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 40;
constexpr int kNotesPerAttachment = 100;
constexpr std::size_t kAttachmentSize = 2048;

// One file of the exported tree, as the baseline writes it.
struct PlainFile {
  std::string folder;  // relative, '/'-separated, empty for the top
  std::string name;
  std::string bytes;
};

// What the vault's notes are: short UL01 notes with attachments, or longer
// notes without them, as UL01 or as NC05 documents.
enum class Notes { Short, Long01, Long02 };

struct BenchVault {
  fs::path dir;
  ulno_test::SealedVault sealed;
  std::vector<PlainFile> files;      // notes, then attachments
  std::vector<std::string> folders;  // every folder of the tree, parents first
  int notes = 0;
};

fs::path scratch_root() {
  static const fs::path root = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ulno-export-bench-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    return fs::path(tmpl);
  }();
  return root;
}

std::string folder_of(int i) {
  const int f = i % kFolders;
  return f % 4 == 0 ? "Area " + std::to_string(f)
                    : "Area " + std::to_string(f - f % 4) + "/Topic " + std::to_string(f);
}

// The note's text in the vault and as exported (embed rewritten).
std::pair<std::string, std::string> note_texts(int i, const std::string& attachment_hex,
                                               const std::string& attachment_name) {
  std::string head = "---\ntitle: Note " + std::to_string(i) + "\nfolder: " + folder_of(i) +
                     "\nupdated: 2024-03-0" + std::to_string(1 + i % 9) + "T10:00:00Z\n---\n";
  head += "Some words of note " + std::to_string(i) +
          ", long enough to look like a short note that someone typed on the go.\n"
          "- one item\n- another item\n";
  if (attachment_hex.empty()) return {head, head};
  return {head + "![[att:" + attachment_hex + "|photo.png|w=300]]\n",
          head + "![[" + attachment_name + "|300]]\n"};
}

// About 3 KB of body after the head.
std::string long_body(int i) {
  std::string body;
  for (int line = 0; body.size() < 3000; ++line) {
    body += "Line " + std::to_string(line) + " of note " + std::to_string(i) +
            ": a sentence that someone wrote and then kept editing for a while.\n";
  }
  return body;
}

std::unique_ptr<BenchVault> make_vault(int notes, Notes kind = Notes::Short) {
  auto v = std::make_unique<BenchVault>();
  v->notes = notes;
  v->dir = scratch_root() /
           ("vault-" + std::to_string(notes) + "-" + std::to_string(static_cast<int>(kind)));
  ulno_test::ByteSource src(static_cast<std::uint64_t>(notes));

  std::vector<std::string> texts;  // VaultNote and VaultAttachment hold views
  texts.reserve(static_cast<std::size_t>(notes) + notes / kNotesPerAttachment);
  ulno_test::VaultOptions o;
  o.prefs_json.reset();
  for (int i = 0; i < notes; ++i) {
    std::string hex, name;
    if (kind != Notes::Short) {
      auto [stored, exported] = note_texts(i, "", "");
      stored += long_body(i);
      exported = stored;
      if (kind == Notes::Long02) {
        const ulno_test::ChunkBytes doc = ulno_test::note_document::document(stored);
        stored.assign(doc.begin(), doc.end());
      }
      texts.push_back(std::move(stored));
      o.notes.push_back(
          {.id = ulno_test::v7_note_id(static_cast<std::uint32_t>(i + 1)),
           .text = texts.back(),
           .kind = kind == Notes::Long02 ? ulno_test::ItemKind::Nc05 : ulno_test::ItemKind::Ul01});
      v->files.push_back({folder_of(i), "Note " + std::to_string(i) + ".md", std::move(exported)});
      continue;
    }
    if (i % kNotesPerAttachment == 0) {
      const auto id = ulno_test::numbered_attachment_id(static_cast<std::uint32_t>(i));
      hex = ulno::base::to_hex(id);
      name = "photo " + std::to_string(i) + ".png";
      ulno_test::VaultAttachment a;
      a.id = id;
      a.meta.content_type = "image/png";
      a.meta.filename = name;
      a.meta.size = kAttachmentSize;
      texts.push_back(std::string(kAttachmentSize, static_cast<char>('a' + i % 26)));
      a.data = texts.back();
      o.attachments.push_back(a);
      v->files.push_back({"attachments", name, texts.back()});
    }
    auto [stored, exported] = note_texts(i, hex, name);
    texts.push_back(std::move(stored));
    o.notes.push_back(
        {.id = ulno_test::v7_note_id(static_cast<std::uint32_t>(i + 1)), .text = texts.back()});
    v->files.push_back({folder_of(i), "Note " + std::to_string(i) + ".md", std::move(exported)});
  }
  // Notes before attachments, as the exporter writes them.
  std::stable_partition(v->files.begin(), v->files.end(),
                        [](const PlainFile& f) { return f.folder != "attachments"; });
  std::set<std::string> folders;
  for (const PlainFile& f : v->files) {
    for (std::size_t slash = 0; slash != std::string::npos;) {
      slash = f.folder.find('/', slash + 1);
      folders.insert(f.folder.substr(0, slash));
    }
  }
  folders.erase("");
  v->folders.assign(folders.begin(), folders.end());  // "a" sorts before "a/b"
  v->sealed = ulno_test::seal_vault(o, src);
  ulno_test::write_vault_folder(v->sealed, v->dir);
  return v;
}

// ---- the two sides -------------------------------------------------------------

void ours(const BenchVault& v, const fs::path& dest) {
  ew::StageParams p;
  p.vault_dir = v.dir.string();
  p.forbidden_roots = {v.dir.string()};
  p.dest = dest.string();
  p.items_key = v.sealed.items_key.clone();
  p.items_key_id = v.sealed.items_key_id;
  p.root_key = v.sealed.root_key.clone();
  ew::NoopExportHooks hooks;
  auto staged = ew::stage_export_tree(std::move(p), hooks);
  if (!staged) std::abort();
  auto report = ew::finalize_export(std::move(*staged), v.dir.string(), v.sealed.items_key.clone(),
                                    v.sealed.items_key_id, hooks);
  if (!report || report->notes_exported != static_cast<std::uint32_t>(v.notes)) std::abort();
}

void must(bool ok) {
  if (!ok) std::abort();
}

void sync_dir(const fs::path& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  must(fd >= 0 && fsync(fd) == 0 && close(fd) == 0);
}

void write_one(const fs::path& dir, const std::string& name, const std::string& bytes) {
  const fs::path target = dir / name;
  const fs::path tmp = dir / (name + ".tmp");
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  must(fd >= 0);
  must(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  must(fsync(fd) == 0 && close(fd) == 0);
  must(rename(tmp.c_str(), target.c_str()) == 0);
  sync_dir(dir);
}

void baseline(const BenchVault& v, const fs::path& dest) {
  const fs::path staging = dest.string() + ".staging";
  must(mkdir(staging.c_str(), 0700) == 0);
  for (const std::string& folder : v.folders) {
    must(mkdir((staging / folder).c_str(), 0777) == 0);
  }
  for (const PlainFile& f : v.files) {
    write_one(f.folder.empty() ? staging : staging / f.folder, f.name, f.bytes);
  }
  must(rename(staging.c_str(), dest.c_str()) == 0);
  sync_dir(dest.parent_path());
}

// ---- timing ------------------------------------------------------------------------

struct Best {
  double ours = 0, baseline = 0;
};
std::map<int, Best> g_best;

double seconds(void (*side)(const BenchVault&, const fs::path&), const BenchVault& v,
               const fs::path& dest) {
  ::sync();  // start from a drained disk, whatever the last run left to write back
  const auto t0 = Clock::now();
  side(v, dest);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  fs::remove_all(dest);
  return s;
}

void BM_ExportPaired(benchmark::State& state) {
  const int notes = static_cast<int>(state.range(0));
  static std::map<int, std::unique_ptr<BenchVault>> vaults;
  auto& v = vaults[notes];
  if (!v) v = make_vault(notes);
  const fs::path dest = scratch_root() / "out";
  double best_ours = 1e300, best_base = 1e300;
  for (auto _ : state) {
    const double o = seconds(ours, *v, dest);
    best_ours = std::min(best_ours, o);
    best_base = std::min(best_base, seconds(baseline, *v, dest));
    state.SetIterationTime(o);
  }
  state.counters["ours_s"] = best_ours;
  state.counters["baseline_s"] = best_base;
  state.counters["ratio"] = best_ours / best_base;
  g_best[notes] = {best_ours, best_base};
}

// The same 1,000 notes as protocol 0.2 documents and as protocol 0.1 notes.
double g_protocol_ratio = 0;
void BM_ExportProtocols(benchmark::State& state) {
  static const auto v02 = make_vault(1000, Notes::Long02);
  static const auto v01 = make_vault(1000, Notes::Long01);
  const fs::path dest = scratch_root() / "out";
  double best02 = 1e300, best01 = 1e300;
  for (auto _ : state) {
    const double t = seconds(ours, *v02, dest);
    best02 = std::min(best02, t);
    best01 = std::min(best01, seconds(ours, *v01, dest));
    state.SetIterationTime(t);
  }
  state.counters["v02_s"] = best02;
  state.counters["v01_s"] = best01;
  state.counters["ratio"] = best02 / best01;
  g_protocol_ratio = best02 / best01;
}

// The CRDT part of one protocol 0.2 note of the vault above, in process: the
// saved document opened and its text read, with no crypto and no files.
void BM_NoteDecode(benchmark::State& state) {
  auto [stored, exported] = note_texts(7, "", "");
  stored += long_body(7);
  const ulno_test::ChunkBytes doc = ulno_test::note_document::document(stored);
  for (auto _ : state) {
    auto text = ulno_format::notes::crdt_decode::decode_note(doc);
    if (!text || text->size() != stored.size()) {
      state.SkipWithError("the note did not decode to its text");
      return;
    }
    benchmark::DoNotOptimize(text);
  }
  state.counters["saved_bytes"] = static_cast<double>(doc.size());
}

// "--export_runs=N": each side of the export benchmarks runs N times
// instead of 6 (protocols), 8 (1,000 notes) and 3 (10,000 notes), for a
// shorter run whose best times are noisier. Taken off the command line
// before Google Benchmark reads it; nullopt when absent or not a count.
std::optional<int> take_runs_flag(int& argc, char** argv) {
  constexpr std::string_view kFlag = "--export_runs=";
  std::optional<int> runs;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with(kFlag)) {
      argv[kept++] = argv[i];
      continue;
    }
    const int n = std::atoi(argv[i] + kFlag.size());
    runs = n > 0 ? std::optional<int>(n) : std::nullopt;
  }
  argc = kept;
  return runs;
}

void register_all(std::optional<int> runs) {
  benchmark::RegisterBenchmark("BM_NoteDecode", BM_NoteDecode)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_ExportProtocols", BM_ExportProtocols)
      ->Iterations(runs.value_or(6))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  for (const auto& [notes, default_runs] : {std::pair{1000, 8}, std::pair{10000, 3}}) {
    benchmark::RegisterBenchmark("BM_ExportPaired", BM_ExportPaired)
        ->Arg(notes)
        ->Iterations(runs.value_or(default_runs))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all(take_runs_flag(argc, argv));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch_root(), ec);
  if (g_best.count(10000) != 0) {
    const Best& b = g_best[10000];
    std::printf("export ratio 10000 notes ours/baseline: %.2f\n", b.ours / b.baseline);
    if (g_best.count(1000) != 0) {
      std::printf("export scaling per-note 10000/1000: %.2f\n",
                  (b.ours / 10000) / (g_best[1000].ours / 1000));
    }
  }
  if (g_protocol_ratio > 0) {
    std::printf("export 1000 notes protocol 0.2/0.1: %.2f (target <= 1.5)\n", g_protocol_ratio);
  }
  return 0;
}
