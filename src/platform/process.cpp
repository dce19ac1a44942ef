// Process services: the start routine (standard streams, SIGPIPE and
// SIGXFSZ, the fatal-signal guard), cancellation by signal, the
// environment, the current folder, the process id, the temporary folder and
// version 4 UUIDs.
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/crypto.hpp"
#include "platform/exit_cleanup.hpp"
#include "platform/fatal_signals.hpp"

namespace ulno::platform {

namespace {

// Reopens fd on /dev/null when it is closed; nothing else can be done when
// even that fails, so the process aborts.
void ensure_open(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  const int got = ::open("/dev/null", O_RDWR);
  if (got == fd) return;
  if (got < 0 || ::dup2(got, fd) != fd) std::abort();
  ::close(got);
}

// The cancel flag (cancel.hpp), raised by the cancel signals' handler.
std::atomic<bool> g_cancel_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// The cancel exit line (set_cancel_exit_line), and how many
// CancelEndsProcess objects live now.
char g_exit_line[256];
std::atomic<std::size_t> g_exit_line_size{0};
std::atomic<int> g_cancel_ends_process{0};

// write_fd makes only write(2) calls, so it may run in a signal handler.
[[noreturn]] void end_cancelled(std::size_t line_size) noexcept {
  (void)write_fd(2, std::string_view(g_exit_line, line_size));
  exit_cleanup::remove_kept();
  ::_exit(1);
}

extern "C" void note_cancel_signal(int) {
  g_cancel_requested.store(true, std::memory_order_relaxed);
  const std::size_t line_size = g_exit_line_size.load();
  if (line_size != 0 && g_cancel_ends_process.load() > 0) end_cancelled(line_size);
}

constexpr std::array<int, kCancelSignalCount> kCancelSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT,
                                                                SIGXCPU};

}  // namespace

void start_process() {
  ensure_open(0);
  ensure_open(1);
  ensure_open(2);
  ::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit then fails with EFBIG, as one on a full
  // disk fails with ENOSPC, and the run cleans up after itself.
  ::signal(SIGXFSZ, SIG_IGN);
  fatal_signals::install();
  exit_cleanup::install();
}

void catch_cancel_signals() {
  struct sigaction sa {};
  sa.sa_handler = note_cancel_signal;
  // One cancel signal's handler is never interrupted by another's: the one
  // that ends the process does so once.
  sigemptyset(&sa.sa_mask);
  for (const int sig : kCancelSignals) sigaddset(&sa.sa_mask, sig);
  sa.sa_flags = SA_RESTART;
  for (const int sig : kCancelSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

void release_cancel_signals() noexcept {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (const int sig : kCancelSignals) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
      ::sigaction(sig, &dfl, nullptr);
  }
}

std::span<const int, kCancelSignalCount> cancel_signals() noexcept {
  return kCancelSignals;
}

void set_cancel_exit_line(std::string_view line) noexcept {
  g_exit_line_size.store(0);
  const std::size_t n = std::min(line.size(), sizeof g_exit_line);
  std::copy_n(line.data(), n, g_exit_line);
  g_exit_line_size.store(n);
}

CancelEndsProcess::CancelEndsProcess() noexcept {
  g_cancel_ends_process.fetch_add(1);
}

CancelEndsProcess::~CancelEndsProcess() {
  g_cancel_ends_process.fetch_sub(1);
}

bool cancel_requested() noexcept {
  return g_cancel_requested.load(std::memory_order_relaxed);
}

void request_cancel() noexcept {
  g_cancel_requested.store(true, std::memory_order_relaxed);
}

void withdraw_cancel_request() noexcept {
  g_cancel_requested.store(false, std::memory_order_relaxed);
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

IoResult<Path> current_dir() {
  std::vector<char> buf(256);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return Path(buf.data());
    if (errno != ERANGE) return std::unexpected(IoError::from_errno(errno));
    buf.resize(buf.size() * 2);
  }
}

unsigned long process_id() {
  return static_cast<unsigned long>(::getpid());
}

Path temp_dir() {
  const char* v = std::getenv("TMPDIR");
  if (v != nullptr && v[0] != '\0') return Path(v);
  return Path("/tmp");
}

std::string random_uuid_v4() {
  std::array<std::uint8_t, 16> b;
  random_bytes(b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // variant 10xx
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

IoResult<std::size_t> read_unless_cancelled(int fd, std::span<std::uint8_t> out) {
  sigset_t cancel_set;
  sigemptyset(&cancel_set);
  for (const int sig : kCancelSignals) sigaddset(&cancel_set, sig);
  sigset_t old;
  ::pthread_sigmask(SIG_BLOCK, &cancel_set, &old);
  IoResult<std::size_t> result;
  for (;;) {
    if (cancel_requested()) {
      result = std::unexpected(IoError::from_errno(EINTR));
      break;
    }
    struct pollfd p {
      fd, POLLIN, 0
    };
    // The wait runs with the caller's mask: a pending cancel signal is
    // delivered here and ends it with EINTR.
    if (::ppoll(&p, 1, nullptr, &old) < 0) {
      if (errno == EINTR) continue;
      result = std::unexpected(IoError::from_errno(errno));
      break;
    }
    const ssize_t n = ::read(fd, out.data(), out.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      result = std::unexpected(IoError::from_errno(errno));
      break;
    }
    result = static_cast<std::size_t>(n);
    break;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

IoResult<void> write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return std::unexpected(IoError::of_kind(IoKind::WriteZero));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace ulno::platform
