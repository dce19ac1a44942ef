// The guard against the signals that end the process, which the start
// routine installs (process.hpp).
//
// Taken: the signals that report a fault of the process itself (SIGSEGV,
// SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGSYS, SIGTRAP), whatever handled them
// before; and the signals whose default action ends the process that only
// ever come from outside (SIGALRM, SIGUSR1, SIGUSR2, SIGIO, SIGPROF,
// SIGVTALRM, SIGSTKFLT, SIGPWR and the real-time signals), when they still
// have that default action (one ignored, or handled by whoever started the
// process, stays so). The cancel signals are catch_cancel_signals'; SIGPIPE
// and SIGXFSZ are ignored.
//
// The handler writes one line to standard error, "ulno-decrypt: fatal: "
// and what happened ("stack overflow or invalid memory access" for SIGSEGV
// and SIGBUS, "aborted", "arithmetic fault", "illegal instruction", "bad
// system call", "trace or breakpoint trap", else "signal N"), removes the
// folders the run records (exit_cleanup.hpp), and ends the process by the
// same signal with its default action, so that the fault is still seen. It
// runs on an alternate signal stack of the thread it lands on, so that an
// overflow of the thread's own stack is caught too: the main thread's is a
// static block, and every thread the program starts maps its own through
// the base layer's thread steps (base/thread_steps.hpp). A thread that
// cannot map one (no address space left) runs without: the handler then
// runs on the thread's stack, and an overflow of that stack ends the
// process without it. Threads that a library starts itself take no steps.
#pragma once

namespace ulno::platform::fatal_signals {

// REQUIRES: called once, before any thread starts.
void install() noexcept;

// Gives every signal the guard took its default action again: for a child
// process that holds nothing of the run's, whose fault must end it without
// a line and without removing the run's folders, for its parent to see.
void restore_default_actions() noexcept;

}  // namespace ulno::platform::fatal_signals
