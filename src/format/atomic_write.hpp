// No-clobber atomic writes: bytes go to a fresh temporary sibling
// "<name>.<pid>-<counter>.tmp" (exclusive create, mode 0666; <name> cut short
// when the whole would pass the file-name limit, 255 bytes unless the caller
// gives the file system's own), are flushed, and are renamed onto the
// target, after which the folder is flushed. The bytes may be handed over
// whole or piece by piece as they are made (StreamedWrite). A whole folder
// is moved into place the same way (finalize_atomic).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/secret.hpp"
#include "platform/fs.hpp"

namespace ulno_format::atomic_write {

// Process-wide counter of temporary-name attempts.
extern std::atomic<std::uint64_t> UNCLOBBERED_TEMP_COUNTER;

// The error of a write stopped because the process's cancel flag
// (platform/cancel.hpp) was seen raised: ECANCELED.
bool is_cancelled(const ulno::platform::IoError& e) noexcept;

// A write to a temporary sibling of the target, handed its bytes piece by
// piece and renamed onto the target by finish(). Small pieces are gathered
// in a wiping buffer; a large one goes to the file from where it stands,
// kWritePiece bytes at a time. Between two writes, the process's cancel
// flag is polled (a raised flag fails the write with ECANCELED). Once the
// file holds kWriteBackFrom bytes, what is written is sent to the disk as it
// is written, and at most kInFlight bytes wait to get there, so that the
// flush in finish() is short and a stop lands soon. Until finish() succeeds, the destructor
// removes what the write made (the temporary file, or the target when the
// file was renamed onto it but the folder not flushed): after a failure,
// when the writer gives up, and when an exception passes.
class StreamedWrite {
 public:
  static constexpr std::size_t kGatherBytes = std::size_t{256} << 10;
  static constexpr std::size_t kWritePiece = std::size_t{8} << 20;
  static constexpr std::uint64_t kWriteBackFrom = std::uint64_t{8} << 20;
  static constexpr std::uint64_t kInFlight = std::uint64_t{64} << 20;

  // What may stand at the target when the write begins.
  enum class Target : std::uint8_t {
    Absent,  // nothing: the write never replaces a file
    // An empty file this process made to hold the name: removed just before
    // the file takes the name, so that the rename replaces no file. The
    // folder must be the caller's alone: nothing may take the name between.
    Reserved,
  };

  // Creates the temporary file, its name within `name_limit` bytes. With
  // Target::Absent, fails with
  // IoKind::AlreadyExists when the target exists (links followed; on a file
  // system that folds case, under any spelling: see is_target_taken); after
  // 16 taken temporary names with AlreadyExists and the text "could not
  // allocate a collision-free temp name at the export destination".
  // REQUIRES: platform::kMinNameLimit <= name_limit <= platform::kMaxNameBytes.
  static ulno::platform::IoResult<StreamedWrite> begin(
      const ulno::platform::Path& target, Target at_target = Target::Absent,
      std::size_t name_limit = ulno::platform::kMaxNameBytes);

  StreamedWrite(StreamedWrite&& o) noexcept;
  StreamedWrite& operator=(StreamedWrite&&) = delete;
  StreamedWrite(const StreamedWrite&) = delete;
  StreamedWrite& operator=(const StreamedWrite&) = delete;
  ~StreamedWrite();

  // Adds bytes to the file. After a failure every later call fails with
  // the first failure's error.
  ulno::platform::IoResult<void> write(std::span<const std::uint8_t> bytes);
  ulno::platform::IoResult<void> write(std::string_view text) {
    return write(ulno::base::as_bytes(text));
  }
  // Writes what is gathered, flushes and closes the file, renames it onto
  // the target (a Target::Reserved file there removed first) and flushes
  // the folder. REQUIRES: called once, last.
  ulno::platform::IoResult<void> finish();

 private:
  StreamedWrite(ulno::platform::File file, ulno::platform::Path temp, ulno::platform::Path target,
                ulno::platform::Path dir, Target at_target) noexcept;
  ulno::platform::IoResult<void> fail(ulno::platform::IoError e);
  // Writes `bytes` to the file (a piece at most kWritePiece long) after a
  // poll of the cancel flag, and sends it on to the disk.
  ulno::platform::IoResult<void> put(std::span<const std::uint8_t> bytes);
  ulno::platform::IoResult<void> drain();

  ulno::platform::File file_;
  ulno::platform::Path temp_;
  ulno::platform::Path target_;
  ulno::platform::Path dir_;  // the target's folder, flushed after the rename
  Target at_target_;
  ulno::base::SecretBytes gathered_;
  std::uint64_t written_ = 0;  // bytes in the file
  std::uint64_t started_ = 0;  // bytes whose write to the disk has begun
  std::uint64_t waited_ = 0;   // bytes known to be on the disk
  std::optional<ulno::platform::IoError> failed_;
  bool renamed_ = false;  // the temporary file stands at the target
  bool done_ = false;     // the write is finished (or moved from)
};

// Whether `e`, from StreamedWrite::begin, says that the target exists (not
// that the temporary names ran out): the name is taken, the caller may try
// another.
bool is_target_taken(const ulno::platform::IoError& e) noexcept;

// One whole write through StreamedWrite.
ulno::platform::IoResult<void> atomic_write_unclobbered_inner(
    const ulno::platform::Path& target, std::span<const std::uint8_t> bytes,
    StreamedWrite::Target at_target = StreamedWrite::Target::Absent,
    std::size_t name_limit = ulno::platform::kMaxNameBytes);

// What a finished finalize_atomic hands back: the source stands at the
// target; parent_unflushed holds why the target's parent folder could not be
// flushed to disk afterwards (nullopt: it was flushed).
struct Finalized {
  std::optional<ulno::platform::IoError> parent_unflushed;
};

// rename(source, target), then fsync of target's parent folder. Fails only
// when the source does not stand at the target: once it does, a failure to
// flush the parent is handed back in Finalized, not as a failure. A refused
// rename is handed back as it came, the source and the target untouched:
// an existing target is never removed to make room.
ulno::platform::IoResult<Finalized> finalize_atomic(const ulno::platform::Path& source,
                                                    const ulno::platform::Path& target);

}  // namespace ulno_format::atomic_write
