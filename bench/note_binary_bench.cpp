// The CRDT cost of one large note through the built tool, against the same
// load inside one process.
//
// The note: one writer's long history shaped like real writing
// (support/writing_history.hpp), 10^5 keystrokes, seeded, so every run sees
// the same bytes.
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
#include "support/writing_history.hpp"

namespace {

namespace fs = std::filesystem;
namespace history = ulno_test::history;
using Clock = std::chrono::steady_clock;
using ulno_test::ChunkBytes;

constexpr std::size_t kChanges = 100'000;
constexpr int kRuns = 7;
constexpr std::uint64_t kSeed = 0x0123456789abcdefULL;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "note_binary_bench: %s\n", what);
  std::abort();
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
    const ulno_test::Writing note = ulno_test::real_shaped_writing(kChanges, kSeed);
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
