// Destination checks: making the output path absolute, recognising a
// destination inside a cloud-synced folder, and the texts that show a path.
//
// The cloud check guards against an easy oversight; it is not a security
// boundary. It compares where the path would land, in the form the
// inside-the-vault check uses: "." parts dropped, ".." applied, and the parts
// that exist resolved (links followed); $HOME/Documents and $HOME/Desktop
// are resolved the same way. So "./Documents/x", "Documents/./x" and
// "a/../Documents/x" from $HOME are all under $HOME/Documents, while
// "Documents/../x" is not. Rows, first match wins (case-sensitive substring
// anywhere in that path):
//
//   "Mobile Documents/com~apple~CloudDocs"  iCloud Drive
//   "Dropbox"                               Dropbox
//   "Google Drive"                          Google Drive
//   "OneDrive"                              OneDrive
//
// then $HOME/Documents and $HOME/Desktop (compared component by component)
// as "iCloud Drive". So "/x/MyDropboxOld/y" is "Dropbox", "/x/GoogleDrive"
// matches nothing, and with HOME=/u "/u/DocumentsOld" matches nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

namespace ulno_decrypt::destination {

using ulno::platform::Path;

// An absolute path is returned unchanged; a relative one is joined onto the
// current folder with one '/' and nothing normalised. When the current folder
// cannot be determined the text comes back unchanged, still relative.
Path absolutize(std::string_view text);

// The label of the first cloud rule that matches, reading HOME from the
// environment (an unset HOME skips the home-folder rules). Reads the file
// system (what exists along the path), never changes it.
std::optional<std::string_view> detect_cloud_root(std::string_view path);
// The same with HOME given.
std::optional<std::string_view> detect_cloud_root_with_home(std::string_view path,
                                                            std::optional<std::string_view> home);

// The folders one run made for its destination (the destination and the
// missing parents above it, outermost first). Unless kept, they are removed
// on destruction, innermost first, each only while it is empty, and each
// that stays is named on standard error (report_left_behind): one that
// cannot go keeps those above it too, which are named with it. A folder
// that existed before the run is never in the list, so it is never removed.
class MadeFolders {
 public:
  MadeFolders() = default;
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  ~MadeFolders();

  // Where ulno::platform::create_dir_all records what it makes.
  std::vector<Path>* record() noexcept { return &made_; }
  // Hands the folders recorded so far to the removal at the ends of the
  // process that skip this destructor (a fatal signal, an internal error,
  // a cancel that ends the process at once: platform/exit_cleanup.hpp),
  // until they are kept or removed here.
  void guard_exit() const noexcept;
  // The run succeeded: its folders stay.
  void keep() noexcept;

 private:
  std::vector<Path> made_;
};

// Writes "ulno-decrypt: could not remove {path}: {why}\n" on standard error
// (the path as display text): something the run made that its clean-up
// could not remove. Never fails; without memory for the line, the path's
// bytes go as they are.
void report_left_behind(std::string_view path, const ulno::platform::IoError& why) noexcept;

// "Exported plaintext to: {}" with the path as display text (no line feed).
std::string closing_line(std::string_view path);

// Bytes shown as text: valid UTF-8 is copied; each maximal ill-formed
// subsequence becomes U+FFFD ("a\xffb" -> "a\uFFFDb", "\xe2\x82" -> one
// U+FFFD).
std::string display_text(std::string_view bytes);

}  // namespace ulno_decrypt::destination
