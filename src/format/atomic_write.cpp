// No-clobber atomic writes. The bytes of `Plan.md` in process 4711, with the
// counter at 9, go first to `Plan.md.4711-9.tmp` beside it (exclusive create,
// mode 0666, so the umask decides), are flushed, and are renamed onto
// `Plan.md`; then the folder is flushed so that the rename is durable. For a
// target name near the file-name limit the temporary name keeps its suffix
// and as much of the target's name as fits, cut on a character boundary.
#include "format/atomic_write.hpp"

#include <cerrno>
#include <string>
#include <utility>

#include "base/concat.hpp"
#include "base/invariant.hpp"
#include "platform/cancel.hpp"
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

// The temporary name's suffix up to its counter: ".<pid>-".
std::string pid_part() {
  return ulno::base::concat(".", std::to_string(fs::process_id()), "-");
}

}  // namespace

bool is_cancelled(const fs::IoError& e) noexcept {
  return e.kind == fs::IoKind::Os && e.os_error == ECANCELED;
}

bool is_target_taken(const fs::IoError& e) noexcept {
  return e.kind == fs::IoKind::AlreadyExists && e.detail != kNoTempName;
}

fs::IoResult<StreamedWrite> StreamedWrite::begin(const fs::Path& target, Target at_target,
                                                 std::size_t name_limit) {
  if (at_target == Target::Absent && fs::file_type(target, /*follow=*/true)) {
    return std::unexpected(fs::IoError::of_kind(fs::IoKind::AlreadyExists));
  }
  // The temporary file is a sibling: the target path plus a suffix, the
  // target's name cut short when the two would pass the file-name limit.
  // Everything the write holds is made before the file, so that nothing
  // can fail between the file's creation and the write that removes it.
  const std::string pid = pid_part();
  fs::Path to = target;
  const auto up = fs::parent(target);
  if (!up) ULNO_UNREACHABLE("atomic_write paths always have a parent directory");
  // A bare relative name lives in the current folder.
  fs::Path dir(up->empty() ? "." : *up);
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    const std::uint64_t n = UNCLOBBERED_TEMP_COUNTER.fetch_add(1, std::memory_order_relaxed);
    fs::Path temp = fs::with_name_suffix(target, pid + std::to_string(n) + ".tmp", name_limit);
    auto file = fs::File::create(temp, fs::File::Create::Exclusive, 0666);
    if (!file) {
      if (is_already_exists(file.error())) continue;
      return std::unexpected(file.error());
    }
    return StreamedWrite(std::move(*file), std::move(temp), std::move(to), std::move(dir),
                         at_target);
  }
  return std::unexpected(fs::IoError::of_kind(fs::IoKind::AlreadyExists, kNoTempName));
}

StreamedWrite::StreamedWrite(fs::File file, fs::Path temp, fs::Path target, fs::Path dir,
                             Target at_target) noexcept
    : file_(std::move(file)),
      temp_(std::move(temp)),
      target_(std::move(target)),
      dir_(std::move(dir)),
      at_target_(at_target) {}

StreamedWrite::StreamedWrite(StreamedWrite&& o) noexcept
    : file_(std::move(o.file_)),
      temp_(std::move(o.temp_)),
      target_(std::move(o.target_)),
      dir_(std::move(o.dir_)),
      at_target_(o.at_target_),
      gathered_(std::move(o.gathered_)),
      written_(o.written_),
      started_(o.started_),
      waited_(o.waited_),
      failed_(o.failed_),
      renamed_(o.renamed_),
      done_(std::exchange(o.done_, true)) {}

StreamedWrite::~StreamedWrite() {
  if (done_) return;
  (void)file_.close();
  // A file renamed onto its target but not made durable is no finished
  // write either.
  (void)fs::remove_file(renamed_ ? target_ : temp_);
}

fs::IoResult<void> StreamedWrite::fail(fs::IoError e) {
  if (!failed_) failed_ = e;
  return std::unexpected(*failed_);
}

fs::IoResult<void> StreamedWrite::put(std::span<const std::uint8_t> bytes) {
  if (fs::cancel_requested()) return fail(fs::IoError::from_errno(ECANCELED));
  if (auto w = file_.write_all(bytes); !w) return fail(w.error());
  written_ += bytes.size();
  if (written_ < kWriteBackFrom) return {};
  // What is written goes to the disk as it is written, and no more than
  // kInFlight bytes wait for it, so that the flush in finish() is short.
  if (auto b = file_.write_back(started_, written_ - started_, false); !b) return fail(b.error());
  started_ = written_;
  if (written_ - waited_ > kInFlight) {
    const std::uint64_t to = written_ - kInFlight;
    if (auto b = file_.write_back(waited_, to - waited_, true); !b) return fail(b.error());
    waited_ = to;
  }
  return {};
}

fs::IoResult<void> StreamedWrite::drain() {
  if (gathered_.empty()) return {};
  auto w = put(gathered_.span());
  gathered_.resize(0);
  return w;
}

fs::IoResult<void> StreamedWrite::write(std::span<const std::uint8_t> bytes) {
  if (failed_) return std::unexpected(*failed_);
  if (bytes.empty()) return {};
  if (bytes.size() < kGatherBytes - gathered_.size()) {
    // The buffer grows as pieces come: a short note's is its own size.
    gathered_.append(bytes);
    return {};
  }
  if (auto d = drain(); !d) return d;
  if (bytes.size() < kGatherBytes) {
    gathered_.append(bytes);
    return {};
  }
  for (std::size_t at = 0; at < bytes.size(); at += kWritePiece) {
    const std::size_t n = bytes.size() - at < kWritePiece ? bytes.size() - at : kWritePiece;
    if (auto w = put(bytes.subspan(at, n)); !w) return w;
  }
  return {};
}

fs::IoResult<void> StreamedWrite::finish() {
  if (failed_) return std::unexpected(*failed_);
  if (auto d = drain(); !d) return d;
  if (auto s = file_.sync(); !s) return fail(s.error());
  // A close that fails after a successful flush is reported too: the data
  // may not have reached the file.
  if (auto c = file_.close(); !c) return fail(c.error());
  // The reserved name is given up just before the file takes it, so that
  // the rename replaces no file: ntfs-3g replaces one through a temporary
  // name 19 bytes longer whose length it keeps in 8 bits, which for a name
  // past 236 bytes leaves a stray file, or fails where a file of that name
  // stands.
  if (at_target_ == Target::Reserved) {
    if (auto removed = fs::remove_file(target_); !removed) return fail(removed.error());
  }
  if (auto renamed = fs::rename(temp_, target_); !renamed) return fail(renamed.error());
  renamed_ = true;
  if (auto synced = fs::sync_dir(dir_); !synced) return fail(synced.error());
  done_ = true;
  return {};
}

fs::IoResult<void> atomic_write_unclobbered_inner(const fs::Path& target,
                                                  std::span<const std::uint8_t> bytes,
                                                  StreamedWrite::Target at_target,
                                                  std::size_t name_limit) {
  auto w = StreamedWrite::begin(target, at_target, name_limit);
  if (!w) return std::unexpected(w.error());
  if (auto put = w->write(bytes); !put) return put;
  return w->finish();
}

fs::IoResult<Finalized> finalize_atomic(const fs::Path& source, const fs::Path& target) {
  if (auto renamed = fs::rename(source, target); !renamed) return std::unexpected(renamed.error());
  const auto dir = fs::parent(target);
  if (!dir) ULNO_UNREACHABLE("atomic_write paths always have a parent directory");
  // A bare relative name lives in the current folder.
  Finalized done;
  if (auto synced = fs::sync_dir(fs::Path(dir->empty() ? "." : *dir)); !synced)
    done.parent_unflushed = synced.error();
  return done;
}

}  // namespace ulno_format::atomic_write
