// The CRDT cost of one large note through the built tool, against the same
// load inside one process.
//
// The note: one writer's long history shaped like real writing, 10^5
// changes (seeded, so every run sees the same bytes). Most changes type one
// character after the cursor, some two to five; about one in five deletes
// the character before the cursor (a backspace), a few delete a selection
// of up to twenty characters after it; every few hundred keystrokes the
// cursor jumps back to an earlier place, edits there for a while and
// returns to the end.
//
// Two vaults, sealed once in a scratch folder under $TMPDIR (or /tmp): the
// note as a protocol 0.2 saved document (NC05), and its text as a protocol
// 0.1 note (UL01). The tool (ULNO_BINARY) exports each into a fresh folder,
// alternating, seven times; the fastest run of each counts, and its page
// faults (the child's ru_minflt) are reported with it. The CRDT cost is
// the difference of the two. In process, the note's decode (load of the
// document, its text read back) runs the same number of times after one
// warm-up, the fastest counting.
//
// The program ends with:
//   note through the binary: CRDT cost X ms (0.2 A ms, 0.1 B ms), in
//   process L ms, ratio R (target <= 1.3)
//   note through the binary page faults: 0.2 F2, 0.1 F1, cost F2-F1
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/notes/crdt_decode.hpp"
#include "support/history_writer.hpp"
#include "support/sealer.hpp"

namespace {

namespace fs = std::filesystem;
namespace history = ulno_test::history;
using Clock = std::chrono::steady_clock;
using ulno_test::ChunkBytes;

constexpr std::size_t kChanges = 100'000;
constexpr int kRuns = 7;
constexpr history::Id kText{1, 0};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "note_binary_bench: %s\n", what);
  std::abort();
}

// A small deterministic generator (SplitMix64).
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
};

struct Note {
  history::History history;
  std::string text;  // what the document reads
};

// The writing history described at the top of the file.
Note writing(std::size_t changes) {
  Note note;
  history::History& h = note.history;
  h.actors = {ChunkBytes(16, 0x5e)};
  h.changes.push_back(history::Change{
      .time = 1'700'000'000,
      .ops = {history::Op{.key = history::Key::map("text"), .action = history::Action::MakeText}}});
  std::vector<history::Id> visible;  // the characters left, in text order
  std::vector<char> chars(2, '\0');  // by op counter
  Rng rng{0x0123456789abcdefULL};
  std::size_t cursor = 0;  // characters before the cursor
  std::uint64_t next_op = 2;
  std::size_t until_jump = 300, away = 0;  // keystrokes until the next jump; left there
  for (std::size_t i = 0; i < changes; ++i) {
    history::Change c{.seq = i + 2,
                      .start_op = next_op,
                      .time = static_cast<std::int64_t>(1'700'000'001 + i),
                      .deps = {i}};
    if (away > 0 && --away == 0) cursor = visible.size();  // back to the end
    if (until_jump-- == 0 && visible.size() > 200) {
      cursor = rng.below(visible.size() - 100);
      away = 5 + rng.below(60);
      until_jump = 150 + rng.below(400);
    }
    const std::size_t roll = rng.below(100);
    const auto del = [&](std::size_t at) {
      const history::Id gone = visible[at];
      c.ops.push_back(history::Op{.obj = kText,
                                  .key = history::Key::elem(gone),
                                  .action = history::Action::Delete,
                                  .pred = {gone}});
      visible.erase(visible.begin() + static_cast<std::ptrdiff_t>(at));
    };
    if (roll < 21 && cursor > 0) {
      del(--cursor);
    } else if (roll < 23 && cursor + 2 < visible.size()) {
      const std::size_t n = std::min(visible.size() - cursor, 2 + rng.below(19));
      for (std::size_t k = 0; k < n; ++k) del(cursor);
    } else {
      const std::size_t n = roll < 28 ? 2 + rng.below(4) : 1;
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t r = rng.below(64);
        const char ch = r < 10 ? ' ' : r == 10 ? '\n' : static_cast<char>('a' + r % 26);
        const std::uint64_t op = c.start_op + c.ops.size();
        c.ops.push_back(history::Op{
            .obj = kText,
            .key = cursor == 0 ? history::Key::head() : history::Key::elem(visible[cursor - 1]),
            .insert = true,
            .value = ulno_test::doc::str(std::string(1, ch))});
        chars.resize(op + 1);
        chars[op] = ch;
        visible.insert(visible.begin() + static_cast<std::ptrdiff_t>(cursor), history::Id{op, 0});
        ++cursor;
      }
    }
    next_op += c.ops.size();
    h.changes.push_back(std::move(c));
  }
  for (const history::Id& id : visible) note.text.push_back(chars[id.counter]);
  return note;
}

fs::path scratch_root() {
  static const fs::path root = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                       "/ulno-note-binary-bench-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
    return fs::path(tmpl);
  }();
  return root;
}

struct Vaults {
  ChunkBytes document;  // the saved document, for the in-process side
  fs::path v02, v01;
  std::string password_line;
};

const Vaults& vaults() {
  static const std::unique_ptr<Vaults> v = [] {
    auto out = std::make_unique<Vaults>();
    const Note note = writing(kChanges);
    out->document = ulno_test::doc::document_chunk(history::write(note.history).document);
    const auto seal = [&](ulno_test::ItemKind kind, std::string_view text, const char* name) {
      ulno_test::ByteSource src(7);
      ulno_test::VaultOptions o;
      o.prefs_json.reset();
      o.notes.push_back({.id = ulno_test::v7_note_id(1), .text = text, .kind = kind});
      const ulno_test::SealedVault sealed = ulno_test::seal_vault(o, src);
      const fs::path dir = scratch_root() / name;
      ulno_test::write_vault_folder(sealed, dir);
      std::string line(reinterpret_cast<const char*>(sealed.password.data()),
                       sealed.password.size());
      return std::pair(dir, line + "\n");
    };
    const std::string_view doc(reinterpret_cast<const char*>(out->document.data()),
                               out->document.size());
    out->v02 = seal(ulno_test::ItemKind::Nc05, doc, "v02").first;
    auto [dir01, line] = seal(ulno_test::ItemKind::Ul01, note.text, "v01");
    out->v01 = dir01;
    out->password_line = line;
    return out;
  }();
  return *v;
}

struct ToolRun {
  double seconds = 0;
  long minflt = 0;
};

// One export of `vault` by the tool into a fresh folder, the password on
// its standard input; the folder is removed afterwards, untimed.
ToolRun run_tool(const fs::path& vault, const std::string& password_line) {
  const fs::path dest = scratch_root() / "out";
  const fs::path home = scratch_root() / "home";
  fs::create_directories(home);
  std::vector<std::string> args{ULNO_BINARY, vault.string(), dest.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env{"HOME=" + home.string(), "TMPDIR=" + home.string(),
                               "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int in[2];
  if (pipe(in) != 0) fail("pipe");
  // posix_spawn: the child starts without copying this process's page
  // tables.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addclose(&fa, in[0]);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, ULNO_BINARY, &fa, nullptr, argv.data(), envp.data()) != 0) fail("spawn");
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  if (write(in[1], password_line.data(), password_line.size()) !=
      static_cast<ssize_t>(password_line.size()))
    fail("write password");
  close(in[1]);
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) fail("wait4");
  ToolRun r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the tool failed");
  r.minflt = ru.ru_minflt;
  fs::remove_all(dest);
  return r;
}

struct Result {
  ToolRun v02, v01;
  double in_process = 0;
};
std::optional<Result> g_result;

void BM_NoteThroughBinary(benchmark::State& state) {
  const Vaults& v = vaults();
  ToolRun best02{1e300}, best01{1e300};
  double best_in = 1e300;
  for (auto _ : state) {
    ToolRun r02 = run_tool(v.v02, v.password_line);
    ToolRun r01 = run_tool(v.v01, v.password_line);
    if (r02.seconds < best02.seconds) best02 = r02;
    if (r01.seconds < best01.seconds) best01 = r01;
    state.SetIterationTime(r02.seconds);
  }
  const auto decode = [&v] {
    auto text = ulno_format::notes::crdt_decode::decode_note(v.document);
    if (!text) fail("decode_note");
    return text->size();
  };
  decode();  // warm
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(decode());
    best_in = std::min(best_in, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["v02_ms"] = best02.seconds * 1e3;
  state.counters["v01_ms"] = best01.seconds * 1e3;
  state.counters["in_process_ms"] = best_in * 1e3;
  state.counters["faults"] = static_cast<double>(best02.minflt - best01.minflt);
  g_result = Result{best02, best01, best_in};
}

BENCHMARK(BM_NoteThroughBinary)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch_root(), ec);
  if (g_result) {
    const Result& r = *g_result;
    const double cost = r.v02.seconds - r.v01.seconds;
    std::printf(
        "note through the binary: CRDT cost %.1f ms (0.2 %.1f ms, 0.1 %.1f ms), in process %.1f "
        "ms, ratio %.2f (target <= 1.3)\n",
        cost * 1e3, r.v02.seconds * 1e3, r.v01.seconds * 1e3, r.in_process * 1e3,
        cost / r.in_process);
    std::printf("note through the binary page faults: 0.2 %ld, 0.1 %ld, cost %ld\n", r.v02.minflt,
                r.v01.minflt, r.v02.minflt - r.v01.minflt);
  }
  return 0;
}
