// The POSIX file layer: path text helpers, metadata, folder listing, whole-file
// reads, the File handle, folder creation and removal, and folder flushes.
// Every system call that can be interrupted before it did anything is retried
// on EINTR.
#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

#include "base/invariant.hpp"

namespace ulno::platform {

namespace {

// Reads errno at the moment of the call, so callers that must close a descriptor first save errno
// before close and build the error from the saved value instead.
IoError last_error() noexcept {
  return IoError::from_errno(errno);
}

// A lone "/" is kept, so the root never becomes empty: "a//" gives "a", "/" stays "/" and "" stays
// "".
std::string_view strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

// Devices, pipes and sockets all come out as Other.
FileType type_of_mode(mode_t m) noexcept {
  if (S_ISREG(m)) return FileType::Regular;
  if (S_ISDIR(m)) return FileType::Directory;
  if (S_ISLNK(m)) return FileType::Symlink;
  return FileType::Other;
}

// DT_UNKNOWN comes from file systems that do not fill in d_type; nullopt tells the caller to ask
// fstatat instead.
std::optional<FileType> type_of_dirent(unsigned char d_type) noexcept {
  switch (d_type) {
    case DT_REG:
      return FileType::Regular;
    case DT_DIR:
      return FileType::Directory;
    case DT_LNK:
      return FileType::Symlink;
    case DT_UNKNOWN:
      return std::nullopt;
    default:
      return FileType::Other;
  }
}

bool is_dot_or_dotdot(const char* n) noexcept {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// The mode is only read by open when flags hold O_CREAT.
int open_retry(const char* path, int flags, mode_t mode = 0) noexcept {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Owns a DIR stream made from a descriptor; closes it on destruction.
struct DirStream {
  // After fdopendir the stream owns the descriptor, so closedir closes that too and it must never
  // be closed separately.
  DIR* dir = nullptr;
  DirStream() = default;
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() {
    if (dir != nullptr) ::closedir(dir);
  }
};

// Opens a folder for listing. nofollow refuses a final symbolic link.
IoResult<void> open_dir_stream(DirStream& out, int at_fd, const char* path, bool nofollow) {
  // With nofollow, a final symbolic link makes openat fail (ELOOP) instead of listing the folder
  // it names.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (nofollow) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::openat(at_fd, path, flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  out.dir = ::fdopendir(fd);
  // On fdopendir failure the descriptor is still ours; errno is saved first because close may
  // overwrite it.
  if (out.dir == nullptr) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(e));
  }
  return {};
}

// The next entry other than "." and "..", nullptr at the end; a read error
// is reported through err (0 otherwise).
const dirent* next_entry(DIR* dir, int& err) noexcept {
  for (;;) {
    // readdir returns nullptr both at the end and on error, and only errno tells them apart, so it
    // is cleared before every call.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      err = errno;
      return nullptr;
    }
    if (!is_dot_or_dotdot(e->d_name)) {
      err = 0;
      return e;
    }
  }
}

// Makes one folder; an existing folder (links followed) counts as made.
// Returns 0 or an errno.
int make_one_dir(const std::string& path, mode_t mode, bool& created) noexcept {
  // mkdir answers EEXIST for any existing entry, so stat checks that it is a folder; an existing
  // file returns EEXIST. `created` stays false for a folder that was already there, so callers
  // record only what this call made.
  created = ::mkdir(path.c_str(), mode) == 0;
  if (created) return 0;
  const int e = errno;
  if (e == EEXIST) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  }
  return e;
}

// Removes everything inside the open folder dir_fd, never following links.
// Takes no ownership of dir_fd.
IoResult<void> remove_contents(int dir_fd) {
  // Opening "." through dir_fd gives the stream its own descriptor, so closing the stream leaves
  // dir_fd open. Each level of recursion holds two descriptors, so the depth of the tree sets how
  // many are open at once.
  DirStream ds;
  if (auto r = open_dir_stream(ds, dir_fd, ".", true); !r) return r;
  for (;;) {
    int err = 0;
    const dirent* e = next_entry(ds.dir, err);
    if (e == nullptr) {
      if (err != 0) return std::unexpected(IoError::from_errno(err));
      return {};
    }
    std::optional<FileType> type = type_of_dirent(e->d_type);
    if (!type) {
      struct stat st;
      if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // The entry vanished between the listing and the stat; it counts as removed.
        if (errno == ENOENT) continue;
        return std::unexpected(last_error());
      }
      type = type_of_mode(st.st_mode);
    }
    if (*type == FileType::Directory) {
      int sub;
      do {
        sub = ::openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      } while (sub < 0 && errno == EINTR);
      if (sub >= 0) {
        auto r = remove_contents(sub);
        ::close(sub);
        if (!r) return r;
        // The subfolder is emptied through its own descriptor first; only then can rmdir by name
        // succeed. ENOENT here means something else removed it.
        if (::unlinkat(dir_fd, e->d_name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
          return std::unexpected(last_error());
        }
        continue;
      }
      if (errno == ENOENT) continue;
      // Replaced by something that is not a folder since it was listed: fall
      // through and unlink whatever it is now.
      if (errno != ENOTDIR && errno != ELOOP) return std::unexpected(last_error());
    }
    if (::unlinkat(dir_fd, e->d_name, 0) != 0 && errno != ENOENT) {
      return std::unexpected(last_error());
    }
  }
}

// The entries of the folder at_fd/path (nofollow refuses a final link).
IoResult<std::vector<DirEntry>> list_at(int at_fd, const char* path, bool nofollow) {
  DirStream ds;
  // Unlike remove_contents, the error is passed on without touching the stream, which was never
  // set.
  if (auto r = open_dir_stream(ds, at_fd, path, nofollow); !r) {
    return std::unexpected(r.error());
  }
  const int dfd = ::dirfd(ds.dir);
  std::vector<DirEntry> out;
  for (;;) {
    int err = 0;
    const dirent* e = next_entry(ds.dir, err);
    if (e == nullptr) {
      if (err != 0) return std::unexpected(IoError::from_errno(err));
      return out;
    }
    DirEntry entry{e->d_name, type_of_dirent(e->d_type)};
    // When fstatat fails, the entry is still listed with an unknown type (nullopt) instead of
    // failing the whole listing.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.type = type_of_mode(st.st_mode);
      }
    }
    out.push_back(std::move(entry));
  }
}

// Opens name (relative to at_fd) for reading without blocking in open, and
// only when it is a regular file; follow = false refuses a final link.
// Returns the descriptor or an error.
IoResult<int> open_regular_at(int at_fd, const char* name, bool follow) {
  // O_NONBLOCK keeps open from waiting for a writer when name is a pipe, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. The type is then checked with fstat on the opened
  // descriptor, so it describes what was really opened rather than what a path lookup saw earlier.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (!follow) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::openat(at_fd, name, flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(IoError::of_kind(IoKind::Other, "not a regular file"));
  }
  // Reads of a regular file never block for long, but must not return
  // EAGAIN either.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(e));
  }
  return fd;
}

}  // namespace

// ---- path text ----

Path join(std::string_view a, std::string_view b) {
  // An empty first part yields b alone; a separator is added only when a lacks one, so "a" and
  // "a/" with "b" both give "a/b". b itself is not inspected.
  if (a.empty()) return Path(b);
  Path out;
  out.reserve(a.size() + 1 + b.size());
  out.append(a);
  if (a.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}

// "/x/y/" gives "y"; "/", a trailing "." or ".." give the empty view, since they name no entry of
// their own.
std::string_view file_name(std::string_view path) {
  const std::string_view p = strip_trailing_slashes(path);
  if (p == "/") return {};
  const std::size_t slash = p.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

// name_limit counts bytes of the final component, suffix included. Example: "dir/abcdef" with
// ".tmp" and limit 8: room 4, name_at 4, the name's 6 bytes exceed 4, cut at 8 gives "dir/abcd",
// then "dir/abcd.tmp".
Path with_name_suffix(std::string_view path, std::string_view suffix, std::size_t name_limit) {
  const std::string_view trimmed = strip_trailing_slashes(path);
  Path out(trimmed);
  const std::size_t slash = trimmed.rfind('/');
  const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t room = name_limit - suffix.size();
  if (trimmed.size() - name_at > room) {
    std::size_t cut = name_at + room;
    // Back to the first byte of the character that the cut would split
    // (continuation bytes are 10xxxxxx).
    while (cut > name_at && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  out.append(suffix);
  return out;
}

// "" and "/" have no parent (nullopt); a bare "a" has the empty view, its relative parent; "/a"
// gives "/" and "a//b" gives "a".
std::optional<std::string_view> parent(std::string_view path) {
  std::string_view p = strip_trailing_slashes(path);
  if (p.empty() || p == "/") return std::nullopt;
  const std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return std::string_view{};
  p = p.substr(0, slash);
  // Repeated separators before the final component belong to neither side.
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return std::string_view("/");
  return p;
}

// Compares whole components, so "/ab" does not start with "/a", while "/a//b/c" starts with
// "/a/b/". An empty root matches any path of the same kind; "." and ".." are compared as text, not
// resolved.
bool path_starts_with(std::string_view path, std::string_view root) {
  const bool path_abs = !path.empty() && path.front() == '/';
  const bool root_abs = !root.empty() && root.front() == '/';
  if (path_abs != root_abs) return false;
  // Walks both paths component by component; empty components (from "//"
  // and trailing slashes) are skipped.
  auto next = [](std::string_view& s) -> std::string_view {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    const std::size_t end = s.find('/');
    const std::string_view c = s.substr(0, end);
    s.remove_prefix(c.size());
    return c;
  };
  for (;;) {
    const std::string_view r = next(root);
    if (r.empty()) return true;
    if (next(path) != r) return false;
  }
}

// ---- metadata and listing ----

IoResult<FileType> file_type(const Path& path, bool follow) {
  struct stat st;
  // follow picks stat, which reports what a link names, or lstat, which reports the link itself.
  const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::unexpected(last_error());
  return type_of_mode(st.st_mode);
}

IoResult<std::vector<DirEntry>> list_dir(const Path& path) {
  // A final symbolic link is followed here, unlike Dir::list.
  return list_at(AT_FDCWD, path.c_str(), false);
}

IoResult<bool> dir_has_entries(const Path& path) {
  DirStream ds;
  if (auto r = open_dir_stream(ds, AT_FDCWD, path.c_str(), false); !r) {
    return std::unexpected(r.error());
  }
  int err = 0;
  const dirent* e = next_entry(ds.dir, err);
  // Any read error after the folder opened reports true rather than an error.
  return e != nullptr || err != 0;
}

IoResult<std::vector<std::uint8_t>> read_file(const Path& path) {
  // Refuses anything but a regular file (links followed) and reads with no size cap.
  auto f = File::open_regular(path);
  if (!f) return std::unexpected(f.error());
  return f->read_up_to(std::numeric_limits<std::size_t>::max());
}

// ---- File ----

IoResult<File> File::open_read(const Path& path) {
  // Any file type is accepted, so opening a pipe may block until a writer appears.
  const int fd = open_retry(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

IoResult<File> File::open_regular(const Path& path) {
  auto fd = open_regular_at(AT_FDCWD, path.c_str(), /*follow=*/true);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

IoResult<File> File::create(const Path& path, Create how, mode_t mode, bool no_follow) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  // Exclusive fails with EEXIST on any existing entry, a link included; otherwise an existing file
  // is truncated to zero. The mode is reduced by the umask.
  flags |= how == Create::Exclusive ? O_EXCL : O_TRUNC;
  if (no_follow) flags |= O_NOFOLLOW;
  const int fd = open_retry(path.c_str(), flags, mode);
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

IoResult<File> File::open_write_existing(const Path& path) {
  const int fd = open_retry(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

// -1 marks a handle that owns nothing; the destructor and move assignment skip it.
File::File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult<void> File::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // A write that takes no bytes would repeat forever, so it is reported as WriteZero.
    if (n == 0) return std::unexpected(IoError::of_kind(IoKind::WriteZero));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<void> File::read_exact(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // The bytes read before the end are already at the front of `out`, but their count is not
    // returned.
    if (n == 0) return std::unexpected(IoError::of_kind(IoKind::UnexpectedEof));
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<std::size_t> File::read_some(std::span<std::uint8_t> out) {
  ssize_t n;
  do {
    n = ::read(fd_, out.data(), out.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(last_error());
  return static_cast<std::size_t>(n);
}

IoResult<std::vector<std::uint8_t>> File::read_up_to(std::size_t limit) {
  std::vector<std::uint8_t> out;
  std::size_t first = 0;
  // The current size only sizes the first allocation; a size error or an empty file starts from
  // zero and grows as reads demand.
  if (auto size = this->size(); size && *size > 0) {
    first = *size < limit ? static_cast<std::size_t>(*size) : limit;
  }
  // One more byte than the size, so that a file read to its end needs no
  // second allocation to see the end.
  out.resize(first < limit ? first + 1 : limit);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (used == limit) break;
      // Growth is 4096 bytes while the buffer is small and then doubles, never past limit; once
      // limit bytes are read, nothing more is read, so a longer file is cut at limit.
      const std::size_t grow = out.size() < 4096 ? 4096 : out.size();
      out.resize(out.size() + std::min(grow, limit - out.size()));
    }
    auto n = read_some(std::span(out).subspan(used));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    used += *n;
  }
  out.resize(used);
  return out;
}

IoResult<std::optional<std::vector<std::uint8_t>>> File::read_whole_within(std::size_t max) {
  auto size = this->size();
  if (!size) return std::unexpected(size.error());
  // nullopt, not an error, means the file holds more than max bytes.
  if (*size > max) return std::nullopt;
  // One byte past max shows a file that has grown since fstat.
  auto bytes = read_up_to(max < std::numeric_limits<std::size_t>::max() ? max + 1 : max);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() > max) return std::nullopt;
  return std::move(*bytes);
}

IoResult<std::uint64_t> File::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::unexpected(last_error());
  // A negative st_size, which no regular file should have, is clamped to 0 rather than wrapping.
  return st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
}

IoResult<std::uint64_t> File::seek(std::uint64_t offset) {
  // Larger offsets would turn negative in the cast to off_t, so they are refused as EINVAL first.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(IoError::from_errno(EINVAL));
  }
  const off_t r = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  if (r < 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(r);
}

IoResult<std::uint64_t> File::seek_end() {
  const off_t r = ::lseek(fd_, 0, SEEK_END);
  if (r < 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(r);
}

IoResult<void> File::write_back(std::uint64_t offset, std::uint64_t length, bool wait) {
#ifdef SYNC_FILE_RANGE_WRITE
  // Without wait this only starts writeback of the range; with wait it also waits for writeback
  // already running on it and for the one it starts. Neither form flushes metadata. Where the flag
  // is not defined the call does nothing and succeeds.
  const unsigned flags =
      wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER
           : SYNC_FILE_RANGE_WRITE;
  int rc;
  do {
    rc = ::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(length), flags);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(last_error());
#else
  (void)offset;
  (void)length;
  (void)wait;
#endif
  return {};
}

IoResult<void> File::sync() {
  int rc;
  do {
    rc = ::fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(last_error());
  return {};
}

IoResult<void> File::set_mtime(std::int64_t seconds, std::uint32_t nanos) {
  // Checked before the casts: a time_t that cannot hold the seconds, or nanos of a full second or
  // more, gives EINVAL.
  if (seconds < std::numeric_limits<time_t>::min() ||
      seconds > std::numeric_limits<time_t>::max() || nanos >= 1'000'000'000u) {
    return std::unexpected(IoError::from_errno(EINVAL));
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is; times[1] is the modification time.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(nanos);
  if (::futimens(fd_, times) != 0) return std::unexpected(last_error());
  return {};
}

IoResult<void> File::close() {
  // The descriptor is gone after close(2) whatever it returns (on Linux even
  // with EINTR), so it is never closed twice.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return std::unexpected(last_error());
  return {};
}

// ---- folders ----

IoResult<void> create_dir(const Path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return std::unexpected(last_error());
  return {};
}

IoResult<void> create_dir_all(const Path& path, mode_t mode, std::vector<Path>* made) {
  // End offsets of each component: "a/b//c" gives 1, 3, 6.
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // A component ends at a non-slash byte followed by a slash or the end; the root slash itself
    // is no component, so "/x" gives the single end 2.
    if (path[i] != '/' && (i + 1 == path.size() || path[i + 1] == '/')) ends.push_back(i + 1);
  }
  const auto make = [&](std::size_t level) {
    Path at = path.substr(0, ends[level]);
    bool created = false;
    const int e = make_one_dir(at, mode, created);
    // Only folders this call created are appended, in the order made, which is outermost first;
    // `made` is not cleared, and after a failure it still holds what was made before it.
    if (created && made != nullptr) made->push_back(std::move(at));
    return e;
  };
  // Find the longest prefix that exists or can be made, then make the rest.
  std::size_t levels = ends.size();
  // Works up from the full path until a level exists or is made. Example: "a/b/c" where only "a"
  // exists: levels 2 and 1 fail with ENOENT, level 0 exists, so levels becomes 1 and the loop
  // below makes "a/b" then "a/b/c". Any error other than ENOENT ends the call.
  while (levels > 0) {
    const int e = make(levels - 1);
    if (e == 0) break;
    if (e != ENOENT) return std::unexpected(IoError::from_errno(e));
    --levels;
  }
  for (std::size_t i = levels; i < ends.size(); ++i) {
    if (const int e = make(i); e != 0) return std::unexpected(IoError::from_errno(e));
  }
  return {};
}

IoResult<void> remove_empty_dir(const Path& path) {
  if (::rmdir(path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

IoResult<Path> canonicalize(const Path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(last_error());
  Path out(resolved);
  std::free(resolved);
  return out;
}

IoResult<void> rename(const Path& from, const Path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

IoResult<void> remove_file(const Path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

IoResult<void> remove_tree(const Path& path) {
  int fd;
  do {
    // O_NOFOLLOW makes a final link fail here (ELOOP, or ENOTDIR for a non-folder), so the tree is
    // never entered through a link.
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int e = errno;
    // A link at the top is removed itself, never its target.
    struct stat st;
    // Only a link is removed in place; a regular file at the path returns the open error.
    if ((e == ELOOP || e == ENOTDIR) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return remove_file(path);
    }
    return std::unexpected(IoError::from_errno(e));
  }
  auto r = remove_contents(fd);
  ::close(fd);
  if (!r) return r;
  // The folder is removed by path after its contents went through the descriptor, so the path must
  // still name the same folder.
  if (::rmdir(path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

namespace {

// Removes the folder `dir` and what it holds, adding what stays to `left`.
void remove_folder_reporting(const Path& dir, std::vector<LeftBehind>& left) {
  // Its entries are read whole first, so that no descriptor stays open
  // below.
  const auto entries = list_at(AT_FDCWD, dir.c_str(), /*nofollow=*/true);
  if (entries) {
    for (const DirEntry& e : *entries) {
      // An entry of unknown type is treated as a file; if it is a folder, unlink fails and it is
      // recorded as left behind.
      Path child = join(dir, e.name);
      if (e.type == FileType::Directory) {
        remove_folder_reporting(child, left);
      } else if (::unlink(child.c_str()) != 0 && errno != ENOENT) {
        left.push_back({std::move(child), last_error()});
      }
    }
  }
  // ENOENT means it is already gone. When the listing failed, its error replaces rmdir's in the
  // record, since it explains why the folder could not be emptied.
  if (::rmdir(dir.c_str()) == 0 || errno == ENOENT) return;
  const IoError rmdir_error = last_error();
  left.push_back({dir, entries ? rmdir_error : entries.error()});
}

}  // namespace

// Errors never abort the walk; each entry that stays is recorded and the rest are still tried. An
// empty result means nothing is left, including when nothing was there.
std::vector<LeftBehind> remove_tree_reporting(const Path& path) {
  std::vector<LeftBehind> left;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) left.push_back({path, last_error()});
  } else if (!S_ISDIR(st.st_mode)) {
    // A non-folder at the top, a link included, is unlinked itself.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) left.push_back({path, last_error()});
  } else {
    remove_folder_reporting(path, left);
  }
  return left;
}

// ---- Dir ----

IoResult<Dir> Dir::open(const Path& path) {
  // Follows links, unlike open_dir, which refuses a final link.
  const int fd = open_retry(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return Dir(File(fd));
}

IoResult<Dir> Dir::open_dir(const std::string& name) const {
  ULNO_ASSERT(name.find('/') == std::string::npos, "Dir entries are single components");
  int fd;
  do {
    fd = ::openat(handle_.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return Dir(File(fd));
}

IoResult<File> Dir::open_file(const std::string& name) const {
  ULNO_ASSERT(name.find('/') == std::string::npos, "Dir entries are single components");
  // follow = false refuses a link in the folder, and only a regular file opens.
  auto fd = open_regular_at(handle_.fd(), name.c_str(), /*follow=*/false);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

IoResult<FileType> Dir::entry_type(const std::string& name) const {
  ULNO_ASSERT(name.find('/') == std::string::npos, "Dir entries are single components");
  struct stat st;
  if (::fstatat(handle_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(last_error());
  return type_of_mode(st.st_mode);
}

IoResult<std::vector<DirEntry>> Dir::list() const {
  return list_at(handle_.fd(), ".", /*nofollow=*/true);
}

IoResult<void> sync_dir(const Path& path) {
  const int fd = open_retry(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // errno is saved before close, which may change it; it is only used when fsync failed.
  const int e = errno;
  ::close(fd);
  // A file system that cannot flush a folder answers EINVAL: it has nothing
  // of the folder's to flush, so the folder counts as flushed.
  if (rc != 0 && e != EINVAL) return std::unexpected(IoError::from_errno(e));
  return {};
}

}  // namespace ulno::platform
