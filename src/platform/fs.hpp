// The small POSIX file layer. Paths are byte strings (std::string), never
// converted, so names that are not UTF-8 work everywhere. Every function
// returns its failure as an IoError carrying errno.
//
// Files from outside (a vault, a backup container) are opened with
// File::open_regular or through a Dir, which never block in open (a FIFO
// without a writer, a device) and accept only regular files; a Dir also
// never follows a link below the folder it was opened on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/io_error.hpp"

namespace ulno::platform {

using Path = std::string;
template <class T>
using IoResult = std::expected<T, IoError>;

// a + "/" + b (no separator doubled when a ends in '/'; b returned when a is
// empty).
Path join(std::string_view a, std::string_view b);
// The text after the last '/', ignoring trailing slashes; empty for "/" and
// when that text is "." or "..", which name no entry of their own.
std::string_view file_name(std::string_view path);
// The longest file name, in bytes, of most file systems, and the longest the
// export ever makes.
inline constexpr std::size_t kMaxNameBytes = 255;
// The shortest file-name limit that name_limit.hpp gives: below it, not even
// the names the export makes for itself fit (a raw copy's "<uuid>.uln" takes
// 40 bytes, a temporary name's suffix up to 36).
inline constexpr std::size_t kMinNameLimit = 64;
// The longest path, in bytes, that one system call takes (PATH_MAX, 4096,
// counts the terminating NUL).
inline constexpr std::size_t kMaxPathBytes = 4095;
// `path` with `suffix` appended to its final component. When that name would
// pass `name_limit`, the component is first cut short, on a UTF-8 character
// boundary, so that it fits: for names the tool makes for itself (temporary
// files, the staging folder), whose suffix keeps them apart.
// REQUIRES: suffix is shorter than name_limit.
Path with_name_suffix(std::string_view path, std::string_view suffix,
                      std::size_t name_limit = kMaxNameBytes);
// The path without its final component (trailing slashes and the separators
// before the final component dropped): "/a/b/" gives "/a", "/a" gives "/".
// nullopt for "/" and ""; the empty path for a bare name ("name" gives ""),
// which callers that need a real folder must refuse.
std::optional<std::string_view> parent(std::string_view path);

enum class FileType : std::uint8_t { Regular, Directory, Symlink, Other };

// lstat (follow = false) or stat (follow = true). A dangling link fails with
// ENOENT when followed.
IoResult<FileType> file_type(const Path& path, bool follow);

struct DirEntry {
  std::string name;              // raw bytes
  std::optional<FileType> type;  // nullopt when it could not be read
};
// All entries but "." and "..", in the order the system gives them. Types
// are those of the entries themselves: a link is Symlink.
IoResult<std::vector<DirEntry>> list_dir(const Path& path);
// True when the folder has at least one entry (a failure to read an entry
// also counts as one).
IoResult<bool> dir_has_entries(const Path& path);

// The whole of a regular file, opened as File::open_regular does.
IoResult<std::vector<std::uint8_t>> read_file(const Path& path);

// One open file descriptor, closed on destruction.
class File {
 public:
  enum class Create : std::uint8_t { Exclusive, Truncate };
  static IoResult<File> open_read(const Path& path);
  // Opens a regular file for reading (links followed) without blocking in
  // open: O_NONBLOCK and O_NOCTTY, then fstat, then O_NONBLOCK cleared for
  // the reads. Anything but a regular file (a FIFO, a device, a folder)
  // fails with IoKind::Other, "not a regular file".
  static IoResult<File> open_regular(const Path& path);
  // O_WRONLY|O_CREAT|(O_EXCL or O_TRUNC)|O_CLOEXEC with the mode; no_follow
  // adds O_NOFOLLOW.
  static IoResult<File> create(const Path& path, Create how, mode_t mode, bool no_follow = false);
  // O_WRONLY on an existing file: no create, no truncate.
  static IoResult<File> open_write_existing(const Path& path);

  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  IoResult<void> write_all(std::span<const std::uint8_t> bytes);
  // Fills `out` completely or fails (IoKind::UnexpectedEof at end of file).
  IoResult<void> read_exact(std::span<std::uint8_t> out);
  // Reads what is there, at most out.size() bytes; 0 at end of file.
  IoResult<std::size_t> read_some(std::span<std::uint8_t> out);
  // Reads from the current position to the end of the file, or `limit`
  // bytes when the file holds more. Reserves no more than the smaller of
  // the two (the size from fstat is a hint: the file may change meanwhile).
  IoResult<std::vector<std::uint8_t>> read_up_to(std::size_t limit);
  // The whole file from the current position when it holds at most `max`
  // bytes; nullopt when it holds more, found from fstat before anything is
  // read (or, for a file that grows meanwhile, after max + 1 bytes).
  IoResult<std::optional<std::vector<std::uint8_t>>> read_whole_within(std::size_t max);
  IoResult<std::uint64_t> size() const;  // fstat
  IoResult<std::uint64_t> seek(std::uint64_t offset);
  IoResult<std::uint64_t> seek_end();
  IoResult<void> sync();  // fsync: data and metadata
  // Starts writing bytes [offset, offset + length) of the file to the disk
  // (the kernel's write-back of those pages); with `wait`, first waits for
  // any write-back of them already under way and then for this one. For a
  // long write that keeps what it has not yet flushed bounded. A system
  // without the call does nothing.
  IoResult<void> write_back(std::uint64_t offset, std::uint64_t length, bool wait);
  // Sets the modification time, leaving the access time unchanged.
  IoResult<void> set_mtime(std::int64_t seconds, std::uint32_t nanos);
  IoResult<void> close();
  int fd() const noexcept { return fd_; }

 private:
  friend class Dir;
  explicit File(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// One open folder whose entries are opened by name relative to it, never
// through a symbolic link: a link where a file or folder is asked for fails
// (ELOOP, or ENOTDIR), as does a name that is neither. Closed on destruction.
class Dir {
 public:
  // The folder at `path`, links followed: the path is the caller's choice.
  static IoResult<Dir> open(const Path& path);
  // The folder `name` inside this one.
  // REQUIRES: name is one path component (no '/').
  IoResult<Dir> open_dir(const std::string& name) const;
  // The regular file `name` inside this one, opened as File::open_regular
  // does but never through a link.
  // REQUIRES: name is one path component (no '/').
  IoResult<File> open_file(const std::string& name) const;
  // The type of the entry `name` itself (fstatat without following a link),
  // read without opening it.
  // REQUIRES: name is one path component (no '/').
  IoResult<FileType> entry_type(const std::string& name) const;
  // The entries as list_dir gives them.
  IoResult<std::vector<DirEntry>> list() const;

 private:
  explicit Dir(File handle) noexcept : handle_(std::move(handle)) {}
  File handle_;  // the folder's descriptor
};

// mkdir of one level; the mode is subject to the umask.
IoResult<void> create_dir(const Path& path, mode_t mode);
// mkdir -p: every missing level is made with mode; existing folders (links to
// folders too) are fine; an existing entry that is not a folder fails with
// EEXIST (ENOTDIR when it is on the way). When `made` is given, each folder
// this call creates is appended to it, outermost first, also when a later
// level fails; a folder that already existed (or that another process made
// first) is not.
IoResult<void> create_dir_all(const Path& path, mode_t mode, std::vector<Path>* made = nullptr);
// rmdir: removes the folder only when it is empty (ENOTEMPTY otherwise).
IoResult<void> remove_empty_dir(const Path& path);
IoResult<Path> canonicalize(const Path& path);  // realpath
IoResult<void> rename(const Path& from, const Path& to);
IoResult<void> remove_file(const Path& path);
// Removes a folder and everything below it, never following links: a link
// inside is removed, not its target; a link given as path is removed itself.
// Anything else that is not a folder fails with ENOTDIR.
IoResult<void> remove_tree(const Path& path);
// An entry a removal could not remove, and why.
struct LeftBehind {
  Path path;
  IoError error;
};
// remove_tree that goes on past what it cannot remove: everything else
// goes, and each entry that stays is returned, the entries of a folder
// before the folder, with the error of its own removal (a folder that
// stays only for what it still holds: ENOTEMPTY; one that cannot be read:
// that error). Nothing at `path`: nothing returned. Holds no descriptor
// while it goes down, so the depth of the tree costs no descriptors.
std::vector<LeftBehind> remove_tree_reporting(const Path& path);
// Opens the folder read-only and fsyncs it. An fsync that the file system
// does not support for folders (EINVAL) counts as done; every other failure,
// of the open or of the fsync, is returned.
IoResult<void> sync_dir(const Path& path);

// True when `path` equals `root` or lies below it, compared component by
// component ("/a/bc" is not below "/a/b").
bool path_starts_with(std::string_view path, std::string_view root);

}  // namespace ulno::platform
