// Associated-data layouts: every builder against bytes spelled out from the
// layout tables, plus the cross-layout properties and the u16 bound.
#include "protocol/aad.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "support/byte_literals.hpp"

namespace protocol_aad_test {

using namespace ulno_protocol;
using namespace ulno_protocol::aad;
using ulno_test::Vec;

// Shorthands for the shared byte-literal helpers: H builds bytes from hex spellings, which may
// hold spaces as in the KDF row below, and S builds bytes from text.
constexpr auto* H = &ulno_test::hex_bytes;
constexpr auto* S = &ulno_test::text_bytes;
// Joins the parts in list order, so each expected layout reads field by field; an empty list gives
// an empty vector.
Vec cat(std::initializer_list<Vec> parts) {
  Vec out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Returns N consecutive byte values starting at first, e.g. seq<16>(0x10) is 0x10 through 0x1f;
// the cast wraps past 0xff.
template <std::size_t N>
std::array<std::uint8_t, N> seq(std::uint8_t first) {
  std::array<std::uint8_t, N> a{};
  for (std::size_t i = 0; i < N; ++i) a[i] = static_cast<std::uint8_t>(first + i);
  return a;
}
// Copies a fixed-size id into a Vec so cat can splice it into an expected layout.
template <std::size_t N>
Vec V(const std::array<std::uint8_t, N>& a) {
  return Vec(a.begin(), a.end());
}
std::string hex(const Vec& v) {
  return ulno::base::to_hex(v);
}

// The ids use disjoint byte ranges (0x10.., 0x20.., 0x40.., 0xa0..), so an id written in the wrong
// slot or order cannot still match the expected bytes.
const ItemsKeyId kItems = seq<16>(0x10);
const NoteId kNote = seq<16>(0x20);
const AttachmentId kAttachment = seq<32>(0x40);
const AccountHash kAccount = seq<16>(0xa0);
// Spelled at the start of layout_cases as a 01 byte, memory_kib and iterations as four big-endian
// bytes each, then lanes and version as one byte each: 11 bytes in all.
const KdfParams kParams{.memory_kib = 0x00010000, .iterations = 3, .lanes = 4, .version = 0x13};
// Every layout starts with one of these 11-byte prefixes: ten text bytes whose index 8 is the
// generation digit, then the raw generation byte at index 10.
const Vec kV1 = cat({S("ulno.v0.1|"), H("01")});
const Vec kV2 = cat({S("ulno.v0.2|"), H("02")});
// Nine bytes long, hence the 0009 length prefix and the 61 + 9 sizes below.
const Vec kCt = S("image/png");

// One table row: name becomes the test name, build produces the associated data, size is the
// length from the layout table and expect is the layout spelled out independently.
struct LayoutCase {
  const char* name;
  std::function<Aad()> build;
  std::size_t size;
  Vec expect;
};

std::vector<LayoutCase> layout_cases() {
  const Vec kdf = H("01 00010000 00000003 04 13");
  // Sizes add up field by field: wraps are 11 + 2 + 13 + 11 = 37, item-key wraps 11 + 16 + 16 =
  // 43, attachment content 11 + 16 + 32 + 2 + 9 = 70. Labels carry a big-endian u16 length, e.g.
  // 000d for the 13-byte password-wrap.
  return {
      {"PasswordWrap", [] { return aad_password_wrap(kParams); }, 37,
       cat({kV1, H("000d"), S("password-wrap"), kdf})},
      {"RecoveryWrap", [] { return aad_recovery_wrap(kParams); }, 37,
       cat({kV1, H("000d"), S("recovery-wrap"), kdf})},
      {"PasswordWrapV02", [] { return build_wrap_aad_v0_2("password-wrap", kParams); }, 37,
       cat({kV2, H("000d"), S("password-wrap"), kdf})},
      {"RecoveryWrapV02", [] { return build_wrap_aad_v0_2(kRecoveryWrapLabel, kParams); }, 37,
       cat({kV2, H("000d"), S("recovery-wrap"), kdf})},
      {"ItemsKeyWrapV01", [] { return items_key_wrap(Generation::V0_1, kItems); }, 27,
       cat({kV1, V(kItems)})},
      {"ItemsKeyWrapV02", [] { return items_key_wrap(Generation::V0_2, kItems); }, 27,
       cat({kV2, V(kItems)})},
      {"GroupKeyWrap", [] { return group_key_wrap(0x0102030405060708u, kAccount); }, 51,
       cat({kV2, H("000e"), S("group-key-wrap"), H("0102030405060708"), V(kAccount)})},
      {"NoteItemKeyWrap", [] { return aad_note_item_key_wrap(kItems, kNote); }, 43,
       cat({kV1, V(kItems), V(kNote)})},
      {"Nc05ItemKeyWrap", [] { return aad_nc05_item_key_wrap(kItems, kNote); }, 43,
       cat({kV2, V(kItems), V(kNote)})},
      {"NoteContent", [] { return aad_note_content_encrypt(kItems, kNote); }, 58,
       cat({kV1, V(kItems), V(kNote), H("000d"), S("text/markdown")})},
      {"Nc05Content", [] { return aad_nc05_content_encrypt(kItems, kNote); }, 58,
       cat({kV2, V(kItems), V(kNote), H("000d"), S("text/markdown")})},
      {"AttachmentKeyWrap", [] { return aad_wrap_attachment_key(kItems, kAttachment); }, 59,
       cat({kV1, V(kItems), V(kAttachment)})},
      {"AttachmentKeyWrapV02", [] { return aad_wrap_attachment_key_v0_2(kItems, kAttachment); }, 59,
       cat({kV2, V(kItems), V(kAttachment)})},
      {"AttachmentContent", [] { return aad_encrypt_attachment(kItems, kAttachment, kCt); }, 61 + 9,
       cat({kV1, V(kItems), V(kAttachment), H("0009"), kCt})},
      {"AttachmentContentV02", [] { return aad_encrypt_attachment_v0_2(kItems, kAttachment, kCt); },
       61 + 9, cat({kV2, V(kItems), V(kAttachment), H("0009"), kCt})},
      {"PrefsBlobV01", [] { return singleton_blob(Generation::V0_1, "prefs-blob", kAccount); }, 39,
       cat({kV1, H("000a"), S("prefs-blob"), V(kAccount)})},
      {"PrefsBlobV02", [] { return aad_singleton_blob_v0_2(kPrefsBlobLabel, kAccount); }, 39,
       cat({kV2, H("000a"), S("prefs-blob"), V(kAccount)})},
      {"CatalogV01",
       [] { return singleton_blob(Generation::V0_1, kAttachmentsCatalogLabel, kAccount); }, 48,
       cat({kV1, H("0013"), S("attachments-catalog"), V(kAccount)})},
      {"CatalogV02", [] { return aad_singleton_blob_v0_2("attachments-catalog", kAccount); }, 48,
       cat({kV2, H("0013"), S("attachments-catalog"), V(kAccount)})},
  };
}

class AadLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AadLayout, ExactBytes) {
  const auto& c = GetParam();
  const Aad got = c.build();
  EXPECT_EQ(got.size(), c.size);
  EXPECT_EQ(c.expect.size(), c.size);  // the spelled-out bytes agree with the table size
  // Comparing hex strings makes a mismatch print both layouts readably.
  EXPECT_EQ(hex(got), hex(c.expect));
}

// Each case's name becomes its test name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, AadLayout, ::testing::ValuesIn(layout_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Protocol 0.1 and 0.2 forms differ exactly in bytes 8 and 10.
struct GenerationPair {
  const char* name;
  std::function<Aad()> v0_1;
  std::function<Aad()> v0_2;
};

class AadGenerations : public ::testing::TestWithParam<GenerationPair> {};

// Collects every differing index rather than stopping at the first, so a difference anywhere past
// the prefix also fails.
TEST_P(AadGenerations, DifferInBytes8And10) {
  const Aad a = GetParam().v0_1(), b = GetParam().v0_2();
  // Stops when lengths differ, before the loop indexes b with a's length.
  ASSERT_EQ(a.size(), b.size());
  std::vector<std::size_t> diff;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) diff.push_back(i);
  }
  EXPECT_EQ(diff, (std::vector<std::size_t>{8, 10}));
  // 0x31 and 0x32 are the ASCII digits '1' and '2'.
  EXPECT_EQ(a[8], 0x31);
  EXPECT_EQ(b[8], 0x32);
  EXPECT_EQ(a[10], 0x01);
  EXPECT_EQ(b[10], 0x02);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, AadGenerations,
    ::testing::Values(
        GenerationPair{"RootKeyWrap", [] { return aad_password_wrap(kParams); },
                       [] { return build_wrap_aad_v0_2(kPasswordWrapLabel, kParams); }},
        GenerationPair{"ItemsKeyWrap", [] { return items_key_wrap(Generation::V0_1, kItems); },
                       [] { return items_key_wrap(Generation::V0_2, kItems); }},
        GenerationPair{"NoteItemKeyWrap", [] { return aad_note_item_key_wrap(kItems, kNote); },
                       [] { return aad_nc05_item_key_wrap(kItems, kNote); }},
        GenerationPair{"NoteContent", [] { return aad_note_content_encrypt(kItems, kNote); },
                       [] { return aad_nc05_content_encrypt(kItems, kNote); }},
        GenerationPair{"AttachmentKeyWrap",
                       [] { return aad_wrap_attachment_key(kItems, kAttachment); },
                       [] { return aad_wrap_attachment_key_v0_2(kItems, kAttachment); }},
        GenerationPair{"AttachmentContent",
                       [] { return aad_encrypt_attachment(kItems, kAttachment, kCt); },
                       [] { return aad_encrypt_attachment_v0_2(kItems, kAttachment, kCt); }},
        GenerationPair{"Singleton",
                       [] { return singleton_blob(Generation::V0_1, kPrefsBlobLabel, kAccount); },
                       [] { return aad_singleton_blob_v0_2(kPrefsBlobLabel, kAccount); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Aad, PasswordAndRecoveryDifferOnlyInLabel) {
  // Runs the same checks for the 0.1 pair and the 0.2 pair; both labels are 13 bytes, so they
  // share the 000d length prefix.
  for (const auto& [a, b] : {std::pair{aad_password_wrap(kParams), aad_recovery_wrap(kParams)},
                             std::pair{build_wrap_aad_v0_2(kPasswordWrapLabel, kParams),
                                       build_wrap_aad_v0_2(kRecoveryWrapLabel, kParams)}}) {
    ASSERT_EQ(a.size(), 37u);
    ASSERT_EQ(b.size(), 37u);
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Bytes 0 to 12 are prefix and length, 26 to 36 the KDF parameters; only 13 to 25, the
      // label, may differ.
      if (i < 13 || i > 25) {
        EXPECT_EQ(a[i], b[i]) << i;
      }
    }
    EXPECT_EQ(Vec(a.begin() + 13, a.begin() + 26), S("password-wrap"));
    EXPECT_EQ(Vec(b.begin() + 13, b.begin() + 26), S("recovery-wrap"));
  }
}

// Each field holds a distinct value so its byte order and placement show: 0xFFEEDDCC comes out as
// ffeeddcc, big-endian, and 16 lanes as 10.
TEST(Aad, KdfParamsAreBound) {
  const KdfParams p{
      .memory_kib = 0xFFEEDDCC, .iterations = 0x11223344, .lanes = 16, .version = 0x13};
  const Aad a = aad_password_wrap(p);
  // The KDF block starts at 26 = 11 prefix + 2 length + 13 label.
  EXPECT_EQ(hex(Vec(a.begin() + 26, a.end())), "01ffeeddcc112233441013");
  EXPECT_NE(aad_password_wrap(p), aad_password_wrap(kParams));
}

// An empty content type still gets its u16 length, so both builders yield 61 bytes ending in 00
// 00.
TEST(Aad, EmptyContentType) {
  for (const Aad& a : {aad_encrypt_attachment(kItems, kAttachment, {}),
                       aad_encrypt_attachment_v0_2(kItems, kAttachment, {})}) {
    ASSERT_EQ(a.size(), 61u);
    EXPECT_EQ(a[59], 0x00);
    EXPECT_EQ(a[60], 0x00);
  }
}

// 65535 is the largest length a u16 prefix holds: prefix ffff and 61 + 65535 = 65596 bytes.
TEST(Aad, LargestContentType) {
  const Vec ct(65535, 'x');
  const Aad a = aad_encrypt_attachment_v0_2(kItems, kAttachment, ct);
  ASSERT_EQ(a.size(), 65596u);
  EXPECT_EQ(a[59], 0xff);
  EXPECT_EQ(a[60], 0xff);
  EXPECT_EQ(Vec(a.begin() + 61, a.end()), ct);
  EXPECT_EQ(aad_encrypt_attachment(kItems, kAttachment, ct).size(), 65596u);
}

// One byte past the u16 limit must end the process with code 101 and that message on stderr, for
// both generations; the threadsafe style re-executes the test binary for the child instead of only
// forking.
TEST(AadDeathTest, ContentTypeOverU16IsAnInvariantFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Vec ct(65536, 'x');
  EXPECT_EXIT(aad_encrypt_attachment_v0_2(kItems, kAttachment, ct), ::testing::ExitedWithCode(101),
              "length-prefixed bytes longer than u16 length-prefix can encode");
  EXPECT_EXIT(aad_encrypt_attachment(kItems, kAttachment, ct), ::testing::ExitedWithCode(101),
              "length-prefixed bytes longer than u16 length-prefix can encode");
}

}  // namespace protocol_aad_test
