// Destination checks and path display.
#include "decrypt/destination.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <new>

#include "format/export_walk.hpp"
#include "platform/exit_cleanup.hpp"
#include "platform/process.hpp"

namespace ulno_decrypt::destination {

namespace {

struct CloudRow {
  std::string_view label;
  std::string_view needle;
};

// The rows are searched in order and the first needle found wins, so a path holding both "Dropbox"
// and "OneDrive" is labelled Dropbox.
constexpr std::array<CloudRow, 4> kCloudRows{{
    {"iCloud Drive", "Mobile Documents/com~apple~CloudDocs"},
    {"Dropbox", "Dropbox"},
    {"Google Drive", "Google Drive"},
    {"OneDrive", "OneDrive"},
}};

// The label reported for the $HOME/Documents and $HOME/Desktop rules.
constexpr std::string_view kHomeLabel = "iCloud Drive";
// The replacement character that display_text writes for each ill-formed subsequence.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Where an absolute path would really land, as the inside-the-vault check
// sees it. A relative path stays as it is: a destination is relative only
// when the current folder is unknown, and a relative HOME names no folder.
Path normalised(std::string_view path) {
  if (!path.starts_with('/')) return Path(path);
  // When resolution fails, the unresolved path is compared instead, so the check never errors.
  auto resolved = ulno_format::export_walk::resolved_destination(Path(path));
  return resolved ? std::move(*resolved) : Path(path);
}

}  // namespace

MadeFolders::~MadeFolders() {
  // Innermost first, since a folder cannot be removed while a child made by this run is still in
  // it.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    auto removed = ulno::platform::remove_empty_dir(*it);
    // A folder that is already gone (ENOENT) is not reported; any other failure is.
    if (!removed && removed.error().os_error != ENOENT) report_left_behind(*it, removed.error());
  }
  // Removal is done here, so the process-exit clean-up is told to drop its list.
  ulno::platform::exit_cleanup::forget_made();
}

void MadeFolders::guard_exit() const noexcept {
  ulno::platform::exit_cleanup::keep_made(made_);
}

void MadeFolders::keep() noexcept {
  // With the list empty, the destructor removes nothing.
  made_.clear();
  ulno::platform::exit_cleanup::forget_made();
}

void report_left_behind(std::string_view path, const ulno::platform::IoError& why) noexcept {
  constexpr int kErr = 2;
  constexpr std::string_view kStart = "ulno-decrypt: could not remove ";
  // If building the line runs out of memory, the pieces are written one by one: the path as raw
  // bytes and the error message formed in a 256-byte stack buffer.
  try {
    std::string line(kStart);
    line.append(display_text(path)).append(": ").append(why.message()).push_back('\n');
    (void)ulno::platform::write_fd(kErr, line);
  } catch (const std::bad_alloc&) {
    std::array<char, 256> buf;
    (void)ulno::platform::write_fd(kErr, kStart);
    (void)ulno::platform::write_fd(kErr, path);
    (void)ulno::platform::write_fd(kErr, ": ");
    (void)ulno::platform::write_fd(kErr, why.message_in(buf));
    (void)ulno::platform::write_fd(kErr, "\n");
  }
}

Path absolutize(std::string_view text) {
  if (text.starts_with('/')) return Path(text);
  auto cwd = ulno::platform::current_dir();
  // If the current folder is unknown, the text comes back still relative, e.g. "out"; otherwise a
  // current folder of /u gives "/u/out".
  if (!cwd) return Path(text);
  return ulno::platform::join(*cwd, text);
}

std::optional<std::string_view> detect_cloud_root_with_home(std::string_view path,
                                                            std::optional<std::string_view> home) {
  const Path where = normalised(path);
  const std::string shown = display_text(where);
  for (const CloudRow& row : kCloudRows) {
    if (shown.find(row.needle) != std::string::npos) return row.label;
  }
  if (!home) return std::nullopt;
  for (std::string_view sub : {"Documents", "Desktop"}) {
    // Both sides are resolved the same way, so a link that leads into $HOME/Documents still
    // matches.
    if (ulno::platform::path_starts_with(where, normalised(ulno::platform::join(*home, sub)))) {
      return kHomeLabel;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> detect_cloud_root(std::string_view path) {
  const std::optional<std::string> home = ulno::platform::env("HOME");
  if (!home) return detect_cloud_root_with_home(path, std::nullopt);
  return detect_cloud_root_with_home(path, std::string_view(*home));
}

std::string closing_line(std::string_view path) {
  return "Exported plaintext to: " + display_text(path);
}

std::string display_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t lead = at(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Length of the sequence and the range of its second byte.
    std::size_t len = 0;
    // The second byte's range narrows for four leads: E0 needs A0 or more and F0 needs 90 or more
    // (no overlong forms), ED allows at most 9F (no surrogates), and F4 allows at most 8F (nothing
    // past U+10FFFF).
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      len = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    // Bytes 80..C1 and F5..FF cannot start a sequence, so each becomes one replacement.
    if (len == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; a sequence cut short is one
    // replacement for the bytes taken.
    std::size_t taken = 1;
    while (taken < len && i + taken < n) {
      const std::uint8_t c = at(i + taken);
      const bool ok = taken == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++taken;
    }
    if (taken == len) {
      out.append(bytes.substr(i, len));
    } else {
      out.append(kReplacement);
    }
    // Only the bytes taken are skipped: with "\xe2\x82A", E2 wants three bytes, takes 82, stops at
    // A, writes one replacement and moves on two, so A is copied next.
    i += taken;
  }
  return out;
}

}  // namespace ulno_decrypt::destination
