// Argon2id on libsodium (one lane) or libargon2 (several), the derivation
// on several threads in a child process, and the derivation on a helper
// thread that a cancel can leave behind.
#include "platform/argon2.hpp"

#include <argon2.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <latch>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/secret.hpp"
#include "base/thread_steps.hpp"
#include "platform/cancel.hpp"
#include "platform/cpus.hpp"
#include "platform/crypto.hpp"
#include "platform/exit_cleanup.hpp"
#include "platform/fatal_signals.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"

namespace ulno::platform {

std::expected<void, Argon2Error> argon2id_sodium(std::span<std::uint8_t, 32> out,
                                                 std::span<const std::uint8_t> password,
                                                 std::span<const std::uint8_t, 16> salt,
                                                 const Argon2Params& params) {
  crypto_init();
  const std::size_t memory = static_cast<std::size_t>(params.memory_kib) * 1024;
  // Within these bounds libsodium fails only when it cannot get the memory.
  if (params.lanes != 1 || params.iterations < crypto_pwhash_argon2id_OPSLIMIT_MIN ||
      memory < crypto_pwhash_argon2id_MEMLIMIT_MIN ||
      memory > crypto_pwhash_argon2id_MEMLIMIT_MAX ||
      password.size() > crypto_pwhash_argon2id_PASSWD_MAX) {
    sodium_memzero(out.data(), out.size());
    return std::unexpected(Argon2Error::Refused);
  }
  const int rc = crypto_pwhash(
      out.data(), out.size(), reinterpret_cast<const char*>(password.data()), password.size(),
      salt.data(), params.iterations, memory, crypto_pwhash_ALG_ARGON2ID13);
  if (rc != 0) {
    sodium_memzero(out.data(), out.size());
    return std::unexpected(Argon2Error::OutOfMemory);
  }
  return {};
}

namespace {

// libargon2 starts its lanes' threads anew for every slice of every pass
// (with default attributes), once it holds the memory; and a thread it
// cannot start ends the derivation with the threads it did start still
// running on state it has let go of (its thread bookkeeping, the instance
// on the stack of the function that returned, the matrix), which may crash
// the process or spoil what it computes next: ThreadFailed, after which the
// process must end. The dispatcher runs several threads only in a child
// process, so that this can end nothing but the child.
//
// The matrix allocation libargon2 asks of us (allocate_matrix) first starts
// threads of the same kind, all alive at once, and ends them again, to
// choose how many the run uses: twice as many as it will use, because a
// lane thread that pthread_join has returned for still counts against the
// process limit for a moment, while libargon2 starts the next one at once,
// so that up to one slice's ended threads and the next slice's live ones
// count together. When fewer could start (their stacks found no room beside
// the memory, or the process limit was reached), the allocation fails,
// argon2_ctx returns before any lane thread started, and the derivation
// runs again on half as many threads as did start; on one thread libargon2
// runs on the calling thread and starts none. The count only keeps a child
// on several threads under a limit, rather than failing over to one thread
// in the tool: another process of the user may take a slot after it, and
// then the child ends with ThreadFailed all the same. The ended threads'
// stacks stay in the thread library's cache for the lane threads, and
// nothing else of the process maps memory or starts threads while a
// derivation runs (its caller waits).

// How often a waiting caller looks at the cancel flag.
constexpr std::chrono::milliseconds kCancelPollInterval{10};

// The most threads one derivation runs on (the most lanes a vault holds),
// and the most the probe starts: twice that.
constexpr std::uint32_t kMaxThreads = 16;
constexpr std::uint32_t kMaxProbed = 2 * kMaxThreads;

// One run of argon2_ctx as its allocation callbacks see it. They take no
// context of their own, and run on the thread that called argon2_ctx.
struct MatrixProbe {
  std::uint32_t wanted = 1;  // the run's thread count
  std::uint32_t started = 0;
  bool threads_short = false;    // the matrix was had, fewer threads than wanted
  std::uint8_t* held = nullptr;  // the matrix, until libargon2 frees it
  std::size_t held_bytes = 0;
};
constinit thread_local MatrixProbe* t_probe = nullptr;

#ifdef ULNO_TEST_HOOKS
std::atomic<std::uint32_t> g_startable_threads{kMaxProbed};
std::atomic<std::uint32_t> g_last_run_threads{0};
std::atomic<ChildEnd> g_child_end{ChildEnd::WithKey};
std::atomic<ChildHold> g_child_hold{ChildHold::None};
std::atomic<int> g_child_ready{-1};

// A held child's process id, written to the test's descriptor.
void tell_held(pid_t self) {
  (void)write_fd(g_child_ready.load(),
                 std::string_view(reinterpret_cast<const char*>(&self), sizeof self));
}
#endif

struct ParkedThread {
  std::latch* gate = nullptr;
  pid_t tid = 0;
};

void* park(void* arg) {
  auto* t = static_cast<ParkedThread*>(arg);
  t->tid = ::gettid();
  t->gate->wait();
  return nullptr;
}

// Returns once the kernel has let go of the ended thread `tid`: a joined
// thread still counts against the process limit for a moment after
// pthread_join returns, and libargon2 starts its own threads right after
// the probe. Bounded: a thread that lingers longer is left to the kernel.
void wait_until_gone(pid_t tid) {
  const pid_t self = ::getpid();
  for (int i = 0; i < 10'000 && ::tgkill(self, tid, 0) == 0; ++i) ::sched_yield();
}

// Starts up to `wanted` threads with default attributes, parked until all
// have started, then ends them; returns how many started.
std::uint32_t threads_that_start(std::uint32_t wanted) {
  wanted = std::min(wanted, kMaxProbed);
#ifdef ULNO_TEST_HOOKS
  wanted = std::min(wanted, g_startable_threads.load());
#endif
  std::latch gate(1);
  std::array<pthread_t, kMaxProbed> handles{};
  std::array<ParkedThread, kMaxProbed> parked{};
  std::uint32_t started = 0;
  for (; started < wanted; ++started) {
    parked[started].gate = &gate;
    if (::pthread_create(&handles[started], nullptr, park, &parked[started]) != 0) break;
  }
  gate.count_down();
  for (std::uint32_t i = 0; i < started; ++i) ::pthread_join(handles[i], nullptr);
  for (std::uint32_t i = 0; i < started; ++i) wait_until_gone(parked[i].tid);
  return started;
}

// libargon2's allocation callback: the matrix, then the thread probe. Its
// result is not read: a null *memory is the failure.
int allocate_matrix(std::uint8_t** memory, std::size_t bytes) {
  *memory = static_cast<std::uint8_t*>(std::malloc(bytes));
  MatrixProbe* probe = t_probe;
  if (*memory == nullptr || probe == nullptr) return 0;
  if (probe->wanted > 1) {
    probe->started = threads_that_start(2 * probe->wanted);
    if (probe->started < 2 * probe->wanted) {
      probe->threads_short = true;
      std::free(*memory);
      *memory = nullptr;
      return 0;
    }
  }
  probe->held = *memory;
  probe->held_bytes = bytes;
  return 0;
}

void free_matrix(std::uint8_t* memory, std::size_t /*bytes*/) {
  if (t_probe != nullptr && t_probe->held == memory) t_probe->held = nullptr;
  std::free(memory);
}

}  // namespace

std::expected<void, Argon2Error> argon2id_libargon2(std::span<std::uint8_t, 32> out,
                                                    std::span<const std::uint8_t> password,
                                                    std::span<const std::uint8_t, 16> salt,
                                                    const Argon2Params& params,
                                                    std::uint32_t threads) {
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 takes non-const pointers but only reads them without the
  // clear-password flag.
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = params.iterations;
  ctx.m_cost = params.memory_kib;
  ctx.lanes = params.lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  ctx.allocate_cbk = allocate_matrix;
  ctx.free_cbk = free_matrix;
  if (password.size() > 0xffffffffu) return std::unexpected(Argon2Error::Refused);
  std::uint32_t run = std::clamp<std::uint32_t>(std::min(threads, params.lanes), 1, kMaxThreads);
  for (;;) {  // each retry runs on fewer threads than the run before
    MatrixProbe probe{.wanted = run};
    ctx.threads = run;
    t_probe = &probe;
    const int rc = argon2_ctx(&ctx, Argon2_id);
    t_probe = nullptr;
#ifdef ULNO_TEST_HOOKS
    g_last_run_threads.store(run);
#endif
    if (rc == ARGON2_OK) return {};
    sodium_memzero(out.data(), out.size());
    // The lane threads started before the one that failed may still write
    // into the matrix: it is left to them, and to the process's end.
    if (rc == ARGON2_THREAD_FAIL) return std::unexpected(Argon2Error::ThreadFailed);
    if (probe.held != nullptr) {
      // Any other failure after the allocation leaves the matrix with us.
      sodium_memzero(probe.held, probe.held_bytes);
      std::free(probe.held);
    }
    if (probe.threads_short) {
      run = std::max<std::uint32_t>(probe.started / 2, 1);
      continue;
    }
    return std::unexpected(rc == ARGON2_MEMORY_ALLOCATION_ERROR ? Argon2Error::OutOfMemory
                                                                : Argon2Error::Refused);
  }
}

namespace {

// The derivation in this process: on the calling thread alone.
std::expected<void, Argon2Error> derive(std::span<std::uint8_t, 32> out,
                                        std::span<const std::uint8_t> password,
                                        std::span<const std::uint8_t, 16> salt,
                                        const Argon2Params& params) {
  if (params.lanes == 1) return argon2id_sodium(out, password, salt, params);
  return argon2id_libargon2(out, password, salt, params, 1);
}

// The child's side of derive_in_child: derives on `threads` threads and
// writes the 32-byte key into `to_parent`, or writes nothing; never
// returns. Nothing of the run's is the child's to report or to clean up: a
// fault ends it by its signal, with no line and no removal, and so does a
// cancel signal, on which its parent stops of its own accord. It ends
// with its parent, and cannot be dumped or traced: it holds the password.
[[noreturn]] void derive_as_child(int to_parent, pid_t parent, const sigset_t& mask,
                                  std::span<const std::uint8_t> password,
                                  std::span<const std::uint8_t, 16> salt,
                                  const Argon2Params& params, std::uint32_t threads) {
  fatal_signals::restore_default_actions();
  exit_cleanup::forget_all();
  release_cancel_signals();
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
#ifdef ULNO_TEST_HOOKS
  const ChildHold hold = g_child_hold.load();
  if (hold == ChildHold::BeforeGuards) {
    tell_held(::getpid());
    while (::getppid() == parent) ::usleep(1000);
  }
#endif
  // A parent that ended before the death signal was asked for is seen
  // gone: the child was handed to another process.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
  (void)::prctl(PR_SET_DUMPABLE, 0);
#ifdef ULNO_TEST_HOOKS
  if (hold != ChildHold::None) {
    if (hold == ChildHold::AfterGuards) tell_held(::getpid());
    for (;;) ::pause();
  }
#endif
  // The heap keeps the room it took at start-up, marked for huge pages, as
  // the helper's derivation does: a matrix it holds is faulted in 2 MiB at
  // a time.
  std::array<std::uint8_t, 32> key{};
  const bool derived = argon2id_libargon2(key, password, salt, params, threads).has_value();
  std::size_t give = derived ? key.size() : 0;
#ifdef ULNO_TEST_HOOKS
  if (g_child_end.load() == ChildEnd::Aborted) std::abort();
  if (g_child_end.load() == ChildEnd::HalfKey) give /= 2;
#endif
  (void)write_fd(to_parent, std::string_view(reinterpret_cast<const char*>(key.data()), give));
  sodium_memzero(key.data(), key.size());
  ::_exit(derived ? 0 : 1);
}

enum class ChildAnswer : std::uint8_t { Key, NoKey, Cancelled };

// The derivation on `threads` threads in a child process, while this one
// waits for its key, polling the cancel flag: Key with `out` set; NoKey
// when the child could not be started or ended without the whole key;
// Cancelled once the flag is raised. Either way the child is gone when it
// returns (killed first unless it gave the key).
ChildAnswer derive_in_child(std::span<std::uint8_t, 32> out, std::span<const std::uint8_t> password,
                            std::span<const std::uint8_t, 16> salt, const Argon2Params& params,
                            std::uint32_t threads) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return ChildAnswer::NoKey;
  // Every signal waits across the fork, so that none runs this process's
  // handlers in the child before it has set its own.
  sigset_t all, mask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &mask);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    derive_as_child(pipe_fds[1], parent, mask, password, salt, params, threads);
  }
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  ::close(pipe_fds[1]);
  if (child < 0) {
    ::close(pipe_fds[0]);
    return ChildAnswer::NoKey;
  }
  base::Key32 key;
  std::size_t got = 0;
  while (got < key.kSize && !cancel_requested()) {
    // A cancel signal ends the wait at once; a flag raised otherwise is
    // seen within the poll interval.
    struct pollfd p {
      pipe_fds[0], POLLIN, 0
    };
    const int ready = ::poll(&p, 1, static_cast<int>(kCancelPollInterval.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(pipe_fds[0], key.data() + got, key.kSize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(pipe_fds[0]);
  if (got < key.kSize) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == key.kSize) {
    std::ranges::copy(key.span(), out.begin());
    return ChildAnswer::Key;
  }
  // The child spent the CPU time the run may take (a soft limit, which it
  // inherited): the run is stopped, as it would have been without a child.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) request_cancel();
  return cancel_requested() ? ChildAnswer::Cancelled : ChildAnswer::NoKey;
}

// The derivation on the calling thread, when the helper could not be
// started or could not get its memory. Under a limit of the address space
// the helper may start and then find no room for the derivation's memory
// beside its own stack, which the thread library keeps mapped for the next
// thread once the helper ends, and beside the room the heap took at
// start-up (memory.hpp): that room is given back first, so that the same
// derivation fits here wherever it fits without a helper. Nothing can stop
// it part-way and there is no helper to leave behind, so a cancel signal
// that arrives meanwhile ends the process at once, as the run's own failure
// road would have ended it (CancelEndsProcess, process.hpp).
std::expected<void, Argon2Error> derive_here(std::span<std::uint8_t, 32> out,
                                             std::span<const std::uint8_t> password,
                                             std::span<const std::uint8_t, 16> salt,
                                             const Argon2Params& params) {
  release_free_heap();
  const CancelEndsProcess uninterruptible;
  if (cancel_requested()) {
    sodium_memzero(out.data(), out.size());
    return std::unexpected(Argon2Error::Cancelled);
  }
  return derive(out, password, salt, params);
}

// One derivation on the helper thread. The helper and the waiting caller
// share it, so that the caller may stop waiting and return while the helper
// still reads the password and writes the key: the last of the two to let
// go frees it, and the password and key copies are wiped then.
struct Derivation {
  Derivation(std::span<const std::uint8_t> pw, std::span<const std::uint8_t, 16> s,
             const Argon2Params& p)
      : password(pw), params(p) {
    std::ranges::copy(s, salt.begin());
  }

  const base::SecretBytes password;
  std::array<std::uint8_t, 16> salt{};
  const Argon2Params params;
  base::Key32 key;  // written by the helper only
  std::mutex m;
  std::condition_variable finished;
  bool done = false;  // under m, with result
  std::expected<void, Argon2Error> result;
};

}  // namespace

std::expected<void, Argon2Error> argon2id(std::span<std::uint8_t, 32> out,
                                          std::span<const std::uint8_t> password,
                                          std::span<const std::uint8_t, 16> salt,
                                          const Argon2Params& params) {
  const auto cancelled = [&] {
    sodium_memzero(out.data(), out.size());
    return std::unexpected(Argon2Error::Cancelled);
  };
  if (cancel_requested()) return cancelled();
  if (const std::uint32_t threads = std::min(params.lanes, usable_cpus()); threads > 1) {
    switch (derive_in_child(out, password, salt, params, threads)) {
      case ChildAnswer::Key:
        return {};
      case ChildAnswer::Cancelled:
        return cancelled();
      case ChildAnswer::NoKey:
        break;
    }
  }
  auto job = std::make_shared<Derivation>(password, salt, params);
  try {
    std::thread([job] {
      const base::ThreadSteps steps;
      auto r = derive(job->key.span(), job->password.span(), job->salt, job->params);
      const std::lock_guard lock(job->m);
      job->result = r;
      job->done = true;
      job->finished.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    return derive_here(out, password, salt, params);  // no thread to be had
  }
  std::unique_lock lock(job->m);
  while (!job->finished.wait_for(lock, kCancelPollInterval, [&] { return job->done; })) {
    if (cancel_requested()) return cancelled();
  }
  if (!job->result && job->result.error() == Argon2Error::OutOfMemory) {
    lock.unlock();
    return derive_here(out, password, salt, params);
  }
  std::ranges::copy(job->key.span(), out.begin());
  return job->result;
}

#ifdef ULNO_TEST_HOOKS
void limit_startable_threads(std::uint32_t n) noexcept {
  g_startable_threads.store(std::min(n, kMaxProbed));
}

std::uint32_t last_libargon2_threads() noexcept {
  return g_last_run_threads.load();
}

void end_derivation_children(ChildEnd how) noexcept {
  g_child_end.store(how);
}

void hold_derivation_children(ChildHold where, int ready) noexcept {
  g_child_hold.store(where);
  g_child_ready.store(ready);
}
#endif

}  // namespace ulno::platform
