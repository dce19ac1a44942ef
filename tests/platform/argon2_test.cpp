// Argon2id back ends: libsodium (one lane) and libargon2 (threads) must give
// the same keys, and both must match an independent reference; both tell a
// refusal of their memory from one of their parameters. The dispatcher's
// derivation child, and its stop.
#include "platform/argon2.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "base/hex.hpp"
#include "base/secret.hpp"
#include "platform/cancel.hpp"
#include "platform/cpus.hpp"
#include "platform/exit_cleanup.hpp"
#include "platform/process.hpp"

namespace ulno::platform {
namespace platform_argon2_test {

using Out = std::array<std::uint8_t, 32>;

std::span<const std::uint8_t> text(std::string_view s) {
  return base::as_bytes(s);
}

std::array<std::uint8_t, 16> salt_of(std::string_view s) {
  std::array<std::uint8_t, 16> salt{};
  std::ranges::copy(s.substr(0, 16), salt.begin());
  return salt;
}

const auto kSalt = salt_of("somesalt-16bytes");

TEST(Argon2id, SodiumAndLibargon2AgreeOnOneLane) {
  const Argon2Params p{.memory_kib = 8192, .iterations = 1, .lanes = 1};
  // printf 'password' | argon2 somesalt-16bytes -id -t 1 -k 8192 -p 1 -l 32 -r
  constexpr std::string_view kReference =
      "347cbd0cb431174e0ef4f720e01606b2709645eb683caa12b8450ffbca2648f5";
  Out sodium{}, argon{}, dispatched{};
  ASSERT_TRUE(argon2id_sodium(sodium, text("password"), kSalt, p));
  ASSERT_TRUE(argon2id_libargon2(argon, text("password"), kSalt, p, 1));
  ASSERT_TRUE(argon2id(dispatched, text("password"), kSalt, p));
  EXPECT_EQ(base::to_hex(sodium), kReference);
  EXPECT_EQ(argon, sodium);
  EXPECT_EQ(dispatched, sodium);

  // Same agreement over more passes and an empty password.
  const Argon2Params p2{.memory_kib = 8192, .iterations = 2, .lanes = 1};
  ASSERT_TRUE(argon2id_sodium(sodium, text(""), kSalt, p2));
  ASSERT_TRUE(argon2id_libargon2(argon, text(""), kSalt, p2, 1));
  EXPECT_EQ(argon, sodium);
}

constexpr Argon2Params kFourLanes{.memory_kib = 8192, .iterations = 1, .lanes = 4};
// printf 'password' | argon2 somesalt-16bytes -id -t 1 -k 8192 -p 4 -l 32 -r
constexpr std::string_view kFourLanesReference =
    "1c33d486162dc987ce6ae0693102760c0a5b3327e5f84df2fca409d1eed2a4fa";

TEST(Argon2id, FourLanesIndependentOfThreadCount) {
  const Argon2Params& p = kFourLanes;
  Out one{}, four{}, dispatched{};
  ASSERT_TRUE(argon2id_libargon2(one, text("password"), kSalt, p, 1));
  ASSERT_TRUE(argon2id_libargon2(four, text("password"), kSalt, p, 4));
  ASSERT_TRUE(argon2id(dispatched, text("password"), kSalt, p));
  EXPECT_EQ(base::to_hex(one), kFourLanesReference);
  EXPECT_EQ(four, one);
  EXPECT_EQ(dispatched, one);
}

// However many threads the process can start once the memory is held
// (here capped through the test hook, as a limit on threads would), four
// lanes asked to run on four threads run on half as many as could start
// (the ended threads of one slice still count while the next slice's
// start), on the calling thread alone where fewer than four could, and
// give the same key.
TEST(Argon2id, FourLanesOnAsManyThreadsAsCanStart) {
  const struct {
    std::uint32_t startable;
    std::uint32_t asked;
    std::uint32_t runs_on;
  } rows[] = {{0, 4, 1}, {1, 4, 1},  {3, 4, 1}, {4, 4, 2}, {6, 4, 3}, {7, 4, 3},
              {8, 4, 4}, {64, 4, 4}, {6, 2, 2}, {3, 2, 1}, {0, 2, 1}, {64, 16, 4}};
  for (const auto& row : rows) {
    limit_startable_threads(row.startable);
    Out out{};
    const auto got = argon2id_libargon2(out, text("password"), kSalt, kFourLanes, row.asked);
    const std::uint32_t used = last_libargon2_threads();
    limit_startable_threads(64);
    ASSERT_TRUE(got) << row.startable << " startable, " << row.asked << " asked";
    EXPECT_EQ(base::to_hex(out), kFourLanesReference) << row.startable << " startable";
    EXPECT_EQ(used, row.runs_on) << row.startable << " startable, " << row.asked << " asked";
  }
  // The dispatcher, whose child can start no lane thread either.
  limit_startable_threads(0);
  Out dispatched{};
  const auto got = argon2id(dispatched, text("password"), kSalt, kFourLanes);
  limit_startable_threads(64);
  ASSERT_TRUE(got);
  EXPECT_EQ(base::to_hex(dispatched), kFourLanesReference);
}

TEST(Argon2id, RefusedParametersLeaveZeroOutput) {
  Out out;
  out.fill(0xAA);
  // libargon2 needs 8 KiB a lane.
  const Argon2Params p{.memory_kib = 31, .iterations = 1, .lanes = 4};
  EXPECT_EQ(argon2id(out, text("password"), kSalt, p), std::unexpected(Argon2Error::Refused));
  EXPECT_EQ(out, Out{});
  // The libsodium back end serves one lane only.
  EXPECT_FALSE(argon2id_sodium(out, text("password"), kSalt, {8192, 1, 2}));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve terabytes of address space
#else
constexpr bool kSanitized = false;
#endif

// Limits the address space to what the process maps now and `room` more.
bool limit_address_space_to_now_and(rlim_t room) {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  if (!(statm >> pages)) return false;
  const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + room;
  const rlimit lim{limit, limit};
  return ::setrlimit(RLIMIT_AS, &lim) == 0;
}

// 256 MiB where only 64 MiB more can be mapped: each back end, and the
// dispatcher on each, says it could not get the memory, not that the
// parameters were refused, and leaves the output zero. Returns the exit
// status of the child that runs it: 0 when all hold.
int derive_short_of_memory() {
  if (!limit_address_space_to_now_and(rlim_t{64} << 20)) return 2;
  const Argon2Params one{.memory_kib = 262144, .iterations = 1, .lanes = 1};
  const Argon2Params four{.memory_kib = 262144, .iterations = 1, .lanes = 4};
  const auto short_of_memory = std::unexpected(Argon2Error::OutOfMemory);
  Out out;
  out.fill(0xAA);
  if (argon2id_sodium(out, text("password"), kSalt, one) != short_of_memory) return 3;
  if (argon2id_libargon2(out, text("password"), kSalt, four, 4) != short_of_memory) return 4;
  if (argon2id(out, text("password"), kSalt, one) != short_of_memory) return 5;
  if (argon2id(out, text("password"), kSalt, four) != short_of_memory) return 6;
  return out == Out{} ? 0 : 7;
}

TEST(Argon2idDeathTest, MemoryThatCannotBeHadIsOutOfMemory) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizer";
  EXPECT_EXIT(std::_Exit(derive_short_of_memory()), testing::ExitedWithCode(0), "");
}

// Room for the memory but not for a thread stack per lane beside it: four
// lanes asked to run on four threads run on fewer and give the same key.
int derive_without_room_for_threads() {
  if (!limit_address_space_to_now_and(rlim_t{16} << 20)) return 2;
  Out four{};
  if (!argon2id_libargon2(four, text("password"), kSalt, kFourLanes, 4)) return 3;
  return base::to_hex(four) == kFourLanesReference ? 0 : 4;
}

TEST(Argon2idDeathTest, LanesWithoutRoomForTheirThreadsRunOnFewer) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizer";
  EXPECT_EXIT(std::_Exit(derive_without_room_for_threads()), testing::ExitedWithCode(0), "");
}

// A raised cancel flag ends the derivation: before it starts, and while a
// derivation on several lanes runs in its child (where there is more than
// one processor), which is then gone, not left running nor unreaped.
TEST(Argon2id, CancelFlagEndsTheDerivation) {
  Out out;
  out.fill(0xAA);
  request_cancel();
  const auto got = argon2id(out, text("password"), kSalt, {8192, 1, 1});
  withdraw_cancel_request();
  EXPECT_EQ(got, std::unexpected(Argon2Error::Cancelled));
  EXPECT_EQ(out, Out{});

  // Seconds of work: 256 MiB, sixteen passes.
  out.fill(0xAA);
  std::thread stop([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    request_cancel();
  });
  const auto stopped = argon2id(out, text("password"), kSalt, {262144, 16, 4});
  stop.join();
  withdraw_cancel_request();
  EXPECT_EQ(stopped, std::unexpected(Argon2Error::Cancelled));
  EXPECT_EQ(out, Out{});
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A derivation child that ends without the whole key (a fault, or an answer
// cut short) leaves the derivation to the process itself, on one thread,
// which gives the same key; and nothing of the child's end shows: no
// fatal-signal line, and the folders recorded for the last removal stay.
int derive_after_children_that_end_without_the_key() {
  start_process();
  const std::string kept = ::testing::TempDir() + "argon2-kept-" + std::to_string(::getpid());
  if (::mkdir(kept.c_str(), 0700) != 0) return 2;
  exit_cleanup::keep(exit_cleanup::Folder::Staging, kept);
  int status = 0;
  for (const ChildEnd how : {ChildEnd::Aborted, ChildEnd::HalfKey}) {
    end_derivation_children(how);
    Out out{};
    if (!argon2id(out, text("password"), kSalt, kFourLanes) ||
        base::to_hex(out) != kFourLanesReference)
      status = 3;
    // One thread here, where there is a processor to spare for a child.
    if (usable_cpus() > 1 && last_libargon2_threads() != 1) status = 4;
  }
  struct stat st;
  if (::stat(kept.c_str(), &st) != 0) status = 5;
  exit_cleanup::forget_all();
  ::rmdir(kept.c_str());
  return status;
}

TEST(Argon2idDeathTest, AChildThatEndsWithoutTheKeyLeavesTheDerivationHere) {
  EXPECT_EXIT(std::_Exit(derive_after_children_that_end_without_the_key()),
              testing::ExitedWithCode(0), "^$");
}

// A derivation child holds the password, so it ends with the process it
// derives for, however that ends: here by SIGKILL, which nothing can catch.
// Held just after it asked for a death signal, that signal ends it; held
// just before, until its parent is gone, it finds itself handed to another
// process when it asks, and ends itself. This process takes in the
// orphaned child (a subreaper) to see how it ends; a child still there
// after 10 s is killed, and the answer is 10. Returns 0 when it ends as it
// should.
int kill_the_parent_of_a_held_child(ChildHold where) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 2;
  int ready[2];
  if (::pipe(ready) != 0) return 3;
  hold_derivation_children(where, ready[1]);
  const pid_t parent = ::fork();
  if (parent < 0) return 4;
  if (parent == 0) {
    start_process();
    Out out{};
    (void)argon2id(out, text("password"), kSalt, kFourLanes);
    ::_exit(0);
  }
  ::close(ready[1]);
  pid_t child = 0;
  struct pollfd p {
    ready[0], POLLIN, 0
  };
  if (::poll(&p, 1, 60'000) != 1 || ::read(ready[0], &child, sizeof child) != sizeof child)
    return 5;
  ::kill(parent, SIGKILL);
  if (::waitpid(parent, nullptr, 0) != parent) return 6;
  int status = 0;
  for (int waited_ms = 0; ::waitpid(child, &status, WNOHANG) != child; ++waited_ms) {
    if (waited_ms == 10'000) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      return 10;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool as_it_should = where == ChildHold::AfterGuards
                                ? WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL
                                : WIFEXITED(status) && WEXITSTATUS(status) == 1;
  return as_it_should ? 0 : 11;
}

TEST(Argon2idDeathTest, AChildEndsWithTheProcessItDerivesFor) {
  if (usable_cpus() < 2) GTEST_SKIP() << "a derivation runs in a child only beside a second CPU";
  EXPECT_EXIT(std::_Exit(kill_the_parent_of_a_held_child(ChildHold::AfterGuards)),
              testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::_Exit(kill_the_parent_of_a_held_child(ChildHold::BeforeGuards)),
              testing::ExitedWithCode(0), "");
}

}  // namespace platform_argon2_test
}  // namespace ulno::platform
