// Argon2id (version 0x13), 32-byte output, no secret and no associated data.
//
// One lane runs on libsodium's SIMD code. Two to sixteen lanes run on
// libargon2, whose output is the same for any thread count. Where there is
// more than one processor, libargon2 runs them on one thread per lane, up
// to the processors and to half the threads that can start once it holds
// the memory (their stacks beside it in the address space, and the limit on
// the user's processes, which ended threads still count for a moment), in a
// child process made for the derivation, which hands the key back through a
// pipe and ends. libargon2 starts its lane threads anew for every slice of
// every pass, and one it cannot start (the limit reached meanwhile, by any
// process of the user) ends the derivation with the threads it did start
// still running on memory it has let go of: the child then ends, as it must,
// or crashes, and its process's memory goes with it. A child that ends
// without the whole key, or cannot be started, leaves the derivation to this
// process, on one thread, where libargon2 starts none: that road cannot
// fail for want of a thread, and gives the same key.
//
// At the largest parameters a derivation takes minutes, and neither library
// can be interrupted. So argon2id only waits: for the child, or for a helper
// thread that runs the derivation in this process. It checks the cancel
// flag (cancel.hpp) as it waits: a raised flag ends the wait at once; the
// child is killed, and the helper is left to finish, or to be ended by the
// process's exit, with its own copies of the password and of the key, which
// it wipes when it finishes. The helper takes the program's thread steps
// (base/thread_steps.hpp); the threads libargon2 starts for its lanes, and
// those that probe for them, take none.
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
  // A lane thread could not start: the threads started before it may still
  // run on memory libargon2 has let go of (argon2id_libargon2 only).
  ThreadFailed,
};

// Dispatches as described above; returns within a few milliseconds of the
// cancel flag being raised. On every failure `out` is zeroed. When no
// helper thread can be started, or the helper cannot get the memory, the
// derivation runs on the calling thread instead, after the heap has given
// its free memory back (memory.hpp); OutOfMemory only when it fails there
// too. A cancel signal during that derivation ends the process at once
// (CancelEndsProcess, process.hpp). Never ThreadFailed.
std::expected<void, Argon2Error> argon2id(std::span<std::uint8_t, 32> out,
                                          std::span<const std::uint8_t> password,
                                          std::span<const std::uint8_t, 16> salt,
                                          const Argon2Params& params);

// The two back ends, in this process, exposed for tests and benchmarks.
// REQUIRES (sodium): params.lanes == 1.
// libargon2 runs on at most `threads` threads (and at most the lanes, and
// 16), fewer where fewer can start once the memory is held; OutOfMemory
// only when the memory itself was refused. ThreadFailed when a lane thread
// could not start all the same (a slot taken by another process since):
// the process must then end without touching its memory again.
// REQUIRES (libargon2): threads == 1 (which never fails so), or a process
// that ends on ThreadFailed.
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
// the latest libargon2 run of this process used (1: the calling thread
// alone; runs in derivation children are not counted). And how the
// derivation children end from now on: with the key, or without it, by
// SIGABRT or after writing half the key. And where they hold from now on,
// instead of deriving: nowhere (None); or, once each has written its
// process id to `ready`, before it asks to end with its parent, until its
// parent has ended (BeforeGuards), or just after (AfterGuards), and from
// there until a signal ends it.
void limit_startable_threads(std::uint32_t n) noexcept;
std::uint32_t last_libargon2_threads() noexcept;
enum class ChildEnd : std::uint8_t { WithKey, Aborted, HalfKey };
void end_derivation_children(ChildEnd how) noexcept;
enum class ChildHold : std::uint8_t { None, BeforeGuards, AfterGuards };
void hold_derivation_children(ChildHold where, int ready) noexcept;
#endif

}  // namespace ulno::platform
