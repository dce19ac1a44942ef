// The main routine: one straight run from the command line to the exported
// tree. Each step finishes before the next begins and the first failure ends
// the run.
//
//   1  arguments              usage error: status 2; help: usage on stdout, 0
//   2  credential             read before anything else is looked at; from
//                             just before it on, the cancel signals
//                             (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU)
//                             cancel the run instead of ending the process
//   3  destination made absolute
//   4  cloud-folder check     refused without --yes
//   5  destination checked against the vault folder (folder input), then
//      created with missing parents, mode 0700
//   6  input: a folder is the vault; anything else is a backup container,
//      verified whole, then extracted into a fresh private temporary folder
//   7  unlock                 progress line on stderr
//   8  stage, 9 finalise      the export
//   10 sealed-folder report, 11 closing line on stdout, 12 summary on stderr
//   13 status 1 when any item could not be decrypted or the closing line
//      could not be written, else 0
//
// The credential read, the key derivation, the container steps and the
// export check for a cancelling signal; a cancel fails like any other
// error (a key derivation that runs on this thread cannot look: a cancel
// then ends the process at once, with the same line and the same clean-up,
// done by platform/exit_cleanup.hpp). Every failure is one line on standard error beginning
// "ulno-decrypt: " and status 1, an allocation that fails anywhere too
// ("ulno-decrypt: out of memory"); the staging and temporary folders never
// outlive a failed run, nor do the folders step 5 made while they are
// empty. What that clean-up cannot remove (a parent made read-only during
// the run) is named after the failure, one line each: "ulno-decrypt: could
// not remove PATH: ERROR", the staging folder's entries, then the folders
// of step 5, then the temporary folder's warning. Output goes straight to
// fds 1 and 2, unbuffered, in this order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/exit_cleanup.hpp"
#include "platform/fs.hpp"

namespace ulno_decrypt {

using ulno::platform::Path;

// Owns the temporary extraction folder of a backup container, if any, and
// removes it with everything in it when released. A failed removal prints
// "ulno-decrypt: warning: temp dir cleanup failed (PATH): ERROR" on standard
// error and changes nothing else. Moving hands the folder on.
class TempDirGuard {
 public:
  TempDirGuard() = default;
  // Records the folder for removal however the process ends
  // (platform/exit_cleanup.hpp) until the guard removes it.
  explicit TempDirGuard(std::optional<Path> path) : path_(std::move(path)) {
    if (path_)
      ulno::platform::exit_cleanup::keep(ulno::platform::exit_cleanup::Folder::Extraction, *path_);
  }
  TempDirGuard(TempDirGuard&& o) noexcept : path_(std::exchange(o.path_, std::nullopt)) {}
  TempDirGuard& operator=(TempDirGuard&&) = delete;
  TempDirGuard(const TempDirGuard&) = delete;
  TempDirGuard& operator=(const TempDirGuard&) = delete;
  ~TempDirGuard();

  const std::optional<Path>& path() const noexcept { return path_; }

 private:
  std::optional<Path> path_;
};

// Prints one line on standard error for each of the vault's sealed folders
// ("captures", then "pending-shares/sealed") that is a folder with at least
// one entry. Reads nothing inside them; never fails.
void report_unreachable(const Path& vault_dir);

// Runs the tool on the arguments after the program name and returns the exit
// status: 0 success or help, 1 failure, 2 usage error.
int main(std::span<const std::string> args);

}  // namespace ulno_decrypt
