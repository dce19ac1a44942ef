// Reader of the `.ulno-backup` container: a single file that carries a whole
// vault folder. The reader checks the header and the member table, accepts
// only allow-listed member paths within a size cap per kind, verifies every
// member's SHA-256 over the whole file, and only then, in a second pass,
// extracts the members into a folder that serves as the vault folder.
//
// Layout (all integers big-endian; header, table, payload, nothing after):
//
//   container := header table payload
//   header    := "ULB1" version:u8(=1) reserved:u8(=0) member_count:u32
//                payload_len:u64 table_len:u32                   (22 bytes)
//   table     := entry{member_count}                        (table_len bytes)
//   entry     := path_len:u16(1..1024) path[path_len] member_len:u64
//                sha256[32]                            (42 + path_len bytes)
//   payload   := the members' contents back to back, in table order
//                                                      (payload_len bytes)
//   sha256    := SHA-256(be16(path_len) || path || content)
//
// Paths are relative, '/'-separated, in strictly increasing byte order.
// Example: one member "vault.meta" holding the 3 bytes "abc":
//
//   55 4c 42 31 01 00 | 00 00 00 01 | 00 00 00 00 00 00 00 03 | 00 00 00 34
//   00 0a "vault.meta" | 00 00 00 00 00 00 00 03 | <32-byte digest>
//   61 62 63
//
// The table is 2 + 10 + 8 + 32 = 52 (0x34) bytes and the file
// 22 + 52 + 3 = 77 bytes long; the digest covers 00 0a "vault.meta" "abc".
//
// Member paths allowed, with the largest member length of each family:
//
//   0 "vault.meta" 65,981            7 "attachments/" hex64     68,157,440
//   1 "vault.prefs" 65,602           8 "vault.chats"             4,194,370
//   2 "vault.dictionary" 4,194,370   9 "chats/" hex32           17,825,792
//   3 "vault.themes" 4,194,370      10 "vault.agent-memory"      1,048,642
//   4 "notes/" uuid ".uln"          11 "memories/" hex32           262,210
//                      17,825,792   12 "vault.personality"         262,210
//   5 "snapshots/" uuid "__" uuid ".uln"                        17,825,792
//   6 "vault.attachments"                                       17,825,792
//
// uuid: 36 characters, '-' at 8, 13, 18 and 23, [0-9a-f] elsewhere (any
// version); hex32/hex64: that many [0-9a-f]. Matching is exact.
//
// The digest is a check against damage, not against forgery: the vault's own
// envelopes authenticate the content.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace ulno_format::backup_container {

using ulno::platform::IoResult;
using ulno::platform::Path;

inline constexpr std::size_t kHeaderSize = 22;
inline constexpr std::size_t kEntryFixedSize = 42;  // an entry without its path
inline constexpr std::uint32_t kMaxMemberCount = 0x100000;
inline constexpr std::uint32_t kMaxTableLength = 0x1000000;
inline constexpr std::size_t kMaxPathLength = 1024;
inline constexpr std::size_t kBufferSize = 65536;  // hashing and copying stream through this
inline constexpr std::size_t kFamilyCount = 13;
// Largest member length per family number (see the table above).
inline constexpr std::array<std::uint64_t, kFamilyCount> kFamilyCaps = {
    65'981,     65'602,    4'194'370,  4'194'370, 17'825'792, 17'825'792, 17'825'792,
    68'157'440, 4'194'370, 17'825'792, 1'048'642, 262'210,    262'210};

// The reader's error: a kind and, for `Io`, the platform error's kind and
// errno (never its text).
class BackupContainerError {
 public:
  enum class Kind : std::uint8_t {
    TooShort,
    MagicMismatch,
    VersionMismatch,
    ReservedNonZero,
    TooManyMembers,
    TableTooLarge,
    InvalidPath,
    NotAllowlisted,
    DuplicatePath,
    NotCanonicalOrder,
    MemberTooLarge,
    LengthMismatch,
    HashMismatch,
    OperationCancelled,
    Io,
  };

  constexpr BackupContainerError(Kind k) noexcept : kind_(k) {}  // NOLINT: implicit by design
  static constexpr BackupContainerError io(const ulno::platform::IoError& e) noexcept {
    BackupContainerError r(Kind::Io);
    r.io_kind_ = e.kind;
    r.os_error_ = e.os_error;
    return r;
  }

  constexpr Kind kind() const noexcept { return kind_; }
  // Meaningful for `Io` only.
  constexpr ulno::platform::IoKind io_kind() const noexcept { return io_kind_; }
  constexpr int os_error() const noexcept { return os_error_; }
  // The fixed display text; every `Io` reads "backup container io failure".
  std::string message() const;

  friend constexpr bool operator==(const BackupContainerError&,
                                   const BackupContainerError&) noexcept = default;

 private:
  Kind kind_;
  ulno::platform::IoKind io_kind_ = ulno::platform::IoKind::Other;
  int os_error_ = 0;
};

template <class T>
using Result = std::expected<T, BackupContainerError>;

// One entry of the member table.
struct MemberRecord {
  std::string path;  // validated and allow-listed
  std::uint64_t length = 0;
  std::array<std::uint8_t, 32> sha256{};

  friend bool operator==(const MemberRecord&, const MemberRecord&) = default;
};

// Progress and cancellation of the verification (and cancellation of the
// extraction). The defaults never cancel and report nothing.
class VerifyHooks {
 public:
  virtual ~VerifyHooks() = default;
  // An error (normally OperationCancelled) ends the verification with it.
  virtual Result<void> check_cancel() { return {}; }
  // After member i (1-based) of n has been verified; stage is "verify".
  virtual void tick(std::uint32_t /*i*/, std::uint32_t /*n*/, std::string_view /*stage*/) {}
};

// A readable, seekable byte source: an open file, or bytes in memory.
class Source {
 public:
  virtual ~Source() = default;
  // Fills `out` completely or fails (IoKind::UnexpectedEof when the source
  // ends first; the position is then unspecified).
  virtual IoResult<void> read_exact(std::span<std::uint8_t> out) = 0;
  // Moves to an absolute offset (past the end is allowed; reads there fail).
  virtual IoResult<std::uint64_t> seek(std::uint64_t offset) = 0;
  // Moves to the end and returns the length.
  virtual IoResult<std::uint64_t> seek_end() = 0;
};

// Borrows an open file, which must outlive the source.
class FileSource final : public Source {
 public:
  explicit FileSource(ulno::platform::File& file) noexcept : file_(file) {}
  IoResult<void> read_exact(std::span<std::uint8_t> out) override;
  IoResult<std::uint64_t> seek(std::uint64_t offset) override;
  IoResult<std::uint64_t> seek_end() override;

 private:
  ulno::platform::File& file_;
};

// Borrows bytes, which must outlive the source.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
  IoResult<void> read_exact(std::span<std::uint8_t> out) override;
  IoResult<std::uint64_t> seek(std::uint64_t offset) override;
  IoResult<std::uint64_t> seek_end() override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

// A step run on an opened container: takes the source, returns a Result.
template <class Step>
concept ContainerStep = std::invocable<Step&, Source&> && requires {
  typename std::invoke_result_t<Step&, Source&>::value_type;
  requires std::same_as<typename std::invoke_result_t<Step&, Source&>::error_type,
                        BackupContainerError>;
};

// Opens `path` read-only (links followed; without blocking, and only when it
// is a regular file: a FIFO or a device is Io), runs `step` on it, closes it
// and returns the step's result. Used once with verification and once with
// extraction.
template <ContainerStep Step>
std::invoke_result_t<Step&, Source&> with_container_file(const Path& path, Step&& step) {
  auto file = ulno::platform::File::open_regular(path);
  if (!file) return std::unexpected(BackupContainerError::io(file.error()));
  FileSource source(*file);
  auto result = std::invoke(step, source);
  // A read-only descriptor has nothing to flush; a failed close changes nothing.
  (void)file->close();
  return result;
}

// The whole check: header and table (open_and_parse_member_table), then
// every member's digest in table order, with check_cancel before each member
// and each 64 KiB piece and tick after each member. Nothing is written.
// Returns the records in table order.
Result<std::vector<MemberRecord>> read_and_verify_container_hooked(Source& source,
                                                                   VerifyHooks& hooks);
// The same with the default hooks.
Result<std::vector<MemberRecord>> read_and_verify_container(Source& source);

// Reads and checks the header and the member table, leaving the source at the
// first payload byte. Every length is checked against what remains before it
// is used, and the table (at most 16 MiB) is read only once the file length
// agrees with the header. The first failed check decides the error.
Result<std::vector<MemberRecord>> open_and_parse_member_table(Source& source);

// Reads member.length bytes from the source's current position and returns
// SHA-256(be16(path length) || path || content). check_cancel runs before
// each piece of at most min(buffer.size(), kBufferSize) bytes (an empty
// buffer means one of its own); a source that ends early is Io. A path longer
// than kMaxPathLength is InvalidPath.
Result<std::array<std::uint8_t, 32>> stream_member_hash(Source& source, const MemberRecord& member,
                                                        VerifyHooks& hooks,
                                                        std::span<std::uint8_t> buffer);
// The same with a buffer of its own (kBufferSize bytes).
Result<std::array<std::uint8_t, 32>> stream_member_hash(Source& source, const MemberRecord& member,
                                                        VerifyHooks& hooks);

// Writes every member under `target` (which need not exist): parent folders
// with mode 0777, files created or truncated with mode 0666 (both before the
// umask; the final component is never followed if it is a link), copied in
// 64 KiB pieces and flushed to disk. Payload offsets are computed from the
// records. The first failure ends the extraction; files written so far stay.
// Extraction does not hash again: it trusts `members` to be the result of
// verifying this same source. Paths are still re-validated (InvalidPath), so
// a hand-made record can never write outside `target`. hooks.check_cancel
// runs before each member and each piece (tick is not called); files written
// before a cancel stay, like those before any failure.
Result<void> extract_all_members(Source& source, const std::vector<MemberRecord>& members,
                                 const Path& target, VerifyHooks& hooks);
// The same with the default hooks.
Result<void> extract_all_members(Source& source, const std::vector<MemberRecord>& members,
                                 const Path& target);

// 1 to 1024 bytes, no leading '/', no '\\' or NUL, and no component that is
// empty (so no doubled or trailing '/'), "." or "..". Else InvalidPath.
Result<void> validate_member_path(std::string_view path);

// The family number (index into kFamilyCaps) of an allow-listed path.
std::optional<std::uint8_t> classify_member_path(std::string_view path);

// 36 characters: '-' at 8, 13, 18 and 23, a digit or 'a'..'f' elsewhere.
bool is_disk_uuid(std::string_view text) noexcept;

}  // namespace ulno_format::backup_container
