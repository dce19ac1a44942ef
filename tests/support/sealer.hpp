// Test-only vault sealer: writes every file kind the decryptor reads.
//
// Envelopes are sealed with libsodium's XChaCha20-Poly1305 IETF encrypt
// (detached tag), a code path independent of the opener. The Poly1305 tag P
// is then replaced by the commitment the vault stores:
//
//   envelope = C[n] || SHA-256(key[32] || nonce[24] || be32(len A) || A || P[16])
//
// Argon2id (one lane: libsodium's crypto_pwhash), the Argon2 salt and the
// HKDF subkeys are computed here from the primitives as well; only the
// associated-data builders (and Argon2id with two or more lanes) come from
// the protocol library.
//
// Usage: describe what to write in an options struct (every field has a
// default), then seal. Bytes the options leave open (keys, ids, salts,
// nonces) come from a ByteSource: the operating system's random source by
// default, or a seeded deterministic stream for reproducible fixtures.
//
//   ulno_test::SealedVault v = ulno_test::seal_vault({
//       .meta = {.kind = ulno_test::MetaKind::Ntv5},
//       .notes = {{.id = ulno_test::v7_note_id(1), .text = "# Hello\n"}},
//   });
//   ulno_test::write_vault_folder(v, dir);
//
// Fault knobs (`BlobFaults`, `MetaOptions::damaged_wrap`,
// `MetaOptions::kdf_in_file`) each break exactly one check of the opener, for
// negative tests. Sealing problems that only a wrong test can cause (Argon2
// refusing the sealing parameters) end the process through ULNO_ASSERT.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "protocol/aad.hpp"
#include "protocol/attachments_catalog.hpp"
#include "protocol/types.hpp"

namespace ulno_test {

using ulno::base::Key32;
using ulno::base::SecretBytes;
using ulno_protocol::AccountHash;
using ulno_protocol::AttachmentId;
using ulno_protocol::ItemsKeyId;
using ulno_protocol::KdfParams;
using ulno_protocol::Nonce24;
using ulno_protocol::NoteId;
using ulno_protocol::Salt16;
using Bytes = std::span<const std::uint8_t>;
using KeyRef = std::span<const std::uint8_t, 32>;
using ByteVec = std::vector<std::uint8_t>;

// The cheapest Argon2id parameters the vault accepts, so that tests stay fast.
inline constexpr KdfParams kFastKdf{8192, 1, 1, 0x13};

// Default credentials. The phrase is a valid 24-word BIP-39 English mnemonic
// in normalised form (single blanks, lower case).
inline constexpr std::string_view kDefaultPassword = "correct horse battery staple";
inline constexpr std::string_view kDefaultPhrase =
    "void come effort suffer camp survey warrior heavy shoot primary clutch crush "
    "open amazing screen patrol group space point ten exist slush involve unfold";

// The smallest preferences document the decoder accepts.
inline constexpr std::string_view kMinimalPrefsJson = R"({"screen_capture_protection":true})";

// Where the sealer takes the bytes the options leave open.
class ByteSource {
 public:
  // The operating system's random source.
  ByteSource() = default;
  // A deterministic stream: SHA-256(be64(seed) || be64(block counter)).
  explicit ByteSource(std::uint64_t seed) : seed_(seed) {}

  // The process-wide random source, the default of every seal function.
  static ByteSource& os();

  void fill(std::span<std::uint8_t> out);
  template <std::size_t N>
  std::array<std::uint8_t, N> array() {
    std::array<std::uint8_t, N> a{};
    fill(a);
    return a;
  }
  Key32 key();

 private:
  std::optional<std::uint64_t> seed_;
  std::uint64_t counter_ = 0;
};

// One envelope: ciphertext then commitment tag (plaintext.size() + 32 bytes).
ByteVec seal_envelope(KeyRef key, const Nonce24& nonce, Bytes plaintext, Bytes associated_data);

// Faults an item or singleton blob can carry; each defaults to "none".
struct BlobFaults {
  bool flip_key_tag = false;       // item blobs: last byte of the wrapped item key's tag
  bool flip_content_tag = false;   // last byte of the content envelope's tag
  std::size_t trailing_bytes = 0;  // zero bytes appended after the blob
  std::optional<ItemsKeyId> header_items_key_id{};     // item header names another items key id
  std::optional<NoteId> sealed_note_id{};              // note envelopes bound to another note id
  std::optional<AttachmentId> sealed_attachment_id{};  // attachment envelopes bound to another id
  std::optional<std::string> sealed_content_type{};    // attachment content bound to another type
};

// ---- vault.meta -----------------------------------------------------------

enum class MetaKind : std::uint8_t { Ulv1, Ntv5, Ntv6 };
enum class WrappedKey : std::uint8_t { PasswordRoot, RecoveryRoot, ItemsKey, GroupKey };

struct MetaOptions {
  MetaKind kind = MetaKind::Ulv1;
  std::string_view password = kDefaultPassword;
  std::string_view recovery_phrase = kDefaultPhrase;  // the normalised phrase bytes
  KdfParams kdf = kFastKdf;                           // sealing parameters, written to the file
  std::optional<KdfParams> kdf_in_file{};  // written instead, unchecked (the wraps use `kdf`)

  std::optional<Key32> root_key{}, items_key{}, group_key{};  // random when absent
  std::optional<ItemsKeyId> items_key_id{};
  std::optional<AccountHash> account_hash{};
  std::optional<Salt16> password_salt{}, recovery_salt{};
  std::optional<Nonce24> password_nonce{}, recovery_nonce{}, items_nonce{}, group_nonce{};

  // NTV5: offset 5 (bits 0-1 mode, bit 4 trailer). Mode fields and the trailer
  // are filled from the ByteSource; mode 2 carries `ntv5_payload`.
  std::uint8_t ntv5_flags = 0;
  ByteVec ntv5_payload = ByteVec(8, 0x5a);
  // NTV6.
  std::uint64_t group_key_number = 1;
  ByteVec group_payload = ByteVec(56, 0xa5);

  std::optional<WrappedKey> damaged_wrap{};  // flips the last tag byte of that envelope
};

// ---- item and singleton blobs ----------------------------------------------

enum class ItemKind : std::uint8_t { Ul01, Nc05, Ula1, Ula5 };

struct ItemOptions {
  ItemKind kind = ItemKind::Ul01;
  NoteId note_id{};                 // notes
  AttachmentId attachment_id{};     // attachments
  std::string_view content_type{};  // attachments
  BlobFaults faults{};
};
ByteVec seal_item_blob(const ItemOptions& options, KeyRef items_key, const ItemsKeyId& items_key_id,
                       Bytes plaintext, ByteSource& src = ByteSource::os());

enum class SingletonKind : std::uint8_t { Prefs, Catalog };

struct SingletonOptions {
  SingletonKind kind = SingletonKind::Prefs;
  // V0_2: "ULP5"/"ULC5" and protocol 0.2 associated data.
  ulno_protocol::aad::Generation generation = ulno_protocol::aad::Generation::V0_1;
  BlobFaults faults{};  // flip_content_tag, trailing_bytes
};
ByteVec seal_singleton_blob(const SingletonOptions& options, KeyRef key, const AccountHash& account,
                            Bytes plaintext, ByteSource& src = ByteSource::os());

// Canonical catalog JSON: ids and field names in ascending byte order, no
// white space, "version" always written, optional times only when present.
std::string catalog_json(const ulno_protocol::attachments_catalog::Catalog& catalog);

// ---- whole vaults ------------------------------------------------------------

struct VaultNote {
  NoteId id{};                          // notes/<uuid>.uln
  std::string_view text{};              // the plaintext (Markdown, or CRDT bytes for NC05)
  ItemKind kind = ItemKind::Ul01;       // Ul01 or Nc05
  std::optional<NoteId> snapshot_id{};  // set: snapshots/<id>__<snapshot>.uln instead
  BlobFaults faults{};
};

struct VaultAttachment {
  AttachmentId id{};                                          // attachments/<64 hex>
  ulno_protocol::attachments_catalog::AttachmentMeta meta{};  // catalog entry; seals content_type
  std::string_view data{};
  ItemKind kind = ItemKind::Ula1;  // Ula1 or Ula5
  bool in_catalog = true;
  bool write_blob = true;
  BlobFaults faults{};
};

struct VaultFile {
  std::string path{};  // relative to the vault folder, '/'-separated
  ByteVec bytes{};
};

struct VaultOptions {
  MetaOptions meta{};
  std::vector<VaultNote> notes{};
  std::vector<VaultAttachment> attachments{};
  std::optional<std::string> prefs_json = std::string(kMinimalPrefsJson);  // nullopt: no file
  std::optional<std::string> catalog_text{};  // replaces the JSON built from `attachments`
  bool write_catalog = true;
  BlobFaults prefs_faults{}, catalog_faults{};
  std::vector<VaultFile> extra_files{};  // written as given
};

// A sealed vault: its secrets, ids and file bytes.
struct SealedVault {
  MetaKind kind = MetaKind::Ulv1;
  Key32 root_key;
  Key32 items_key;
  std::optional<Key32> group_key;  // NTV6
  Key32 prefs_key;                 // the keys of vault.prefs and vault.attachments
  Key32 catalog_key;
  ItemsKeyId items_key_id{};
  AccountHash account_hash{};
  std::uint64_t group_key_number = 0;
  SecretBytes password;  // the credentials the root key is wrapped under
  SecretBytes recovery_phrase;
  std::vector<VaultFile> files;  // "vault.meta" first

  bool v0_2() const noexcept { return kind != MetaKind::Ulv1; }
  ulno_protocol::aad::Generation generation() const noexcept {
    return ulno_protocol::aad::generation_of(v0_2());
  }
  // REQUIRES: the file exists.
  Bytes file(std::string_view path) const;
  Bytes meta() const { return file("vault.meta"); }
};

// vault.meta only (files holds just "vault.meta").
SealedVault seal_vault_meta(const MetaOptions& options, ByteSource& src = ByteSource::os());
// vault.meta, vault.prefs, vault.attachments, notes, snapshots and attachments.
SealedVault seal_vault(const VaultOptions& options, ByteSource& src = ByteSource::os());
// Creates dir (and notes/, snapshots/, attachments/) and writes every file.
void write_vault_folder(const SealedVault& vault, const std::filesystem::path& dir);

// ---- ids ---------------------------------------------------------------------

// A version 7 UUID whose last four bytes are n, e.g. v7_note_id(1) is
// 01900000-0000-7000-8000-000000000001.
NoteId v7_note_id(std::uint32_t n);
// Lower-case hyphenated text of a UUID.
std::string uuid_text(const NoteId& id);
// An attachment id whose last four bytes are n (0xab elsewhere).
AttachmentId numbered_attachment_id(std::uint32_t n);

}  // namespace ulno_test
