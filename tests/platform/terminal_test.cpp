// Credential input: the terminal reader runs in a child on a pseudo-terminal
// (echo must be off while typing and back on afterwards, also when a signal
// ends the read), and standard input is read to its end from a pipe.
#include "platform/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/io_error.hpp"

namespace ulno::platform {
namespace platform_terminal_test {

using namespace std::string_view_literals;

constexpr std::string_view kPrompt = "Master password: ";

void write_all_fd(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Runs in the child: reads one line and reports "ok:<line>" or
// "err:<message>", then ";echo" or ";noecho" for the terminal afterwards.
[[noreturn]] void child_read_and_report(int report_fd) {
  // The test runner may have been started with some of these ignored or
  // blocked; the reader must see their default dispositions.
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGTSTP}) {
    ::signal(s, SIG_DFL);
    sigaddset(&set, s);
  }
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  auto r = read_password_line(kPrompt);
  if (r) {
    write_all_fd(report_fd, "ok:");
    write_all_fd(report_fd, base::as_text(*r));
  } else {
    write_all_fd(report_fd, "err:" + r.error().message());
  }
  struct termios t;
  const bool echo = ::tcgetattr(0, &t) == 0 && (t.c_lflag & ECHO) != 0;
  write_all_fd(report_fd, echo ? ";echo" : ";noecho");
  ::_exit(0);
}

// Everything readable from fd until it ends or stays quiet for quiet_ms.
std::string drain(int fd, int quiet_ms) {
  std::string out;
  for (;;) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (::poll(&p, 1, quiet_ms) <= 0) return out;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;  // EIO on the master once the slave is gone
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<bool> echo_on(int master) {
  struct termios t;
  if (::tcgetattr(master, &t) != 0) return std::nullopt;
  return (t.c_lflag & ECHO) != 0;
}

// Polls the terminal until its echo flag is `on`; collects the output that
// arrives meanwhile.
bool wait_for_echo(int master, bool on, std::string& output) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    output += drain(master, 5);
    if (echo_on(master) == on) return true;
  }
  return false;
}

struct PtyRun {
  std::string output;  // everything the child wrote to the terminal
  std::string report;  // what child_read_and_report sent back
  int status = 0;      // from waitpid
  std::optional<bool> echo_after;
};

// Starts a reader on a fresh pseudo-terminal, waits until it has switched
// echo off, then hands the master to act.
template <class Act>
PtyRun run_reader(Act act) {
  PtyRun run;
  int report[2];
  EXPECT_EQ(::pipe(report), 0);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::close(report[0]);
    child_read_and_report(report[1]);
  }
  ::close(report[1]);
  EXPECT_GT(pid, 0);
  if (pid <= 0) return run;
  EXPECT_TRUE(wait_for_echo(master, false, run.output)) << "echo never went off";
  act(master, pid);
  run.output += drain(master, 200);
  run.echo_after = echo_on(master);
  run.output += drain(master, 50);
  ::waitpid(pid, &run.status, 0);
  run.report = drain(report[0], 2000);
  ::close(report[0]);
  ::close(master);
  return run;
}

TEST(PasswordLine, ReadsOneLineWithoutEchoAndRestores) {
  const struct {
    std::string_view typed;
    std::string_view report;
  } cases[] = {
      {"secret\n", "ok:secret;echo"},
      {"two words \t\n", "ok:two words \t;echo"},
      {"secret\r", "ok:secret;echo"},               // Enter: the terminal maps CR to LF
      {"secret\x04\x04", "ok:secret;echo"},         // end of input after some bytes
      {"\x04", "err:unexpected end of file;echo"},  // end of input before any
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
    const PtyRun run = run_reader([&](int master, pid_t) { write_all_fd(master, c.typed); });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    EXPECT_EQ(run.report, c.report);
    EXPECT_NE(run.output.find(kPrompt), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("secret"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("words"), std::string::npos) << run.output;
    // The unechoed Enter is replaced by a line end after the prompt.
    EXPECT_NE(run.output.find(std::string(kPrompt) + "\r\n"), std::string::npos) << run.output;
  }
}

// A cancel signal, typed or sent, ends the read with EINTR instead of the
// process, with echo back on and the line end after the prompt.
TEST(PasswordLine, CancelSignalRestoresEchoAndEndsTheRead) {
  const struct {
    const char* what;
    int sig;
    int key;  // the terminal's character for it (an index into c_cc), or -1 for kill()
  } cases[] = {
      {"Ctrl-C", SIGINT, VINTR}, {"Ctrl-\\", SIGQUIT, VQUIT}, {"SIGTERM", SIGTERM, -1},
      {"SIGHUP", SIGHUP, -1},    {"SIGXCPU", SIGXCPU, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PtyRun run = run_reader([&](int master, pid_t pid) {
      if (c.key >= 0) {
        struct termios t;
        ASSERT_EQ(::tcgetattr(master, &t), 0);
        write_all_fd(master, std::string(1, static_cast<char>(t.c_cc[c.key])));
      } else {
        ::kill(pid, c.sig);
      }
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status;
    EXPECT_EQ(run.report, "err:" + std::string(std::strerror(EINTR)) + ";echo");
    EXPECT_EQ(run.echo_after, true);
    EXPECT_NE(run.output.find(std::string(kPrompt) + "\r\n"), std::string::npos) << run.output;
  }
}

// A stop (Ctrl-Z) must hand back an echoing terminal, and after SIGCONT the
// read goes on with echo off again. The reader runs in its own foreground
// process group under a parent in the same session, as under a shell: a
// session leader's own group is orphaned and would never stop.
TEST(PasswordLine, StopRestoresEchoAndContinueResumesTheRead) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  int master = -1;
  const pid_t shell = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (shell == 0) {
    ::close(report[0]);
    const pid_t reader = ::fork();
    if (reader == 0) {
      ::setpgid(0, 0);
      while (::tcgetpgrp(0) != ::getpid()) ::usleep(1000);
      child_read_and_report(report[1]);
    }
    ::setpgid(reader, reader);
    ::signal(SIGTTOU, SIG_IGN);
    ::tcsetpgrp(0, reader);
    const std::string pid_line = "pid:" + std::to_string(reader) + ";";
    write_all_fd(report[1], pid_line);
    int st = 0;
    while (::waitpid(reader, &st, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 100);
  }
  ASSERT_GT(shell, 0);
  ::close(report[1]);

  std::string output;
  ASSERT_TRUE(wait_for_echo(master, false, output));
  std::string report_text;
  char ch = 0;
  while (ch != ';' && ::read(report[0], &ch, 1) == 1) report_text += ch;
  const std::size_t semi = report_text.find(';');
  ASSERT_TRUE(report_text.starts_with("pid:") && semi != std::string::npos) << report_text;
  const pid_t reader = static_cast<pid_t>(std::stol(report_text.substr(4, semi - 4)));
  report_text.erase(0, semi + 1);

  struct termios t;
  ASSERT_EQ(::tcgetattr(master, &t), 0);
  write_all_fd(master, std::string(1, static_cast<char>(t.c_cc[VSUSP])));
  EXPECT_TRUE(wait_for_echo(master, true, output)) << "echo not restored on stop";
  ::kill(reader, SIGCONT);
  EXPECT_TRUE(wait_for_echo(master, false, output)) << "echo not off again after continue";
  write_all_fd(master, "secret\n");

  int status = 0;
  ::waitpid(shell, &status, 0);
  report_text += drain(report[0], 2000);
  output += drain(master, 100);
  ::close(report[0]);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(report_text, "ok:secret;echo");
  EXPECT_EQ(output.find("secret"), std::string::npos) << output;
}

// Replaces standard input with a pipe fed by a thread for one call.
IoResult<base::SecretBytes> read_stdin_from(const std::string& bytes) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  const int saved = ::dup(0);
  ::dup2(p[0], 0);
  ::close(p[0]);
  std::thread writer([&] {
    write_all_fd(p[1], bytes);
    ::close(p[1]);
  });
  auto r = read_stdin_to_end();
  // A reader that stopped early leaves the rest in the pipe.
  char rest[4096];
  while (::read(0, rest, sizeof rest) > 0) {
  }
  writer.join();
  ::dup2(saved, 0);
  ::close(saved);
  return r;
}

TEST(StdinToEnd, ReadsEverythingAndChecksUtf8AndLength) {
  // U+00E9 up to the credential bound, past any pipe buffer.
  std::string full;
  while (full.size() < kMaxCredentialBytes) full += "\xc3\xa9";
  enum class Outcome { Read, NotUtf8, TooLong };
  const struct {
    std::string input;
    Outcome outcome;
  } cases[] = {
      {"pass word\r\n\n", Outcome::Read},
      {"", Outcome::Read},
      {std::string("a\0b", 3), Outcome::Read},
      {full, Outcome::Read},
      {"\xff\xfe", Outcome::NotUtf8},
      {"ends mid-character \xc3", Outcome::NotUtf8},
      {full.substr(0, full.size() - 1), Outcome::NotUtf8},
      {full + "x", Outcome::TooLong},
      {full + full + full + "\x80", Outcome::TooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.size() > 40 ? std::to_string(c.input.size()) + " bytes" : c.input);
    auto r = read_stdin_from(c.input);
    if (c.outcome == Outcome::Read) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(base::as_text(*r), c.input);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, IoKind::InvalidData);
      EXPECT_EQ(r.error().message(), c.outcome == Outcome::NotUtf8
                                         ? "stream did not contain valid UTF-8"
                                         : "credential is longer than 65536 bytes");
    }
  }
}

TEST(StdinToEnd, PipeIsNotATerminal) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const int saved = ::dup(0);
  ::dup2(p[0], 0);
  EXPECT_FALSE(stdin_is_terminal());
  ::dup2(saved, 0);
  ::close(saved);
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace platform_terminal_test
}  // namespace ulno::platform
