// Header and member-table checks, member hashing and extraction of the
// backup container (layout in backup_container.hpp).
#include "format/backup_container.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/hex.hpp"
#include "platform/crypto.hpp"
#include "platform/unicode.hpp"

namespace ulno_format::backup_container {

namespace {

using ulno::platform::IoError;
using ulno::platform::IoKind;
using Kind = BackupContainerError::Kind;

// The four bytes every container must start with; only the header's first four bytes are compared
// against them.
constexpr std::array<std::uint8_t, 4> kMagic = {'U', 'L', 'B', '1'};

// Keeps the platform error's kind and errno under Kind::Io, so callers can tell a read failure
// from a format failure.
BackupContainerError io_error(const IoError& e) noexcept {
  return BackupContainerError::io(e);
}

std::uint16_t be16(const std::uint8_t* p) noexcept {
  // Both bytes are promoted to int before the shift, so the high byte is not lost; bytes 0x12 0x34
  // give 0x1234.
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t be32(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
std::uint64_t be64(const std::uint8_t* p) noexcept {
  // Built from two big-endian halves, so the first four bytes become the upper 32 bits.
  return (std::uint64_t{be32(p)} << 32) | be32(p + 4);
}

bool is_lower_hex(char c) noexcept {
  // lower_hex_digit_value gives a negative value for anything outside '0'..'9' and 'a'..'f', so
  // uppercase hex is rejected.
  return ulno::base::lower_hex_digit_value(static_cast<unsigned char>(c)) >= 0;
}

// Both the exact length and every character are checked, so "ab" passes for n = 2 but not for n =
// 3.
bool is_lower_hex_of(std::string_view s, std::size_t n) noexcept {
  return s.size() == n && std::all_of(s.begin(), s.end(), is_lower_hex);
}

// The text between `prefix` and `suffix`, or nullopt when `path` lacks either.
std::optional<std::string_view> between(std::string_view path, std::string_view prefix,
                                        std::string_view suffix) noexcept {
  // The prefix is removed before the suffix is tested, so a path shorter than both together is
  // refused rather than matched with overlapping parts.
  if (!path.starts_with(prefix)) return std::nullopt;
  path.remove_prefix(prefix.size());
  if (!path.ends_with(suffix)) return std::nullopt;
  path.remove_suffix(suffix.size());
  return path;
}

bool is_snapshot_stem(std::string_view stem) noexcept {
  // The first "__" must sit exactly after a 36-character uuid; since a uuid holds no '_', a stem
  // like "<uuid>__<uuid>" of 74 characters is the only kind accepted, and the second check's
  // length test rejects anything after it.
  const std::size_t sep = stem.find("__");
  if (sep != 36) return false;
  return is_disk_uuid(stem.substr(0, 36)) && is_disk_uuid(stem.substr(38));
}

}  // namespace

// Io and any value outside the listed kinds fall through to the generic text, so an OS error's own
// text never reaches the message.
std::string BackupContainerError::message() const {
  switch (kind_) {
    case Kind::TooShort:
      return "backup container too short to parse a header";
    case Kind::MagicMismatch:
      return "backup container magic mismatch (expected ULB1)";
    case Kind::VersionMismatch:
      return "backup container protocol_version mismatch (expected 0x01)";
    case Kind::ReservedNonZero:
      return "backup container reserved byte must be 0x00";
    case Kind::TooManyMembers:
      return "backup container member_count exceeds the reference ceiling";
    case Kind::TableTooLarge:
      return "backup container member table exceeds the reference ceiling";
    case Kind::InvalidPath:
      return "backup container member path is invalid";
    case Kind::NotAllowlisted:
      return "backup container member path is not allowlisted";
    case Kind::DuplicatePath:
      return "backup container has a duplicate member path";
    case Kind::NotCanonicalOrder:
      return "backup container member table is not in canonical order";
    case Kind::MemberTooLarge:
      return "backup container member length exceeds its family cap";
    case Kind::LengthMismatch:
      return "backup container length fields are inconsistent";
    case Kind::HashMismatch:
      return "backup container member hash mismatch (file is damaged)";
    case Kind::OperationCancelled:
      return "backup container operation cancelled";
    case Kind::Io:
      break;
  }
  return "backup container io failure";
}

// ---- sources ----

IoResult<void> FileSource::read_exact(std::span<std::uint8_t> out) {
  // Forwards to the borrowed file.
  return file_.read_exact(out);
}
IoResult<std::uint64_t> FileSource::seek(std::uint64_t offset) {
  return file_.seek(offset);
}
IoResult<std::uint64_t> FileSource::seek_end() {
  return file_.seek_end();
}

IoResult<void> MemorySource::read_exact(std::span<std::uint8_t> out) {
  const std::uint64_t size = bytes_.size();
  // The first test catches a position moved past the end by seek; the second compares against the
  // remaining bytes instead of adding, so pos_ + out.size() can never overflow. A failed read
  // leaves the position at the end.
  if (pos_ > size || out.size() > size - pos_) {
    pos_ = size;
    return std::unexpected(IoError::of_kind(IoKind::UnexpectedEof));
  }
  // Skipped for an empty span, whose data pointer may be null.
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + pos_, out.size());
  pos_ += out.size();
  return {};
}
IoResult<std::uint64_t> MemorySource::seek(std::uint64_t offset) {
  // No bound is checked here; a later read_exact at this position fails with UnexpectedEof.
  pos_ = offset;
  return pos_;
}
IoResult<std::uint64_t> MemorySource::seek_end() {
  pos_ = bytes_.size();
  return pos_;
}

// ---- paths ----

bool is_disk_uuid(std::string_view text) noexcept {
  // Positions 8, 13, 18 and 23 must be '-' and the other 32 must be lowercase hex, for example
  // "0123abcd-0000-4000-8000-00000000abcd".
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_here = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_here ? text[i] != '-' : !is_lower_hex(text[i])) return false;
  }
  return true;
}

Result<void> validate_member_path(std::string_view path) {
  // The length is counted in bytes, the same measure as the table's path_len field.
  if (path.empty() || path.size() > kMaxPathLength) return std::unexpected(Kind::InvalidPath);
  if (path.front() == '/') return std::unexpected(Kind::InvalidPath);
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return std::unexpected(Kind::InvalidPath);
  }
  std::size_t start = 0;
  // Splits on '/' one component at a time: "notes/x" yields "notes" then "x", while "a//b" or "a/"
  // yields an empty component and is refused.
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return std::unexpected(Kind::InvalidPath);
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

std::optional<std::uint8_t> classify_member_path(std::string_view path) {
  // Family numbers index kFamilyCaps; numbers 4, 5, 7, 9 and 11 are left to the pattern checks
  // below.
  static constexpr std::pair<std::string_view, std::uint8_t> kFixed[] = {
      {"vault.meta", 0},          {"vault.prefs", 1},        {"vault.dictionary", 2},
      {"vault.themes", 3},        {"vault.attachments", 6},  {"vault.chats", 8},
      {"vault.agent-memory", 10}, {"vault.personality", 12},
  };
  for (const auto& [name, family] : kFixed) {
    if (path == name) return family;
  }
  if (auto s = between(path, "notes/", ".uln"); s && is_disk_uuid(*s)) return 4;
  if (auto s = between(path, "snapshots/", ".uln"); s && is_snapshot_stem(*s)) return 5;
  // An empty suffix always matches, so only the 64-character hex name is tested.
  if (auto s = between(path, "attachments/", ""); s && is_lower_hex_of(*s, 64)) return 7;
  if (auto s = between(path, "chats/", ""); s && is_lower_hex_of(*s, 32)) return 9;
  if (auto s = between(path, "memories/", ""); s && is_lower_hex_of(*s, 32)) return 11;
  return std::nullopt;
}

// ---- member table ----

Result<std::vector<MemberRecord>> open_and_parse_member_table(Source& source) {
  // The length is taken first and the source rewound to 0, so a file shorter than 22 bytes reports
  // TooShort instead of an EOF from read_exact.
  const auto file_len = source.seek_end();
  if (!file_len) return std::unexpected(io_error(file_len.error()));
  if (auto r = source.seek(0); !r) return std::unexpected(io_error(r.error()));
  if (*file_len < kHeaderSize) return std::unexpected(Kind::TooShort);

  std::array<std::uint8_t, kHeaderSize> header{};
  if (auto r = source.read_exact(header); !r) return std::unexpected(io_error(r.error()));
  if (!std::equal(kMagic.begin(), kMagic.end(), header.begin())) {
    return std::unexpected(Kind::MagicMismatch);
  }
  // Byte 4 is the protocol version and byte 5 the reserved byte.
  if (header[4] != 0x01) return std::unexpected(Kind::VersionMismatch);
  if (header[5] != 0x00) return std::unexpected(Kind::ReservedNonZero);
  // Fields sit at offsets 6 (4 bytes), 10 (8 bytes) and 18 (4 bytes), ending exactly at byte 22.
  const std::uint32_t member_count = be32(&header[6]);
  const std::uint64_t payload_len = be64(&header[10]);
  const std::uint32_t table_len = be32(&header[18]);
  // Both ceilings are checked before the table is allocated, so a forged header cannot force a
  // huge allocation.
  if (member_count > kMaxMemberCount) return std::unexpected(Kind::TooManyMembers);
  if (table_len > kMaxTableLength) return std::unexpected(Kind::TableTooLarge);
  std::uint64_t expected_len = 0;
  // The file must be exactly header + table + payload: with table_len 100 and payload_len 1000 it
  // must be 1122 bytes; an overflowing sum is also a LengthMismatch.
  if (__builtin_add_overflow(std::uint64_t{kHeaderSize} + table_len, payload_len, &expected_len) ||
      expected_len != *file_len) {
    return std::unexpected(Kind::LengthMismatch);
  }

  // table_len is at most 16 MiB and the file is known to hold it.
  std::vector<std::uint8_t> table(table_len);
  if (auto r = source.read_exact(table); !r) return std::unexpected(io_error(r.error()));

  std::vector<MemberRecord> records;
  // Every entry takes at least 43 bytes, which bounds the reservation.
  records.reserve(std::min<std::size_t>(member_count, table.size() / (kEntryFixedSize + 1)));
  const std::size_t size = table.size();
  std::size_t p = 0;
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < member_count; ++i) {
    // p never exceeds size (each entry is bounds-checked before p moves), so size - p cannot wrap.
    if (2 > size - p) return std::unexpected(Kind::LengthMismatch);
    const std::size_t path_len = be16(&table[p]);
    if (path_len == 0 || path_len > kMaxPathLength) return std::unexpected(Kind::InvalidPath);
    // A whole entry is 2 + path_len + 8 + 32 bytes; a 10-byte path needs 52 bytes left.
    if (2 + path_len + 40 > size - p) return std::unexpected(Kind::LengthMismatch);
    // A view into the table buffer; it is copied into rec.path below so the record outlives the
    // buffer.
    const std::string_view path(reinterpret_cast<const char*>(&table[p + 2]), path_len);
    if (!ulno::platform::is_valid_utf8(path)) return std::unexpected(Kind::InvalidPath);
    if (auto v = validate_member_path(path); !v) return std::unexpected(v.error());
    const auto family = classify_member_path(path);
    if (!family) return std::unexpected(Kind::NotAllowlisted);
    if (!records.empty()) {
      // Compares against the previous path only; since each step must be strictly greater, this
      // proves the whole table is sorted and duplicate-free.
      const int order = path.compare(records.back().path);
      if (order == 0) return std::unexpected(Kind::DuplicatePath);
      if (order < 0) return std::unexpected(Kind::NotCanonicalOrder);
    }
    const std::size_t at = p + 2 + path_len;
    const std::uint64_t length = be64(&table[at]);
    // The family index from classify_member_path is always below kFamilyCount here.
    if (length > kFamilyCaps[*family]) return std::unexpected(Kind::MemberTooLarge);
    // The running sum must end equal to payload_len; an overflow is reported as a length mismatch.
    if (__builtin_add_overflow(total, length, &total)) {
      return std::unexpected(Kind::LengthMismatch);
    }
    MemberRecord& rec = records.emplace_back();
    rec.path.assign(path);
    rec.length = length;
    // The digest follows the 8-byte length in the entry.
    std::copy_n(&table[at + 8], rec.sha256.size(), rec.sha256.begin());
    p = at + 40;
  }
  // Leftover table bytes after member_count entries, or member lengths not summing to payload_len,
  // are both LengthMismatch.
  if (p != size || total != payload_len) return std::unexpected(Kind::LengthMismatch);
  return records;
}

// ---- verification ----

Result<std::array<std::uint8_t, 32>> stream_member_hash(Source& source, const MemberRecord& member,
                                                        VerifyHooks& hooks,
                                                        std::span<std::uint8_t> buffer) {
  // The two-argument overload allocates a kBufferSize buffer and calls back here with it, so this
  // recursion ends after one step.
  if (buffer.empty()) return stream_member_hash(source, member, hooks);
  // A hand-made record: its length would not fit the two length bytes.
  if (member.path.size() > kMaxPathLength) return std::unexpected(Kind::InvalidPath);
  const std::size_t piece_cap = std::min(buffer.size(), kBufferSize);
  ulno::platform::Sha256 sha;
  // Fits in 16 bits because the length was checked against 1024 just above.
  const std::uint16_t path_len = static_cast<std::uint16_t>(member.path.size());
  const std::array<std::uint8_t, 2> len_be = {static_cast<std::uint8_t>(path_len >> 8),
                                              static_cast<std::uint8_t>(path_len & 0xff)};
  sha.update(len_be);
  sha.update({reinterpret_cast<const std::uint8_t*>(member.path.data()), member.path.size()});
  std::uint64_t left = member.length;
  while (left > 0) {
    if (auto c = hooks.check_cancel(); !c) return std::unexpected(c.error());
    // A 150,000-byte member with a 65,536-byte buffer is read as 65,536, 65,536 and 18,928.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece_cap));
    const auto piece = buffer.first(n);
    if (auto r = source.read_exact(piece); !r) return std::unexpected(io_error(r.error()));
    sha.update(piece);
    left -= n;
  }
  return sha.finish();
}

Result<std::array<std::uint8_t, 32>> stream_member_hash(Source& source, const MemberRecord& member,
                                                        VerifyHooks& hooks) {
  std::vector<std::uint8_t> buffer(kBufferSize);
  return stream_member_hash(source, member, hooks, buffer);
}

Result<std::vector<MemberRecord>> read_and_verify_container_hooked(Source& source,
                                                                   VerifyHooks& hooks) {
  auto records = open_and_parse_member_table(source);
  if (!records) return records;
  // One buffer is reused for every member.
  std::vector<std::uint8_t> buffer(kBufferSize);
  // At most kMaxMemberCount records, so the count fits in 32 bits.
  const auto n = static_cast<std::uint32_t>(records->size());
  for (std::uint32_t i = 0; i < n; ++i) {
    const MemberRecord& rec = (*records)[i];
    // Checked before each member, including zero-length ones whose hash loop runs no pieces.
    if (auto c = hooks.check_cancel(); !c) return std::unexpected(c.error());
    // No seek happens here: members are read in table order and back to back, starting where the
    // table parse left the source.
    const auto digest = stream_member_hash(source, rec, hooks, buffer);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != rec.sha256) return std::unexpected(Kind::HashMismatch);
    hooks.tick(i + 1, n, "verify");
  }
  return records;
}

Result<std::vector<MemberRecord>> read_and_verify_container(Source& source) {
  VerifyHooks defaults;
  return read_and_verify_container_hooked(source, defaults);
}

// ---- extraction ----

Result<void> extract_all_members(Source& source, const std::vector<MemberRecord>& members,
                                 const Path& target) {
  VerifyHooks defaults;
  return extract_all_members(source, members, target, defaults);
}

Result<void> extract_all_members(Source& source, const std::vector<MemberRecord>& members,
                                 const Path& target, VerifyHooks& hooks) {
  // The payload starts after the header and every table entry.
  std::uint64_t offset = kHeaderSize;
  for (const MemberRecord& rec : members) {
    if (__builtin_add_overflow(offset, kEntryFixedSize + rec.path.size(), &offset)) {
      return std::unexpected(Kind::LengthMismatch);
    }
  }
  std::vector<std::uint8_t> buffer(kBufferSize);
  for (const MemberRecord& rec : members) {
    if (auto c = hooks.check_cancel(); !c) return std::unexpected(c.error());
    // Re-checked so that records built outside the parser cannot escape `target` through join.
    if (auto v = validate_member_path(rec.path); !v) return std::unexpected(v.error());
    const Path dest = ulno::platform::join(target, rec.path);
    if (const auto dir = ulno::platform::parent(dest)) {
      if (auto r = ulno::platform::create_dir_all(Path(*dir), 0777); !r) {
        return std::unexpected(io_error(r.error()));
      }
    }
    // Each member is sought to its computed offset, so extraction does not depend on where the
    // previous read left the source.
    if (auto r = source.seek(offset); !r) return std::unexpected(io_error(r.error()));
    auto out = ulno::platform::File::create(dest, ulno::platform::File::Create::Truncate, 0666,
                                            /*no_follow=*/true);
    if (!out) return std::unexpected(io_error(out.error()));
    for (std::uint64_t left = rec.length; left > 0;) {
      if (auto c = hooks.check_cancel(); !c) return std::unexpected(c.error());
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBufferSize));
      const auto piece = std::span(buffer).first(n);
      if (auto r = source.read_exact(piece); !r) return std::unexpected(io_error(r.error()));
      if (auto r = out->write_all(piece); !r) return std::unexpected(io_error(r.error()));
      left -= n;
    }
    // Flushed to disk before closing, and a failed close is reported rather than ignored.
    if (auto r = out->sync(); !r) return std::unexpected(io_error(r.error()));
    if (auto r = out->close(); !r) return std::unexpected(io_error(r.error()));
    // Moves to the next member's first byte, which follows this member's content directly.
    if (__builtin_add_overflow(offset, rec.length, &offset)) {
      return std::unexpected(Kind::LengthMismatch);
    }
  }
  return {};
}

}  // namespace ulno_format::backup_container
