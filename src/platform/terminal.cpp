// Credential input from the terminal (echo off, restored on every path,
// including a stop and the cancel signals) and from standard input read to
// its end.
#include "platform/terminal.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <span>

#include "platform/process.hpp"
#include "platform/unicode.hpp"

namespace ulno::platform {

namespace {

// What the stop handler needs while a password is being read. Written only
// before the handlers are installed and after they are removed.
struct termios g_saved_termios;    // the terminal as it was
struct termios g_no_echo_termios;  // the terminal while reading
// Set while echo is meant to be off: a stop that ends after the read finished
// must not switch echo off again.
volatile sig_atomic_t g_reading = 0;

// SIGTSTP during the read: hands back an echoing terminal, stops, and on
// SIGCONT switches echo off again for the rest of the read.
extern "C" void restore_terminal_and_stop(int sig) {
  const int saved_errno = errno;
  ::tcsetattr(0, TCSANOW, &g_saved_termios);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction ours {};
  ::sigaction(sig, &dfl, &ours);
  // The signal is blocked inside its handler, so raise() only marks it
  // pending; unblocking delivers it with the default action right here.
  ::raise(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  // Back here after SIGCONT: take up the read again.
  ::sigaction(sig, &ours, nullptr);
  if (g_reading != 0) ::tcsetattr(0, TCSANOW, &g_no_echo_termios);
  errno = saved_errno;
}

// For the time of the read: the cancel signals raise the cancel flag, which
// ends the read (catch_cancel_signals), and SIGTSTP restores the terminal
// before the stop. Signals that are ignored stay ignored. The old
// dispositions come back on destruction.
class SignalGuard {
 public:
  SignalGuard() {
    const auto cancel = cancel_signals();
    for (std::size_t i = 0; i < cancel.size(); ++i) {
      saved_[i].installed = ::sigaction(cancel[i], nullptr, &saved_[i].old) == 0;
      saved_[i].sig = cancel[i];
    }
    catch_cancel_signals();

    Saved& stop = saved_.back();
    stop.sig = SIGTSTP;
    if (::sigaction(SIGTSTP, nullptr, &stop.old) != 0) return;
    if (stop.old.sa_handler == SIG_IGN) return;  // e.g. under a shell without job control
    struct sigaction sa {};
    sa.sa_handler = restore_terminal_and_stop;
    sigemptyset(&sa.sa_mask);
    for (const int s : cancel) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = SA_RESTART;
    stop.installed = ::sigaction(SIGTSTP, &sa, nullptr) == 0;
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
  ~SignalGuard() {
    for (const Saved& s : saved_) {
      if (s.installed) ::sigaction(s.sig, &s.old, nullptr);
    }
  }

 private:
  struct Saved {
    int sig = 0;
    struct sigaction old {};
    bool installed = false;
  };
  std::array<Saved, kCancelSignalCount + 1> saved_{};  // the cancel signals, then SIGTSTP
};

IoError too_long() noexcept {
  return IoError::of_kind(IoKind::InvalidData, kCredentialTooLong);
}

}  // namespace

bool stdin_is_terminal() {
  return ::isatty(0) == 1;
}

IoResult<base::SecretBytes> read_password_line(std::string_view prompt) {
  write_fd(2, prompt);
  struct termios saved;
  if (::tcgetattr(0, &saved) != 0) return std::unexpected(IoError::from_errno(errno));
  g_saved_termios = saved;
  g_no_echo_termios = saved;
  g_no_echo_termios.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  g_no_echo_termios.c_lflag |= ICANON;

  IoResult<base::SecretBytes> result;
  {
    SignalGuard guard;
    g_reading = 1;
    if (::tcsetattr(0, TCSANOW, &g_no_echo_termios) != 0) {
      const int e = errno;
      g_reading = 0;
      ::tcsetattr(0, TCSANOW, &saved);
      return std::unexpected(IoError::from_errno(e));
    }
    base::SecretBytes line;
    unsigned char c = 0;
    for (;;) {
      const auto n = read_unless_cancelled(0, std::span(&c, 1));
      if (!n) {
        result = std::unexpected(n.error());
        break;
      }
      if (*n == 0) {
        if (line.empty()) {
          result =
              std::unexpected(IoError::of_kind(IoKind::UnexpectedEof, "unexpected end of file"));
        } else {
          result = std::move(line);
        }
        break;
      }
      if (c == '\n') {
        result = std::move(line);
        break;
      }
      if (line.size() == kMaxCredentialBytes) {
        result = std::unexpected(too_long());
        break;
      }
      line.push_back(c);
    }
    base::secure_wipe(&c, sizeof c);
    // Restore the terminal before the handlers go, so that a signal arriving
    // in between still finds it restored.
    g_reading = 0;
    ::tcsetattr(0, TCSANOW, &saved);
  }
  // The line end typed by the user was not echoed.
  write_fd(2, "\n");
  return result;
}

IoResult<base::SecretBytes> read_stdin_to_end() {
  base::SecretBytes buf;
  std::size_t used = 0;
  for (;;) {
    // One byte past the bound tells a credential of exactly the bound from
    // a longer one.
    if (used > kMaxCredentialBytes) return std::unexpected(too_long());
    if (used == buf.size()) {
      const std::size_t grow = buf.size() < 4096 ? 4096 : buf.size() * 2;
      buf.resize(std::min(grow, kMaxCredentialBytes + 1));
    }
    const auto n = read_unless_cancelled(0, buf.span().subspan(used));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    used += *n;
  }
  buf.resize(used);
  if (!is_valid_utf8(base::as_text(buf))) {
    return std::unexpected(
        IoError::of_kind(IoKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  return buf;
}

}  // namespace ulno::platform
