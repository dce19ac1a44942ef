// What the benchmarks that run the built tool share: one scratch folder
// under $TMPDIR (or /tmp), removed at exit and on SIGINT or SIGTERM (the
// launcher of tool_launcher.hpp stopped first, which kills the run in
// progress); vaults sealed into it with the cheapest KDF the vault accepts;
// and the small pieces of their report lines.
//
// Usage: start(...) at the top of main (it forks the launcher while the
// program is small, takes the options, makes the scratch folder), then
// scratch_root() and seal(); run_and_finish() to run the benchmarks.
#pragma once

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/sealer.hpp"
#include "tool_launcher.hpp"

namespace ulno_bench::scratch {

namespace fs = std::filesystem;

inline char g_root[4096];  // the scratch folder, for the signal handler
inline volatile sig_atomic_t g_launcher_pid = 0;
inline std::string g_program = "bench";

// Removes the scratch folder with rm -rf: only async-signal-safe calls.
inline void remove_scratch_now() {
  if (g_root[0] == '\0') return;
  const pid_t pid = fork();
  if (pid == 0) {
    char rm[] = "/bin/rm", rf[] = "-rf";
    char* argv[] = {rm, rf, g_root, nullptr};
    char* envp[] = {nullptr};
    execve(rm, argv, envp);
    _exit(127);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
}

// Stops the launcher (which kills the run in progress), removes the
// scratch folder and ends the process by the signal.
inline void on_signal(int sig) {
  if (g_launcher_pid > 0) {
    kill(g_launcher_pid, SIGTERM);
    waitpid(g_launcher_pid, nullptr, 0);
  }
  remove_scratch_now();
  signal(sig, SIG_DFL);
  raise(sig);
}

inline void stop_on_signals(pid_t launcher) {
  g_launcher_pid = launcher;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", g_program.c_str(), what.c_str());
  remove_scratch_now();
  std::abort();
}

struct Options {
  bool quick = false;
  int runs = 3;  // per cell
};

inline const fs::path& scratch_root() {
  static const fs::path root = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ulno-" +
                       g_program + "-XXXXXX";
    if (tmpl.size() >= sizeof g_root || mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
    std::memcpy(g_root, tmpl.c_str(), tmpl.size() + 1);
    return fs::path(tmpl);
  }();
  return root;
}

struct Vault {
  fs::path dir;
  std::string password_line;
};

// A vault of `o`'s notes and attachments (no preferences) in the scratch
// folder `name`.
inline Vault seal(ulno_test::VaultOptions o, const std::string& name) {
  ulno_test::ByteSource src(7);
  o.prefs_json.reset();
  const ulno_test::SealedVault sealed = ulno_test::seal_vault(o, src);
  Vault v{scratch_root() / name, ""};
  fs::remove_all(v.dir);
  ulno_test::write_vault_folder(sealed, v.dir);
  v.password_line.assign(reinterpret_cast<const char*>(sealed.password.data()),
                         sealed.password.size());
  v.password_line += "\n";
  return v;
}

// A vault of `notes` in the scratch folder `name`.
inline Vault seal(std::vector<ulno_test::VaultNote> notes, const std::string& name) {
  ulno_test::VaultOptions o;
  o.notes = std::move(notes);
  return seal(std::move(o), name);
}

// A vault in the scratch folder `name` holding one note.
inline Vault seal(ulno_test::ItemKind kind, std::string_view text, const std::string& name) {
  return seal({{.id = ulno_test::v7_note_id(1), .text = text, .kind = kind}}, name);
}

// A wait status that is not a clean exit: "killed by signal 9" or
// "failed with status 101".
inline std::string failure_text(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "failed with status " + std::to_string(WEXITSTATUS(status));
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// One decimal below 100, none from there.
inline std::string figure(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, std::abs(v) < 100 ? "%.1f" : "%.0f", v);
  return buf;
}

// The start of main: forks `launcher`, takes --quick and --runs=N out of
// argv into `o` and every argument that `more(arg)` takes (returns true
// for), then Google Benchmark's flags; makes the scratch folder and stops
// on SIGINT and SIGTERM. False when an argument is left that nothing knows.
// REQUIRES: called first, while the process is small and has one thread.
template <class F>
bool start(const std::string& program, Launcher& launcher, int& argc, char** argv, Options& o,
           F&& more) {
  g_program = program;
  if (!launcher.start()) fail("could not start the launcher");
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      o.quick = true;
    } else if (a.starts_with("--runs=")) {
      o.runs = std::max(1, std::atoi(a.c_str() + 7));
    } else if (!more(a)) {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  if (sodium_init() < 0) fail("sodium_init");
  scratch_root();
  stop_on_signals(launcher.pid());
  return true;
}

// Runs the registered benchmarks, then removes the scratch folder.
inline void run_and_finish() {
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch_root(), ec);
}

inline void print_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace ulno_bench::scratch
