// HKDF-SHA256 and the subkey label tables. The RFC 5869 vectors are also
// recomputed by a second HKDF written here on libsodium's HMAC-SHA256, so a
// mis-copied vector shows up as a disagreement with libsodium.
#include "protocol/subkey.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "support/byte_literals.hpp"
#include "support/sodium_hmac.hpp"

namespace protocol_subkey_test {

using namespace ulno_protocol;
using namespace ulno_protocol::subkey;
using ulno_test::Vec;

// These three constants are pointers to the support helpers, so the test vectors below can call
// them with short names.
constexpr auto* H = &ulno_test::hex_bytes;
constexpr auto* Seq = &ulno_test::seq_bytes;
constexpr auto* S = &ulno_test::text_bytes;
// Comparing hex strings instead of byte vectors makes gtest print a mismatch as two readable hex
// strings.
std::string hex(std::span<const std::uint8_t> b) {
  return ulno::base::to_hex(b);
}

// The first argument of hmac is the key. reference_prk passes the salt in that position, as
// HKDF-Extract requires.
constexpr auto* hmac = &ulno_test::sodium_hmac_sha256;

// RFC 5869 written out directly on libsodium's HMAC.
Vec reference_prk(const Vec& ikm, const Vec& salt) {
  // An empty salt becomes 32 zero bytes, the SHA-256 output length. RFC 5869 defines that as the
  // salt to use when none is given, and Case3 below depends on it.
  return hmac(salt.empty() ? Vec(32, 0) : salt, ikm);
}
// This is HKDF-Expand written directly: T(i) = HMAC(PRK, T(i-1) || info || i), with T(0) empty.
// The blocks are concatenated and then cut to len. For len 33 the loop runs twice, making 64
// bytes, and the resize keeps 33. For len 0 the loop never runs and the result is empty.
Vec reference_hkdf(const Vec& ikm, const Vec& salt, const Vec& info, std::size_t len) {
  const Vec prk = reference_prk(ikm, salt);
  Vec okm, t;
  // The counter starts at 1, as RFC 5869 requires. The loop condition compares the bytes produced
  // so far, not the counter, so a partial last block still triggers one more iteration.
  for (std::uint8_t i = 1; okm.size() < len; ++i) {
    Vec msg = t;
    msg.insert(msg.end(), info.begin(), info.end());
    msg.push_back(i);
    t = hmac(prk, msg);
    okm.insert(okm.end(), t.begin(), t.end());
  }
  // This drops the unused tail of the last 32-byte block.
  okm.resize(len);
  return okm;
}

// prk and okm are the expected Extract and Expand outputs. okm's length also sets the requested
// output length.
struct Rfc5869Case {
  const char* name;
  Vec ikm, salt, info, prk, okm;
};

// The three cases exercise different paths. Case1 needs a 42-byte okm, which is two blocks. Case2
// has 80-byte inputs and an 82-byte okm, which is three blocks, with info longer than a hash
// block. Case3 has an empty salt and empty info, which exercises the zero-salt default.
std::vector<Rfc5869Case> rfc5869_cases() {
  return {
      {"Case1", Vec(22, 0x0b), Seq(0x00, 13), Seq(0xf0, 10),
       H("077709362c2e32df0ddc3f0dc47bba63 90b6c73bb50f9c3122ec844ad7c2b3e5"),
       H("3cb25f25faacd57a90434f64d0362f2a 2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
         "34007208d5b887185865")},
      {"Case2", Seq(0x00, 80), Seq(0x60, 80), Seq(0xb0, 80),
       H("06a6b88c5853361a06104c9ceb35b45c ef760014904671014a193f40c15fc244"),
       H("b11e398dc80327a1c8e7f78c596a4934 4f012eda2d4efad8a050cc4c19afa97c"
         "59045a99cac7827271cb41c65e590e09 da3275600c2f09b8367793a9aca3db71"
         "cc30c58179ec3e87c14c01d5c1f3434f 1d87")},
      {"Case3", Vec(22, 0x0b), Vec{}, Vec{},
       H("19ef24a32c717b167f33a91d6f648bdf 96596776afdb6377ac434c1c293ccb04"),
       H("8da4e775a563c18f715f802a063c5a31 b8a11f5c5ee1879ec3454e5f3c738d2d"
         "9d201395faa4b61a96c8")},
  };
}

class Rfc5869 : public ::testing::TestWithParam<Rfc5869Case> {};

TEST_P(Rfc5869, Vector) {
  const auto& c = GetParam();
  // The vector agrees with libsodium's HMAC...
  EXPECT_EQ(hex(reference_prk(c.ikm, c.salt)), hex(c.prk));
  EXPECT_EQ(hex(reference_hkdf(c.ikm, c.salt, c.info, c.okm.size())), hex(c.okm));
  // ...and our HKDF gives it.
  Vec out(c.okm.size());
  hkdf_sha256(c.ikm, c.salt, c.info, out);
  EXPECT_EQ(hex(out), hex(c.okm));
}

// The name generator turns each case's name field into the test name, so a failure reports as
// Cases/Rfc5869.Vector/Case2 and so on.
INSTANTIATE_TEST_SUITE_P(Cases, Rfc5869, ::testing::ValuesIn(rfc5869_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Hkdf, LengthsAgainstReference) {
  const Vec ikm = Seq(1, 32), salt = Seq(7, 5), info = S("ulno.v0.2 prefs-key");
  // The lengths cluster around the 32-byte block size: 31/32/33 and 64/65 test the truncation at
  // block edges. 0 is the empty output, and 8160 (255 × 32) is the largest length HKDF-SHA256
  // allows.
  for (std::size_t len : {0u, 1u, 31u, 32u, 33u, 64u, 65u, 1000u, 8160u}) {
    Vec out(len);
    hkdf_sha256(ikm, salt, info, out);
    EXPECT_EQ(hex(out), hex(reference_hkdf(ikm, salt, info, len))) << len;
  }
}

// Passing an empty salt ({}) must give the same key as passing 32 explicit zero bytes. Because
// HMAC zero-pads short keys, this equality holds however the empty salt is handled.
TEST(Hkdf, EmptySaltEqualsZeroSalt) {
  const Vec ikm = Seq(3, 32), info = S("x");
  Vec a(32), b(32);
  hkdf_sha256(ikm, {}, info, a);
  hkdf_sha256(ikm, Vec(32, 0), info, b);
  EXPECT_EQ(a, b);
}

// 8161 is one byte over 255 × 32. The check must terminate the process with exit code 101 and
// print that message. The threadsafe death-test style runs the statement in a freshly started copy
// of the test binary.
TEST(HkdfDeathTest, OutputOver8160IsAnInvariantFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Vec out(8161);
  EXPECT_EXIT(hkdf_sha256(Seq(0, 32), {}, {}, out), ::testing::ExitedWithCode(101),
              "HKDF-Expand output length is within the SHA-256 8160-byte limit");
}

// derive_* equal HKDF-SHA256 with a 32-byte zero salt and the prefixed info.
TEST(Subkey, DerivationsMatchHkdf) {
  const Vec key = Seq(0x42, 32);
  // The derive functions take a fixed-extent 32-byte span, so the vector is viewed through one.
  const auto k = std::span<const std::uint8_t, 32>(key.data(), 32);
  const Vec zero_salt(32, 0);
  // Every expected value is a 32-byte HKDF with a zero salt. Only the info string changes, which
  // pins exactly which prefix and label each derive function feeds in.
  auto expect = [&](std::string_view info) {
    return hex(reference_hkdf(key, zero_salt, S(info), 32));
  };

  EXPECT_EQ(hex(derive_subkey_versioned(aad::Generation::V0_1, k, SubkeyLabel::PrefsKey).span()),
            expect("ulno.v0.1 prefs-key"));
  EXPECT_EQ(hex(derive_subkey_versioned(aad::Generation::V0_2, k, SubkeyLabel::PrefsKey).span()),
            expect("ulno.v0.2 prefs-key"));
  // derive_subkey, with no generation argument, uses the v0.1 prefix.
  EXPECT_EQ(hex(derive_subkey(k, SubkeyLabel::AttachmentsCatalogKey).span()),
            expect("ulno.v0.1 attachments-catalog-key"));
  EXPECT_EQ(hex(derive_subkey_v0_2(k, SubkeyLabel::ItemsKeyWrap).span()),
            expect("ulno.v0.2 itemsKey-wrap"));
  // A group subkey shares the root table's v0.2 info string. With the same key it therefore gives
  // the same bytes as the root v0.2 PrefsKey.
  EXPECT_EQ(hex(derive_group_subkey_v0_2(k, GroupSubkeyLabel::PrefsKey).span()),
            expect("ulno.v0.2 prefs-key"));
  EXPECT_EQ(hex(derive_group_subkey_v0_2(k, GroupSubkeyLabel::AttachmentsCatalogKey).span()),
            expect("ulno.v0.2 attachments-catalog-key"));
  // derive_v0_2_typed takes the label as text and adds only the v0.2 prefix.
  EXPECT_EQ(hex(derive_v0_2_typed(k, "group-key-wrap").span()), expect("ulno.v0.2 group-key-wrap"));
  // derive_with_context passes its info through verbatim, with no prefix.
  EXPECT_EQ(hex(derive_with_context(k, S("any info")).span()), expect("any info"));
  // The two generations must give different keys for the same root key and label.
  EXPECT_NE(hex(derive_subkey_versioned(aad::Generation::V0_1, k, SubkeyLabel::PrefsKey).span()),
            hex(derive_subkey_versioned(aad::Generation::V0_2, k, SubkeyLabel::PrefsKey).span()));
}

// Each label is read through static_cast of its index. This pins the enum's numeric values, so
// reordering or inserting an enumerator fails this test.
TEST(SubkeyLabels, RootTable) {
  const std::vector<std::string_view> expect{"itemsKey-wrap",
                                             "prefs-key",
                                             "search-index-key",
                                             "attachments-catalog-key",
                                             "attachments-id-hmac",
                                             "session-state-key",
                                             "personal-dictionary-key",
                                             "vault-indices-key",
                                             "vault-head-mac",
                                             "server-auth",
                                             "attachment-text-key",
                                             "ai-embeddings-key",
                                             "catalog-sync-id",
                                             "prefs-sync-id",
                                             "custom-themes-key",
                                             "themes-sync-id",
                                             "graph-layout-key",
                                             "chats-catalog-key",
                                             "chats-catalog-sync-id",
                                             "chats-key",
                                             "membership-key",
                                             "agent-memory-catalog-key",
                                             "agent-memory-catalog-sync-id",
                                             "agent-memory-key",
                                             "agent-personality-key",
                                             "agent-personality-sync-id",
                                             "person-vault-carrier"};
  // This guards the literal list, so a dropped line cannot shorten the loop unnoticed.
  ASSERT_EQ(expect.size(), 27u);
  for (std::size_t i = 0; i < expect.size(); ++i) {
    EXPECT_EQ(label(static_cast<SubkeyLabel>(i)), expect[i]) << i;
  }
  // These lookups by enumerator name tie particular names to their strings, beyond the numeric
  // order checked above.
  EXPECT_EQ(label(SubkeyLabel::PersonVaultCarrier), "person-vault-carrier");
  EXPECT_EQ(label(SubkeyLabel::VaultHeadMac), "vault-head-mac");
}

// The group table is a separate enum with its own numbering. Index 8 onward diverges from the root
// table.
TEST(SubkeyLabels, GroupTable) {
  const std::vector<std::string_view> expect{
      "itemsKey-wrap",           "prefs-key",           "search-index-key",
      "attachments-catalog-key", "attachments-id-hmac", "session-state-key",
      "personal-dictionary-key", "vault-indices-key",   "attachment-text-key",
      "catalog-sync-id",         "prefs-sync-id",       "custom-themes-key",
      "themes-sync-id",          "graph-layout-key",    "group-roster-key"};
  ASSERT_EQ(expect.size(), 15u);
  for (std::size_t i = 0; i < expect.size(); ++i) {
    EXPECT_EQ(label(static_cast<GroupSubkeyLabel>(i)), expect[i]) << i;
  }
  // The tables share their first eight labels only.
  EXPECT_EQ(label(static_cast<GroupSubkeyLabel>(8)), "attachment-text-key");
  EXPECT_EQ(label(static_cast<SubkeyLabel>(8)), "vault-head-mac");
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(label(static_cast<GroupSubkeyLabel>(i)), label(static_cast<SubkeyLabel>(i)));
  }
}

}  // namespace protocol_subkey_test
