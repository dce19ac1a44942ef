// Backup container reader: header and table checks in their order, the
// allow-list, digests, hooks, and extraction onto disk.
#include "format/backup_container.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/byte_literals.hpp"
#include "support/container_writer.hpp"
#include "support/sealer.hpp"

// Failures print as their display text.
namespace ulno_format::backup_container {
// Declared in the same namespace as Kind so argument-dependent lookup finds it. A failing
// EXPECT_EQ then prints the error's message text instead of a raw enum value.
void PrintTo(BackupContainerError::Kind k, std::ostream* os) {
  *os << BackupContainerError(k).message();
}
}  // namespace ulno_format::backup_container

namespace format_backup_container_test {

namespace bc = ulno_format::backup_container;
namespace fs = std::filesystem;
using Kind = bc::BackupContainerError::Kind;
using ulno_test::ContainerMember;
using ulno_test::ContainerOptions;
using ulno_test::hex_bytes;
using ulno_test::make_container;
using ulno_test::text_bytes;
using ulno_test::Vec;

// A lower-case UUID in the 8-4-4-4-12 layout, the form note and snapshot names must use.
const std::string kUuid = "01900000-0000-7000-8000-000000000001";
const std::string kNote = "notes/" + kUuid + ".uln";
// 60 'a' plus "0f19" makes exactly 64 lower-case hex digits, the length an attachment name needs.
const std::string kHex64 = std::string(60, 'a') + "0f19";
const std::string kAttachment = "attachments/" + kHex64;

// Runs the full header, table and digest check over an in-memory copy of the bytes.
bc::Result<std::vector<bc::MemberRecord>> verify(const Vec& bytes) {
  bc::MemorySource source(bytes);
  return bc::read_and_verify_container(source);
}

// Collapses the result to nullopt on success or the failure's kind, so table-driven cases compare
// a single optional.
std::optional<Kind> failure_of(const Vec& bytes) {
  const auto r = verify(bytes);
  if (r) return std::nullopt;
  return r.error().kind();
}

// The single-member container of the worked example: vault.meta holding "abc".
std::vector<ContainerMember> one_meta() {
  return {{.path = "vault.meta", .bytes = text_bytes("abc")}};
}

// Each TempDir is a fresh folder from mkdtemp. If creation fails the path is left empty and the
// test is marked failed. Removal uses an error_code so the destructor never throws.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ulno-bc-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
    EXPECT_FALSE(path_.empty());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Vec read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Vec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Relative path -> content of every regular file below dir.
std::map<std::string, Vec> tree(const fs::path& dir) {
  // Keys are generic relative paths, so two trees compare equal regardless of where they sit. Only
  // regular files are listed, so folders made during extraction do not count.
  std::map<std::string, Vec> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[e.path().lexically_relative(dir).generic_string()] = read_all(e);
  }
  return out;
}

// ---- header ------------------------------------------------------------------

TEST(BackupContainerHeader, FirstFailedCheckDecides) {
  // The total length is 22 header bytes + 52 table bytes + 3 payload bytes = 77.
  const Vec valid = make_container(one_meta());  // table 52 bytes, payload 3
  const auto with = [](ContainerOptions o) { return make_container(one_meta(), o); };
  struct Case {
    const char* name;
    Vec bytes;
    Kind want;
  };
  // Several cases carry two faults to show which check runs first: magic before version, version
  // before reserved, member count before table length. Values exactly at a ceiling get past the
  // header and fail later as LengthMismatch. In the overflow case 22 + 52 + (2^64 − 61) wraps to
  // 13, and that must still be LengthMismatch.
  const Case cases[] = {
      {"empty file", {}, Kind::TooShort},
      {"21 bytes", Vec(valid.begin(), valid.begin() + 21), Kind::TooShort},
      {"22-byte header, wrong magic", make_container({}, {.magic = {'U', 'L', 'B', '2'}}),
       Kind::MagicMismatch},
      {"wrong magic before wrong version", with({.magic = {'u', 'L', 'B', '1'}, .version = 2}),
       Kind::MagicMismatch},
      {"version 0", with({.version = 0}), Kind::VersionMismatch},
      {"wrong version before reserved", with({.version = 2, .reserved = 1}), Kind::VersionMismatch},
      {"reserved 1", with({.reserved = 1}), Kind::ReservedNonZero},
      {"member_count over the ceiling", with({.member_count = 0x100001}), Kind::TooManyMembers},
      {"member_count before table length",
       with({.member_count = 0x100001, .table_length = 0x1000001}), Kind::TooManyMembers},
      {"table length over the ceiling", with({.table_length = 0x1000001}), Kind::TableTooLarge},
      {"member_count at the ceiling passes the header", with({.member_count = 0x100000}),
       Kind::LengthMismatch},
      {"table length at the ceiling passes the header", with({.table_length = 0x1000000}),
       Kind::LengthMismatch},
      {"one trailing byte", with({.trailing_bytes = 1}), Kind::LengthMismatch},
      {"one byte missing", Vec(valid.begin(), valid.end() - 1), Kind::LengthMismatch},
      {"22 + table + payload overflows", with({.payload_length = ~std::uint64_t{0} - 60}),
       Kind::LengthMismatch},
  };
  // The case name labels each failure, since every case runs in one test.
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(c.bytes), c.want) << c.name;
  }
}

// The hand-written bytes must equal what the test writer produces, and the reader must return the
// one record with its path, length and stored digest. This pins the writer and reader to the same
// layout.
TEST(BackupContainerHeader, WorkedExampleMatchesWriter) {
  // One member "vault.meta" holding "abc"; the digest is
  // SHA-256(00 0a "vault.meta" "abc").
  const Vec file = hex_bytes(
      "554c4231 01 00 00000001 0000000000000003 00000034"
      "000a 7661756c742e6d657461 0000000000000003"
      "be31b9e3ad0683322a7eba2f23c02a8dcf4d482f510b94aa431ff3e72392767e"
      "616263");
  // This equals 22 + 52 + 3, the header, one table entry and the payload.
  ASSERT_EQ(file.size(), 77u);
  EXPECT_EQ(file, make_container(one_meta()));
  const auto r = verify(file);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].path, "vault.meta");
  EXPECT_EQ((*r)[0].length, 3u);
  EXPECT_EQ(Vec((*r)[0].sha256.begin(), (*r)[0].sha256.end()),
            hex_bytes("be31b9e3ad0683322a7eba2f23c02a8dcf4d482f510b94aa431ff3e72392767e"));
}

// ---- member table ------------------------------------------------------------

TEST(BackupContainerTable, EntriesAreCheckedInOrder) {
  // A member whose content is `size` bytes of 0x5a, one byte by default, so only its path matters.
  const auto m = [](std::string path, std::size_t size = 1) {
    return ContainerMember{.path = std::move(path), .bytes = Vec(size, 0x5a)};
  };
  // Ends in upper-case 'A', which the note pattern refuses.
  const std::string upper_note = "notes/01900000-0000-7000-8000-00000000000A.uln";
  // With sorting off, the writer keeps the given order, so order faults can reach the reader.
  const ContainerOptions unsorted{.sort = false};
  struct Case {
    const char* name;
    std::vector<ContainerMember> members;
    ContainerOptions options;
    std::optional<Kind> want;  // nullopt: valid
  };
  // Worked cases: "vault.chats" sorts before "vault.meta" because 'c' < 'm', even though it is
  // longer. "attachments/…" before "notes/…" is already in byte order, so it needs no sorting. A
  // 1,024-byte path passes the length check and fails only on the allow-list, while 1,025 bytes is
  // InvalidPath. vault.meta at 65,981 bytes passes and at 65,982 is MemberTooLarge.
  const Case cases[] = {
      {"empty container", {}, {}, std::nullopt},
      {"every family once",
       {m("vault.meta"), m("vault.prefs"), m("vault.dictionary"), m("vault.themes"), m(kNote),
        m("snapshots/" + kUuid + "__" + kUuid + ".uln"), m("vault.attachments"), m(kAttachment),
        m("vault.chats"), m("chats/" + std::string(32, '7')), m("vault.agent-memory"),
        m("memories/" + std::string(32, 'c')), m("vault.personality")},
       {},
       std::nullopt},
      {"attachments before notes", {m(kAttachment), m(kNote)}, unsorted, std::nullopt},
      {"zero-length member", {m("vault.meta", 0)}, {}, std::nullopt},
      {"empty path", {m("")}, {}, Kind::InvalidPath},
      {"1,024-byte path passes the length check",
       {m(std::string(1024, 'a'))},
       {},
       Kind::NotAllowlisted},
      {"1,025-byte path", {m(std::string(1025, 'a'))}, {}, Kind::InvalidPath},
      {"doubled slash", {m("notes//" + kUuid + ".uln")}, {}, Kind::InvalidPath},
      {"trailing slash", {m("vault.meta/")}, {}, Kind::InvalidPath},
      {"dot component", {m("./vault.meta")}, {}, Kind::InvalidPath},
      {"dot-dot component", {m("notes/../vault.meta")}, {}, Kind::InvalidPath},
      {"leading slash", {m("/vault.meta")}, {}, Kind::InvalidPath},
      {"backslash", {m("notes\\" + kUuid + ".uln")}, {}, Kind::InvalidPath},
      {"NUL byte", {m(std::string("vault.meta\0", 11))}, {}, Kind::InvalidPath},
      {"not UTF-8", {m("vault.meta\xff")}, {}, Kind::InvalidPath},
      {"notes folder in capitals", {m("Notes/" + kUuid + ".uln")}, {}, Kind::NotAllowlisted},
      {"upper-case hex in a note name", {m(upper_note)}, {}, Kind::NotAllowlisted},
      {"note name ending in .md", {m("notes/" + kUuid + ".md")}, {}, Kind::NotAllowlisted},
      {"vault.meta twice", {m("vault.meta"), m("vault.meta")}, {}, Kind::DuplicatePath},
      {"vault.prefs before vault.meta",
       {m("vault.prefs"), m("vault.meta")},
       unsorted,
       Kind::NotCanonicalOrder},
      {"byte order, not length order",
       {m("vault.meta"), m("vault.chats")},
       unsorted,
       Kind::NotCanonicalOrder},
      {"order is checked before the cap",
       {m("vault.prefs"), m("vault.meta", 65'982)},
       unsorted,
       Kind::NotCanonicalOrder},
      {"allow-list is checked before the order",
       {m("vault.prefs"), m("zzz")},
       unsorted,
       Kind::NotAllowlisted},
      {"vault.meta at its cap", {m("vault.meta", 65'981)}, {}, std::nullopt},
      {"vault.meta over its cap", {m("vault.meta", 65'982)}, {}, Kind::MemberTooLarge},
      {"attachment stated over its cap",
       {{.path = kAttachment, .bytes = {}, .stated_length = 68'157'441}},
       {},
       Kind::MemberTooLarge},
      {"stated length one more than the payload",
       {{.path = "vault.meta", .bytes = text_bytes("abc"), .stated_length = 4}},
       {},
       Kind::LengthMismatch},
      {"member_count one more than the entries",
       one_meta(),
       {.member_count = 2},
       Kind::LengthMismatch},
      {"member_count one fewer: the sums agree, the table has more",
       {m("vault.meta"), m("vault.prefs", 0)},
       {.member_count = 1},
       Kind::LengthMismatch},
      // The 52-byte entry cut short by one byte, which moves to the payload.
      {"entry runs past the table end",
       one_meta(),
       {.payload_length = 4, .table_length = 51},
       Kind::LengthMismatch},
  };
  // In the member-count-one-fewer case, the extra member is empty, so the payload sum still agrees
  // and only the leftover table bytes reveal it. A table length of 51 with payload length 4 keeps
  // the total at 52 + 3, so only parsing the entry can catch it.
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(make_container(c.members, c.options)), c.want) << c.name;
  }
}

// Each allow-listed family maps to its own number, and anything off-pattern maps to nullopt. Names
// must match exactly: case, dash positions, the "__" separator, the ".uln" ending and the hex
// lengths all count.
TEST(BackupContainerPaths, ClassifyFamilies) {
  const std::string u = kUuid;
  const std::string snap = "snapshots/" + u + "__" + u + ".uln";
  struct Case {
    std::string path;
    std::optional<std::uint8_t> family;
  };
  // The all-zero and all-f UUIDs are accepted in a snapshot name, so classification checks only
  // the layout and hex case.
  const Case cases[] = {
      {"vault.meta", 0},
      {"vault.themes", 3},
      {kNote, 4},
      {snap, 5},
      {"snapshots/00000000-0000-0000-0000-000000000000__ffffffff-ffff-ffff-ffff-ffffffffffff.uln",
       5},
      {kAttachment, 7},
      {"chats/" + std::string(32, '0'), 9},
      {"memories/" + std::string(32, 'f'), 11},
      {"vault.personality", 12},
      {"vault.meta.bak", std::nullopt},
      {"Vault.meta", std::nullopt},
      {"notes/" + u, std::nullopt},
      {"notes/" + u + ".uln/x", std::nullopt},
      {"notes/" + u.substr(1) + "0.uln", std::nullopt},  // dash moved by one
      {"snapshots/" + u + "_" + u + ".uln", std::nullopt},
      {"snapshots/" + u + "___" + u + ".uln", std::nullopt},  // "__" at 36, then "_" + uuid
      {"snapshots/" + u + "__" + u, std::nullopt},
      {"snapshots/" + u + ".uln", std::nullopt},
      {"attachments/" + kHex64.substr(1), std::nullopt},
      {"attachments/" + kHex64 + "0", std::nullopt},
      {"attachments/" + std::string(64, 'A'), std::nullopt},
      {"attachments/" + std::string(64, 'g'), std::nullopt},
      {"chats/" + std::string(64, '0'), std::nullopt},
      {"memories/" + std::string(31, '0'), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bc::classify_member_path(c.path), c.family) << c.path;
  }
}

// Only components that are exactly "." or ".." are refused, so "...", ".hidden" and "..b" pass.
// Empty paths, empty components from a leading, trailing or doubled slash, and backslashes are
// InvalidPath.
TEST(BackupContainerPaths, ValidateAndUuid) {
  for (const char* ok : {"a", "a/b/c", "...", ".hidden/x", "a/..b"}) {
    EXPECT_TRUE(bc::validate_member_path(ok).has_value()) << ok;
  }
  for (const char* bad : {"", "/", "a/", "a//b", "a/./b", "a/..", "..", "a\\b"}) {
    EXPECT_EQ(bc::validate_member_path(bad), std::unexpected(Kind::InvalidPath)) << bad;
  }
  EXPECT_TRUE(bc::is_disk_uuid(kUuid));
  EXPECT_TRUE(bc::is_disk_uuid("abcdef01-2345-6789-abcd-ef0123456789"));  // no version check
  // These fail on length, an upper-case digit, an underscore for a dash, a dash moved by one, and
  // a missing dash. Thirty-six zeros have no dashes at all.
  for (const std::string& bad :
       {kUuid.substr(1), kUuid + "0", std::string("01900000-0000-7000-8000-00000000000A"),
        std::string("01900000-0000-7000-8000_000000000001"),
        std::string("0190000-00000-7000-8000-000000000001"), std::string(36, '0')}) {
    EXPECT_FALSE(bc::is_disk_uuid(bad)) << bad;
  }
}

// ---- digests and hooks ------------------------------------------------------------

struct RecordingHooks : bc::VerifyHooks {
  int cancel_at = 0;  // the 1-based check_cancel call that cancels; 0: never
  int cancel_calls = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ticks;
  // Counts every call and cancels on exactly the cancel_at-th one, so a test can stop at each
  // check in turn.
  bc::Result<void> check_cancel() override {
    if (++cancel_calls == cancel_at) return std::unexpected(Kind::OperationCancelled);
    return {};
  }
  // Verification reports progress under the stage name "verify", as (member index, member count)
  // with a 1-based index.
  void tick(std::uint32_t i, std::uint32_t n, std::string_view stage) override {
    EXPECT_EQ(stage, "verify");
    ticks.emplace_back(i, n);
  }
};

// Sorted: the note (70,000 bytes: two pieces), vault.meta (empty), vault.prefs.
std::vector<ContainerMember> three_members() {
  // Given out of order on purpose. The writer sorts them to note, vault.meta, vault.prefs, and the
  // note's 70,000 bytes are read in two pieces.
  return {{.path = "vault.prefs", .bytes = text_bytes("{}")},
          {.path = kNote, .bytes = ulno_test::seq_bytes(0, 70'000)},
          {.path = "vault.meta", .bytes = {}}};
}

TEST(BackupContainerVerify, DamageIsFoundAtItsMember) {
  using Ticks = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const Vec good = make_container(three_members());
  // The payload ends with the note's 70,000 bytes, nothing, then "{}".
  const std::size_t last = good.size() - 1;
  // The last byte belongs to vault.prefs, the third member. The first two members verify and tick
  // before the mismatch, giving {1,3} and {2,3}.
  Vec last_byte_flipped = good;
  last_byte_flipped.at(last) ^= 0x80;
  // vault.meta is empty and "{}" is two bytes, so last − 2 is the note's final byte. The first
  // member fails with no tick.
  Vec note_byte_flipped = good;
  note_byte_flipped.at(last - 2) ^= 0x01;
  // Index 1 of the unsorted list is the note, which is first after sorting, so the first member's
  // stored digest is wrong.
  auto bad_first_hash = three_members();
  bad_first_hash[1].bad_hash = true;
  struct Case {
    const char* name;
    Vec bytes;
    Ticks ticks;
  };
  const Case cases[] = {
      {"last payload byte", last_byte_flipped, {{1, 3}, {2, 3}}},
      {"note's last byte", note_byte_flipped, {}},
      {"stored digest of the first member", make_container(bad_first_hash), {}},
  };
  for (const Case& c : cases) {
    bc::MemorySource source(c.bytes);
    RecordingHooks hooks;
    const auto r = bc::read_and_verify_container_hooked(source, hooks);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), Kind::HashMismatch) << c.name;
    EXPECT_EQ(hooks.ticks, c.ticks) << c.name;
  }
  // A clean run ticks once after each of the three members.
  bc::MemorySource source(good);
  RecordingHooks hooks;
  ASSERT_TRUE(bc::read_and_verify_container_hooked(source, hooks).has_value());
  EXPECT_EQ(hooks.ticks, (Ticks{{1, 3}, {2, 3}, {3, 3}}));
  // Once per member, plus once per piece: the note has two, the empty member none.
  EXPECT_EQ(hooks.cancel_calls, 3 + 2 + 1);
}

// Cancelling at each of the six checks in turn stops verification with OperationCancelled, and no
// further check_cancel calls follow.
TEST(BackupContainerVerify, CancelStopsAtAnyCheck) {
  const Vec good = make_container(three_members());
  for (int at = 1; at <= 6; ++at) {
    bc::MemorySource source(good);
    RecordingHooks hooks;
    hooks.cancel_at = at;
    const auto r = bc::read_and_verify_container_hooked(source, hooks);
    ASSERT_FALSE(r.has_value()) << at;
    EXPECT_EQ(r.error().kind(), Kind::OperationCancelled) << at;
    EXPECT_EQ(hooks.cancel_calls, at);
  }
}

// With length 0 nothing is read from the source, so the digest covers only the encoded path.
TEST(BackupContainerVerify, EmptyMemberIsHashedOverItsPathAlone) {
  bc::MemorySource empty({});
  bc::VerifyHooks hooks;
  const auto d = bc::stream_member_hash(empty, {.path = "vault.meta", .length = 0}, hooks);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(Vec(d->begin(), d->end()),
            hex_bytes("dcb2d65a49764d66cdc062030dbc365eda412a1da7af8695e0050dba2d75cb9a"));
}

// Asking for 6 bytes from a 5-byte source reports Io with UnexpectedEof. The message stays the
// generic Io text.
TEST(BackupContainerVerify, SourceEndingEarlyIsIo) {
  const Vec five(5, 0);
  bc::MemorySource source(five);
  bc::VerifyHooks hooks;
  const auto d = bc::stream_member_hash(source, {.path = "vault.meta", .length = 6}, hooks);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().kind(), Kind::Io);
  EXPECT_EQ(d.error().io_kind(), ulno::platform::IoKind::UnexpectedEof);
  EXPECT_EQ(d.error().message(), "backup container io failure");
}

// with_container_file opens the path and hands the source to the callback. An open failure comes
// back as Io carrying the OS error, here ENOENT.
TEST(BackupContainerVerify, MissingFileIsIo) {
  TempDir dir;
  const auto r = bc::with_container_file((dir.path() / "absent.ulno-backup").string(),
                                         bc::read_and_verify_container);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Kind::Io);
  EXPECT_EQ(r.error().os_error(), ENOENT);
  EXPECT_EQ(r.error().message(), "backup container io failure");
}

TEST(BackupContainerError, Messages) {
  const std::pair<Kind, const char*> cases[] = {
      {Kind::TooShort, "backup container too short to parse a header"},
      {Kind::MagicMismatch, "backup container magic mismatch (expected ULB1)"},
      {Kind::VersionMismatch, "backup container protocol_version mismatch (expected 0x01)"},
      {Kind::ReservedNonZero, "backup container reserved byte must be 0x00"},
      {Kind::TooManyMembers, "backup container member_count exceeds the reference ceiling"},
      {Kind::TableTooLarge, "backup container member table exceeds the reference ceiling"},
      {Kind::InvalidPath, "backup container member path is invalid"},
      {Kind::NotAllowlisted, "backup container member path is not allowlisted"},
      {Kind::DuplicatePath, "backup container has a duplicate member path"},
      {Kind::NotCanonicalOrder, "backup container member table is not in canonical order"},
      {Kind::MemberTooLarge, "backup container member length exceeds its family cap"},
      {Kind::LengthMismatch, "backup container length fields are inconsistent"},
      {Kind::HashMismatch, "backup container member hash mismatch (file is damaged)"},
      {Kind::OperationCancelled, "backup container operation cancelled"},
      {Kind::Io, "backup container io failure"},
  };
  for (const auto& [kind, text] : cases) {
    EXPECT_EQ(bc::BackupContainerError(kind).message(), text);
  }
}

// ---- extraction -------------------------------------------------------------------

TEST(BackupContainerExtract, EmptyContainerCreatesNothing) {
  // An empty container verifies to no records, and extracting it creates nothing at all.
  TempDir dir;
  const Vec bytes = make_container({});
  bc::MemorySource source(bytes);
  const auto records = bc::read_and_verify_container(source);
  ASSERT_TRUE(records.has_value());
  EXPECT_TRUE(records->empty());
  ASSERT_TRUE(bc::extract_all_members(source, *records, dir.path().string()).has_value());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(BackupContainerExtract, SealedVaultRoundTrip) {
  TempDir dir;
  ulno_test::ByteSource src(0xc0de);
  const auto note = ulno_test::v7_note_id(1);
  ulno_test::VaultOptions options;
  options.meta.kind = ulno_test::MetaKind::Ntv5;
  // Two notes, one of them empty, plus a snapshot of the first note under its own id, alongside
  // one attachment.
  options.notes = {
      {.id = note, .text = "# One\n"},
      {.id = ulno_test::v7_note_id(2), .text = ""},
      {.id = note, .text = "# One, earlier\n", .snapshot_id = ulno_test::v7_note_id(9)}};
  options.attachments = {{.id = ulno_test::numbered_attachment_id(1),
                          .meta = {.content_type = "image/png", .filename = "a.png", .size = 3},
                          .data = "png"}};
  const auto vault = ulno_test::seal_vault(options, src);
  const fs::path folder = dir.path() / "vault";
  ulno_test::write_vault_folder(vault, folder);
  const fs::path file = dir.path() / "vault.ulno-backup";
  ulno_test::write_container_file(file, ulno_test::container_from_folder(folder));

  // The records from one opening of the file are reused for extraction in a second opening, so
  // extraction does not verify again.
  const auto records = bc::with_container_file(file.string(), bc::read_and_verify_container);
  ASSERT_TRUE(records.has_value()) << records.error().message();
  EXPECT_EQ(records->size(), vault.files.size());
  const fs::path out = dir.path() / "extracted" / "deeper";  // missing parents are made
  const auto done = bc::with_container_file(file.string(), [&](bc::Source& s) {
    return bc::extract_all_members(s, *records, out.string());
  });
  ASSERT_TRUE(done.has_value()) << done.error().message();
  const auto want = tree(folder);
  EXPECT_EQ(want.size(), vault.files.size());
  // The extracted tree must match the sealed folder file for file and byte for byte.
  EXPECT_EQ(tree(out), want);

  // umask can be read only by setting it, so it is set to 0 and immediately put back.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat((out / "vault.meta").c_str(), &st), 0);
  // Extracted files are expected to have 0666 less the umask, with no special bits.
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
}

// check_cancel runs before each member and each piece; what was written
// before the cancel stays for the caller to remove.
TEST(BackupContainerExtract, CancelStopsAtAnyCheck) {
  // The same six checks as in verification. Whatever was written before the cancel is left behind.
  const Vec good = make_container(three_members());
  for (int at = 1; at <= 6; ++at) {
    TempDir dir;
    bc::MemorySource source(good);
    const auto records = bc::read_and_verify_container(source);
    ASSERT_TRUE(records.has_value());
    RecordingHooks hooks;
    hooks.cancel_at = at;
    const auto r = bc::extract_all_members(source, *records, dir.path().string(), hooks);
    ASSERT_FALSE(r.has_value()) << at;
    EXPECT_EQ(r.error().kind(), Kind::OperationCancelled) << at;
    EXPECT_EQ(hooks.cancel_calls, at);
    // Extraction reports no progress through tick.
    EXPECT_TRUE(hooks.ticks.empty());
    // The note comes first and is created before its first piece.
    EXPECT_EQ(fs::exists(dir.path() / kNote), at >= 2) << at;
  }
  // A full extraction through the hooks makes the same 3 + 2 + 1 cancel checks as verification.
  bc::MemorySource source(good);
  RecordingHooks hooks;
  TempDir dir;
  ASSERT_TRUE(bc::extract_all_members(source, *bc::read_and_verify_container(source),
                                      dir.path().string(), hooks)
                  .has_value());
  EXPECT_EQ(hooks.cancel_calls, 3 + 2 + 1);  // as in verification
}

// The existing longer file must end up empty, not keep its old bytes.
TEST(BackupContainerExtract, ZeroLengthMemberTruncatesAnExistingFile) {
  TempDir dir;
  std::ofstream(dir.path() / "vault.meta") << "older and longer";
  const Vec bytes = make_container(
      {{.path = "vault.meta", .bytes = {}}, {.path = kNote, .bytes = text_bytes("n")}});
  bc::MemorySource source(bytes);
  const auto records = bc::read_and_verify_container(source);
  ASSERT_TRUE(records.has_value());
  ASSERT_TRUE(bc::extract_all_members(source, *records, dir.path().string()).has_value());
  EXPECT_EQ(tree(dir.path()),
            (std::map<std::string, Vec>{{"vault.meta", {}}, {kNote, text_bytes("n")}}));
}

TEST(BackupContainerExtract, NeverWritesOutsideTheTarget) {
  TempDir dir;
  const fs::path target = dir.path() / "target";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(target);
  std::ofstream(outside) << "keep";
  const Vec bytes = make_container(one_meta());

  // A link planted where a member goes is not followed.
  fs::create_symlink(outside, target / "vault.meta");
  bc::MemorySource source(bytes);
  auto records = bc::read_and_verify_container(source);
  ASSERT_TRUE(records.has_value());
  // The planted link makes the extraction fail with Io, and the linked file outside the target
  // keeps its content.
  const auto linked = bc::extract_all_members(source, *records, target.string());
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().kind(), Kind::Io);
  EXPECT_EQ(read_all(outside), text_bytes("keep"));

  // A hand-made record that climbs out is refused before anything is made.
  (*records)[0].path = "../outside";
  // A record path that climbs out is refused as InvalidPath even though it came from verified
  // records.
  EXPECT_EQ(bc::extract_all_members(source, *records, target.string()),
            std::unexpected(Kind::InvalidPath));
  EXPECT_EQ(read_all(outside), text_bytes("keep"));
}

TEST(BackupContainerExtract, SourceShorterThanRecordsIsIo) {
  TempDir dir;
  const Vec bytes = make_container(one_meta());
  bc::MemorySource source(bytes);
  auto records = bc::read_and_verify_container(source);
  ASSERT_TRUE(records.has_value());
  (*records)[0].length = 4;
  // The record claims 4 bytes but the payload holds 3, so reading runs out and reports
  // UnexpectedEof.
  const auto r = bc::extract_all_members(source, *records, dir.path().string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Kind::Io);
  EXPECT_EQ(r.error().io_kind(), ulno::platform::IoKind::UnexpectedEof);
}

}  // namespace format_backup_container_test
