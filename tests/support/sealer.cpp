// Test-only vault sealer. See sealer.hpp for the contract; the byte layouts
// written here are those that the protocol headers document (vault_meta.hpp,
// vault_meta_v0_2.hpp, blob.hpp, singleton_blob.hpp).
#include "support/sealer.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "base/bytes.hpp"
#include "base/hex.hpp"
#include "base/invariant.hpp"
#include "protocol/aad.hpp"
#include "protocol/kdf.hpp"

namespace ulno_test {
namespace {

namespace aad = ulno_protocol::aad;
using ulno::base::append_be16;
using ulno::base::append_be32;
using ulno::base::append_be64;

// Every crypto entry point calls this first, so the helpers work without a separate set-up call.
void crypto_ready() {
  ULNO_ASSERT(sodium_init() >= 0, "libsodium initialises");
}

// The view shares `s`'s storage; it is valid only while `s` is.
Bytes text_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// resize + memcpy rather than insert: GCC 12 reports a false
// -Wstringop-overflow for inlined vector range inserts.
void append(ByteVec& out, Bytes b) {
  // Returning early on empty input keeps memcpy away from a null `b.data()`.
  if (b.empty()) return;
  const std::size_t at = out.size();
  out.resize(at + b.size());
  std::memcpy(out.data() + at, b.data(), b.size());
}
void append(ByteVec& out, std::string_view s) {
  append(out, text_bytes(s));
}

template <std::size_t N>
std::array<std::uint8_t, N> pick(const std::optional<std::array<std::uint8_t, N>>& given,
                                 ByteSource& src) {
  // A value is drawn from `src` only when none is given, so supplying a field shifts every later
  // draw of a seeded source.
  return given ? *given : src.array<N>();
}
Key32 pick_key(const std::optional<Key32>& given, ByteSource& src) {
  return given ? given->clone() : src.key();
}

// HKDF-SHA256 with a 32-byte zero salt and 32 bytes of output:
// PRK = HMAC(0^32, ikm); OKM = HMAC(PRK, info || 0x01).
Key32 hkdf32(KeyRef ikm, std::string_view info) {
  crypto_ready();
  const std::array<std::uint8_t, 32> zero_salt{};
  crypto_auth_hmacsha256_state st;
  Key32 prk;
  crypto_auth_hmacsha256_init(&st, zero_salt.data(), zero_salt.size());
  crypto_auth_hmacsha256_update(&st, ikm.data(), ikm.size());
  crypto_auth_hmacsha256_final(&st, prk.data());
  Key32 okm;
  const std::uint8_t block = 0x01;
  crypto_auth_hmacsha256_init(&st, prk.data(), Key32::kSize);
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(info.data()),
                                info.size());
  crypto_auth_hmacsha256_update(&st, &block, 1);
  crypto_auth_hmacsha256_final(&st, okm.data());
  // The HMAC state held key-derived data, so it is wiped before returning.
  sodium_memzero(&st, sizeof st);
  return okm;
}

// Argon2 wrap key: salt = SHA-256(label || account || stored)[0..16], then
// Argon2id v0x13. One lane runs on libsodium; more lanes need libargon2,
// reached through the protocol's derivation.
Key32 wrap_key(std::string_view credential, std::string_view label, const AccountHash& account,
               const Salt16& stored, const KdfParams& p) {
  crypto_ready();
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_state h;
  crypto_hash_sha256_init(&h);
  crypto_hash_sha256_update(&h, reinterpret_cast<const unsigned char*>(label.data()), label.size());
  crypto_hash_sha256_update(&h, account.data(), account.size());
  crypto_hash_sha256_update(&h, stored.data(), stored.size());
  crypto_hash_sha256_final(&h, digest.data());
  Salt16 salt{};
  // Only the first 16 digest bytes become the Argon2 salt; the stored salt enters only through the
  // hash.
  std::copy_n(digest.begin(), salt.size(), salt.begin());

  // The libsodium path also needs version 0x13; any other version goes to the protocol's
  // derivation even with one lane.
  if (p.lanes == 1 && p.version == 0x13) {
    Key32 key;
    const int rc =
        crypto_pwhash(key.data(), Key32::kSize, credential.data(), credential.size(), salt.data(),
                      p.iterations, std::size_t{p.memory_kib} * 1024, crypto_pwhash_ALG_ARGON2ID13);
    ULNO_ASSERT(rc == 0, "sealer: Argon2id accepts the sealing parameters");
    return key;
  }
  auto key = ulno_protocol::kdf::argon2id_derive(text_bytes(credential), salt, p);
  ULNO_ASSERT(key.has_value(), "sealer: Argon2id accepts the sealing parameters");
  return std::move(*key);
}

void flip_last(ByteVec& envelope) {
  // The last byte lies in the envelope's trailing 32-byte digest, so only that value changes. An
  // envelope is at least 32 bytes long, so `back()` always exists.
  envelope.back() ^= 0x01;
}

bool is_v0_2(ItemKind k) {
  return k == ItemKind::Nc05 || k == ItemKind::Ula5;
}
std::string_view magic_of(ItemKind k) {
  switch (k) {
    case ItemKind::Ul01:
      return "UL01";
    case ItemKind::Nc05:
      return "NC05";
    case ItemKind::Ula1:
      return "ULA1";
    case ItemKind::Ula5:
      return "ULA5";
  }
  ULNO_UNREACHABLE("item kind");
}

// The first 345 bytes common to all vault.meta kinds.
struct MetaBase {
  std::string_view magic;
  std::uint8_t version = 1;
  std::uint8_t byte5 = 0;
  AccountHash account{};
  KdfParams kdf{};
  Salt16 password_salt{}, recovery_salt{};
  Nonce24 password_nonce{}, recovery_nonce{}, items_nonce{};
  ByteVec password_env, recovery_env, items_env;
  ItemsKeyId items_key_id{};
};

ByteVec write_base(const MetaBase& b) {
  ByteVec f;
  // 445 bytes holds the NTV6 header before its payload: 345 + 24 + 64 + 8 + 4.
  f.reserve(445);
  append(f, b.magic);
  f.push_back(b.version);
  f.push_back(b.byte5);
  append(f, b.account);
  f.push_back(0x01);  // Argon2id
  append_be32(f, b.kdf.memory_kib);
  append_be32(f, b.kdf.iterations);
  f.push_back(b.kdf.lanes);
  f.push_back(b.kdf.version);
  append(f, b.password_salt);
  append(f, b.recovery_salt);
  append(f, b.password_nonce);
  append(f, b.password_env);
  append(f, b.recovery_nonce);
  append(f, b.recovery_env);
  append(f, b.items_key_id);
  append(f, b.items_nonce);
  append(f, b.items_env);
  // The three envelopes each wrap a 32-byte key, so each is 64 bytes of the 345.
  ULNO_ASSERT(f.size() == 345, "sealer: vault.meta base is 345 bytes");
  return f;
}

}  // namespace

// ---- ByteSource ---------------------------------------------------------------

ByteSource& ByteSource::os() {
  static ByteSource source;
  return source;
}

// With a seed, each 32-byte block is SHA-256 of be64 seed then be64 counter. The counter persists
// across calls, so successive calls continue one stream. The unused tail of a last partial block
// is dropped: 40 bytes take two blocks, advancing the counter by 2 and discarding 24 bytes.
void ByteSource::fill(std::span<std::uint8_t> out) {
  crypto_ready();
  if (!seed_) {
    randombytes_buf(out.data(), out.size());
    return;
  }
  std::size_t at = 0;
  while (at < out.size()) {
    ByteVec block_input;
    append_be64(block_input, *seed_);
    append_be64(block_input, counter_++);
    std::array<std::uint8_t, 32> block{};
    crypto_hash_sha256(block.data(), block_input.data(), block_input.size());
    const std::size_t take = std::min(block.size(), out.size() - at);
    std::memcpy(out.data() + at, block.data(), take);
    at += take;
  }
}

Key32 ByteSource::key() {
  Key32 k;
  fill(k.span());
  return k;
}

// ---- envelopes -------------------------------------------------------------------

ByteVec seal_envelope(KeyRef key, const Nonce24& nonce, Bytes plaintext, Bytes associated_data) {
  crypto_ready();
  // The output is the ciphertext, as long as the plaintext, followed by a 32-byte SHA-256 digest.
  // The digest covers the key, the nonce, the be32 length of the associated data, the associated
  // data and the Poly1305 tag; the tag itself is not written out.
  ByteVec out(plaintext.size() + 32);
  std::array<std::uint8_t, 16> poly{};
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
      out.data(), poly.data(), nullptr, plaintext.data(), plaintext.size(), associated_data.data(),
      associated_data.size(), nullptr, nonce.data(), key.data());
  ByteVec ad_len;
  append_be32(ad_len, static_cast<std::uint32_t>(associated_data.size()));
  crypto_hash_sha256_state h;
  crypto_hash_sha256_init(&h);
  crypto_hash_sha256_update(&h, key.data(), key.size());
  crypto_hash_sha256_update(&h, nonce.data(), nonce.size());
  crypto_hash_sha256_update(&h, ad_len.data(), ad_len.size());
  crypto_hash_sha256_update(&h, associated_data.data(), associated_data.size());
  crypto_hash_sha256_update(&h, poly.data(), poly.size());
  crypto_hash_sha256_final(&h, out.data() + plaintext.size());
  return out;
}

// ---- vault.meta --------------------------------------------------------------------

SealedVault seal_vault_meta(const MetaOptions& s, ByteSource& src) {
  namespace kdf = ulno_protocol::kdf;
  const bool v0_2 = s.kind != MetaKind::Ulv1;
  const aad::Generation gen = v0_2 ? aad::Generation::V0_2 : aad::Generation::V0_1;
  const std::string_view info_prefix = v0_2 ? "ulno.v0.2 " : "ulno.v0.1 ";

  SealedVault v;
  v.kind = s.kind;
  // The draw order is fixed so a seeded source seals the same vault every time: root key, items
  // key, the NTV6 group key, the key id, the account hash, then the salts and nonces.
  v.root_key = pick_key(s.root_key, src);
  v.items_key = pick_key(s.items_key, src);
  if (s.kind == MetaKind::Ntv6) v.group_key = pick_key(s.group_key, src);
  v.items_key_id = pick(s.items_key_id, src);
  v.account_hash = pick(s.account_hash, src);
  v.group_key_number = s.kind == MetaKind::Ntv6 ? s.group_key_number : 0;
  v.password = SecretBytes(text_bytes(s.password));
  v.recovery_phrase = SecretBytes(text_bytes(s.recovery_phrase));

  MetaBase b;
  b.magic = s.kind == MetaKind::Ulv1 ? "ULV1" : s.kind == MetaKind::Ntv5 ? "NTV5" : "NTV6";
  b.version = v0_2 ? 2 : 1;
  b.byte5 = s.kind == MetaKind::Ntv5 ? s.ntv5_flags : 0;
  b.account = v.account_hash;
  // The file may record different KDF parameters, but the wrap keys below always use `s.kdf`.
  b.kdf = s.kdf_in_file.value_or(s.kdf);
  b.password_salt = pick(s.password_salt, src);
  b.recovery_salt = pick(s.recovery_salt, src);
  b.password_nonce = pick(s.password_nonce, src);
  b.recovery_nonce = pick(s.recovery_nonce, src);
  b.items_nonce = pick(s.items_nonce, src);
  b.items_key_id = v.items_key_id;

  // Root key, wrapped twice under Argon2 wrap keys.
  {
    const Key32 pw = wrap_key(s.password, v0_2 ? kdf::kPasswordLabelV0_2 : kdf::kPasswordLabelV0_1,
                              b.account, b.password_salt, s.kdf);
    const aad::Aad pw_aad =
        v0_2 ? aad::build_wrap_aad_v0_2("password-wrap", s.kdf) : aad::aad_password_wrap(s.kdf);
    b.password_env = seal_envelope(pw.span(), b.password_nonce, v.root_key.span(), pw_aad);
    const Key32 rc =
        wrap_key(s.recovery_phrase, v0_2 ? kdf::kRecoveryLabelV0_2 : kdf::kRecoveryLabelV0_1,
                 b.account, b.recovery_salt, s.kdf);
    const aad::Aad rc_aad =
        v0_2 ? aad::build_wrap_aad_v0_2("recovery-wrap", s.kdf) : aad::aad_recovery_wrap(s.kdf);
    b.recovery_env = seal_envelope(rc.span(), b.recovery_nonce, v.root_key.span(), rc_aad);
  }

  // Items key under the root key, or under the group key of a group vault.
  const KeyRef items_parent = v.group_key ? v.group_key->span() : v.root_key.span();
  {
    const Key32 wrap = hkdf32(items_parent, std::string(info_prefix) + "itemsKey-wrap");
    b.items_env = seal_envelope(wrap.span(), b.items_nonce, v.items_key.span(),
                                aad::items_key_wrap(gen, v.items_key_id));
  }
  ByteVec group_env;
  Nonce24 group_nonce{};
  if (v.group_key) {
    group_nonce = pick(s.group_nonce, src);
    // NTV6 is always v0.2, so this info string uses the v0.2 prefix.
    const Key32 wrap = hkdf32(v.root_key.span(), "ulno.v0.2 group-key-wrap");
    group_env = seal_envelope(wrap.span(), group_nonce, v.group_key->span(),
                              aad::group_key_wrap(s.group_key_number, v.account_hash));
  }

  // Damage is applied after sealing and before writing, so the file carries the altered envelope.
  // A group-key request on any kind other than NTV6 fails the assertion.
  if (s.damaged_wrap) {
    switch (*s.damaged_wrap) {
      case WrappedKey::PasswordRoot:
        flip_last(b.password_env);
        break;
      case WrappedKey::RecoveryRoot:
        flip_last(b.recovery_env);
        break;
      case WrappedKey::ItemsKey:
        flip_last(b.items_env);
        break;
      case WrappedKey::GroupKey:
        ULNO_ASSERT(!group_env.empty(), "sealer: only NTV6 has a wrapped group key");
        flip_last(group_env);
        break;
    }
  }

  ByteVec file = write_base(b);
  if (s.kind == MetaKind::Ntv5) {
    // 345 A1[24] A2[48] (modes 1, 2); 417 B1[24] be32 n payload[n] (mode 2);
    // then C1[24] C2[48] when bit 4 is set.
    const unsigned mode = s.ntv5_flags & 0x03u;
    if (mode == 1 || mode == 2) {
      append(file, src.array<24>());
      append(file, src.array<48>());
    }
    if (mode == 2) {
      append(file, src.array<24>());
      append_be32(file, static_cast<std::uint32_t>(s.ntv5_payload.size()));
      append(file, s.ntv5_payload);
    }
    if ((s.ntv5_flags & 0x10u) != 0) {
      append(file, src.array<24>());
      append(file, src.array<48>());
    }
  } else if (s.kind == MetaKind::Ntv6) {
    // 345 group_nonce[24] 369 wrapped_group_key[64] 433 be64 number 441 be32 n 445 payload[n]
    append(file, group_nonce);
    append(file, group_env);
    append_be64(file, s.group_key_number);
    append_be32(file, static_cast<std::uint32_t>(s.group_payload.size()));
    append(file, s.group_payload);
  }

  // The singleton keys: group subkeys for a group vault, else root subkeys.
  v.prefs_key = hkdf32(v.group_key ? v.group_key->span() : v.root_key.span(),
                       std::string(info_prefix) + "prefs-key");
  v.catalog_key = hkdf32(v.group_key ? v.group_key->span() : v.root_key.span(),
                         std::string(info_prefix) + "attachments-catalog-key");
  v.files.push_back({"vault.meta", std::move(file)});
  return v;
}

// ---- blobs ----------------------------------------------------------------------

ByteVec seal_item_blob(const ItemOptions& s, KeyRef items_key, const ItemsKeyId& items_key_id,
                       Bytes plaintext, ByteSource& src) {
  // The fault ids change only what is bound into the associated data. The caller still files the
  // blob under its own id, so the two can disagree.
  const NoteId note = s.faults.sealed_note_id.value_or(s.note_id);
  const AttachmentId attachment = s.faults.sealed_attachment_id.value_or(s.attachment_id);
  const std::string_view type = s.faults.sealed_content_type
                                    ? std::string_view(*s.faults.sealed_content_type)
                                    : s.content_type;
  aad::Aad wrap_aad, content_aad;
  switch (s.kind) {
    case ItemKind::Ul01:
      wrap_aad = aad::aad_note_item_key_wrap(items_key_id, note);
      content_aad = aad::aad_note_content_encrypt(items_key_id, note);
      break;
    case ItemKind::Nc05:
      wrap_aad = aad::aad_nc05_item_key_wrap(items_key_id, note);
      content_aad = aad::aad_nc05_content_encrypt(items_key_id, note);
      break;
    case ItemKind::Ula1:
      wrap_aad = aad::aad_wrap_attachment_key(items_key_id, attachment);
      content_aad = aad::aad_encrypt_attachment(items_key_id, attachment, text_bytes(type));
      break;
    case ItemKind::Ula5:
      wrap_aad = aad::aad_wrap_attachment_key_v0_2(items_key_id, attachment);
      content_aad = aad::aad_encrypt_attachment_v0_2(items_key_id, attachment, text_bytes(type));
      break;
  }

  // These draws follow a fixed order, so the same seeded source reproduces a blob.
  const Key32 item_key = src.key();
  const auto key_nonce = src.array<24>();
  const auto content_nonce = src.array<24>();
  ByteVec wrapped = seal_envelope(items_key, key_nonce, item_key.span(), wrap_aad);
  ByteVec content = seal_envelope(item_key.span(), content_nonce, plaintext, content_aad);
  if (s.faults.flip_key_tag) flip_last(wrapped);
  if (s.faults.flip_content_tag) flip_last(content);

  // magic version 0 items_key_id key_nonce be16(64) wrapped content_nonce be32(n) content
  ByteVec out;
  out.reserve(140 + content.size() + s.faults.trailing_bytes);
  append(out, magic_of(s.kind));
  out.push_back(is_v0_2(s.kind) ? 2 : 1);
  out.push_back(0);
  // The header id can be swapped independently of the one bound into the associated data.
  append(out, s.faults.header_items_key_id.value_or(items_key_id));
  append(out, key_nonce);
  append_be16(out, static_cast<std::uint16_t>(wrapped.size()));
  append(out, wrapped);
  append(out, content_nonce);
  append_be32(out, static_cast<std::uint32_t>(content.size()));
  append(out, content);
  // Trailing fault bytes are zeros appended after the content.
  out.resize(out.size() + s.faults.trailing_bytes, 0);
  return out;
}

ByteVec seal_singleton_blob(const SingletonOptions& s, KeyRef key, const AccountHash& account,
                            Bytes plaintext, ByteSource& src) {
  const bool prefs = s.kind == SingletonKind::Prefs;
  const bool v0_2 = s.generation == aad::Generation::V0_2;
  // Singleton blobs write version byte 1 in both generations, unlike item blobs; the generation
  // shows only in the magic and the associated data.
  const std::string_view magic = prefs ? (v0_2 ? "ULP5" : "ULP1") : (v0_2 ? "ULC5" : "ULC1");
  const std::string_view label = prefs ? "prefs-blob" : "attachments-catalog";
  const auto nonce = src.array<24>();
  ByteVec env =
      seal_envelope(key, nonce, plaintext, aad::singleton_blob(s.generation, label, account));
  if (s.faults.flip_content_tag) flip_last(env);

  // magic 01 00 nonce[24] be32(n) envelope[n]
  ByteVec out;
  append(out, magic);
  out.push_back(1);
  out.push_back(0);
  append(out, nonce);
  append_be32(out, static_cast<std::uint32_t>(env.size()));
  append(out, env);
  out.resize(out.size() + s.faults.trailing_bytes, 0);
  return out;
}

// ---- catalog JSON ------------------------------------------------------------------

namespace {

void json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : s) {
    // Taking the byte as unsigned keeps bytes 0x80 and above out of the control-character branch,
    // so UTF-8 passes through unchanged.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0x0f]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void json_field(std::string& out, std::string_view name, std::uint64_t value) {
  // The leading comma means this helper only follows a first member.
  out.push_back(',');
  json_string(out, name);
  out.push_back(':');
  out += std::to_string(value);
}

}  // namespace

std::string catalog_json(const ulno_protocol::attachments_catalog::Catalog& catalog) {
  std::string out = "{";
  for (const auto& [id, m] : catalog) {
    // A size above 1 means an entry already follows the opening brace, so a separator is needed.
    if (out.size() > 1) out.push_back(',');
    json_string(out, id);
    out += ":{";
    json_string(out, "content_type");
    out.push_back(':');
    json_string(out, m.content_type);
    // Members are written in name order, and the optional ones are left out when absent.
    json_field(out, "created_at", m.created_at);
    if (m.deleted_at) json_field(out, "deleted_at", *m.deleted_at);
    out += ",\"filename\":";
    json_string(out, m.filename);
    json_field(out, "size", m.size);
    if (m.updated_at) json_field(out, "updated_at", *m.updated_at);
    json_field(out, "version", m.version);
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

// ---- whole vaults --------------------------------------------------------------------

Bytes SealedVault::file(std::string_view path) const {
  const auto it =
      std::find_if(files.begin(), files.end(), [&](const VaultFile& f) { return f.path == path; });
  // The first file with a matching path is returned.
  ULNO_ASSERT(it != files.end(), "sealer: the sealed vault has the requested file");
  return it->bytes;
}

SealedVault seal_vault(const VaultOptions& s, ByteSource& src) {
  SealedVault v = seal_vault_meta(s.meta, src);
  if (s.prefs_json) {
    v.files.push_back(
        {"vault.prefs",
         seal_singleton_blob({SingletonKind::Prefs, v.generation(), s.prefs_faults},
                             v.prefs_key.span(), v.account_hash, text_bytes(*s.prefs_json), src)});
  }
  if (s.write_catalog) {
    std::string text;
    // Given catalog text is sealed verbatim, so tests can seal any text as the catalog.
    if (s.catalog_text) {
      text = *s.catalog_text;
    } else {
      ulno_protocol::attachments_catalog::Catalog catalog;
      for (const VaultAttachment& a : s.attachments) {
        // The key is the id in hex; a repeated id keeps the last entry's metadata.
        if (a.in_catalog) catalog.insert_or_assign(ulno::base::to_hex(a.id), a.meta);
      }
      text = catalog_json(catalog);
    }
    v.files.push_back(
        {"vault.attachments",
         seal_singleton_blob({SingletonKind::Catalog, v.generation(), s.catalog_faults},
                             v.catalog_key.span(), v.account_hash, text_bytes(text), src)});
  }
  // Every file draws from `src` in this order: prefs, catalog, notes, then attachments. Adding an
  // item therefore changes the random bytes of every file sealed after it.
  for (const VaultNote& n : s.notes) {
    const std::string path =
        n.snapshot_id ? "snapshots/" + uuid_text(n.id) + "__" + uuid_text(*n.snapshot_id) + ".uln"
                      : "notes/" + uuid_text(n.id) + ".uln";
    v.files.push_back(
        {path, seal_item_blob({.kind = n.kind, .note_id = n.id, .faults = n.faults},
                              v.items_key.span(), v.items_key_id, text_bytes(n.text), src)});
  }
  for (const VaultAttachment& a : s.attachments) {
    // Such attachments still get a catalog entry when `in_catalog` is set.
    if (!a.write_blob) continue;
    v.files.push_back(
        {"attachments/" + ulno::base::to_hex(a.id),
         seal_item_blob({.kind = a.kind,
                         .attachment_id = a.id,
                         .content_type = a.meta.content_type,
                         .faults = a.faults},
                        v.items_key.span(), v.items_key_id, text_bytes(a.data), src)});
  }
  // Extra files are copied unsealed and written last, so one that repeats a path overwrites the
  // earlier file on disk.
  for (const VaultFile& f : s.extra_files) v.files.push_back(f);
  return v;
}

void write_vault_folder(const SealedVault& vault, const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  // The three standard subfolders exist even when the vault has no files in them.
  for (const char* sub : {"notes", "snapshots", "attachments"}) fs::create_directories(dir / sub);
  for (const VaultFile& f : vault.files) {
    const fs::path p = dir / f.path;
    fs::create_directories(p.parent_path());
    // The file is truncated, so a rewritten path holds only the new bytes.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(f.bytes.data()),
              static_cast<std::streamsize>(f.bytes.size()));
    ULNO_ASSERT(out.good(), "sealer: vault file written");
  }
}

// ---- ids ------------------------------------------------------------------------------

NoteId v7_note_id(std::uint32_t n) {
  NoteId id{0x01, 0x90, 0, 0, 0, 0, 0x70, 0, 0x80, 0, 0, 0};
  // `n` goes big-endian into bytes 12 to 15, after the fixed prefix; n = 0x01020304 gives 01 02 03
  // 04 there.
  for (int i = 0; i < 4; ++i) id[12 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  return id;
}

std::string uuid_text(const NoteId& id) {
  const std::string hex = ulno::base::to_hex(id);
  // The 32 hex digits are grouped 8-4-4-4-12.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

AttachmentId numbered_attachment_id(std::uint32_t n) {
  AttachmentId id;
  id.fill(0xab);
  // Every byte is 0xab except the last four, which hold `n` big-endian.
  for (int i = 0; i < 4; ++i) id[28 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  return id;
}

}  // namespace ulno_test
