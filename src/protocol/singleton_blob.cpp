// Opening the singleton blobs vault.prefs and vault.attachments.
//
//   0 magic[4]  4 version=1  5 reserved=0  6 nonce[24]  30 be32 n  34 envelope[n]
//
// Example: "ULP1" 01 00, a 24-byte nonce, 00 00 00 40 and a 64-byte envelope
// is a 98-byte preferences blob holding 32 bytes of JSON; any bytes after the
// envelope are ignored. The checks run in a fixed order, each with its own
// code, so that the first broken field names the error.
#include "protocol/singleton_blob.hpp"

#include <algorithm>

#include "base/bytes.hpp"
#include "protocol/aad.hpp"
#include "protocol/aead.hpp"

namespace ulno_protocol::singleton_blob {
namespace {

constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kReservedAt = 5;
constexpr std::size_t kNonceAt = 6;
constexpr std::size_t kLengthAt = 30;
constexpr std::uint8_t kVersion = 1;

}  // namespace

std::expected<SecretBytes, SingletonBlobError> open_versioned(const Kind& kind,
                                                              aad::Generation generation,
                                                              std::span<const std::uint8_t, 32> key,
                                                              const AccountHash& account,
                                                              Bytes blob) {
  const aad::Aad associated_data = aad::singleton_blob(generation, kind.label, account);

  if (blob.size() < kHeaderSize) return std::unexpected(SingletonBlobError::TooShort);
  const std::string_view magic =
      generation == aad::Generation::V0_2 ? kind.magic_v0_2 : kind.magic_v0_1;
  if (!ulno::base::has_magic(blob, magic)) {
    return std::unexpected(SingletonBlobError::BadMagic);
  }
  if (blob[kVersionAt] != kVersion) return std::unexpected(SingletonBlobError::BadVersion);
  if (blob[kReservedAt] != 0) return std::unexpected(SingletonBlobError::BadReserved);

  const std::uint32_t n = ulno::base::load_be32(blob, kLengthAt);
  if (n > kind.max_envelope) return std::unexpected(SingletonBlobError::EnvelopeTooLong);
  if (n > blob.size() - kHeaderSize) return std::unexpected(SingletonBlobError::Truncated);

  auto plaintext = aead::aead_open_ctx(key, blob.subspan<kNonceAt, 24>(),
                                       blob.subspan(kHeaderSize, n), associated_data);
  if (!plaintext) return std::unexpected(SingletonBlobError::EnvelopeOpen);
  return std::move(*plaintext);
}

}  // namespace ulno_protocol::singleton_blob
