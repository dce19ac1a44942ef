// The guard against the signals that end the process (fatal_signals.hpp):
// the signals taken, the handler, and the alternate signal stacks.
#include "platform/fatal_signals.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/thread_steps.hpp"
#include "platform/exit_cleanup.hpp"

namespace ulno::platform::fatal_signals {

namespace {

struct Fault {
  int sig;
  std::string_view what;
};
constexpr std::string_view kMemory = "stack overflow or invalid memory access";
constexpr Fault kFaults[] = {
    {SIGSEGV, kMemory},
    {SIGBUS, kMemory},
    {SIGABRT, "aborted"},
    {SIGFPE, "arithmetic fault"},
    {SIGILL, "illegal instruction"},
    {SIGSYS, "bad system call"},
    {SIGTRAP, "trace or breakpoint trap"},
};
constexpr int kFromOutside[] = {
    SIGALRM,   SIGUSR1, SIGUSR2, SIGIO, SIGPROF, SIGVTALRM,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The handler's line, built in a fixed buffer and written at once, so that
// it needs no allocation and is not split by another thread's writes.
class Line {
 public:
  void put(std::string_view s) noexcept {
    const std::size_t n = std::min(s.size(), sizeof buf_ - size_);
    std::copy_n(s.data(), n, buf_ + size_);
    size_ += n;
  }
  void put_decimal(unsigned v) noexcept {
    char digits[12];
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n != 0) put(std::string_view(&digits[--n], 1));
  }
  void write_out() const noexcept {
    ssize_t n;
    do {
      n = ::write(2, buf_, size_);
    } while (n < 0 && errno == EINTR);
  }

 private:
  char buf_[96];
  std::size_t size_ = 0;
};

// Uses only calls that are safe in a signal handler. The signals stay
// blocked while it runs (sa_mask is full): a second signal on this thread
// waits, and a fault inside the handler ends the process at once.
extern "C" void on_fatal_signal(int sig) {
  Line line;
  line.put("ulno-decrypt: fatal: ");
  const auto* fault = std::find_if(std::begin(kFaults), std::end(kFaults),
                                   [sig](const Fault& f) { return f.sig == sig; });
  if (fault != std::end(kFaults)) {
    line.put(fault->what);
  } else {
    line.put("signal ");
    line.put_decimal(static_cast<unsigned>(sig));
  }
  line.put("\n");
  line.write_out();
  exit_cleanup::remove_kept();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // The signal stays blocked until the handler returns; it is then delivered
  // with the default action. A real fault would also recur on return.
  ::raise(sig);
}

// The size of every alternate stack: 64 KiB, or twice what the system asks
// when that is more (SIGSTKSZ is not a constant on current glibc). Set by
// install.
std::size_t g_stack_bytes = 64 * 1024;

// The main thread's: the static block when it is large enough, else a heap
// block kept for the life of the process (here, so that leak checkers see
// it as reachable).
alignas(16) std::uint8_t g_main_stack[64 * 1024];
void* volatile g_main_stack_heap = nullptr;

// A started thread's, mapped by its first step and unmapped by its last,
// and the one it had before (a sanitizer's), given back at the end.
thread_local void* t_stack = nullptr;
thread_local stack_t t_before{};

void map_thread_stack() noexcept {
  const std::size_t size = g_stack_bytes;
  void* at =
      ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (at == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = at;
  ss.ss_size = size;
  if (::sigaltstack(&ss, &t_before) != 0) {
    ::munmap(at, size);
    return;
  }
  t_stack = at;
}

void unmap_thread_stack() noexcept {
  if (t_stack == nullptr) return;
  ::sigaltstack(&t_before, nullptr);
  ::munmap(t_stack, g_stack_bytes);
  t_stack = nullptr;
}

void give_main_thread_a_stack() noexcept {
  void* base = g_main_stack;
  std::size_t size = sizeof g_main_stack;
  if (g_stack_bytes > size) {
    size = g_stack_bytes;
    base = std::malloc(size);
    g_main_stack_heap = base;
    if (base == nullptr) return;
  }
  stack_t ss{};
  ss.ss_sp = base;
  ss.ss_size = size;
  ::sigaltstack(&ss, nullptr);
}

}  // namespace

void install() noexcept {
  g_stack_bytes = std::max(g_stack_bytes, 2 * static_cast<std::size_t>(SIGSTKSZ));
  give_main_thread_a_stack();
  base::set_thread_steps(&map_thread_stack, &unmap_thread_stack);

  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sigfillset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK;
  for (const Fault& f : kFaults) ::sigaction(f.sig, &sa, nullptr);
  const auto take_if_default = [&sa](int sig) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) {
      ::sigaction(sig, &sa, nullptr);
    }
  };
  for (const int sig : kFromOutside) take_if_default(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take_if_default(sig);
}

void restore_default_actions() noexcept {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  const auto restore_if_taken = [&dfl](int sig) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == on_fatal_signal) {
      ::sigaction(sig, &dfl, nullptr);
    }
  };
  for (const Fault& f : kFaults) restore_if_taken(f.sig);
  for (const int sig : kFromOutside) restore_if_taken(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) restore_if_taken(sig);
}

}  // namespace ulno::platform::fatal_signals
