// vault.meta parsers over hand-built images. Every byte of a built image
// holds the low byte of its own offset (except the fixed fields), so a field
// read from the wrong place shows up as a wrong value.
#include "protocol/vault_meta.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "protocol/vault_meta_v0_2.hpp"

namespace ulno_protocol::vault_meta {
namespace protocol_vault_meta_test {

using File = std::vector<std::uint8_t>;

// Writes the most significant byte first. f must already hold at least at + 4 bytes.
void put_be32(File& f, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
// The high 32 bits go first, which keeps the whole value big-endian.
void put_be64(File& f, std::size_t at, std::uint64_t v) {
  put_be32(f, at, static_cast<std::uint32_t>(v >> 32));
  put_be32(f, at + 4, static_cast<std::uint32_t>(v));
}

// A valid base of `size` bytes: 65,536 KiB, 3 iterations, 4 lanes.
File image(std::string_view magic, std::uint8_t version, std::size_t size) {
  // Each byte starts as its offset's low byte. The fixed fields then overwrite bytes 0–5 and
  // 22–32: magic, version, reserved byte, KDF id, memory, iterations, lanes and Argon2 version.
  // Every other field keeps a pattern unique to its position.
  File f(size);
  for (std::size_t i = 0; i < size; ++i) f[i] = static_cast<std::uint8_t>(i);
  std::ranges::copy(magic, f.begin());
  f[4] = version;
  f[5] = 0;
  f[22] = 1;
  put_be32(f, 23, 65536);
  put_be32(f, 27, 3);
  f[31] = 4;
  f[32] = 0x13;
  return f;
}
File ulv1() {
  return image("ULV1", 1, kBaseSize);
}
// Flags go in byte 5, which is the reserved byte in ULV1. n is written at 441 only when the image
// reaches 445 bytes, so short images are not written past their end.
File ntv5(std::uint8_t flags, std::size_t size, std::uint32_t n = 0) {
  File f = image("NTV5", 2, size);
  f[5] = flags;
  if (size >= 445) put_be32(f, 441, n);
  return f;
}
// The size is 445 + n. The group key number sits at 433 and n at 441, with n payload bytes after
// them.
File ntv6(std::uint32_t n, std::uint64_t number = 0x0102030405060708) {
  File f = image("NTV6", 2, 445 + std::size_t{n});
  put_be64(f, 433, number);
  put_be32(f, 441, n);
  return f;
}

template <std::size_t N>
::testing::AssertionResult holds(const File& f, std::size_t at,
                                 const std::array<std::uint8_t, N>& v) {
  // The bounds are tested first, so a field expected past the end of the file fails the check
  // instead of reading out of range.
  if (at + N <= f.size() && std::equal(v.begin(), v.end(), f.begin() + at)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "field of " << N << " bytes is not the file at " << at;
}

// The offsets run back to back. The items field starting at 281 ends the region that
// parse_vault_meta_any checks for group vaults, whose group fields begin at 345.
void expect_base_fields(const VaultMeta& m, const File& f) {
  EXPECT_TRUE(holds(f, 6, m.account_hash));
  EXPECT_EQ(m.kdf, (KdfParams{65536, 3, 4, 0x13}));
  EXPECT_TRUE(holds(f, 33, m.password_salt));
  EXPECT_TRUE(holds(f, 49, m.recovery_salt));
  EXPECT_TRUE(holds(f, 65, m.password_nonce));
  EXPECT_TRUE(holds(f, 89, m.password_wrapped_root));
  EXPECT_TRUE(holds(f, 153, m.recovery_nonce));
  EXPECT_TRUE(holds(f, 177, m.recovery_wrapped_root));
  EXPECT_TRUE(holds(f, 241, m.items_key_id));
  EXPECT_TRUE(holds(f, 257, m.items_nonce));
  EXPECT_TRUE(holds(f, 281, m.items_wrapped));
}

TEST(ParseVaultMeta, ReadsEveryFieldAtItsOffset) {
  const File f = ulv1();
  const auto m = parse_vault_meta(f);
  ASSERT_TRUE(m.has_value());
  expect_base_fields(*m, f);
  EXPECT_FALSE(m->ntv5.has_value());
}

TEST(ParseVaultMeta, RejectsLengthMagicAndFixedBytes) {
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  };
  // Byte 3 breaks the magic, and version 2 belongs to the v0.2 parser. A nonzero reserved byte, a
  // KDF id other than 1 and an Argon2 version other than 0x13 must each be rejected.
  const Case mutations[] = {
      {"magic", 3, '2'},
      {"version 2", 4, 2},
      {"reserved", 5, 1},
      {"kdf id 2", 22, 2},
      {"argon2 version 0x10", 32, 0x10},
  };
  for (const auto& c : mutations) {
    SCOPED_TRACE(c.what);
    File f = ulv1();
    f[c.at] = c.value;
    EXPECT_EQ(parse_vault_meta(f), std::unexpected(ProtocolError::Malformed));
  }
  // The ULV1 length must be exact: empty, magic only, one byte short and one byte over all fail.
  for (std::size_t size : {0u, 4u, 344u, 346u}) {
    SCOPED_TRACE(size);
    File f = ulv1();
    f.resize(size);
    EXPECT_EQ(parse_vault_meta(f), std::unexpected(ProtocolError::Malformed));
  }
}

TEST(ParseVaultMetaV02, FlagsDecideTheLength) {
  struct Case {
    std::uint8_t flags;
    std::size_t size;
    std::uint32_t n;
    bool ok;
  };
  // The table shows how length follows from the flags. Mode 0 is 345 bytes. Mode 1 adds 72, giving
  // 417. Mode 2 is 445 + n with n at 441. Bit 0x10 appends a 72-byte trailer. For example, 0x12
  // with n = 1 gives 445 + 1 + 72 = 518. n must be between 1 and 65536. kMaxFileSize is the
  // mode-2-with-trailer length at n = 65536. The 0xFFFFFFFF row checks that a huge n is rejected,
  // not wrapped into a small size.
  const Case cases[] = {
      {0x00, 345, 0, true},
      {0x00, 417, 0, false},
      {0x00, 346, 0, false},
      {0x10, 417, 0, true},
      {0x10, 345, 0, false},
      {0x10, 489, 0, false},
      {0x01, 417, 0, true},
      {0x01, 345, 0, false},
      {0x01, 489, 0, false},
      {0x11, 489, 0, true},
      {0x11, 417, 0, false},
      {0x11, 561, 0, false},
      {0x02, 446, 1, true},
      {0x02, 447, 1, false},
      {0x02, 417, 1, false},
      {0x12, 518, 1, true},
      {0x12, 446, 1, false},
      {0x02, 518, 1, false},
      {0x02, 445, 0, false},
      {0x12, 517, 0, false},
      {0x02, 445 + 65536, 65536, true},
      {0x02, 445 + 65537, 65537, false},
      {0x12, kMaxFileSize, 65536, true},
      {0x12, kMaxFileSize + 1, 65537, false},
      {0x02, 446, 0xFFFFFFFF, false},
      {0x00, 416, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "flags " << int{c.flags} << " size " << c.size << " n " << c.n);
    EXPECT_EQ(parse_vault_meta_v0_2(ntv5(c.flags, c.size, c.n)).has_value(), c.ok);
  }
  // Mode 3 and the reserved bits fail at every length.
  for (std::uint8_t flags : {0x03, 0x13, 0x04, 0x08, 0x20, 0x40, 0x80, 0x24}) {
    for (std::size_t size : {345u, 417u, 446u, 489u, 518u}) {
      SCOPED_TRACE(testing::Message() << "flags " << int{flags} << " size " << size);
      EXPECT_EQ(parse_vault_meta_v0_2(ntv5(flags, size, 1)),
                std::unexpected(ProtocolError::Malformed));
    }
  }
}

TEST(ParseVaultMetaV02, BaseChecksStillApply) {
  // The v0.2 parser rejects versions 1 and 3 at offset 4, a bad KDF id and a bad Argon2 version.
  // It also rejects a ULV1 image outright.
  const std::pair<std::size_t, std::uint8_t> mutations[] = {{4, 1}, {4, 3}, {22, 2}, {32, 0x10}};
  for (const auto& [at, value] : mutations) {
    SCOPED_TRACE(at);
    File f = ntv5(0x01, 417);
    f[at] = value;
    EXPECT_EQ(parse_vault_meta_v0_2(f), std::unexpected(ProtocolError::Malformed));
  }
  EXPECT_EQ(parse_vault_meta_v0_2(ulv1()), std::unexpected(ProtocolError::Malformed));
}

TEST(ParseVaultMetaV02, KeepsModeFieldsPayloadAndTrailer) {
  // n = 3 makes the payload a short slice, 445–448. The offsets of the trailer fields after it
  // then show that they move with n.
  const File f = ntv5(0x12, 520, 3);
  const auto m = parse_vault_meta_v0_2(f);
  ASSERT_TRUE(m.has_value());
  expect_base_fields(*m, f);
  ASSERT_TRUE(m->ntv5.has_value());
  const Ntv5Extras& x = *m->ntv5;
  EXPECT_EQ(x.flags, 0x12);
  ASSERT_TRUE(x.mode_a1 && x.mode_a2 && x.mode_b1 && x.trailer_c1 && x.trailer_c2);
  EXPECT_TRUE(holds(f, 345, *x.mode_a1));
  EXPECT_TRUE(holds(f, 369, *x.mode_a2));
  EXPECT_TRUE(holds(f, 417, *x.mode_b1));
  EXPECT_EQ(x.mode_payload, File(f.begin() + 445, f.begin() + 448));
  EXPECT_TRUE(holds(f, 448, *x.trailer_c1));
  EXPECT_TRUE(holds(f, 472, *x.trailer_c2));

  // Mode 0 without the trailer has no optional fields and an empty payload.
  const auto bare = parse_vault_meta_v0_2(ntv5(0x00, 345));
  ASSERT_TRUE(bare && bare->ntv5);
  EXPECT_FALSE(bare->ntv5->mode_a1 || bare->ntv5->mode_b1 || bare->ntv5->trailer_c1);
  EXPECT_TRUE(bare->ntv5->mode_payload.empty());

  const auto mode1 = parse_vault_meta_v0_2(ntv5(0x01, 417));
  ASSERT_TRUE(mode1 && mode1->ntv5);
  // Mode 1 fills only the mode-a fields, and with no 0x10 bit there is no trailer.
  EXPECT_TRUE(mode1->ntv5->mode_a2 && !mode1->ntv5->mode_b1 && !mode1->ntv5->trailer_c2);
}

TEST(ParseVaultMetaNtv6, ReadsGroupFields) {
  // With n = 56 the file is 445 + 56 = 501 bytes. The payload is everything after offset 445.
  const File f = ntv6(56);
  ASSERT_EQ(f.size(), 501u);
  const auto m = parse_vault_meta_ntv6(f);
  ASSERT_TRUE(m.has_value());
  expect_base_fields(m->base, f);
  EXPECT_TRUE(holds(f, 345, m->group_nonce));
  EXPECT_TRUE(holds(f, 369, m->wrapped_group_key));
  EXPECT_EQ(m->group_key_number, 0x0102030405060708u);
  EXPECT_EQ(m->group_payload, File(f.begin() + 445, f.end()));
  // n = 65536 is the largest accepted payload.
  EXPECT_TRUE(parse_vault_meta_ntv6(ntv6(65536)).has_value());
}

TEST(ParseVaultMetaNtv6, Rejects) {
  struct Case {
    const char* what;
    File f;
  };
  // Both helpers take the file by value, so each case mutates its own copy.
  const auto with = [](File f, std::size_t at, std::uint8_t v) {
    f[at] = v;
    return f;
  };
  const auto sized = [](File f, std::size_t size) {
    f.resize(size);
    return f;
  };
  // The tail rules show here. n must lie between 56 and 65536, the group key number must be
  // nonzero, and the file must end exactly at 445 + n. The base checks still apply.
  const Case cases[] = {
      {"n 55", ntv6(55)},
      {"n 65537", ntv6(65537)},
      {"group key number 0", ntv6(56, 0)},
      {"one byte more than n", sized(ntv6(56), 502)},
      {"one byte less than n", sized(ntv6(56), 500)},
      {"444 bytes", sized(ntv6(56), 444)},
      {"offset 4 = 1", with(ntv6(56), 4, 1)},
      {"offset 5 = 1", with(ntv6(56), 5, 1)},
      {"kdf id 2", with(ntv6(56), 22, 2)},
      {"magic NTV5", with(ntv6(56), 3, '5')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_vault_meta_ntv6(c.f), std::unexpected(ProtocolError::Malformed));
  }
}

TEST(ParseVaultMetaAny, DispatchesOnMagic) {
  const auto any = [](const File& f) { return parse_vault_meta_any(f).has_value(); };
  EXPECT_TRUE(any(ulv1()));
  EXPECT_TRUE(any(ntv5(0x11, 489)));
  // The dispatcher applies the v0.2 length rules to NTV5, so a trailer flag with the short length
  // fails.
  EXPECT_FALSE(any(ntv5(0x11, 417)));
  EXPECT_TRUE(parse_vault_meta_any(ntv5(0x00, 345))->ntv5.has_value());
  EXPECT_FALSE(parse_vault_meta_any(ulv1())->ntv5.has_value());

  const auto ntv6_ok = parse_vault_meta_any(ntv6(56));
  ASSERT_TRUE(ntv6_ok.has_value());
  expect_base_fields(*ntv6_ok, ntv6(56));

  // A group vault passes on its first 345 bytes alone; its tail is checked
  // later by parse_vault_meta_ntv6.
  File damaged = ntv6(55);
  EXPECT_TRUE(any(damaged));
  EXPECT_FALSE(parse_vault_meta_ntv6(damaged).has_value());
  damaged.resize(345);
  EXPECT_TRUE(any(damaged));
  File version1 = ntv6(56);
  version1[4] = 1;
  // The dispatcher accepts version byte 1 in a group vault and rejects a nonzero byte 5, while
  // parse_vault_meta_ntv6 rejects both.
  EXPECT_TRUE(any(version1));
  EXPECT_FALSE(parse_vault_meta_ntv6(version1).has_value());

  File short6 = ntv6(56);
  short6.resize(344);
  File bad_base6 = ntv6(56);
  bad_base6[32] = 0x10;
  File reserved6 = ntv6(56);
  reserved6[5] = 1;  // only offset 4 is read as the ULV1 version
  File unknown = ulv1();
  unknown[3] = '2';
  // The dispatcher rejects an NTV6 file shorter than the base, a bad base field, an unknown magic,
  // a file shorter than any magic and an empty file.
  for (const File& f : {short6, bad_base6, reserved6, unknown, File{'U', 'L', 'V'}, File{}}) {
    EXPECT_EQ(parse_vault_meta_any(f), std::unexpected(ProtocolError::Malformed));
  }
}

}  // namespace protocol_vault_meta_test
}  // namespace ulno_protocol::vault_meta
