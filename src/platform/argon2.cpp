// Argon2id on libsodium (one lane) or libargon2 (several), and the
// derivation on a helper thread that a cancel can leave behind.
#include "platform/argon2.hpp"

#include <argon2.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/secret.hpp"
#include "base/thread_steps.hpp"
#include "platform/cancel.hpp"
#include "platform/cpus.hpp"
#include "platform/crypto.hpp"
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

// libargon2 starts its lanes' threads anew for every slice of every pass,
// once it holds the memory; and a thread it cannot start ends the
// derivation with the threads it did start still running on state it has
// freed, which crashes the process. So it gets only as many threads as have
// room for their stacks beside the memory (one thread starts none), probed
// with a mapping of that size that reserves no memory. Nothing else of the
// process maps memory while a derivation runs (its caller waits), so the
// room found stays there for it.
std::uint32_t threads_with_room(std::size_t memory, std::uint32_t threads) {
  std::size_t stack = 0;
  std::size_t guard = 0;
  pthread_attr_t attr;
  if (::pthread_getattr_default_np(&attr) == 0) {
    ::pthread_attr_getstacksize(&attr, &stack);
    ::pthread_attr_getguardsize(&attr, &guard);
    ::pthread_attr_destroy(&attr);
  }
  if (stack == 0) stack = std::size_t{8} << 20;  // glibc's default under the usual stack limit
  const std::size_t per_thread = stack + guard;
  for (; threads > 1; --threads) {
    const std::size_t want = memory + threads * per_thread;
    void* room =
        ::mmap(nullptr, want, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room != MAP_FAILED) {
      ::munmap(room, want);
      break;
    }
  }
  return threads;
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
  ctx.threads = threads_with_room(static_cast<std::size_t>(params.memory_kib) * 1024,
                                  std::max<std::uint32_t>(1, std::min(threads, params.lanes)));
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  if (password.size() > 0xffffffffu) return std::unexpected(Argon2Error::Refused);
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    sodium_memzero(out.data(), out.size());
    // A thread that could not start despite the probe found no room either.
    const bool short_of_memory = rc == ARGON2_MEMORY_ALLOCATION_ERROR || rc == ARGON2_THREAD_FAIL;
    return std::unexpected(short_of_memory ? Argon2Error::OutOfMemory : Argon2Error::Refused);
  }
  return {};
}

namespace {

// How often a waiting caller looks at the cancel flag.
constexpr std::chrono::milliseconds kCancelPollInterval{10};

std::expected<void, Argon2Error> derive(std::span<std::uint8_t, 32> out,
                                        std::span<const std::uint8_t> password,
                                        std::span<const std::uint8_t, 16> salt,
                                        const Argon2Params& params) {
  if (params.lanes == 1) return argon2id_sodium(out, password, salt, params);
  const unsigned cores = usable_cpus();
  return argon2id_libargon2(out, password, salt, params, std::min(params.lanes, cores));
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
  if (cancel_requested()) {
    sodium_memzero(out.data(), out.size());
    return std::unexpected(Argon2Error::Cancelled);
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
    if (cancel_requested()) {
      sodium_memzero(out.data(), out.size());
      return std::unexpected(Argon2Error::Cancelled);
    }
  }
  if (!job->result && job->result.error() == Argon2Error::OutOfMemory) {
    lock.unlock();
    return derive_here(out, password, salt, params);
  }
  std::ranges::copy(job->key.span(), out.begin());
  return job->result;
}

}  // namespace ulno::platform
