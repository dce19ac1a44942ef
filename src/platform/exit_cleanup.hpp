// The last removal of the folders a run writes plaintext into, for the ends
// of the process that skip the run's own cleanup: an internal error (exit
// 101, base/invariant.hpp), an exception that nothing catches
// (std::terminate) and a fatal signal caught by the guard
// (fatal_signals.hpp).
//
// The run records each folder when it makes it (the staging folder beside
// the destination, the extraction folder of a backup container) and forgets
// it once it has removed it or moved it into place. It also records the
// folders it made for the destination itself, which are only ever removed
// while empty, as the run's own failures remove them. The removal runs where
// almost nothing may be done (a signal handler, a process in a broken
// state), so it allocates nothing and calls only system calls that are safe
// in a signal handler: the paths are copied into fixed buffers when they are
// recorded, and the tree is taken apart with open, getdents64, unlinkat and
// close, a folder at a time, with a stack of fixed size whatever the depth.
// It never follows a link: a link in the tree is removed, not what it names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ulno::platform::exit_cleanup {

enum class Folder : std::uint8_t { Staging, Extraction };

// Records `path` as the folder of that kind, in place of any before it. A
// path longer than PATH_MAX - 1 bytes is not recorded (no folder the run can
// make has one).
void keep(Folder folder, std::string_view path) noexcept;
// No folder of that kind is recorded any more.
void forget(Folder folder) noexcept;

// Records the folders made for the destination, outermost first, each a
// prefix of the last (as platform/fs.hpp's create_dir_all records them), in
// place of any before. Nothing is recorded when they are not so, or the
// last is longer than PATH_MAX - 1 bytes.
void keep_made(std::span<const std::string> made) noexcept;
// No made folder is recorded any more (the run kept or removed them).
void forget_made() noexcept;
// Nothing is recorded any more: for a child process, whose ends must leave
// the run's folders to its parent.
void forget_all() noexcept;

// Removes what is recorded, as far as it can, and forgets it: the staging
// folder with everything in it, then the folders made for the destination,
// innermost first, each only while empty, then the extraction folder with
// everything in it. Each folder that stays is named on standard error,
// "ulno-decrypt: could not remove PATH: ERROR" (a folder that could not be
// emptied is named alone, not the entries that stay inside it). Safe in a
// signal handler and from any thread. A call while another thread's runs
// waits for that one to end (the process ends right after either, and must
// not end half-way through the removal); a call from a signal handler that
// interrupted this thread's own call removes what is left itself, as the
// interrupted one never resumes.
void remove_kept() noexcept;

// Makes the internal-error exit and std::terminate call remove_kept first
// (the terminate handler then hands over to the one it replaced, which
// writes its message and aborts). Call once, early in main.
void install() noexcept;

}  // namespace ulno::platform::exit_cleanup
