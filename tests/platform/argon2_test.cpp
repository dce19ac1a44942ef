// Argon2id back ends: libsodium (one lane) and libargon2 (threads) must give
// the same keys, and both must match an independent reference.
#include "platform/argon2.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "base/hex.hpp"
#include "base/secret.hpp"
#include "platform/cancel.hpp"

namespace ulno::platform {
namespace platform_argon2_test {

using Out = std::array<std::uint8_t, 32>;

std::span<const std::uint8_t> text(std::string_view s) {
  return base::as_bytes(s);
}

std::array<std::uint8_t, 16> salt_of(std::string_view s) {
  std::array<std::uint8_t, 16> salt{};
  std::ranges::copy(s.substr(0, 16), salt.begin());
  return salt;
}

const auto kSalt = salt_of("somesalt-16bytes");

TEST(Argon2id, SodiumAndLibargon2AgreeOnOneLane) {
  const Argon2Params p{.memory_kib = 8192, .iterations = 1, .lanes = 1};
  // printf 'password' | argon2 somesalt-16bytes -id -t 1 -k 8192 -p 1 -l 32 -r
  constexpr std::string_view kReference =
      "347cbd0cb431174e0ef4f720e01606b2709645eb683caa12b8450ffbca2648f5";
  Out sodium{}, argon{}, dispatched{};
  ASSERT_TRUE(argon2id_sodium(sodium, text("password"), kSalt, p));
  ASSERT_TRUE(argon2id_libargon2(argon, text("password"), kSalt, p, 1));
  ASSERT_TRUE(argon2id(dispatched, text("password"), kSalt, p));
  EXPECT_EQ(base::to_hex(sodium), kReference);
  EXPECT_EQ(argon, sodium);
  EXPECT_EQ(dispatched, sodium);

  // Same agreement over more passes and an empty password.
  const Argon2Params p2{.memory_kib = 8192, .iterations = 2, .lanes = 1};
  ASSERT_TRUE(argon2id_sodium(sodium, text(""), kSalt, p2));
  ASSERT_TRUE(argon2id_libargon2(argon, text(""), kSalt, p2, 1));
  EXPECT_EQ(argon, sodium);
}

TEST(Argon2id, FourLanesIndependentOfThreadCount) {
  const Argon2Params p{.memory_kib = 8192, .iterations = 1, .lanes = 4};
  // printf 'password' | argon2 somesalt-16bytes -id -t 1 -k 8192 -p 4 -l 32 -r
  constexpr std::string_view kReference =
      "1c33d486162dc987ce6ae0693102760c0a5b3327e5f84df2fca409d1eed2a4fa";
  Out one{}, four{}, dispatched{};
  ASSERT_TRUE(argon2id_libargon2(one, text("password"), kSalt, p, 1));
  ASSERT_TRUE(argon2id_libargon2(four, text("password"), kSalt, p, 4));
  ASSERT_TRUE(argon2id(dispatched, text("password"), kSalt, p));
  EXPECT_EQ(base::to_hex(one), kReference);
  EXPECT_EQ(four, one);
  EXPECT_EQ(dispatched, one);
}

TEST(Argon2id, RefusedParametersLeaveZeroOutput) {
  Out out;
  out.fill(0xAA);
  // libargon2 needs 8 KiB a lane.
  const Argon2Params p{.memory_kib = 31, .iterations = 1, .lanes = 4};
  EXPECT_EQ(argon2id(out, text("password"), kSalt, p), std::unexpected(Argon2Error::Refused));
  EXPECT_EQ(out, Out{});
  // The libsodium back end serves one lane only.
  EXPECT_FALSE(argon2id_sodium(out, text("password"), kSalt, {8192, 1, 2}));
}

// A raised cancel flag ends the derivation (here before it starts).
TEST(Argon2id, CancelFlagEndsTheDerivation) {
  Out out;
  out.fill(0xAA);
  request_cancel();
  const auto got = argon2id(out, text("password"), kSalt, {8192, 1, 1});
  withdraw_cancel_request();
  EXPECT_EQ(got, std::unexpected(Argon2Error::Cancelled));
  EXPECT_EQ(out, Out{});
}

}  // namespace platform_argon2_test
}  // namespace ulno::platform
