// A test fixture that makes one kind of libc call fail with a chosen errno
// for paths under a chosen folder (and, for short names, report a file-name
// limit there), standing in for file systems the tests cannot mount (FAT
// through FUSE, a pass-through file system without folder flushes, eCryptfs
// with its short names). It is loaded into the tool with
// LD_PRELOAD and linked into the unit-test programs; without
// ULNO_REFUSE_CALL in the environment every call goes through unchanged.
// The environment, read at each call:
//
//   ULNO_REFUSE_CALL   rename-onto-folder  a rename whose target is an
//                                          existing folder
//                      rename              any rename
//                      fsync-dir           an fsync of a folder
//                      long-names          a create (open or openat with
//                                          O_CREAT, mkdir or mkdirat, a
//                                          rename's target) whose final
//                                          component is longer than
//                                          the enforced limit; statvfs,
//                                          fstatvfs, pathconf and fpathconf
//                                          (_PC_NAME_MAX) report the limit
//                                          of ULNO_NAME_MAX
//   ULNO_REFUSE_UNDER  the folder: the call is refused (or answered) when
//                      its path (the rename's target; for a call on a
//                      descriptor, its path read from /proc/self/fd, and
//                      for a name relative to one, the name below that
//                      path) is that folder or lies below it
//   ULNO_REFUSE_ERRNO  the error number returned, in decimal
//   ULNO_NAME_MAX      for long-names: the limit reported, in bytes, then
//                      optionally ',' and the limit enforced when it is
//                      another
//
// e.g. ULNO_REFUSE_CALL=fsync-dir ULNO_REFUSE_UNDER=/tmp/x ULNO_REFUSE_ERRNO=22
// makes every fsync of a folder in /tmp/x fail with EINVAL, and
// ULNO_REFUSE_CALL=long-names ULNO_REFUSE_UNDER=/tmp/x ULNO_REFUSE_ERRNO=36
// ULNO_NAME_MAX=200,143 reports names of up to 200 bytes there and refuses
// to make one longer than 143 with ENAMETOOLONG.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The errno to answer a call of `call` on `path` with; 0 to let it through.
int refusal(std::string_view call, std::string_view path) {
  const char* wanted = std::getenv("ULNO_REFUSE_CALL");
  const char* under = std::getenv("ULNO_REFUSE_UNDER");
  const char* error = std::getenv("ULNO_REFUSE_ERRNO");
  if (wanted == nullptr || under == nullptr || error == nullptr || call != wanted) return 0;
  const std::string_view root(under);
  if (root.empty() || !path.starts_with(root)) return 0;
  if (path.size() != root.size() && path[root.size()] != '/' && !root.ends_with('/')) return 0;
  return std::atoi(error);
}

// ULNO_NAME_MAX's limits where long-names applies to `path`.
struct Limits {
  unsigned long reported;
  unsigned long enforced;
};
std::optional<Limits> limits(std::string_view path) {
  const char* max = std::getenv("ULNO_NAME_MAX");
  if (max == nullptr || refusal("long-names", path) == 0) return std::nullopt;
  char* end = nullptr;
  Limits l;
  l.reported = l.enforced = std::strtoul(max, &end, 10);
  if (*end == ',') l.enforced = std::strtoul(end + 1, nullptr, 10);
  return l;
}

// The errno to answer the making of `path` with; 0 to let it through.
int long_name_refusal(std::string_view path) {
  const std::optional<Limits> l = limits(path);
  const std::size_t slash = path.rfind('/');
  const std::size_t name = path.size() - (slash == std::string_view::npos ? 0 : slash + 1);
  return l && name > l->enforced ? refusal("long-names", path) : 0;
}

// The path `fd` was opened at, empty when it cannot be read.
std::string fd_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buf[4096];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// long_name_refusal of `name` relative to the open folder `dir`. A name
// made relative to the working folder, as open and mkdir make them, is read
// as it is, with no allocation: a test may be failing allocations.
int long_name_refusal_at(int dir, const char* name) {
  if (dir == AT_FDCWD || name[0] == '/') return long_name_refusal(name);
  return long_name_refusal(fd_path(dir) + "/" + name);
}

template <class Fn>
Fn* next(const char* name) {
  return reinterpret_cast<Fn*>(::dlsym(RTLD_NEXT, name));
}

int refused(int e) {
  errno = e;
  return -1;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static auto* const real = next<int(const char*, const char*)>("rename");
  struct stat st;
  int e = refusal("rename", to);
  if (e == 0 && ::lstat(to, &st) == 0 && S_ISDIR(st.st_mode)) e = refusal("rename-onto-folder", to);
  if (e == 0) e = long_name_refusal(to);
  if (e != 0) return refused(e);
  return real(from, to);
}

extern "C" int fsync(int fd) {
  static auto* const real = next<int(int)>("fsync");
  struct stat st;
  if (std::getenv("ULNO_REFUSE_CALL") != nullptr && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (const int e = refusal("fsync-dir", fd_path(fd)); e != 0) return refused(e);
  }
  return real(fd);
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  static auto* const real = next<int(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if ((flags & O_CREAT) != 0) {
    if (const int e = long_name_refusal_at(dir, path); e != 0) return refused(e);
  }
  return real(dir, path, flags, mode);
}

// open(path, ...) is openat(AT_FDCWD, path, ...), refused as it is.
extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  return openat(AT_FDCWD, path, flags, mode);
}

extern "C" int mkdirat(int dir, const char* path, mode_t mode) {
  static auto* const real = next<int(int, const char*, mode_t)>("mkdirat");
  if (const int e = long_name_refusal_at(dir, path); e != 0) return refused(e);
  return real(dir, path, mode);
}

// mkdir(path, mode) is mkdirat(AT_FDCWD, path, mode).
extern "C" int mkdir(const char* path, mode_t mode) {
  return mkdirat(AT_FDCWD, path, mode);
}

extern "C" int statvfs(const char* path, struct statvfs* buf) {
  static auto* const real = next<int(const char*, struct statvfs*)>("statvfs");
  const int rc = real(path, buf);
  if (const auto l = limits(path); rc == 0 && l) buf->f_namemax = l->reported;
  return rc;
}

extern "C" int fstatvfs(int fd, struct statvfs* buf) {
  static auto* const real = next<int(int, struct statvfs*)>("fstatvfs");
  const int rc = real(fd, buf);
  if (const auto l = limits(fd_path(fd)); rc == 0 && l) buf->f_namemax = l->reported;
  return rc;
}

extern "C" long pathconf(const char* path, int name) {
  static auto* const real = next<long(const char*, int)>("pathconf");
  const auto l = name == _PC_NAME_MAX ? limits(path) : std::nullopt;
  return l ? static_cast<long>(l->reported) : real(path, name);
}

extern "C" long fpathconf(int fd, int name) {
  static auto* const real = next<long(int, int)>("fpathconf");
  const auto l = name == _PC_NAME_MAX ? limits(fd_path(fd)) : std::nullopt;
  return l ? static_cast<long>(l->reported) : real(fd, name);
}
