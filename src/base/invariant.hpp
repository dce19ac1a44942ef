// Broken internal invariants: states that no input can cause.
//
// ULNO_ASSERT(cond, msg) and ULNO_UNREACHABLE(msg) end the process with
// status 101 after flushing standard output and writing the message with its
// source location to standard error. Anything that outside bytes can cause
// must be returned as an error instead: a fuzzer counts exit 101 as a crash.
#pragma once

#include <source_location>
#include <string_view>

namespace ulno::base {

// Flushes stdout, prints "ulno-decrypt: internal error at FILE:LINE: MSG" to
// stderr (FILE from the top of the source tree), runs the failure cleanup if
// one is set, and exits with status 101. A second failure raised while the
// first is being reported aborts.
[[noreturn]] void invariant_failure(std::string_view message,
                                    std::source_location where = std::source_location::current());

// What invariant_failure runs just before the exit: something that must
// happen however the run ends, written to be safe in a process whose state
// is broken (no allocation, no lock). Null: nothing.
using FailureCleanup = void (*)() noexcept;
void set_failure_cleanup(FailureCleanup cleanup) noexcept;

}  // namespace ulno::base

#define ULNO_ASSERT(cond, message)              \
  do {                                          \
    if (!(cond)) [[unlikely]]                   \
      ::ulno::base::invariant_failure(message); \
  } while (false)

#define ULNO_UNREACHABLE(message) ::ulno::base::invariant_failure(message)
