// A test fixture that makes one libc call fail with a chosen errno for paths
// under a chosen folder, standing in for file systems the tests cannot
// mount (FAT through FUSE, a pass-through file system without folder
// flushes). It is loaded into the tool with LD_PRELOAD and linked into the
// unit-test programs; without ULNO_REFUSE_CALL in the environment every call
// goes through unchanged. The environment, read at each call:
//
//   ULNO_REFUSE_CALL   rename-onto-folder  a rename whose target is an
//                                          existing folder
//                      rename              any rename
//                      fsync-dir           an fsync of a folder
//   ULNO_REFUSE_UNDER  the folder: the call is refused when its path (the
//                      rename's target; the folder fsync'd, read from
//                      /proc/self/fd) is that folder or lies below it
//   ULNO_REFUSE_ERRNO  the error number returned, in decimal
//
// e.g. ULNO_REFUSE_CALL=fsync-dir ULNO_REFUSE_UNDER=/tmp/x ULNO_REFUSE_ERRNO=22
// makes every fsync of a folder in /tmp/x fail with EINVAL.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

template <class Fn>
Fn* next(const char* name) {
  return reinterpret_cast<Fn*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static auto* const real = next<int(const char*, const char*)>("rename");
  struct stat st;
  int e = refusal("rename", to);
  if (e == 0 && ::lstat(to, &st) == 0 && S_ISDIR(st.st_mode)) e = refusal("rename-onto-folder", to);
  if (e != 0) {
    errno = e;
    return -1;
  }
  return real(from, to);
}

extern "C" int fsync(int fd) {
  static auto* const real = next<int(int)>("fsync");
  struct stat st;
  if (std::getenv("ULNO_REFUSE_CALL") != nullptr && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buf[4096];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n > 0) {
      if (const int e = refusal("fsync-dir", std::string_view(buf, static_cast<std::size_t>(n)));
          e != 0) {
        errno = e;
        return -1;
      }
    }
  }
  return real(fd);
}
