// Every way a run can be stopped ends the same clean way: status 1 (never
// death by a signal), its message, and nothing left behind: no staging
// folder, no folder the run made for its destination (a folder that was
// there before stays), nothing in $TMPDIR. One row per way: a file-size
// limit, a CPU-time limit, Ctrl-\ while long changes load, Ctrl-C while
// changes that wait on a missing one load, SIGINT and SIGTERM while a
// change that makes millions of objects loads, while one key is set
// millions of times, while a change of millions of ops is rebuilt, while a
// note inflates to 500 MiB and while a text of hundreds of megabytes is
// written, Ctrl-C at the password prompt and during the key derivation (on
// one lane, on several, and on the main thread), and
// failures after the destination was made (a cancel while a long bundle
// loads is the hardening test's). The cancel rows signal at several moments
// while busy loops share the tool's CPUs, and the run must end promptly. A
// fatal signal, which ends the process, still removes the staging and
// extraction folders.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "acceptance/slow_notes.hpp"
#include "acceptance/tool_runner.hpp"
#include "support/container_writer.hpp"
#include "support/hostile_notes.hpp"
#include "support/sealer.hpp"

namespace acceptance_stops_test {

using namespace ulno_accept;
using namespace std::chrono_literals;
using ulno_test::SealedVault;
using ulno_test::v7_note_id;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The tool runs several times slower under the sanitizers.
constexpr auto kPromptly = 10s;
#else
// A cancelled run ends within a fraction of a second; the bound leaves room
// for a machine busy with other tests besides the loops below.
constexpr auto kPromptly = 2s;
#endif

// The first two CPUs this process may run on (one when it has one).
std::vector<int> two_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  return cpus;
}

// One busy loop on each of the CPUs, for as long as it lives.
class BusyCpus {
 public:
  explicit BusyCpus(const std::vector<int>& cpus) {
    for (const int c : cpus) {
      loops_.emplace_back([this, c] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(c, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  BusyCpus(const BusyCpus&) = delete;
  BusyCpus& operator=(const BusyCpus&) = delete;
  ~BusyCpus() {
    stop_ = true;
    for (std::thread& t : loops_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
};

// ---- vaults ---------------------------------------------------------------------------

const SealedVault& long_changes_vault() {
  static const SealedVault v = slow_vault(long_change_note(), 4);
  return v;
}
const SealedVault& waiting_changes_vault() {
  static const SealedVault v = slow_vault(waiting_change_note(), 8);
  return v;
}
const SealedVault& objects_vault() {
  static const SealedVault v = slow_vault(objects_note(), 4);
  return v;
}
const SealedVault& key_sets_vault() {
  static const SealedVault v = slow_vault(key_sets_note(), 4);
  return v;
}
const SealedVault& rebuilt_change_vault() {
  static const SealedVault v = slow_vault(rebuilt_change_note(), 4);
  return v;
}
const SealedVault& inflated_change_vault() {
  static const SealedVault v = slow_vault(inflated_change_note(), 4);
  return v;
}
const SealedVault& inflated_column_vault() {
  static const SealedVault v = slow_vault(inflated_column_note(), 4);
  return v;
}
// Notes whose text is 10^8 null elements (300 MB, each read as U+FFFC;
// 3 * 10^6 in the sanitized builds, which run slower): a note's file is
// being written when its row signals, the others keep the run busy. The
// sanitized builds write such a file in some 30 ms: there, more notes keep
// the run going until a test on a loaded machine has seen one made.
const SealedVault& long_text_vault() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr std::uint64_t kNulls = 3'000'000;
  constexpr std::size_t kCopies = 8;
#else
  constexpr std::uint64_t kNulls = 100'000'000;
  constexpr std::size_t kCopies = 3;
#endif
  static const SealedVault v = [] {
    const ulno_test::ChunkBytes saved = ulno_test::hostile::text_elements({.n = kNulls});
    return slow_vault(std::string(saved.begin(), saved.end()), kCopies);
  }();
  return v;
}
// A note of 100 KB, twice the file-size limit of its row.
const SealedVault& big_note_vault() {
  static const SealedVault v = [] {
    ulno_test::VaultOptions o;
    static const std::string text = "---\ntitle: Big\n---\n" + std::string(100 * 1024, 'x');
    o.notes = {{.id = v7_note_id(1), .text = kHelloNote}, {.id = v7_note_id(2), .text = text}};
    return ulno_test::seal_vault(o);
  }();
  return v;
}
const SealedVault& plain_vault() {
  static const SealedVault v = hello_vault();
  return v;
}
// vault.meta names Argon2id parameters that take seconds (256 MiB, 16
// passes); the keys were wrapped with cheap ones, so a derivation that is
// not stopped ends in a wrong-password failure. On one lane, or on several,
// which the tool derives in a child process where it has more than one
// processor.
template <std::uint8_t kLanes>
const SealedVault& slow_kdf_vault() {
  static const SealedVault v = [] {
    ulno_test::VaultOptions o;
    o.meta.kdf_in_file = ulno_protocol::KdfParams{262144, 16, kLanes, 0x13};
    o.notes = {{.id = v7_note_id(1), .text = kHelloNote}};
    return ulno_test::seal_vault(o);
  }();
  return v;
}

// ---- the terminal ---------------------------------------------------------------------

// What the terminal shows now, waiting `quiet` for more.
std::string drain(int master, std::chrono::milliseconds quiet) {
  std::string out;
  for (;;) {
    struct pollfd p {
      master, POLLIN, 0
    };
    if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
    char buf[256];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return out;  // EIO once the tool is gone
    out.append(buf, static_cast<std::size_t>(n));
  }
}

bool echo_on(int master) {
  struct termios t;
  return tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

// Runs the tool on a terminal, types the interrupt character once it
// waits for the password with echo off, and returns what the terminal
// showed as standard error (line ends as "\n"); `echo_after` tells whether
// the tool left echo on.
ToolRun interrupt_at_prompt(const Scratch& s, const std::vector<std::string>& args,
                            bool& echo_after) {
  int master = -1;
  RunningTool t = start_tool_on_terminal(s, args, master);
  std::string shown;
  const bool waiting = poll_until(
      [&] {
        shown += drain(master, 5ms);
        return shown.find("Master password: ") != std::string::npos && !echo_on(master);
      },
      60s);
  struct termios tio {};
  if (waiting && tcgetattr(master, &tio) == 0) {
    const char intr = static_cast<char>(tio.c_cc[VINTR]);
    EXPECT_EQ(write(master, &intr, 1), 1);
  }
  ToolRun r = t.wait();
  shown += drain(master, 50ms);
  echo_after = echo_on(master);
  close(master);
  for (std::size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.erase(at, 1);
  r.err = shown;
  return r;
}

// Whether a temporary file of a note without a title (Untitled.md, as the
// long texts export) has been made at the top of the staging folder. From
// the first look that finds the folder on, an inotify watch on it keeps
// each file made there until it is read, so that a file that comes and
// goes between two looks, on a loaded machine, is seen all the same.
class TextWritten {
 public:
  explicit TextWritten(fs::path staging) : staging_(std::move(staging)) {}
  ~TextWritten() {
    if (watch_ >= 0) close(watch_);
  }
  TextWritten(const TextWritten&) = delete;
  TextWritten& operator=(const TextWritten&) = delete;

  bool operator()() {
    if (watch_ < 0) {
      if (!fs::exists(staging_)) return false;
      watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (watch_ < 0 || inotify_add_watch(watch_, staging_.c_str(), IN_CREATE) < 0) std::abort();
      // Made before the watch, and still there.
      std::error_code ec;
      for (auto it = fs::directory_iterator(staging_, ec); !ec && it != fs::directory_iterator();
           it.increment(ec)) {
        if (is_text(it->path().filename().string())) return true;
      }
      return false;
    }
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(watch_, buf, sizeof buf)) > 0;) {
      for (const char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len > 0 && is_text(e->name)) return true;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return false;
  }

 private:
  static bool is_text(std::string_view name) {
    return name.starts_with("Untitled.md.") && name.ends_with(".tmp");
  }

  fs::path staging_;
  int watch_ = -1;
};

// ---- the table ------------------------------------------------------------------------

enum class How : std::uint8_t {
  FileSizeLimit,  // RLIMIT_FSIZE of 50 KB
  CpuLimit,       // a soft RLIMIT_CPU of one second
  Signal,         // `sig` at each moment after the row's event
  Prompt,         // the interrupt character at the password prompt
  RunToEnd,       // a failure after the destination was made
  WrongPassword,  // the same with a wrong password
};
// The event a Signal row's moments count from: Hello.md staged, the
// destination made, or the first temporary file of a note's text there.
enum class After : std::uint8_t { NoteStaged, DestinationMade, TextBeingWritten };

struct Row {
  const char* name;
  How how;
  const SealedVault& (*vault)();
  std::string err;  // all of standard error
  int sig = 0;
  int every_other_sig = 0;  // when set, sent at every other moment instead
  After after = After::NoteStaged;
  std::vector<std::chrono::milliseconds> moments = {0ms};
  std::string dest_name = "out";  // made under two missing folders
  bool dest_there = false;        // an empty folder there before the run instead
  // The tool, run unprivileged, may start no thread: the key is derived on
  // its main thread, which nothing can stop part-way.
  bool no_threads = false;
};

const std::string kCancelled =
    std::string(kDerivingDone) + "ulno-decrypt: export failed: export cancelled\n";
const std::string kKdfCancelled = std::string(kDeriving) + "ulno-decrypt: export cancelled\n";
const std::string kWrongPassword =
    std::string(kDeriving) + "ulno-decrypt: wrong password/phrase, or the vault is damaged\n";

TEST(AcceptanceStops, EveryStopEndsWithStatusOneAndLeavesNothingBehind) {
  const Row rows[] = {
      {.name = "file-size limit",
       .how = How::FileSizeLimit,
       .vault = big_note_vault,
       .err = std::string(kDerivingDone) + "ulno-decrypt: export failed: an IO error occurred\n"},
      {.name = "CPU-time limit",
       .how = How::CpuLimit,
       .vault = slow_kdf_vault<1>,
       .err = kKdfCancelled},
      {.name = "CPU-time limit, several lanes",
       .how = How::CpuLimit,
       .vault = slow_kdf_vault<4>,
       .err = kKdfCancelled},
      {.name = "Ctrl-\\ while long changes load",
       .how = How::Signal,
       .vault = long_changes_vault,
       .err = kCancelled,
       .sig = SIGQUIT,
       .moments = {20ms, 200ms}},
      {.name = "Ctrl-C while changes that wait load",
       .how = How::Signal,
       .vault = waiting_changes_vault,
       .err = kCancelled,
       .sig = SIGINT,
       .moments = {0ms, 100ms, 300ms, 600ms}},
      // The moments reach into the phases of the first note's load: its
      // ops decoded, its objects entered in the table, its rows written.
      {.name = "SIGINT or SIGTERM while many objects load",
       .how = How::Signal,
       .vault = objects_vault,
       .err = kCancelled,
       .sig = SIGINT,
       .every_other_sig = SIGTERM,
       .moments = {100ms, 400ms, 700ms, 1200ms, 1500ms, 2500ms}},
      // The moments reach into the walk, the taking of the parked ops and
      // the writing of the change, and for the inflates into the inflate
      // and what reads, hashes and copies the inflated bytes.
      {.name = "SIGINT or SIGTERM while one key set millions of times loads",
       .how = How::Signal,
       .vault = key_sets_vault,
       .err = kCancelled,
       .sig = SIGINT,
       .every_other_sig = SIGTERM,
       .moments = {100ms, 700ms, 1500ms, 2500ms, 4000ms}},
      {.name = "SIGINT while a change of millions of ops is rebuilt",
       .how = How::Signal,
       .vault = rebuilt_change_vault,
       .err = kCancelled,
       .sig = SIGINT,
       .moments = {100ms, 700ms, 1500ms, 2500ms, 4000ms}},
      {.name = "SIGINT or SIGTERM while a change inflates to 500 MiB",
       .how = How::Signal,
       .vault = inflated_change_vault,
       .err = kCancelled,
       .sig = SIGINT,
       .every_other_sig = SIGTERM,
       .moments = {100ms, 400ms, 900ms, 1500ms, 2500ms}},
      {.name = "SIGINT while a column inflates to 500 MiB",
       .how = How::Signal,
       .vault = inflated_column_vault,
       .err = kCancelled,
       .sig = SIGINT,
       .moments = {100ms, 400ms, 900ms, 1500ms, 2500ms}},
      {.name = "Ctrl-C while a long text is written",
       .how = How::Signal,
       .vault = long_text_vault,
       .err = kCancelled,
       .sig = SIGINT,
       .after = After::TextBeingWritten,
       .moments = {0ms, 100ms, 250ms}},
      {.name = "Ctrl-C at the password prompt",
       .how = How::Prompt,
       .vault = plain_vault,
       .err = "Master password: \nulno-decrypt: read credential: " +
              std::string(std::strerror(EINTR)) + "\n"},
      {.name = "SIGINT during the key derivation",
       .how = How::Signal,
       .vault = slow_kdf_vault<1>,
       .err = kKdfCancelled,
       .sig = SIGINT,
       .after = After::DestinationMade,
       .moments = {50ms, 500ms}},
      {.name = "SIGINT or SIGTERM during the key derivation on several lanes",
       .how = How::Signal,
       .vault = slow_kdf_vault<4>,
       .err = kKdfCancelled,
       .sig = SIGINT,
       .every_other_sig = SIGTERM,
       .after = After::DestinationMade,
       .moments = {50ms, 500ms}},
      {.name = "SIGINT or SIGTERM during the key derivation on the main thread",
       .how = How::Signal,
       .vault = slow_kdf_vault<1>,
       .err = kKdfCancelled,
       .sig = SIGINT,
       .every_other_sig = SIGTERM,
       .after = After::DestinationMade,
       .moments = {50ms, 500ms},
       .no_threads = true},
      {.name = "wrong password",
       .how = How::WrongPassword,
       .vault = plain_vault,
       .err = kWrongPassword},
      {.name = "wrong password, destination there before",
       .how = How::WrongPassword,
       .vault = plain_vault,
       .err = kWrongPassword,
       .dest_there = true},
      {.name = "destination the export refuses",
       .how = How::RunToEnd,
       .vault = plain_vault,
       .err = std::string(kDerivingDone) + "ulno-decrypt: export failed: destination is invalid\n",
       .dest_name = "o\xffut"},
  };
  const std::vector<int> cpus = two_cpus();
  for (const Row& row : rows) {
    for (std::size_t m = 0; m < row.moments.size(); ++m) {
      const auto moment = row.moments[m];
      const int sig = m % 2 == 1 && row.every_other_sig != 0 ? row.every_other_sig : row.sig;
      const std::string name = row.name + (" +" + std::to_string(moment.count()) + " ms") +
                               (sig != row.sig ? " (the other signal)" : "");
      Scratch s;
      const fs::path vault = s.vault(row.vault());
      const fs::path made = s.root / "made";
      const fs::path dest = row.dest_there ? s.root / "there" : made / "deeper" / row.dest_name;
      if (row.dest_there) fs::create_directory(dest);
      const std::vector<std::string> args = {vault, dest};
      const auto password = password_line(row.vault());
      ToolRun r;
      bool echo_after = true;
      switch (row.how) {
        case How::FileSizeLimit:
          r = run_tool(s, args, password.span(), {.file_size = 50 * 1024});
          break;
        case How::CpuLimit:
          r = run_tool(s, args, password.span(), {.cpu_seconds = 1});
          break;
        case How::Prompt:
          r = interrupt_at_prompt(s, args, echo_after);
          break;
        case How::RunToEnd:
          r = run_tool(s, args, password.span());
          break;
        case How::WrongPassword:
          r = run_tool(s, args, "not the password\n");
          break;
        case How::Signal: {
          BusyCpus busy(cpus);
          RunOptions o{.cpus = cpus};
          if (row.no_threads) {
            o.processes = 1;
            run_unprivileged(s, o);
          }
          RunningTool t = start_tool(s, args, password.span(), o);
          const fs::path staging = dest.parent_path() / (dest.filename().string() + ".staging-" +
                                                         std::to_string(t.pid()));
          TextWritten text_written(staging);
          const auto happened = [&] {
            switch (row.after) {
              case After::NoteStaged:
                return fs::exists(staging / "Hello.md");
              case After::DestinationMade:
                return fs::exists(dest);
              case After::TextBeingWritten:
                return text_written();
            }
            return false;
          };
          ASSERT_TRUE(poll_until(happened, 120s)) << name;
          std::this_thread::sleep_for(moment);
          const auto signalled = std::chrono::steady_clock::now();
          t.signal(sig);
          r = t.wait();
          const auto took = std::chrono::steady_clock::now() - signalled;
          EXPECT_LT(took, kPromptly)
              << name << ": " << std::chrono::duration<double>(took).count() << " s";
          break;
        }
      }
      EXPECT_EQ(r.signal, 0) << name;
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(r.err, row.err) << name;
      EXPECT_EQ(r.out, "") << name;
      EXPECT_TRUE(echo_after) << name;
      if (row.dest_there) {
        EXPECT_TRUE(fs::is_directory(dest) && fs::is_empty(dest)) << name;
      } else {
        EXPECT_FALSE(fs::exists(made)) << name;
      }
      EXPECT_TRUE(leftovers(s.root).empty()) << name;
      EXPECT_TRUE(fs::is_empty(s.tmp())) << name;
      // Nor a process of the run's: a derivation child has its arguments.
      EXPECT_TRUE(poll_until([&] { return !running_with(vault.string()); }, 5s)) << name;
    }
  }
}

// The tool killed by SIGKILL, which it cannot catch, while it derives the
// key on several lanes in a child process: the child, which holds the
// password, ends with it, by its death signal (SIGKILL), or by its own
// exit 1 where its parent was gone before it asked for that signal.
// Without either guard it would derive on for seconds, then end of its own
// accord. This process takes in the orphaned child (a subreaper) to see how
// it ends.
TEST(AcceptanceStops, AToolKilledDuringTheDerivationLeavesNoChild) {
  const std::vector<int> cpus = two_cpus();
  if (cpus.size() < 2) GTEST_SKIP() << "a derivation runs in a child only beside a second CPU";
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct NoLongerSubreaper {
    ~NoLongerSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } subreaper;
  const SealedVault& v = slow_kdf_vault<4>();
  Scratch s;
  const fs::path vault = s.vault(v);
  RunningTool t = start_tool(s, {vault, s.root / "out"}, password_line(v).span(), {.cpus = cpus});
  // The child: the other process with the tool's arguments.
  const auto child = [&]() -> pid_t {
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      std::ifstream in(it->path() / "cmdline", std::ios::binary);
      for (std::string a; pid != t.pid() && std::getline(in, a, '\0');) {
        if (a == vault.string()) return pid;
      }
    }
    return 0;
  };
  pid_t c = 0;
  ASSERT_TRUE(poll_until([&] { return (c = child()) > 0; }, 60s));
  t.signal(SIGKILL);
  EXPECT_EQ(t.wait().signal, SIGKILL);
  // The tool is reaped, so its child is this process's now.
  int ws = 0;
  pid_t got = 0;
  const bool ended = poll_until([&] { return (got = waitpid(c, &ws, WNOHANG)) != 0; }, 60s);
  if (!ended) {
    kill(c, SIGKILL);
    waitpid(c, &ws, 0);
  }
  ASSERT_TRUE(ended) << "the child was still there a minute later";
  ASSERT_EQ(got, c) << std::strerror(errno);
  EXPECT_TRUE((WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL) ||
              (WIFEXITED(ws) && WEXITSTATUS(ws) == 1))
      << "status " << ws;
}

// A fatal signal ends the process at once, by its default action, as it
// must (the state may be broken); the guard that catches it first, on
// whichever thread it lands, still removes the staging folder with the
// notes staged so far, the empty folders made for the destination and the
// folder a backup container was extracted into (the same removal runs on
// an internal error and on std::terminate:
// tests/platform/exit_cleanup_test.cpp). Each signal goes out about a
// second into the export, while the slow notes load.
TEST(AcceptanceStops, AFatalSignalLeavesNoStagingFolder) {
  const std::string memory = "stack overflow or invalid memory access";
  const struct {
    int sig;
    std::string line;
    bool from_container;
  } rows[] = {
      {SIGSEGV, memory, false},
      {SIGBUS, memory, true},
      {SIGABRT, "aborted", false},
      {SIGFPE, "arithmetic fault", true},
      {SIGILL, "illegal instruction", false},
      {SIGUSR1, "signal " + std::to_string(SIGUSR1), true},
  };
  for (const auto& row : rows) {
    const std::string name =
        std::string(sigabbrev_np(row.sig)) + (row.from_container ? " (container)" : " (folder)");
    Scratch s;
    const fs::path input = row.from_container ? s.root / "backup" : s.vault(long_changes_vault());
    if (row.from_container) {
      ulno_test::write_container_file(input, ulno_test::container_from_vault(long_changes_vault()));
    }
    const fs::path made = s.root / "made";
    const fs::path dest = made / "out";
    RunningTool t = start_tool(s, {input, dest}, password_line(long_changes_vault()).span());
    const fs::path staging =
        made / (dest.filename().string() + ".staging-" + std::to_string(t.pid()));
    ASSERT_TRUE(poll_until([&] { return fs::exists(staging / "Hello.md"); }, 120s)) << name;
    std::this_thread::sleep_for(1s);
    t.signal(row.sig);
    const ToolRun r = t.wait();
    EXPECT_EQ(r.signal, row.sig) << name;
    EXPECT_EQ(r.err, std::string(kDerivingDone) + "ulno-decrypt: fatal: " + row.line + "\n")
        << name;
    EXPECT_FALSE(fs::exists(made)) << name;
    EXPECT_TRUE(leftovers(s.root).empty()) << name;
    EXPECT_TRUE(fs::is_empty(s.tmp())) << name;
  }
}

}  // namespace acceptance_stops_test
