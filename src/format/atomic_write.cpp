// No-clobber atomic writes. The bytes of `Plan.md` in process 4711, with the
// counter at 9, go first to `Plan.md.4711-9.tmp` beside it (exclusive create,
// mode 0666, so the umask decides), are flushed, and are renamed onto
// `Plan.md`; then the folder is flushed so that the rename is durable. For a
// target name near the 255-byte limit the temporary name keeps its suffix and
// as much of the target's name as fits, cut on a character boundary.
#include "format/atomic_write.hpp"

#include <cerrno>
#include <string>

#include "base/concat.hpp"
#include "base/invariant.hpp"
#include "platform/process.hpp"

namespace ulno_format::atomic_write {

namespace fs = ulno::platform;

std::atomic<std::uint64_t> UNCLOBBERED_TEMP_COUNTER{0};

namespace {

constexpr int kTempAttempts = 16;
constexpr std::string_view kNoTempName =
    "could not allocate a collision-free temp name at the export destination";

bool is_already_exists(const fs::IoError& e) noexcept {
  return e.kind == fs::IoKind::AlreadyExists || e.os_error == EEXIST;
}

// Writes, flushes and closes; on any failure the temporary file is removed.
fs::IoResult<void> fill_temp(fs::File file, const fs::Path& temp,
                             std::span<const std::uint8_t> bytes) {
  auto written = file.write_all(bytes);
  if (written) written = file.sync();
  if (!written) {
    (void)file.close();
    (void)fs::remove_file(temp);
    return written;
  }
  // A close that fails after a successful flush is reported too: the data
  // may not have reached the file.
  auto closed = file.close();
  if (!closed) (void)fs::remove_file(temp);
  return closed;
}

}  // namespace

fs::IoResult<void> atomic_write_unclobbered_inner(const fs::Path& target,
                                                  std::span<const std::uint8_t> bytes) {
  if (fs::file_type(target, /*follow=*/true)) {
    return std::unexpected(fs::IoError::of_kind(fs::IoKind::AlreadyExists));
  }
  // The temporary file is a sibling: the target path plus a suffix, the
  // target's name cut short when the two would pass the file-name limit.
  const std::string pid = ulno::base::concat(".", std::to_string(fs::process_id()), "-");
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    const std::uint64_t n = UNCLOBBERED_TEMP_COUNTER.fetch_add(1, std::memory_order_relaxed);
    const fs::Path temp = fs::with_name_suffix(target, pid + std::to_string(n) + ".tmp");
    auto file = fs::File::create(temp, fs::File::Create::Exclusive, 0666);
    if (!file) {
      if (is_already_exists(file.error())) continue;
      return std::unexpected(file.error());
    }
    if (auto filled = fill_temp(std::move(*file), temp, bytes); !filled) return filled;
    if (auto moved = finalize_atomic(temp, target); !moved) {
      (void)fs::remove_file(temp);
      return moved;
    }
    return {};
  }
  return std::unexpected(fs::IoError::of_kind(fs::IoKind::AlreadyExists, kNoTempName));
}

fs::IoResult<void> finalize_atomic(const fs::Path& source, const fs::Path& target) {
  if (auto renamed = fs::rename(source, target); !renamed) return renamed;
  const auto dir = fs::parent(target);
  if (!dir) ULNO_UNREACHABLE("atomic_write paths always have a parent directory");
  // A bare relative name lives in the current folder.
  return fs::sync_dir(fs::Path(dir->empty() ? "." : *dir));
}

}  // namespace ulno_format::atomic_write
