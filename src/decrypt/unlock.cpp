// Unlocking the vault: vault.meta, the root-key routes and the items key.
#include "decrypt/unlock.hpp"

#include <string>
#include <utility>

#include "base/bytes.hpp"
#include "format/vault_files.hpp"
#include "platform/process.hpp"
#include "protocol/kdf.hpp"
#include "protocol/vault_meta_v0_2.hpp"

namespace ulno_decrypt::unlock {

namespace {

namespace vm = ulno_protocol::vault_meta;
namespace kdf = ulno_protocol::kdf;

// Written before the Argon2id parameter check and without a line feed; kDone finishes the line
// only on success, so any failure message from the caller lands on the same line after the
// ellipsis.
constexpr std::string_view kProgress = "Deriving the vault key (Argon2id, ~1-3 s)... ";
constexpr std::string_view kDone = "done\n";

// Selects which of the two unlock functions of a generation runs; the phrase route uses the
// recovery salt, nonce and envelope.
enum class Route : std::uint8_t { Password, Phrase };

// The root key of the route and generation; a failure of either the
// derivation or the envelope is CannotOpen. The routes wipe their wrap key
// right after the envelope was tried.
std::expected<Key32, UnlockError> open_root_key(const MetaFile& file, Route route,
                                                Bytes credential) {
  const vm::VaultMeta& m = file.meta;
  const bool password = route == Route::Password;
  // Four unlock functions, by generation (is_v0_2) and route; only the 0.2 ones also take the
  // account hash from the parsed meta.
  auto root = file.is_v0_2
                  ? (password ? vm::unlock_root_key_v0_2_password(m, credential, m.account_hash)
                              : vm::unlock_root_key_v0_2_recovery(m, credential, m.account_hash))
                  : (password ? vm::unlock_root_key_password(m, credential)
                              : vm::unlock_root_key_recovery(m, credential));
  // The checks run in a fixed order: a raised cancel flag wins over every error, since a cancelled
  // derivation fails like a wrong credential; then the memory failure; anything else is
  // CannotOpen.
  if (!root) {
    // The key derivation gives up once the cancel flag is raised
    // (platform/argon2.hpp), and the route then fails as for a wrong
    // credential: the flag tells the two apart.
    if (ulno::platform::cancel_requested()) return std::unexpected(UnlockError::Kind::Cancelled);
    if (root.error() == ulno_protocol::ProtocolError::KeyDerivationMemory) {
      // The vault's own Argon2id memory parameter is carried along so that message() can name it.
      return std::unexpected(UnlockError::key_derivation_memory(m.kdf.memory_kib));
    }
    return std::unexpected(UnlockError::Kind::CannotOpen);
  }
  return std::move(*root);
}

std::expected<UnlockedVault, UnlockError> unlock(const Path& vault_dir, Route route,
                                                 Bytes credential) {
  auto file = read_meta(vault_dir);
  if (!file) return std::unexpected(file.error());
  // Printed only once vault.meta has been read and parsed, so a missing or malformed file prints
  // nothing.
  ulno::platform::write_fd(2, kProgress);
  // Out-of-range parameters fail as MetaUnreadable before any key derivation is started.
  if (!kdf::validate_kdf_params(file->meta.kdf)) {
    return std::unexpected(UnlockError::Kind::MetaUnreadable);
  }
  auto root = open_root_key(*file, route, credential);
  if (!root) return std::unexpected(root.error());
  // The generation follows the magic, and the raw bytes let items_key_from_root spot "NTV6"
  // itself.
  auto keys = items_key_from_root(file->meta, root->span(),
                                  ulno_protocol::aad::generation_of(file->is_v0_2), file->raw);
  // Returning here releases root, whose container wipes the root key.
  if (!keys) return std::unexpected(keys.error());  // the root key is wiped on return
  ulno::platform::write_fd(2, kDone);
  return UnlockedVault{
      .group_key = std::move(keys->group_key),
      .is_v0_2 = file->is_v0_2,
      .root_key = std::move(*root),
      .items_key = std::move(keys->items_key),
      .items_key_id = file->meta.items_key_id,
  };
}

}  // namespace

std::string message(const UnlockError& e) {
  switch (e.kind()) {
    case UnlockError::Kind::CannotOpen:
      return "wrong password/phrase, or the vault is damaged";
    case UnlockError::Kind::Cancelled:
      return "export cancelled";
    case UnlockError::Kind::KeyDerivationMemory: {
      const std::uint32_t kib = e.memory_kib();
      // For example, 262144 KiB divides by 1024 and shows as "256 MiB"; 1000 KiB does not and
      // shows as "1000 KiB".
      const std::string asks =
          kib % 1024 == 0 ? std::to_string(kib / 1024) + " MiB" : std::to_string(kib) + " KiB";
      return "the key derivation could not get the memory it needs (the vault asks for " + asks +
             ")";
    }
    case UnlockError::Kind::MetaUnreadable:
      // Falls through to the final return, which also answers any kind value outside the four
      // cases.
      break;
  }
  return "not a valid Ulno vault (vault.meta unreadable)";
}

std::expected<MetaFile, UnlockError> read_meta(const Path& vault_dir) {
  auto read = ulno_format::vault_files::read_vault_meta(vault_dir);
  // A failed read and a read that yields no file both become MetaUnreadable, with the system error
  // dropped.
  if (!read || !*read) return std::unexpected(UnlockError::Kind::MetaUnreadable);
  std::vector<std::uint8_t>& raw = **read;
  const Bytes bytes(raw);
  bool is_v0_2 = false;
  // The magic is tested before parsing; a file shorter than four bytes matches none of the three
  // and is refused.
  if (ulno::base::has_magic(bytes, "ULV1")) {
    is_v0_2 = false;
  } else if (ulno::base::has_magic(bytes, "NTV5") || ulno::base::has_magic(bytes, "NTV6")) {
    is_v0_2 = true;
  } else {
    return std::unexpected(UnlockError::Kind::MetaUnreadable);  // also under 4 bytes
  }
  auto meta = vm::parse_vault_meta_any(bytes);
  if (!meta) return std::unexpected(UnlockError::Kind::MetaUnreadable);
  // raw is moved only after the parse, which is the last use of the span over it.
  return MetaFile{std::move(*meta), is_v0_2, std::move(raw)};
}

std::expected<ItemsKeys, UnlockError> items_key_from_root(
    const vm::VaultMeta& meta, std::span<const std::uint8_t, 32> root_key,
    ulno_protocol::aad::Generation generation, Bytes raw) {
  // Decided by the raw file's magic alone, whatever generation the caller passes.
  if (ulno::base::has_magic(raw, "NTV6")) {
    auto b2b = vm::parse_vault_meta_ntv6(raw);
    if (!b2b) return std::unexpected(UnlockError::Kind::MetaUnreadable);
    auto group = vm::unlock_group_key_ntv6(*b2b, root_key);
    if (!group) return std::unexpected(UnlockError::Kind::MetaUnreadable);
    auto items = vm::unlock_items_key_ntv6(*b2b, *group);
    if (!items) return std::unexpected(UnlockError::Kind::MetaUnreadable);  // group key wiped
    // The group key is copied into a fresh container for the result, then the parsed one is wiped
    // at once.
    ItemsKeys out{std::move(*items), Key32(group->span())};
    group->zeroize();
    return out;
  }
  // Any non-NTV6 file derives the items key straight from the root key; there is no group key.
  auto items = generation == ulno_protocol::aad::Generation::V0_2
                   ? vm::derive_items_key_v0_2(root_key, meta)
                   : vm::derive_items_key(root_key, meta);
  if (!items) return std::unexpected(UnlockError::Kind::MetaUnreadable);
  return ItemsKeys{std::move(*items), std::nullopt};
}

std::expected<UnlockedVault, UnlockError> unlock_with_password(const Path& vault_dir,
                                                               Bytes password) {
  // Both entry points are thin wrappers that only fix the route.
  return unlock(vault_dir, Route::Password, password);
}

std::expected<UnlockedVault, UnlockError> unlock_with_phrase(const Path& vault_dir, Bytes phrase) {
  return unlock(vault_dir, Route::Phrase, phrase);
}

}  // namespace ulno_decrypt::unlock
