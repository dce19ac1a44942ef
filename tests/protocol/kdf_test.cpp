// Argon2id wrap keys: the stored-parameter ranges, the guard in front of the
// primitive, the per-vault salt and the generation labels.
#include "protocol/kdf.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/hex.hpp"

namespace ulno_protocol::kdf {
namespace protocol_kdf_test {

// The cheapest parameters the derivation accepts in the vault's ranges.
constexpr KdfParams kCheap{.memory_kib = 8192, .iterations = 1, .lanes = 1, .version = 0x13};

// Fixed inputs, so every derivation in these tests can be repeated.
constexpr AccountHash kAccount{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr Salt16 kStored{0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                         0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

// Views a string's bytes for the derivation calls, which take bytes.
Bytes text(std::string_view s) {
  return ulno::base::as_bytes(s);
}

TEST(ValidateKdfParams, AcceptsInclusiveRangesAndRejectsOneBeyond) {
  struct Case {
    KdfParams p;
    bool ok;
  };
  // Memory runs from 8192 to 4194304 KiB, and iterations and lanes from 1 to 16, each bound
  // inclusive; every false case moves one field a single step outside its range.
  const Case cases[] = {
      {{8192, 1, 1, 0x13}, true},   {{4194304, 16, 16, 0x13}, true},
      {{65536, 3, 4, 0x10}, true},  // the version is the derivation's business
      {{8191, 3, 4, 0x13}, false},  {{4194305, 3, 4, 0x13}, false},
      {{65536, 0, 4, 0x13}, false}, {{65536, 17, 4, 0x13}, false},
      {{65536, 3, 0, 0x13}, false}, {{65536, 3, 17, 0x13}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.memory_kib << "/" << c.p.iterations << "/"
                                    << int{c.p.lanes} << "/" << int{c.p.version});
    const auto r = validate_kdf_params(c.p);
    EXPECT_EQ(r.has_value(), c.ok);
    // The error is checked only when the case expects a refusal and one came.
    if (!c.ok && !r) {
      EXPECT_EQ(r.error(), ProtocolError::Malformed);
    }
  }
}

TEST(Argon2idDerive, GuardRefusesBeforeRunning) {
  // The derivation refuses a version other than 0x13, zero iterations or lanes, and memory below 8
  // KiB per lane, reporting KeyDerivation rather than Malformed.
  const KdfParams cases[] = {
      {8192, 1, 1, 0x10},  // Argon2 version 1.0
      {8192, 1, 1, 0x00}, {8192, 0, 1, 0x13}, {8192, 1, 0, 0x13},
      {7, 1, 1, 0x13},    {127, 1, 16, 0x13},  // below 8 KiB a lane
  };
  for (const auto& p : cases) {
    SCOPED_TRACE(testing::Message() << p.memory_kib << "/" << p.iterations << "/" << int{p.lanes}
                                    << "/" << int{p.version});
    const auto r = argon2id_derive(text("pw"), kStored, p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ProtocolError::KeyDerivation);
  }
  // 8 KiB a lane is the smallest memory that runs.
  EXPECT_TRUE(argon2id_derive(text("pw"), kStored, {128, 1, 16, 0x13}).has_value());
}

TEST(Argon2idDerive, MatchesReferenceTool) {
  // printf 'password' | argon2 somesalt-16bytes -id -t 1 -k 8192 -p 1 -l 32 -r
  constexpr std::string_view kExpected =
      "347cbd0cb431174e0ef4f720e01606b2709645eb683caa12b8450ffbca2648f5";
  // The salt is the sixteen ASCII bytes of the string, which fill Salt16 exactly.
  Salt16 salt;
  std::ranges::copy(std::string_view("somesalt-16bytes"), salt.begin());
  const auto key = argon2id_derive(text("password"), salt, kCheap);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(ulno::base::from_hex(kExpected),
            std::vector<std::uint8_t>(key->span().begin(), key->span().end()));
}

TEST(BuildSalt, IsTruncatedSha256OfLabelAccountAndStoredSalt) {
  // The message is the label in the first 28 bytes, then the 16-byte account at offset 28 and the
  // 16-byte stored salt at offset 44, 60 bytes in all.
  std::array<std::uint8_t, 60> message;
  std::ranges::copy(kPasswordLabelV0_1, message.begin());
  std::ranges::copy(kAccount, message.begin() + 28);
  std::ranges::copy(kStored, message.begin() + 44);
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), message.data(), message.size());

  const Salt16 salt = build_salt(kPasswordLabelV0_1, kAccount, kStored);
  // build_salt must equal the first 16 bytes of that SHA-256 digest.
  EXPECT_TRUE(std::equal(salt.begin(), salt.end(), digest.begin()));
}

TEST(BuildSalt, EveryLabelGivesItsOwnSalt) {
  const std::string_view labels[] = {kPasswordLabelV0_1, kPasswordLabelV0_2, kRecoveryLabelV0_1,
                                     kRecoveryLabelV0_2};
  std::vector<Salt16> salts;
  for (auto l : labels) salts.push_back(build_salt(l, kAccount, kStored));
  // Sorting puts equal salts next to each other, so finding no adjacent pair shows that all four
  // differ.
  std::ranges::sort(salts);
  EXPECT_EQ(std::ranges::adjacent_find(salts), salts.end());
}

TEST(WrapKeys, EachRouteAndGenerationDerivesItsOwnKey) {
  const Bytes pw = text("correct horse");
  const auto p01 = derive_password_wrap_key(pw, kStored, kAccount, kCheap);
  const auto p02 = derive_password_wrap_key_v0_2(pw, kStored, kAccount, kCheap);
  const auto r01 = derive_recovery_wrap_key_from_normalized(pw, kStored, kAccount, kCheap);
  const auto r02 = derive_recovery_wrap_key_from_normalized_v0_2(pw, kStored, kAccount, kCheap);
  ASSERT_TRUE(p01 && p02 && r01 && r02);
  // The v0.2 password key must equal Argon2id run directly on the unchanged password, with the
  // salt built from kPasswordLabelV0_2.
  const auto raw = argon2id_derive(pw, build_salt(kPasswordLabelV0_2, kAccount, kStored), kCheap);
  ASSERT_TRUE(raw);

  EXPECT_TRUE(std::ranges::equal(p02->span(), raw->span()));
  const Key32* keys[] = {&*p01, &*p02, &*r01, &*r02};
  // Each pair of the four keys, six pairs in all, must differ.
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = i + 1; j < 4; ++j) {
      EXPECT_FALSE(std::ranges::equal(keys[i]->span(), keys[j]->span())) << i << " vs " << j;
    }
  }
}

}  // namespace protocol_kdf_test
}  // namespace ulno_protocol::kdf
