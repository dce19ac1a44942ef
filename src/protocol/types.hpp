// Types shared by the vault protocol: error kinds, KDF parameters, fixed-size
// identifiers and the item-blob failure stage.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/secret.hpp"

namespace ulno_protocol {

using ulno::base::Key32;
using ulno::base::SecretBytes;
using Bytes = std::span<const std::uint8_t>;

using Nonce24 = std::array<std::uint8_t, 24>;
using AccountHash = std::array<std::uint8_t, 16>;  // account-number hash of vault.meta
using ItemsKeyId = std::array<std::uint8_t, 16>;
using NoteId = std::array<std::uint8_t, 16>;        // the note's UUID as raw bytes
using AttachmentId = std::array<std::uint8_t, 32>;  // decoded from 64 hex digits
using Salt16 = std::array<std::uint8_t, 16>;

// The key schedule's one-byte error kind. It carries no text of its own:
// callers map it to their sentences.
enum class ProtocolError : std::uint8_t {
  KeyDerivation = 2,        // Argon2id guard or failure
  Envelope = 3,             // an envelope did not open, or a key plaintext was not 32 bytes
  Malformed = 4,            // malformed or out-of-range input
  KeyDerivationMemory = 5,  // Argon2id could not get the memory its parameters ask for
};

// Argon2id parameters as stored in vault.meta.
struct KdfParams {
  std::uint32_t memory_kib = 0;
  std::uint32_t iterations = 0;
  std::uint8_t lanes = 0;
  std::uint8_t version = 0;
  bool operator==(const KdfParams&) const = default;
};

// The step at which an item blob failed to open.
enum class DecodeStage : std::uint8_t {
  Parse = 0,
  ItemsKeyIdMismatch = 1,
  OuterAead = 2,
  InnerAead = 3,
};
constexpr std::string_view to_string(DecodeStage s) noexcept {
  switch (s) {
    case DecodeStage::Parse:
      return "Parse";
    case DecodeStage::ItemsKeyIdMismatch:
      return "ItemsKeyIdMismatch";
    case DecodeStage::OuterAead:
      return "OuterAead";
    case DecodeStage::InnerAead:
      return "InnerAead";
  }
  return "Parse";
}

}  // namespace ulno_protocol
