// File-name limits: statvfs's answer, and names made and removed to find
// the longest a file system really takes.
#include "platform/name_limit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "base/invariant.hpp"

namespace ulno::platform {

namespace {

enum class Made : std::uint8_t { Taken, TooLong, Refused };

Made refused_by(int error) noexcept {
  return error == ENAMETOOLONG ? Made::TooLong : Made::Refused;
}

// Removes the entry `name` of the open folder `dir` (a folder with
// AT_REMOVEDIR); one already gone counts as removed.
IoResult<void> remove_at(int dir, const std::string& name, int flags) {
  int rc;
  do {
    rc = ::unlinkat(dir, name.c_str(), flags);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != ENOENT) return std::unexpected(IoError::from_errno(errno));
  return {};
}

// Makes and removes an empty file, then an empty folder, both named
// `length` bytes of 'n', inside the open folder `dir`: Taken when both were
// made, else how the first refused one was refused.
IoResult<Made> try_name(int dir, std::size_t length) {
  const std::string name(length, 'n');
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return refused_by(errno);
  ::close(fd);
  if (auto r = remove_at(dir, name, 0); !r) return std::unexpected(r.error());
  int rc;
  do {
    rc = ::mkdirat(dir, name.c_str(), 0700);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return refused_by(errno);
  if (auto r = remove_at(dir, name, AT_REMOVEDIR); !r) return std::unexpected(r.error());
  return Made::Taken;
}

// The longest length in [kMinNameLimit, refused) that try_name takes, by
// halving the range; kMinNameLimit when none is.
IoResult<std::size_t> search_down(int dir, std::size_t refused) {
  // Invariant: `refused` is not taken; `taken` is, or lies below the range.
  std::size_t taken = kMinNameLimit - 1;
  while (refused - taken > 1) {
    const std::size_t mid = taken + (refused - taken) / 2;
    auto made = try_name(dir, mid);
    if (!made) return std::unexpected(made.error());
    (*made == Made::Taken ? taken : refused) = mid;
  }
  return std::max(taken, kMinNameLimit);
}

}  // namespace

std::size_t name_limit(const Path& folder) {
  struct statvfs st;
  int rc;
  do {
    rc = ::statvfs(folder.c_str(), &st);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || st.f_namemax < kMinNameLimit || st.f_namemax >= kMaxNameBytes)
    return kMaxNameBytes;
  return static_cast<std::size_t>(st.f_namemax);
}

IoResult<std::size_t> name_limit_taken(const Path& folder, std::size_t reported) {
  ULNO_ASSERT(reported >= kMinNameLimit && reported <= kMaxNameBytes,
              "name_limit_taken: reported limit out of range");
  int dir;
  do {
    dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (dir < 0 && errno == EINTR);
  if (dir < 0) return std::unexpected(IoError::from_errno(errno));
  IoResult<std::size_t> limit = reported;
  if (auto made = try_name(dir, reported); !made) {
    limit = std::unexpected(made.error());
  } else if (*made == Made::TooLong) {
    limit = search_down(dir, reported);
  }
  ::close(dir);
  return limit;
}

}  // namespace ulno::platform
