// The start routine's guard against the signals that end the process: each
// one, raised by a fault or sent from outside, on the main thread or on a
// helper, removes the folders the run records, writes its one line, and
// still ends the process by that signal; an overflow of the main stack or
// of a helper's is caught on that thread's own alternate stack. Each case
// runs in a child of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/joined_thread.hpp"
#include "platform/exit_cleanup.hpp"
#include "platform/process.hpp"

namespace ulno::platform {
namespace platform_fatal_signals_test {

namespace fs = std::filesystem;

// Each frame keeps a buffer alive across the call, so the recursion can be
// neither a loop nor a tail call.
volatile int g_sink = 0;
int recurse(int depth) {
  volatile char frame[512];
  frame[depth % 512] = static_cast<char>(depth);
  if (g_sink < 0) return 0;
  return recurse(depth + 1) + frame[depth % 512];
}

bool killed_by_fault_signal(int status) {
  return WIFSIGNALED(status) && (WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGBUS);
}

TEST(StartProcessDeathTest, StackOverflowDiesWithDiagnostic) {
  EXPECT_EXIT(
      {
        start_process();
        g_sink = recurse(0);
      },
      killed_by_fault_signal, "^ulno-decrypt: fatal: stack overflow or invalid memory access\n$");
}

TEST(StartProcessDeathTest, WildPointerDiesWithDiagnostic) {
  EXPECT_EXIT(
      {
        start_process();
        volatile std::uintptr_t address = 16;
        g_sink = *reinterpret_cast<volatile int*>(address);
      },
      killed_by_fault_signal, "ulno-decrypt: fatal: stack overflow or invalid memory access\n");
}

void read_wild_pointer() {
  volatile std::uintptr_t address = 16;
  g_sink = *reinterpret_cast<volatile int*>(address);
}

// Reads the second page of a mapping of a one-byte file: no page of the
// file backs it.
void read_past_the_end_of_a_mapped_file() {
  std::string name = testing::TempDir() + "fatal_signals_XXXXXX";
  const int fd = ::mkstemp(name.data());
  ::unlink(name.c_str());
  const long page = ::sysconf(_SC_PAGESIZE);
  if (fd < 0 || ::write(fd, "x", 1) != 1) std::_Exit(2);
  void* map = ::mmap(nullptr, 2 * static_cast<std::size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) std::_Exit(3);
  g_sink = static_cast<volatile char*>(map)[page];
}

void illegal_instruction() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_trap();  // ud2
#else
  ::raise(SIGILL);
#endif
}

class FatalSignalDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "fatal_signals_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A fresh staging folder with a note in it.
  fs::path staging(const std::string& name) {
    const fs::path dir = root_ / (name + ".staging-1");
    fs::create_directories(dir / "Folder");
    std::ofstream(dir / "Folder" / "Hello.md") << "plaintext";
    return dir;
  }
  fs::path root_;
};

TEST_F(FatalSignalDeathTest, EachOneRemovesTheRecordedFoldersAndStillEndsTheProcess) {
  const std::string memory = "stack overflow or invalid memory access";
  const struct {
    const char* name;
    int sig;
    void (*end)();
    std::string line;
  } cases[] = {
      {"invalid memory access", SIGSEGV, read_wild_pointer, memory},
      {"a mapped file's missing page", SIGBUS, read_past_the_end_of_a_mapped_file, memory},
      // Not through std::terminate: as the C library's heap checks end.
      {"abort", SIGABRT, [] { std::abort(); }, "aborted"},
      {"arithmetic fault", SIGFPE, [] { ::raise(SIGFPE); }, "arithmetic fault"},
      {"illegal instruction", SIGILL, illegal_instruction, "illegal instruction"},
      {"bad system call", SIGSYS, [] { ::raise(SIGSYS); }, "bad system call"},
      {"trap", SIGTRAP, [] { ::raise(SIGTRAP); }, "trace or breakpoint trap"},
      {"a signal sent from outside", SIGUSR1, [] { ::kill(::getpid(), SIGUSR1); },
       "signal " + std::to_string(SIGUSR1)},
      {"a real-time signal", SIGRTMIN + 1, [] { ::kill(::getpid(), SIGRTMIN + 1); },
       "signal " + std::to_string(SIGRTMIN + 1)},
      {"abort on a helper thread", SIGABRT, [] { base::JoinedThread helper([] { std::abort(); }); },
       "aborted"},
      {"stack overflow on a helper thread", SIGSEGV,
       [] { base::JoinedThread helper([] { g_sink = recurse(0); }); }, memory},
  };
  for (const auto& c : cases) {
    const fs::path dir = staging(c.name);
    EXPECT_EXIT(
        {
          start_process();
          exit_cleanup::keep(exit_cleanup::Folder::Staging, dir.string());
          c.end();
          std::_Exit(0);
        },
        testing::KilledBySignal(c.sig), "^ulno-decrypt: fatal: " + c.line + "\n$")
        << c.name;
    EXPECT_FALSE(fs::exists(dir)) << c.name;
  }
}

// A signal ignored by whoever started the process stays ignored.
TEST_F(FatalSignalDeathTest, ASignalIgnoredBeforeTheStartStaysIgnored) {
  EXPECT_EXIT(
      {
        ::signal(SIGUSR2, SIG_IGN);
        start_process();
        ::raise(SIGUSR2);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace platform_fatal_signals_test
}  // namespace ulno::platform
