// The folders removed however the process ends, and their removal with
// system calls alone.
#include "platform/exit_cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <string_view>

#include "base/invariant.hpp"

namespace ulno::platform::exit_cleanup {

namespace {

constexpr std::size_t kFolders = 2;
char g_paths[kFolders][PATH_MAX];
std::atomic<bool> g_kept[kFolders];
// The folders made for the destination: the prefixes of g_made_path that
// are g_made_ends[i] bytes long, outermost first. Every folder's name takes
// a byte and a '/', so a path holds at most PATH_MAX / 2 of them.
char g_made_path[PATH_MAX];
std::size_t g_made_ends[PATH_MAX / 2];
std::size_t g_made_count = 0;
std::atomic<bool> g_made_kept{false};
// The thread that removes them now (its kernel thread id), or 0.
std::atomic<pid_t> g_remover{0};
std::terminate_handler g_previous_terminate = nullptr;

std::size_t slot(Folder f) noexcept {
  return static_cast<std::size_t>(f);
}

bool is_dot(const char* name) noexcept {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether entry `e` of the folder `dir` is a folder itself (not a link to
// one).
bool is_folder(int dir, const struct dirent64* e) noexcept {
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
  struct stat st;
  return ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

enum class Cleared : std::uint8_t { Empty, HasFolder, Failed };

// Removes every entry of `dir` that is not a folder, reading it again from
// the start until a reading removes nothing (removing entries while reading
// may skip some); stops at the first folder, whose name goes into `sub`.
Cleared clear_files(int dir, char (&sub)[NAME_MAX + 1]) noexcept {
  alignas(struct dirent64) char buf[2048];
  for (;;) {
    bool removed = false;
    if (::lseek(dir, 0, SEEK_SET) != 0) return Cleared::Failed;
    for (;;) {
      const ssize_t n = ::getdents64(dir, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Cleared::Failed;
      if (n == 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
        at += e->d_reclen;
        if (is_dot(e->d_name)) continue;
        if (is_folder(dir, e)) {
          const std::size_t len = ::strnlen(e->d_name, NAME_MAX + 1);
          if (len > NAME_MAX) return Cleared::Failed;
          std::memcpy(sub, e->d_name, len + 1);
          return Cleared::HasFolder;
        }
        if (::unlinkat(dir, e->d_name, 0) == 0) removed = true;
      }
    }
    if (!removed) return Cleared::Empty;
  }
}

// Removes the folder `root` with everything in it: from the top, down to a
// folder that holds no folder, which is emptied and removed; then from the
// top again. Only the open folder and its parent are held, so the depth
// costs no stack. Every round removes a folder or stops, so it ends.
void remove_tree(const char* root) noexcept {
  for (;;) {
    int dir = ::open(root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
      // A link or a file where the folder was: the entry goes, not its target.
      if (errno == ENOTDIR || errno == ELOOP) ::unlink(root);
      return;
    }
    int parent = -1;
    char name[NAME_MAX + 1] = "";
    char sub[NAME_MAX + 1];
    for (;;) {
      const Cleared c = clear_files(dir, sub);
      if (c == Cleared::HasFolder) {
        const int child = ::openat(dir, sub, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
          if (parent >= 0) ::close(parent);
          parent = dir;
          dir = child;
          std::memcpy(name, sub, sizeof sub);
          continue;
        }
      }
      ::close(dir);
      if (c != Cleared::Empty) {
        if (parent >= 0) ::close(parent);
        return;
      }
      if (parent < 0) {
        ::rmdir(root);
        return;
      }
      const int gone = ::unlinkat(parent, name, AT_REMOVEDIR);
      ::close(parent);
      if (gone != 0) return;
      break;
    }
  }
}

void write_all(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// "ulno-decrypt: could not remove PATH: WHY" on standard error.
void name_left(const char* path, int error) noexcept {
  const char* why = ::strerrordesc_np(error);
  write_all("ulno-decrypt: could not remove ");
  write_all(path);
  write_all(": ");
  write_all(why != nullptr ? why : "unknown error");
  write_all("\n");
}

// After remove_tree: when something still stands at `root`, one line on
// standard error names it and why it stays (a folder: what rmdir says; a
// parent made read-only, or an entry inside that would not go).
void name_if_left(const char* root) noexcept {
  struct stat st;
  if (::lstat(root, &st) != 0) return;
  const int gone = S_ISDIR(st.st_mode) ? ::rmdir(root) : ::unlink(root);
  if (gone == 0 || errno == ENOENT) return;
  name_left(root, errno);
}

// Removes the folders made for the destination, innermost first, each only
// while empty; each that stays is named, and those above it are still
// tried (they then stay too, and are named with it).
void remove_made() noexcept {
  char path[PATH_MAX];
  for (std::size_t i = g_made_count; i-- > 0;) {
    const std::size_t n = g_made_ends[i];
    std::memcpy(path, g_made_path, n);
    path[n] = '\0';
    if (::rmdir(path) != 0 && errno != ENOENT) name_left(path, errno);
  }
}

[[noreturn]] void terminate_removing() noexcept {
  remove_kept();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

void keep(Folder folder, std::string_view path) noexcept {
  const std::size_t i = slot(folder);
  g_kept[i].store(false);
  if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string_view::npos) return;
  std::memcpy(g_paths[i], path.data(), path.size());
  g_paths[i][path.size()] = '\0';
  g_kept[i].store(true);
}

void forget(Folder folder) noexcept {
  g_kept[slot(folder)].store(false);
}

void keep_made(std::span<const std::string> made) noexcept {
  g_made_kept.store(false);
  if (made.empty() || made.size() > std::size(g_made_ends)) return;
  const std::string_view path = made.back();
  if (path.size() >= PATH_MAX || path.find('\0') != std::string_view::npos) return;
  std::size_t before = 0;
  for (const std::string& m : made) {
    if (m.size() <= before || !path.starts_with(m)) return;
    before = m.size();
  }
  std::memcpy(g_made_path, path.data(), path.size());
  for (std::size_t i = 0; i < made.size(); ++i) g_made_ends[i] = made[i].size();
  g_made_count = made.size();
  g_made_kept.store(true);
}

void forget_made() noexcept {
  g_made_kept.store(false);
}

void forget_all() noexcept {
  forget(Folder::Staging);
  forget(Folder::Extraction);
  forget_made();
}

void remove_kept() noexcept {
  const pid_t self = ::gettid();
  pid_t remover = 0;
  if (!g_remover.compare_exchange_strong(remover, self) && remover != self) {
    const struct timespec ms { 0, 1'000'000 };
    while (g_remover.load() != 0) ::nanosleep(&ms, nullptr);
    return;
  }
  // Each is forgotten once removed, so that a handler that interrupts this
  // call still sees the one being removed.
  const auto remove_folder = [](Folder f) noexcept {
    const std::size_t i = slot(f);
    if (!g_kept[i].load()) return;
    remove_tree(g_paths[i]);
    name_if_left(g_paths[i]);
    g_kept[i].store(false);
  };
  remove_folder(Folder::Staging);
  if (g_made_kept.load()) {
    remove_made();
    g_made_kept.store(false);
  }
  remove_folder(Folder::Extraction);
  if (remover == 0) g_remover.store(0);
}

void install() noexcept {
  ulno::base::set_failure_cleanup(&remove_kept);
  const std::terminate_handler previous = std::set_terminate(&terminate_removing);
  if (previous != &terminate_removing) g_previous_terminate = previous;
}

}  // namespace ulno::platform::exit_cleanup
