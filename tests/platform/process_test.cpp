// Process services: the start routine's standard streams and ignored
// signals (its fatal-signal guard: fatal_signals_test.cpp), cancellation by
// signal and the reads it ends, writes that report their failure, the
// temporary folder, the current folder and version 4 UUIDs.
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/cancel.hpp"

namespace ulno::platform {
namespace platform_process_test {

TEST(Uuid, VersionFourLowerCaseHyphenated) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string u = random_uuid_v4();
    ASSERT_EQ(u.size(), 36u) << u;
    for (std::size_t k = 0; k < u.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(u[k], '-') << u;
      } else {
        ASSERT_TRUE((u[k] >= '0' && u[k] <= '9') || (u[k] >= 'a' && u[k] <= 'f')) << u;
      }
    }
    EXPECT_EQ(u[14], '4') << u;                                          // version
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;  // variant 10xx
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// Sets or unsets an environment variable for one scope.
class EnvOverride {
 public:
  EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvOverride() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(TempDir, TmpdirWhenSetAndNotEmpty) {
  const struct {
    std::optional<std::string> tmpdir;
    std::string want;
  } cases[] = {
      {"/scratch/t", "/scratch/t"},
      {"relative dir", "relative dir"},
      {"", "/tmp"},
      {std::nullopt, "/tmp"},
  };
  for (const auto& c : cases) {
    EnvOverride e("TMPDIR", c.tmpdir);
    EXPECT_EQ(temp_dir(), c.want) << c.tmpdir.value_or("(unset)");
    EXPECT_EQ(env("TMPDIR"), c.tmpdir);
  }
}

TEST(CurrentDir, MatchesTheCanonicalDot) {
  auto cwd = current_dir();
  ASSERT_TRUE(cwd.has_value());
  EXPECT_EQ(*cwd, canonicalize(".").value());
}

bool is_dev_null(int fd) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev &&
         S_ISCHR(a.st_mode);
}

TEST(StartProcessDeathTest, ReopensClosedStreamsAndIgnoresSigpipeAndSigxfsz) {
  EXPECT_EXIT(
      {
        ::close(0);
        ::close(1);
        start_process();
        if (!is_dev_null(0) || !is_dev_null(1)) std::_Exit(2);
        int p[2];
        if (::pipe(p) != 0) std::_Exit(3);
        ::close(p[0]);
        // A write to a pipe without reader fails with EPIPE instead of killing.
        if (::write(p[1], "x", 1) != -1 || errno != EPIPE) std::_Exit(4);
        // A write past the file-size limit fails with EFBIG instead of killing.
        rlimit one_byte{};
        one_byte.rlim_cur = 1;
        one_byte.rlim_max = RLIM_INFINITY;
        if (::setrlimit(RLIMIT_FSIZE, &one_byte) != 0) std::_Exit(5);
        char name[] = "/tmp/ulno-fsize-XXXXXX";
        const int f = ::mkstemp(name);
        ::unlink(name);
        if (f < 0 || ::write(f, "xy", 2) != 1 || ::write(f, "y", 1) != -1 || errno != EFBIG)
          std::_Exit(6);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// Each signal is raised in a child of its own: the flag is for the life of
// the process.
TEST(CancelSignalsDeathTest, SignalsSetTheFlagInsteadOfEnding) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU}) {
    EXPECT_EXIT(
        {
          catch_cancel_signals();
          if (cancel_requested()) std::_Exit(2);
          ::raise(sig);
          std::_Exit(cancel_requested() ? 0 : 3);
        },
        testing::ExitedWithCode(0), "")
        << sig;
  }
}

// A copy of several pieces appends them all, or, once the flag is raised,
// its first piece alone, and says how much it appended.
TEST(CancelFlag, ALongCopyStopsOnceTheFlagIsRaised) {
  const std::vector<std::uint8_t> from(2 * kCancelPollBytes + 5, 0x61);
  std::vector<std::uint8_t> whole{1, 2};
  EXPECT_EQ(append_until_cancelled(whole, from), from.size());
  EXPECT_EQ(whole.size(), from.size() + 2);
  request_cancel();
  std::vector<std::uint8_t> cut{1, 2};
  const std::size_t n = append_until_cancelled(cut, from);
  withdraw_cancel_request();
  EXPECT_EQ(n, kCancelPollBytes);
  ASSERT_EQ(cut.size(), kCancelPollBytes + 2);
  EXPECT_EQ(cut[1], 2);
  EXPECT_EQ(cut.back(), 0x61);
}

TEST(CancelSignalsDeathTest, IgnoredSignalsStayIgnored) {
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        catch_cancel_signals();
        struct sigaction now {};
        ::sigaction(SIGHUP, nullptr, &now);
        ::raise(SIGHUP);
        std::_Exit(now.sa_handler == SIG_IGN && !cancel_requested() ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

// A read that waits for input gives up once a cancel signal arrives, and
// one that starts with the flag raised does not wait at all.
TEST(CancelSignalsDeathTest, ReadUnlessCancelledEndsTheWait) {
  EXPECT_EXIT(
      {
        catch_cancel_signals();
        int p[2];
        if (::pipe(p) != 0) std::_Exit(2);
        std::uint8_t byte = 0;
        if (::write(p[1], "a", 1) != 1) std::_Exit(3);
        auto got = read_unless_cancelled(p[0], std::span(&byte, 1));
        if (!got || *got != 1 || byte != 'a') std::_Exit(4);
        // Nothing more comes: only the signal ends this wait.
        struct itimerval soon {};
        soon.it_value.tv_usec = 50'000;
        ::signal(SIGALRM, [](int) { ::kill(::getpid(), SIGTERM); });
        ::setitimer(ITIMER_REAL, &soon, nullptr);
        auto waited = read_unless_cancelled(p[0], std::span(&byte, 1));
        if (waited || waited.error().os_error != EINTR) std::_Exit(5);
        if (::write(p[1], "b", 1) != 1) std::_Exit(6);
        auto again = read_unless_cancelled(p[0], std::span(&byte, 1));
        std::_Exit(!again && again.error().os_error == EINTR ? 0 : 7);
      },
      testing::ExitedWithCode(0), "");
}

TEST(WriteFd, ReportsTheFirstFailure) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  EXPECT_TRUE(write_fd(p[1], "line\n").has_value());
  ::close(p[0]);
  ::signal(SIGPIPE, SIG_IGN);
  auto broken = write_fd(p[1], "lost\n");
  ::close(p[1]);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().os_error, EPIPE);
}

}  // namespace platform_process_test
}  // namespace ulno::platform
