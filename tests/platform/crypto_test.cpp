// SHA-256 and HMAC-SHA256: the published vectors (FIPS 180 examples, RFC 4231),
// streaming in pieces that straddle the 64-byte block, and agreement with
// libsodium's implementations, an independent second path.
#include "platform/crypto.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "support/byte_literals.hpp"
#include "support/sodium_hmac.hpp"

namespace ulno::platform {
namespace platform_crypto_test {

using ulno_test::hex_bytes;
using ulno_test::seq_bytes;
using ulno_test::sodium_hmac_sha256;
using ulno_test::text_bytes;
using ulno_test::Vec;

// Digests are compared as hex text, so a failing check prints both values in a readable form.
std::string hex(std::span<const std::uint8_t> b) {
  return ulno::base::to_hex(b);
}

// Feeds data to h in pieces of `piece` bytes (the last may be shorter).
template <class H>
void update_in_pieces(H& h, const Vec& data, std::size_t piece) {
  // An empty message gets no update call at all, so finish runs straight after construction; 130
  // bytes in pieces of 64 go in as 64, 64 and 2.
  for (std::size_t at = 0; at < data.size(); at += piece)
    h.update(Bytes(data).subspan(at, std::min(piece, data.size() - at)));
}

// SHA-256 padding needs a 0x80 byte plus an 8-byte length, so 55 bytes still fit one block while
// 56 spill into a second; 63, 64 and 65 straddle a block edge, and 127 stops one byte short of two
// blocks.
constexpr std::size_t kPieces[] = {1, 3, 55, 56, 63, 64, 65, 127, 1000};

Vec sodium_sha256(const Vec& data) {
  // Sized to the 32-byte digest that crypto_hash_sha256 writes.
  Vec out(32);
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

Vec hmac_in_pieces(const Vec& key, const Vec& data, std::size_t piece) {
  HmacSha256 mac(key);
  update_in_pieces(mac, data, piece);
  Vec out(32);
  // The static-extent span views exactly the 32 bytes of out, matching the fixed size finish
  // takes.
  mac.finish(std::span<std::uint8_t, 32>(out.data(), 32));
  return out;
}

struct ShaCase {
  const char* name;
  Vec message;
  // Lowercase hex, as the to_hex output it is compared with must be.
  const char* digest;
};

TEST(Sha256, PublishedVectorsWholeAndInPieces) {
  // The 56-byte "448 bits" message forces a padding block of its own, and the million bytes in
  // pieces of 1 make a million update calls.
  const ShaCase cases[] = {
      {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", text_bytes("abc"),
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", text_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", Vec(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(sha256(c.message)), c.digest);
    EXPECT_EQ(hex(sodium_sha256(c.message)), c.digest);
    Digest32 into;
    // Prefilled with 0xee, so a match shows sha256 wrote every byte of the caller's buffer.
    into.fill(0xee);
    sha256(c.message, into);
    EXPECT_EQ(hex(into), c.digest);
    for (std::size_t piece : kPieces) {
      // A fresh hasher for each piece size, so no state carries between runs.
      Sha256 h;
      update_in_pieces(h, c.message, piece);
      EXPECT_EQ(hex(h.finish()), c.digest) << "pieces of " << piece;
    }
  }
}

TEST(Sha256, AgreesWithLibsodiumAcrossBlockBoundaries) {
  // Lengths 0 to 200 cross the block edges at 64, 128 and 192; seeding with n also changes the
  // content from one length to the next.
  for (std::size_t n = 0; n <= 200; ++n) {
    const Vec data = seq_bytes(static_cast<std::uint8_t>(n), n);
    EXPECT_EQ(hex(sha256(data)), hex(sodium_sha256(data))) << n << " bytes";
  }
}

struct HmacCase {
  const char* name;
  Vec key, data;
  const char* mac;  // RFC 4231 truncates case 5 to its first 16 bytes
};

TEST(HmacSha256, Rfc4231VectorsWholeAndInPieces) {
  // 131 bytes is longer than the 64-byte block, so HMAC hashes this key first (RFC cases 6 and 7).
  const Vec big_key(131, 0xaa);
  const HmacCase cases[] = {
      {"1", Vec(20, 0x0b), text_bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", text_bytes("Jefe"), text_bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", Vec(20, 0xaa), Vec(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", seq_bytes(1, 25), Vec(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5", Vec(20, 0x0c), text_bytes("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {"6", big_key, text_bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", big_key,
       text_bytes("This is a test using a larger than block-size key and a larger than "
                  "block-size data. The key needs to be hashed before being used by the HMAC "
                  "algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("RFC 4231 case ") + c.name);
    // 64 digits for a full MAC, 32 for case 5, so only the published prefix is compared.
    const std::size_t digits = std::string(c.mac).size();
    // Libsodium is held to the vectors too, so a disagreement with it shows which side is off.
    EXPECT_EQ(hex(sodium_hmac_sha256(c.key, c.data)).substr(0, digits), c.mac);
    for (std::size_t piece : kPieces)
      EXPECT_EQ(hex(hmac_in_pieces(c.key, c.data, piece)).substr(0, digits), c.mac)
          << "pieces of " << piece;
  }
}

TEST(HmacSha256, KeysOfEveryShapeAgreeWithLibsodium) {
  const Vec data = seq_bytes(9, 150);
  // Empty, short, exactly one block, one past it, and longer than a block.
  for (std::size_t key_len : {0, 1, 32, 63, 64, 65, 200}) {
    // The seed wraps to a byte: a 200-byte key starts at 1400 mod 256 = 120.
    const Vec key = seq_bytes(static_cast<std::uint8_t>(key_len * 7), key_len);
    // Pieces of 64 feed the data a whole block at a time.
    EXPECT_EQ(hex(hmac_in_pieces(key, data, 64)), hex(sodium_hmac_sha256(key, data)))
        << key_len << "-byte key";
  }
  // Empty key and empty data: with pieces of 1 no update is called, and the key is padded from
  // nothing.
  EXPECT_EQ(hex(hmac_in_pieces({}, {}, 1)),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

}  // namespace platform_crypto_test
}  // namespace ulno::platform
