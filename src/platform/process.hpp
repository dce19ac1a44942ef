// Process services: the start routine, cancellation by signal, environment,
// current folder, process id, the temporary folder and random version 4
// UUIDs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/cancel.hpp"
#include "platform/fs.hpp"

namespace ulno::platform {

// Reopens closed standard streams on /dev/null, ignores SIGPIPE and SIGXFSZ
// (a write past the file-size limit then fails with EFBIG instead of ending
// the process) and installs the fatal-signal guard (fatal_signals.hpp): a
// signal that ends the process, on any thread the program starts, writes
// one "ulno-decrypt: fatal: ..." line to standard error and still ends the
// process by that signal, on an alternate stack of the thread's own; and
// has that handler, an internal error and std::terminate remove the folders
// the run records for it (exit_cleanup.hpp). Call first thing in main,
// before any thread starts.
void start_process();

// From this call on, the cancel signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT
// and SIGXCPU) no longer end the process: their handler only raises the
// cancel flag (cancel.hpp), so that a long run can stop between two pieces
// of work and clean up after itself. A signal that is ignored stays
// ignored. System calls in progress are restarted (SA_RESTART): a wait
// that must end on a signal waits with read_unless_cancelled.
void catch_cancel_signals();
// Gives the cancel signals that catch_cancel_signals took their default
// action again (one that is ignored stays ignored): for a child process
// that a cancel signal should simply end.
void release_cancel_signals() noexcept;
// The cancel signals, in the order above.
inline constexpr std::size_t kCancelSignalCount = 5;
std::span<const int, kCancelSignalCount> cancel_signals() noexcept;

// The line a cancel signal writes on standard error when it ends the
// process at once (CancelEndsProcess), as the run's own failure road would
// have written it. A line longer than 255 bytes is cut there. Call before
// any CancelEndsProcess is made; until then, and with an empty line, a
// CancelEndsProcess changes nothing.
void set_cancel_exit_line(std::string_view line) noexcept;

// For work that cannot look at the cancel flag and may take minutes (a key
// derivation on the calling thread). While one lives, a cancel signal that
// arrives, on any thread, also ends the process at once: its handler
// writes the cancel exit line, removes what exit_cleanup.hpp records (the
// folders that hold plaintext, and the run's empty destination folders),
// naming what stays, and exits with status 1. So the work must leave
// nothing behind that a plain exit would lose: no file half-written, only
// memory. Check the flag once after making one: a signal that came before
// only raised it.
class CancelEndsProcess {
 public:
  CancelEndsProcess() noexcept;
  ~CancelEndsProcess();
  CancelEndsProcess(const CancelEndsProcess&) = delete;
  CancelEndsProcess& operator=(const CancelEndsProcess&) = delete;
};

std::optional<std::string> env(const char* name);
IoResult<Path> current_dir();
unsigned long process_id();
// $TMPDIR when set and not empty, else "/tmp".
Path temp_dir();
// A fresh random version 4 UUID in lower-case hyphenated form.
std::string random_uuid_v4();

// One read(2) of at most out.size() bytes from fd that gives up once the
// cancel flag is raised, also while it waits for input: the cancel signals
// stay blocked except inside the wait (ppoll), so that one arriving between
// the check of the flag and the wait still ends the wait. Returns the
// number of bytes read, 0 at the end of input; fails with EINTR once the
// flag is raised, before or during the wait. Other interrupted calls are
// retried. REQUIRES: catch_cancel_signals has run, or the cancel signals
// keep their default action (which then ends the process).
IoResult<std::size_t> read_unless_cancelled(int fd, std::span<std::uint8_t> out);

// Writes all of text to a file descriptor, retrying on EINTR. Returns the
// first failure (a write that accepts nothing is IoKind::WriteZero); callers
// that can do nothing about a lost line ignore it.
IoResult<void> write_fd(int fd, std::string_view text);

}  // namespace ulno::platform
