// Argon2id wrap keys: the stored-parameter ranges, the per-vault salt and the
// guarded Argon2id call that every root-key route goes through.
#include "protocol/kdf.hpp"

#include <algorithm>

#include "base/invariant.hpp"
#include "platform/argon2.hpp"
#include "platform/crypto.hpp"

namespace ulno_protocol::kdf {

namespace {

// The memory range 8,192..4,194,304 KiB is 8 MiB to 4 GiB. Only validate_kdf_params uses these
// stored-parameter limits.
constexpr std::uint32_t kMinMemoryKib = 8'192;
constexpr std::uint32_t kMaxMemoryKib = 4'194'304;
constexpr std::uint32_t kMaxIterations = 16;
constexpr std::uint8_t kMaxLanes = 16;
// Argon2 version 1.3; argon2id_derive refuses any other version.
constexpr std::uint8_t kArgon2Version13 = 0x13;
// Each of the four label constants is exactly 28 bytes; build_salt asserts this.
constexpr std::size_t kLabelSize = 28;

// The label enters the salt, so the password and recovery routes and the two protocol generations
// each hash to a different salt from the same stored salt and account.
std::expected<Key32, ProtocolError> derive_with_label(std::string_view label, Bytes password,
                                                      const Salt16& stored,
                                                      const AccountHash& account,
                                                      const KdfParams& p) {
  return argon2id_derive(password, build_salt(label, account, stored), p);
}

}  // namespace

// These checks are stricter than those in argon2id_derive. Any parameters that pass here also pass
// there, except for the version, which is not checked here. Example: memory_kib 4,096 is Malformed
// here.
std::expected<void, ProtocolError> validate_kdf_params(const KdfParams& p) {
  if (p.memory_kib < kMinMemoryKib || p.memory_kib > kMaxMemoryKib) {
    return std::unexpected(ProtocolError::Malformed);
  }
  if (p.iterations < 1 || p.iterations > kMaxIterations) {
    return std::unexpected(ProtocolError::Malformed);
  }
  if (p.lanes < 1 || p.lanes > kMaxLanes) return std::unexpected(ProtocolError::Malformed);
  return {};
}

// The hash covers label || account || stored, and the first 16 of its 32 digest bytes become the
// salt.
Salt16 build_salt(std::string_view label, const AccountHash& account, const Salt16& stored) {
  ULNO_ASSERT(label.size() == kLabelSize, "Argon2 salt labels are 28 bytes");
  ulno::platform::Sha256 h;
  h.update(ulno::base::as_bytes(label));
  h.update(account);
  h.update(stored);
  const auto digest = h.finish();
  Salt16 salt;
  std::copy_n(digest.begin(), salt.size(), salt.begin());
  return salt;
}

std::expected<Key32, ProtocolError> argon2id_derive(Bytes password, const Salt16& salt,
                                                    const KdfParams& p) {
  // Refused before any work: the primitives would reject most of these too,
  // but each in its own way, and one of them only after allocating.
  const std::uint32_t lanes = p.lanes;
  // These checks are independent of validate_kdf_params. They are the minimum the primitive needs:
  // with 16 lanes, memory must be at least 128 KiB.
  if (p.version != kArgon2Version13 || lanes == 0 || p.iterations == 0 || p.memory_kib < 8 ||
      p.memory_kib < 8 * lanes) {
    return std::unexpected(ProtocolError::KeyDerivation);
  }
  Key32 key;
  const ulno::platform::Argon2Params params{
      .memory_kib = p.memory_kib, .iterations = p.iterations, .lanes = lanes};
  if (auto derived = ulno::platform::argon2id(key.span(), password, salt, params); !derived) {
    // The output buffer is wiped before the failure is returned.
    key.wipe();
    // Only OutOfMemory becomes KeyDerivationMemory; every other primitive error becomes
    // KeyDerivation.
    return std::unexpected(derived.error() == ulno::platform::Argon2Error::OutOfMemory
                               ? ProtocolError::KeyDerivationMemory
                               : ProtocolError::KeyDerivation);
  }
  return key;
}

std::expected<Key32, ProtocolError> derive_password_wrap_key(Bytes password, const Salt16& stored,
                                                             const AccountHash& account,
                                                             const KdfParams& p) {
  return derive_with_label(kPasswordLabelV0_1, password, stored, account, p);
}

std::expected<Key32, ProtocolError> derive_recovery_wrap_key_from_normalized(
    Bytes normalized_phrase, const Salt16& stored, const AccountHash& account, const KdfParams& p) {
  return derive_with_label(kRecoveryLabelV0_1, normalized_phrase, stored, account, p);
}

std::expected<Key32, ProtocolError> derive_password_wrap_key_v0_2(Bytes password,
                                                                  const Salt16& stored,
                                                                  const AccountHash& account,
                                                                  const KdfParams& p) {
  return derive_with_label(kPasswordLabelV0_2, password, stored, account, p);
}

std::expected<Key32, ProtocolError> derive_recovery_wrap_key_from_normalized_v0_2(
    Bytes normalized_phrase, const Salt16& stored, const AccountHash& account, const KdfParams& p) {
  return derive_with_label(kRecoveryLabelV0_2, normalized_phrase, stored, account, p);
}

}  // namespace ulno_protocol::kdf
