// Unlocking: from the credential and vault.meta to the keys of the export.
//
// Order of one unlock (the phrase route uses the recovery salt, nonce,
// envelope and labels throughout):
//   1. read_meta                      failure: MetaUnreadable, nothing printed
//   2. "Deriving the vault key (Argon2id, ~1-3 s)... " on standard error
//   3. Argon2id parameter ranges      failure: MetaUnreadable (no Argon2id run)
//   4. root key (Argon2id + envelope) failure: CannotOpen; Cancelled when the
//                                     cancel flag ended the derivation;
//                                     KeyDerivationMemory when Argon2id could
//                                     not get the memory the vault asks for
//   5. items key (and group key)      failure: MetaUnreadable
//   6. "done\n" on standard error
// A later failure line of the caller therefore continues the progress line.
// Every key lives in a wiping container; none is ever printed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "platform/fs.hpp"
#include "protocol/aad.hpp"
#include "protocol/types.hpp"
#include "protocol/vault_meta.hpp"

namespace ulno_decrypt::unlock {

using ulno::base::Key32;
using ulno::platform::Path;
using Bytes = std::span<const std::uint8_t>;

// The unlock's error: a kind and, for KeyDerivationMemory, the memory the
// vault's Argon2id parameters ask for.
class UnlockError {
 public:
  enum class Kind : std::uint8_t {
    CannotOpen = 0,           // the credential did not open the root key
    MetaUnreadable = 1,       // vault.meta missing or invalid, or the items key not obtained
    Cancelled = 2,            // the cancel flag was raised during the key derivation
    KeyDerivationMemory = 3,  // Argon2id could not get the memory the vault asks for
  };

  constexpr UnlockError(Kind k) noexcept : kind_(k) {}  // NOLINT: implicit by design
  static constexpr UnlockError key_derivation_memory(std::uint32_t memory_kib) noexcept {
    UnlockError e(Kind::KeyDerivationMemory);
    e.memory_kib_ = memory_kib;
    return e;
  }

  constexpr Kind kind() const noexcept { return kind_; }
  // Meaningful for KeyDerivationMemory only.
  constexpr std::uint32_t memory_kib() const noexcept { return memory_kib_; }

  friend constexpr bool operator==(const UnlockError&, const UnlockError&) noexcept = default;

 private:
  Kind kind_;
  std::uint32_t memory_kib_ = 0;
};
// "wrong password/phrase, or the vault is damaged", "not a valid Ulno vault
// (vault.meta unreadable)", "export cancelled" or "the key derivation could
// not get the memory it needs (the vault asks for 256 MiB)" (the memory in
// MiB when it is whole MiB, else in KiB); the caller adds "ulno-decrypt: "
// and "\n".
std::string message(const UnlockError& e);

struct UnlockedVault {
  std::optional<Key32> group_key;  // NTV6 only
  bool is_v0_2 = false;            // vault.meta magic is not "ULV1"
  Key32 root_key;
  Key32 items_key;
  ulno_protocol::ItemsKeyId items_key_id{};
};

struct MetaFile {
  ulno_protocol::vault_meta::VaultMeta meta;
  bool is_v0_2 = false;
  std::vector<std::uint8_t> raw;  // the whole file, for the group-vault step
};

// Reads and parses vault_dir/vault.meta. "ULV1" is protocol 0.1, "NTV5" and
// "NTV6" 0.2; any other magic, a short or unreadable file (a link, a FIFO, a
// file longer than any vault.meta), or a parse failure is MetaUnreadable
// (the system error is dropped).
std::expected<MetaFile, UnlockError> read_meta(const Path& vault_dir);

struct ItemsKeys {
  Key32 items_key;
  std::optional<Key32> group_key;  // NTV6 only
};
// The items key under the root key: through the group key when `raw` starts
// with "NTV6", else derived for `generation`. Every failure is
// MetaUnreadable.
std::expected<ItemsKeys, UnlockError> items_key_from_root(
    const ulno_protocol::vault_meta::VaultMeta& meta, std::span<const std::uint8_t, 32> root_key,
    ulno_protocol::aad::Generation generation, Bytes raw);

// The whole unlock. `password` is the master password as read; `phrase` the
// normalised recovery phrase. Writes the progress line to standard error
// (fd 2, unbuffered) as described above.
std::expected<UnlockedVault, UnlockError> unlock_with_password(const Path& vault_dir,
                                                               Bytes password);
std::expected<UnlockedVault, UnlockError> unlock_with_phrase(const Path& vault_dir, Bytes phrase);

}  // namespace ulno_decrypt::unlock
