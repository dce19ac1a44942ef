// The ids in the vault's file names: UUID text in its accepted forms, note
// file names (lower-case, hyphenated, version 7 only), the text written back,
// and attachment file names of 64 lower-case hex digits.
#include "format/vault_ids.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/hex.hpp"

namespace ulno_format::vault_ids {
namespace format_vault_ids_test {

// The third group opens with 7, the version digit, and kV7Bytes holds the same sixteen bytes in
// order.
constexpr std::string_view kV7 = "01900000-0000-7abc-8def-0000000000ff";
const NoteId kV7Bytes = {0x01, 0x90, 0x00, 0x00, 0x00, 0x00, 0x7a, 0xbc,
                         0x8d, 0xef, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};

// Each case goes through both parse_uuid and note_file_uuid, so one text shows which forms each
// function takes.
struct UuidCase {
  std::string name;
  std::string text;
  std::optional<NoteId> bytes;  // parse_uuid; nullopt: rejected
  bool is_note;                 // note_file_uuid(text + ".uln") gives the same bytes
};

TEST(VaultIds, UuidForms) {
  const std::string v7(kV7);
  // v4 differs from kV7Bytes only in the version nibble of byte 6 (0x7a becomes 0x4a), so
  // parse_uuid still takes it while a note file name refuses it.
  NoteId v4 = kV7Bytes;
  v4[6] = 0x4a;
  const std::vector<UuidCase> cases = {
      {"lower hyphenated v7", v7, kV7Bytes, true},
      {"upper case digits", "01900000-0000-7ABC-8DEF-0000000000FF", kV7Bytes, false},
      {"braced", "{" + v7 + "}", kV7Bytes, false},
      {"urn", "urn:uuid:" + v7, kV7Bytes, false},
      {"bare 32 digits", "0190000000007abc8def0000000000ff", kV7Bytes, false},
      {"version 4", "01900000-0000-4abc-8def-0000000000ff", v4, false},
      {"hyphen moved", "0190000-00000-7abc-8def-0000000000ff", std::nullopt, false},
      {"non-hex digit", "01900000-0000-7abc-8def-0000000000fg", std::nullopt, false},
      {"35 characters", v7.substr(1), std::nullopt, false},
      {"braced bare digits", "{0190000000007abc8def0000000000ff}", std::nullopt, false},
      {"non-ASCII byte", "01900000-0000-7abc-8def-0000000000\xC3\xA9", std::nullopt, false},
      {"empty", "", std::nullopt, false},
  };
  for (const UuidCase& c : cases) {
    EXPECT_EQ(parse_uuid(c.text), c.bytes) << c.name;
    // A form that parse_uuid accepts still gives nullopt as a note file name unless it is the
    // lower-case hyphenated version 7 text.
    EXPECT_EQ(note_file_uuid(c.text + ".uln"), c.is_note ? c.bytes : std::optional<NoteId>{})
        << c.name;
  }
  // The urn prefix and upper-case digits together are still accepted.
  EXPECT_EQ(parse_uuid("urn:uuid:01900000-0000-7ABC-8DEF-0000000000FF"), kV7Bytes);
  // The extension must be exactly ".uln": too short, too long or missing all fail.
  EXPECT_FALSE(note_file_uuid(v7 + ".ul"));
  EXPECT_FALSE(note_file_uuid(v7 + ".ulnx"));
  EXPECT_FALSE(note_file_uuid(v7));
}

TEST(VaultIds, UuidTextRoundTrips) {
  EXPECT_EQ(uuid_text(kV7Bytes), kV7);
  EXPECT_EQ(uuid_text(NoteId{}), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(parse_uuid(uuid_text(kV7Bytes)), kV7Bytes);
}

TEST(VaultIds, AttachmentFileId) {
  AttachmentId all{};
  // Byte i is i * 8 + 7, so both hex digits vary: byte 0 gives "07", byte 1 gives "0f".
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i * 8 + 7);
  const std::string good = ulno::base::to_hex(all);
  EXPECT_EQ(attachment_file_id(good), all);

  std::string upper = good;
  // One upper-case digit is enough to refuse the whole id.
  upper[10] = 'A';
  std::string foreign = good;
  foreign[63] = 'g';
  for (const std::string& bad :
       {upper, foreign, good.substr(1), good + "0", std::string(), std::string(64, '-')}) {
    EXPECT_FALSE(attachment_file_id(bad).has_value()) << bad;
  }
}

}  // namespace format_vault_ids_test
}  // namespace ulno_format::vault_ids
