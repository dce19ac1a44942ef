// Envelope opener: published ChaCha20 / Poly1305 / XChaCha20 vectors checked
// through the platform wrappers and poly1305_aead_mac (each vector also
// recomputed with libsodium's own AEAD or primitive calls, so a mis-copied
// vector fails loudly), then the opener's behaviour on envelopes sealed
// independently with libsodium's XChaCha20-Poly1305 and a commitment computed
// here with crypto_hash_sha256.
#include "protocol/aead.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "platform/crypto.hpp"
#include "support/byte_literals.hpp"

namespace protocol_aead_test {

using ulno_protocol::ProtocolError;
using ulno_protocol::aead::aead_open_ctx;
using ulno_protocol::aead::ctx_canonical_hash;
using ulno_protocol::aead::poly1305_aead_mac;
using ulno_test::Vec;

// Shorthands for the shared helpers: H reads hex with optional spaces, A takes text bytes, and
// Seq(first, n) gives n consecutive bytes, e.g. Seq(0x00, 32) is the RFC key 00 through 1f.
constexpr auto* H = &ulno_test::hex_bytes;
constexpr auto* A = &ulno_test::text_bytes;
constexpr auto* Seq = &ulno_test::seq_bytes;
std::string hex(std::span<const std::uint8_t> b) {
  return ulno::base::to_hex(b);
}

// Views a vector as a fixed-extent span for the platform calls; a wrong size is recorded as a test
// failure.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const Vec& v) {
  EXPECT_EQ(v.size(), N);
  return std::span<const std::uint8_t, N>(v.data(), N);
}

// The 114-byte plaintext shared by the RFC 8439 examples and the XChaCha draft vector.
const std::string_view kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
    "future, sunscreen would be it.";

// ---------------------------------------------------------------------------
// Published vectors.

// draft-irtf-cfrg-xchacha-03, section 2.2.1.
TEST(AeadVectors, HChaCha20Draft221) {
  const Vec key = Seq(0x00, 32);
  const Vec in = H("00000009 0000004a 00000000 31415927");
  const Vec expect = H("82413b42 27b27bfe d30e4250 8a877d73 a0f9e4d5 8a74a853 c12ec413 26d3ecdc");
  std::array<std::uint8_t, 32> ours{};
  // hchacha20 maps a 16-byte input and a 32-byte key to a 32-byte output; the null constant
  // argument to libsodium below selects its default constants.
  ulno::platform::hchacha20(ours, fixed<16>(in), fixed<32>(key));
  EXPECT_EQ(hex(ours), hex(expect));
  std::array<std::uint8_t, 32> sodium{};
  crypto_core_hchacha20(sodium.data(), in.data(), key.data(), nullptr);
  EXPECT_EQ(hex(sodium), hex(expect));
}

// RFC 8439, section 2.3.2: the block function with counter 1.
TEST(AeadVectors, ChaCha20BlockRfc8439_232) {
  const Vec key = Seq(0x00, 32);
  const Vec nonce = H("000000090000004a00000000");
  const Vec expect =
      H("10f1e7e4d13b5915500fdd1fa32071c4 c7d1f4c733c068030422aa9ac3d46c4e"
        "d2826446079faa0914c2d705d98b02a2 b5129cd1de164eb9cbd083e8a2503c4e");
  // Starting from 64 zero bytes, the XOR leaves the bare keystream, which is the block function
  // output for counter 1.
  Vec block(64, 0);
  ulno::platform::chacha20_ietf_xor(block, fixed<12>(nonce), 1, fixed<32>(key));
  EXPECT_EQ(hex(block), hex(expect));
  Vec sodium(64, 0);
  crypto_stream_chacha20_ietf_xor_ic(sodium.data(), sodium.data(), 64, nonce.data(), 1, key.data());
  EXPECT_EQ(hex(sodium), hex(expect));
}

// RFC 8439, section 2.4.2: encryption from counter 1.
TEST(AeadVectors, ChaCha20EncryptionRfc8439_242) {
  const Vec key = Seq(0x00, 32);
  // Differs from the block test's nonce in its first word.
  const Vec nonce = H("000000000000004a00000000");
  const Vec expect =
      H("6e2e359a2568f98041ba0728dd0d6981 e97e7aec1d4360c20a27afccfd9fae0b"
        "f91b65c5524733ab8f593dabcd62b357 1639d624e65152ab8f530c359f0861d8"
        "07ca0dbf500d6a6156a38e088a22b65e 52bc514d16ccf806818ce91ab7793736"
        "5af90bbf74a35be6b40b8eedf2785e42 874d");
  Vec data = A(kSunscreen);
  ASSERT_EQ(data.size(), 114u);
  // Encrypts in place: the buffer goes in as plaintext and comes out as ciphertext.
  ulno::platform::chacha20_ietf_xor(data, fixed<12>(nonce), 1, fixed<32>(key));
  EXPECT_EQ(hex(data), hex(expect));
  Vec sodium = A(kSunscreen);
  crypto_stream_chacha20_ietf_xor_ic(sodium.data(), sodium.data(), sodium.size(), nonce.data(), 1,
                                     key.data());
  EXPECT_EQ(hex(sodium), hex(expect));
}

// RFC 8439, section 2.5.2.
TEST(AeadVectors, Poly1305Rfc8439_252) {
  const Vec key = H("85d6be7857556d337f4452fe42d506a8 0103808afb0db2fd4abff6af4149f51b");
  const Vec msg = A("Cryptographic Forum Research Group");
  const Vec expect = H("a8061dc1305136c6c22b8baf0c0127a9");
  // Incremental use: one-time key at construction, any number of update calls, then finish yields
  // the 16-byte tag.
  ulno::platform::Poly1305 mac(fixed<32>(key));
  mac.update(msg);
  EXPECT_EQ(hex(mac.finish()), hex(expect));
  std::array<std::uint8_t, 16> sodium{};
  crypto_onetimeauth_poly1305(sodium.data(), msg.data(), msg.size(), key.data());
  EXPECT_EQ(hex(sodium), hex(expect));
}

// RFC 8439, section 2.8.2: the ChaCha20-Poly1305 AEAD example.
TEST(AeadVectors, ChaCha20Poly1305Rfc8439_282) {
  const Vec key = Seq(0x80, 32);
  const Vec nonce = H("07000000 4041424344454647");
  const Vec aad = H("50515253c0c1c2c3c4c5c6c7");
  const Vec pt = A(kSunscreen);
  const Vec otk_expect = H("7bac2b252db447af09b67a55a4e95584 0ae1d6731075d9eb2a9375783ed553ff");
  const Vec ct_expect =
      H("d31a8d34648e60db7b86afbc53ef7ec2 a4aded51296e08fea9e2b5a736ee62d6"
        "3dbea45e8ca9671282fafb69da92728b 1a71de0a9e060b2905d6a5b67ecd3b36"
        "92ddbd7f2d778b8c9803aee328091b58 fab324e4fad675945585808b4831d7bc"
        "3ff4def08e4b7a9de576d26586cec64b 6116");
  const Vec tag_expect = H("1ae10b594f09e26a7e902ecbd0600691");

  Vec otk(32, 0);
  // The one-time Poly1305 key is the first 32 bytes of keystream block 0, which is why encryption
  // itself begins at counter 1.
  ulno::platform::chacha20_ietf_xor(otk, fixed<12>(nonce), 0, fixed<32>(key));
  EXPECT_EQ(hex(otk), hex(otk_expect));
  // poly1305_aead_mac takes that key, the AD and the ciphertext and yields the AEAD tag; the
  // padded input it must build is spelled out in ExplicitPaddedInput below.
  EXPECT_EQ(hex(poly1305_aead_mac(fixed<32>(otk), aad, ct_expect)), hex(tag_expect));

  Vec ct(pt.size());
  std::array<std::uint8_t, 16> tag{};
  // libsodium's detached AEAD encrypts the same inputs as a cross-check on both ciphertext and
  // tag.
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(ct.data(), tag.data(), nullptr, pt.data(),
                                                     pt.size(), aad.data(), aad.size(), nullptr,
                                                     nonce.data(), key.data());
  EXPECT_EQ(hex(ct), hex(ct_expect));
  EXPECT_EQ(hex(tag), hex(tag_expect));
}

// draft-irtf-cfrg-xchacha-03, appendix A.3.1: XChaCha20-Poly1305.
struct DraftXChaCha {
  // Default member initializers, so each DraftXChaCha instance is a fresh copy of the vector.
  Vec key = Seq(0x80, 32);
  Vec nonce = Seq(0x40, 24);
  Vec aad = H("50515253c0c1c2c3c4c5c6c7");
  Vec pt = A(kSunscreen);
  Vec otk = H("7b191f80f361f099094f6f4b8fb97df8 47cc6873a8f2b190dd73807183f907d5");
  Vec ct =
      H("bd6d179d3e83d43b9576579493c0e939 572a1700252bfaccbed2902c21396cbb"
        "731c7f1b0b4aa6440bf3a82f4eda7e39 ae64c6708c54c216cb96b72e1213b452"
        "2f8c9ba40db5d945b11b69b982c1bb9e 3f3fac2bc369488f76b2383565d3fff9"
        "21f9664c97637da9768812f615c68b13 b52e");
  Vec tag = H("c0875924c1c7987947deafd8780acf49");
};

TEST(AeadVectors, XChaCha20Poly1305DraftA31) {
  const DraftXChaCha v;
  std::array<std::uint8_t, 32> subkey{};
  // XChaCha20: the subkey is HChaCha20 of the key and the first 16 nonce bytes, and the 12-byte
  // ChaCha20 nonce is four zero bytes followed by nonce bytes 16 to 23.
  ulno::platform::hchacha20(subkey, fixed<24>(v.nonce).first<16>(), fixed<32>(v.key));
  Vec nonce12(12, 0);
  std::copy(v.nonce.begin() + 16, v.nonce.end(), nonce12.begin() + 4);

  Vec otk(32, 0);
  ulno::platform::chacha20_ietf_xor(otk, fixed<12>(nonce12), 0, subkey);
  EXPECT_EQ(hex(otk), hex(v.otk));
  EXPECT_EQ(hex(poly1305_aead_mac(fixed<32>(otk), v.aad, v.ct)), hex(v.tag));

  Vec plain = v.ct;  // keystream from block 1 turns C into P
  ulno::platform::chacha20_ietf_xor(plain, fixed<12>(nonce12), 1, subkey);
  EXPECT_EQ(hex(plain), hex(v.pt));

  Vec ct(v.pt.size());
  std::array<std::uint8_t, 16> tag{};
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(ct.data(), tag.data(), nullptr, v.pt.data(),
                                                      v.pt.size(), v.aad.data(), v.aad.size(),
                                                      nullptr, v.nonce.data(), v.key.data());
  EXPECT_EQ(hex(ct), hex(v.ct));
  EXPECT_EQ(hex(tag), hex(v.tag));
}

// ---------------------------------------------------------------------------
// Independent sealer: libsodium's AEAD for C and P, the commitment hashed here.

std::array<std::uint8_t, 32> commitment(const Vec& key, const Vec& nonce, const Vec& aad,
                                        std::span<const std::uint8_t, 16> poly) {
  // Commitment the opener expects after the ciphertext: SHA-256 over key, nonce, the AD length as
  // four big-endian bytes, the AD and the Poly1305 tag; the draft's 12-byte AD gives length bytes
  // 00 00 00 0c.
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, key.data(), key.size());
  crypto_hash_sha256_update(&st, nonce.data(), nonce.size());
  const std::uint32_t n = static_cast<std::uint32_t>(aad.size());
  const std::uint8_t len[4] = {static_cast<std::uint8_t>(n >> 24),
                               static_cast<std::uint8_t>(n >> 16),
                               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  crypto_hash_sha256_update(&st, len, 4);
  crypto_hash_sha256_update(&st, aad.data(), aad.size());
  crypto_hash_sha256_update(&st, poly.data(), poly.size());
  std::array<std::uint8_t, 32> out{};
  crypto_hash_sha256_final(&st, out.data());
  return out;
}

// envelope is ciphertext followed by the 32-byte commitment; poly keeps libsodium's tag, which the
// envelope itself does not carry.
struct Sealed {
  Vec envelope;
  std::array<std::uint8_t, 16> poly{};
};

// The encrypt call writes ciphertext into the first pt.size() bytes and the tag into s.poly; the
// commitment then fills the last 32, so the opener has to recompute the tag to check anything.
Sealed seal(const Vec& key, const Vec& nonce, const Vec& pt, const Vec& aad) {
  Sealed s;
  s.envelope.resize(pt.size() + 32);
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(s.envelope.data(), s.poly.data(), nullptr,
                                                      pt.data(), pt.size(), aad.data(), aad.size(),
                                                      nullptr, nonce.data(), key.data());
  const auto t = commitment(key, nonce, aad, s.poly);
  std::copy(t.begin(), t.end(), s.envelope.begin() + static_cast<std::ptrdiff_t>(pt.size()));
  return s;
}

Vec random_vec(std::size_t n) {
  Vec v(n);
  // Skips the call for n == 0, where data() of an empty vector may be null.
  if (n != 0) randombytes_buf(v.data(), n);
  return v;
}

// The XChaCha20 one-time key computed directly with libsodium.
Vec sodium_otk(const Vec& key, const Vec& nonce) {
  // Same derivation as the draft test, done wholly with libsodium: the one-time key is the first
  // 32 bytes of keystream block 0 under the HChaCha20 subkey.
  std::array<std::uint8_t, 32> subkey{};
  crypto_core_hchacha20(subkey.data(), nonce.data(), key.data(), nullptr);
  std::array<std::uint8_t, 12> n12{};
  std::copy(nonce.begin() + 16, nonce.end(), n12.begin() + 4);
  Vec otk(32, 0);
  crypto_stream_chacha20_ietf_xor_ic(otk.data(), otk.data(), 32, n12.data(), 0, subkey.data());
  return otk;
}

// Builds an envelope from the draft ciphertext and a commitment over the draft tag, checks
// ctx_canonical_hash computes that same commitment, then opens it back to the draft plaintext.
TEST(AeadOpen, DraftVectorAsEnvelope) {
  const DraftXChaCha v;
  Vec envelope = v.ct;
  const auto t = commitment(v.key, v.nonce, v.aad, fixed<16>(v.tag));
  envelope.insert(envelope.end(), t.begin(), t.end());
  EXPECT_EQ(hex(ctx_canonical_hash(fixed<32>(v.key), fixed<24>(v.nonce), v.aad, fixed<16>(v.tag))),
            hex(t));
  auto out = aead_open_ctx(fixed<32>(v.key), fixed<24>(v.nonce), envelope, v.aad);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(hex(out->span()), hex(v.pt));
}

struct SizeCase {
  std::size_t plaintext;
  std::size_t aad;
};

class AeadRoundTrip : public ::testing::TestWithParam<SizeCase> {};

// Seals with fresh random inputs, checks the MAC over the first pn envelope bytes, the ciphertext,
// against libsodium's tag, then opens the envelope.
TEST_P(AeadRoundTrip, OpensWhatLibsodiumSealed) {
  const auto [pn, an] = GetParam();
  const Vec key = random_vec(32), nonce = random_vec(24), pt = random_vec(pn), aad = random_vec(an);
  const Sealed s = seal(key, nonce, pt, aad);
  // Our MAC over the padded input equals libsodium's detached tag.
  EXPECT_EQ(hex(poly1305_aead_mac(fixed<32>(sodium_otk(key, nonce)), aad,
                                  std::span(s.envelope).first(pn))),
            hex(s.poly));
  auto out = aead_open_ctx(fixed<32>(key), fixed<24>(nonce), s.envelope, aad);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(hex(out->span()), hex(pt));
  EXPECT_EQ(out->capacity(), pn);  // allocated once at its final size
}

// Sizes sit on both sides of the 16-byte Poly1305 block and the 64-byte ChaCha20 block, plus large
// inputs; each test is named like p15_a15.
INSTANTIATE_TEST_SUITE_P(Sizes, AeadRoundTrip,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{0, 12}, SizeCase{1, 0},
                                           SizeCase{15, 0}, SizeCase{16, 0}, SizeCase{17, 0},
                                           SizeCase{15, 15}, SizeCase{16, 16}, SizeCase{17, 17},
                                           SizeCase{32, 37}, SizeCase{63, 58}, SizeCase{64, 61},
                                           SizeCase{65, 1}, SizeCase{1000, 43}, SizeCase{4096, 27},
                                           SizeCase{100000, 300}),
                         [](const auto& info) {
                           char name[64];
                           std::snprintf(name, sizeof name, "p%zu_a%zu", info.param.plaintext,
                                         info.param.aad);
                           return std::string(name);
                         });

// With no plaintext the envelope is exactly the 32-byte commitment, and the opener returns an
// empty buffer with no storage behind it.
TEST(AeadOpen, EmptyPlaintextOpensWithoutAllocation) {
  const Vec key = random_vec(32), nonce = random_vec(24), aad = A("ad");
  const Sealed s = seal(key, nonce, {}, aad);
  ASSERT_EQ(s.envelope.size(), 32u);
  auto out = aead_open_ctx(fixed<32>(key), fixed<24>(nonce), s.envelope, aad);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->empty());
  EXPECT_EQ(out->capacity(), 0u);
  EXPECT_EQ(out->data(), nullptr);
}

TEST(AeadOpen, EmptyAssociatedData) {
  const Vec key = random_vec(32), nonce = random_vec(24), pt = A("payload");
  const Sealed s = seal(key, nonce, pt, {});
  // The hashed length field is four zero bytes, the MAC input holds no AD.
  EXPECT_EQ(hex(ctx_canonical_hash(fixed<32>(key), fixed<24>(nonce), {}, s.poly)),
            hex(std::span(s.envelope).last(32)));
  auto out = aead_open_ctx(fixed<32>(key), fixed<24>(nonce), s.envelope, {});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(hex(out->span()), hex(pt));
  // A one-byte AD changes both the MAC input and the hashed length, so the same envelope no longer
  // opens.
  EXPECT_FALSE(aead_open_ctx(fixed<32>(key), fixed<24>(nonce), s.envelope, A("x")).has_value());
}

TEST(AeadOpen, ShortEnvelopesFail) {
  const Vec key = random_vec(32), nonce = random_vec(24);
  // Anything under 32 bytes cannot hold a commitment; 16 is a bare tag's length and 31 is one
  // short.
  for (std::size_t n : {0u, 1u, 16u, 31u}) {
    const Vec env(n, 0);
    auto out = aead_open_ctx(fixed<32>(key), fixed<24>(nonce), env, {});
    ASSERT_FALSE(out.has_value()) << n;
    EXPECT_EQ(out.error(), ProtocolError::Envelope) << n;
  }
}

// Each case mutates one of the four inputs after a good seal; the captureless lambdas below
// convert to this plain function pointer.
struct Tamper {
  const char* name;
  void (*apply)(Vec& key, Vec& nonce, Vec& envelope, Vec& aad);
};

class AeadTamper : public ::testing::TestWithParam<Tamper> {};

TEST_P(AeadTamper, Fails) {
  // The AD opens with the same 11 bytes as the 0.2 prefix in the layout tests: the 0.2 version
  // text and a 0x02 byte.
  Vec key = random_vec(32), nonce = random_vec(24), aad = A("ulno.v0.2|\x02 associated");
  const Vec pt = random_vec(77);
  Vec envelope = seal(key, nonce, pt, aad).envelope;
  // Opening first with untouched inputs shows the later failure comes from the mutation alone.
  ASSERT_TRUE(aead_open_ctx(fixed<32>(key), fixed<24>(nonce), envelope, aad).has_value());
  GetParam().apply(key, nonce, envelope, aad);
  auto out = aead_open_ctx(fixed<32>(key), fixed<24>(nonce), envelope, aad);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), ProtocolError::Envelope);
}

// With 77 bytes of plaintext, e.size() - 32 is the first commitment byte and e.size() - 33 the
// last ciphertext byte; Truncated drops the first byte, shifting where ciphertext ends and
// commitment begins.
INSTANTIATE_TEST_SUITE_P(
    Cases, AeadTamper,
    ::testing::Values(
        Tamper{"TagFirstByte", [](Vec&, Vec&, Vec& e, Vec&) { e[e.size() - 32] ^= 0x01; }},
        Tamper{"TagLastByte", [](Vec&, Vec&, Vec& e, Vec&) { e.back() ^= 0x80; }},
        Tamper{"CiphertextFirstByte", [](Vec&, Vec&, Vec& e, Vec&) { e[0] ^= 0x01; }},
        Tamper{"CiphertextLastByte", [](Vec&, Vec&, Vec& e, Vec&) { e[e.size() - 33] ^= 0x01; }},
        Tamper{"AadOneByte", [](Vec&, Vec&, Vec&, Vec& a) { a[5] ^= 0x01; }},
        Tamper{"AadLonger", [](Vec&, Vec&, Vec&, Vec& a) { a.push_back(0); }},
        Tamper{"AadShorter", [](Vec&, Vec&, Vec&, Vec& a) { a.pop_back(); }},
        Tamper{"NonceHead", [](Vec&, Vec& n, Vec&, Vec&) { n[0] ^= 0x01; }},
        Tamper{"NonceTail", [](Vec&, Vec& n, Vec&, Vec&) { n[23] ^= 0x01; }},
        Tamper{"Key", [](Vec& k, Vec&, Vec&, Vec&) { k[31] ^= 0x01; }},
        Tamper{"Truncated", [](Vec&, Vec&, Vec& e, Vec&) { e.erase(e.begin()); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A correct Poly1305 tag stored in place of the commitment does not open.
TEST(AeadOpen, StoredPoly1305TagIsNotACommitment) {
  const Vec key = random_vec(32), nonce = random_vec(24), pt = A("data"), aad = A("ad");
  Sealed s = seal(key, nonce, pt, aad);
  // Puts the valid tag in the first 16 commitment bytes and zeroes the last 16, so the opener must
  // compare against the SHA-256 commitment, not the Poly1305 tag.
  std::copy(s.poly.begin(), s.poly.end(), s.envelope.end() - 32);
  std::fill(s.envelope.end() - 16, s.envelope.end(), 0);
  EXPECT_FALSE(aead_open_ctx(fixed<32>(key), fixed<24>(nonce), s.envelope, aad).has_value());
}

// Ciphertext lengths 15, 16, 17 are followed in the MAC input by 15+1, 0 and
// 15 zero bytes: our MAC matches libsodium's AEAD tag for each, with AD
// lengths straddling 16 too.
TEST(AeadMac, PaddingMatchesLibsodium) {
  // 35 combinations of ciphertext and AD lengths; the ciphertext is the first cn envelope bytes,
  // the rest being the commitment.
  const Vec key = random_vec(32), nonce = random_vec(24);
  const Vec otk = sodium_otk(key, nonce);
  for (std::size_t cn : {0u, 15u, 16u, 17u, 31u, 32u, 33u}) {
    for (std::size_t an : {0u, 1u, 15u, 16u, 17u}) {
      const Vec pt = random_vec(cn), aad = random_vec(an);
      const Sealed s = seal(key, nonce, pt, aad);
      EXPECT_EQ(hex(poly1305_aead_mac(fixed<32>(otk), aad, std::span(s.envelope).first(cn))),
                hex(s.poly))
          << "c=" << cn << " a=" << an;
    }
  }
}

// The padded MAC input spelled out for a 15-byte ciphertext and empty AD.
TEST(AeadMac, ExplicitPaddedInput) {
  const Vec otk = random_vec(32), ct = random_vec(15);
  // The MAC input comes to 15 + 1 + 8 + 8 = 32 bytes; with empty AD there are no AD bytes and no
  // AD padding before the lengths.
  Vec m = ct;
  m.push_back(0);                              // fill to 16
  for (int i = 0; i < 8; ++i) m.push_back(0);  // le64(len A) = 0
  m.push_back(15);
  for (int i = 0; i < 7; ++i) m.push_back(0);  // le64(len C) = 15
  std::array<std::uint8_t, 16> expect{};
  crypto_onetimeauth_poly1305(expect.data(), m.data(), m.size(), otk.data());
  EXPECT_EQ(hex(poly1305_aead_mac(fixed<32>(otk), {}, ct)), hex(expect));
}

// Associated data over 0xFFFFFFFF bytes fails before a byte of it is read:
// the span points at reserved, inaccessible address space.
TEST(AeadOpen, AssociatedDataOverU32Fails) {
  const std::size_t n = std::size_t{0xFFFFFFFF} + 1;
  // PROT_NONE makes any read of the range fault and MAP_NORESERVE reserves address space without
  // committing memory; the opener must reject the 2^32-byte AD from its length alone, since the
  // commitment holds that length in four bytes.
  void* p = ::mmap(nullptr, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space";
  const Vec key = random_vec(32), nonce = random_vec(24), env(64, 0);
  auto out = aead_open_ctx(fixed<32>(key), fixed<24>(nonce), env,
                           std::span(static_cast<const std::uint8_t*>(p), n));
  ::munmap(p, n);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), ProtocolError::Envelope);
}

}  // namespace protocol_aead_test
