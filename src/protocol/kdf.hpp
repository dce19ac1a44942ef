// Argon2id wrap keys: parameter ranges, the per-vault salt and the derivation.
//
// Salt = SHA-256(label[28] || account_hash[16] || stored_salt[16])[0..16],
// with label one of "ulno.v0.1 argon2id-password|", "ulno.v0.2
// argon2id-password|", "ulno.v0.1 argon2id-recovery|", "ulno.v0.2
// argon2id-recovery|".
#pragma once

#include <expected>
#include <string_view>

#include "protocol/types.hpp"

namespace ulno_protocol::kdf {

inline constexpr std::string_view kPasswordLabelV0_1 = "ulno.v0.1 argon2id-password|";
inline constexpr std::string_view kPasswordLabelV0_2 = "ulno.v0.2 argon2id-password|";
inline constexpr std::string_view kRecoveryLabelV0_1 = "ulno.v0.1 argon2id-recovery|";
inline constexpr std::string_view kRecoveryLabelV0_2 = "ulno.v0.2 argon2id-recovery|";

// Memory 8,192..4,194,304 KiB, iterations 1..16, lanes 1..16, else
// ProtocolError::Malformed. The version is not looked at.
std::expected<void, ProtocolError> validate_kdf_params(const KdfParams& p);

// REQUIRES: label.size() == 28.
Salt16 build_salt(std::string_view label, const AccountHash& account, const Salt16& stored);

// Argon2id v0x13, 32-byte output. ProtocolError::KeyDerivation when the
// version is not 0x13, lanes or iterations are 0, memory < 8 or < 8 * lanes,
// or the primitive fails; ProtocolError::KeyDerivationMemory when it cannot
// get the memory the parameters ask for.
std::expected<Key32, ProtocolError> argon2id_derive(Bytes password, const Salt16& salt,
                                                    const KdfParams& p);

// Protocol 0.1 wrap keys: build_salt with the 0.1 label, then argon2id_derive.
// `password` is the master password exactly as entered; `normalized_phrase`
// the UTF-8 text of normalize_user_phrase (not a BIP-39 seed or entropy).
std::expected<Key32, ProtocolError> derive_password_wrap_key(Bytes password, const Salt16& stored,
                                                             const AccountHash& account,
                                                             const KdfParams& p);
std::expected<Key32, ProtocolError> derive_recovery_wrap_key_from_normalized(
    Bytes normalized_phrase, const Salt16& stored, const AccountHash& account, const KdfParams& p);

// The same two derivations with the protocol 0.2 labels.
std::expected<Key32, ProtocolError> derive_password_wrap_key_v0_2(Bytes password,
                                                                  const Salt16& stored,
                                                                  const AccountHash& account,
                                                                  const KdfParams& p);
std::expected<Key32, ProtocolError> derive_recovery_wrap_key_from_normalized_v0_2(
    Bytes normalized_phrase, const Salt16& stored, const AccountHash& account, const KdfParams& p);

}  // namespace ulno_protocol::kdf
