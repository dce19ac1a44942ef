// Argon2id (version 0x13), 32-byte output, no secret and no associated data.
//
// One lane runs on libsodium's SIMD code. Two to sixteen lanes run on
// libargon2 with one thread per lane, up to the number of cores and to
// half the number of threads the process can start once it holds the
// memory (their stacks beside it in the address space, and the limit on
// the user's processes, which ended threads still count for a moment):
// lanes are independent within a pass, and the output is the same for any
// thread count, so where fewer than four threads can start the derivation
// runs on the calling thread alone.
//
// At the largest parameters a derivation takes minutes, and neither library
// can be interrupted. So argon2id runs it on a helper thread and the caller
// only waits for it, checking the cancel flag (cancel.hpp) as it waits: a
// raised flag ends the wait at once, and the helper is left to finish, or
// to be ended by the process's exit, with its own copies of the password
// and of the key, which it wipes when it finishes. The helper takes the
// program's thread steps (base/thread_steps.hpp); the threads libargon2
// starts for its lanes, and those that probe for them, take none.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

namespace ulno::platform {

struct Argon2Params {
  std::uint32_t memory_kib;
  std::uint32_t iterations;
  std::uint32_t lanes;
};

enum class Argon2Error : std::uint8_t {
  Refused,      // the library rejected the parameters
  Cancelled,    // the cancel flag was raised before or during the derivation
  OutOfMemory,  // the library could not get the memory the parameters ask for
};

// Dispatches on the lane count as described above, on a helper thread;
// returns within a few milliseconds of the cancel flag being raised. On
// every failure `out` is zeroed. When no thread can be started, or the
// helper cannot get the memory, the derivation runs on the calling thread
// instead, after the heap has given its free memory back (memory.hpp);
// OutOfMemory only when it fails there too. A cancel signal during that
// derivation ends the process at once (CancelEndsProcess, process.hpp).
std::expected<void, Argon2Error> argon2id(std::span<std::uint8_t, 32> out,
                                          std::span<const std::uint8_t> password,
                                          std::span<const std::uint8_t, 16> salt,
                                          const Argon2Params& params);

// The two back ends, exposed for tests and benchmarks.
// REQUIRES (sodium): params.lanes == 1.
// libargon2 runs on at most `threads` threads (and at most the lanes, and
// 64), fewer where fewer can start; OutOfMemory only when the memory itself
// was refused.
std::expected<void, Argon2Error> argon2id_sodium(std::span<std::uint8_t, 32> out,
                                                 std::span<const std::uint8_t> password,
                                                 std::span<const std::uint8_t, 16> salt,
                                                 const Argon2Params& params);
std::expected<void, Argon2Error> argon2id_libargon2(std::span<std::uint8_t, 32> out,
                                                    std::span<const std::uint8_t> password,
                                                    std::span<const std::uint8_t, 16> salt,
                                                    const Argon2Params& params,
                                                    std::uint32_t threads);

#ifdef ULNO_TEST_HOOKS
// Only in the builds that hold the tests: from now on, libargon2's runs
// find at most `n` threads that can start (0: none), as under a limit on
// the process's threads; 32 or more lifts the cap. And the thread count
// the latest libargon2 run of the process used (1: the calling thread
// alone).
void limit_startable_threads(std::uint32_t n) noexcept;
std::uint32_t last_libargon2_threads() noexcept;
#endif

}  // namespace ulno::platform
