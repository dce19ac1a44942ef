// End-to-end unlocking: vault.meta files written by the test sealer open
// through the password and the recovery-phrase routes to the root key, then
// (through the group key of a group vault) to the items key, and the subkeys
// of the unlocked keys open the vault's singleton blobs and its notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "protocol/attachments_catalog.hpp"
#include "protocol/blob.hpp"
#include "protocol/kdf.hpp"
#include "protocol/phrase.hpp"
#include "protocol/singleton_blob.hpp"
#include "protocol/subkey.hpp"
#include "protocol/vault_meta.hpp"
#include "protocol/vault_meta_v0_2.hpp"
#include "support/sealer.hpp"

namespace protocol_unlock_test {

using namespace ulno_protocol;
using ulno_test::KeyRef;
using ulno_test::MetaKind;
using ulno_test::SealedVault;
using ulno_test::WrappedKey;

// Compares key bytes by content, whatever the span types of the two keys.
bool same(KeyRef a, KeyRef b) {
  return std::ranges::equal(a, b);
}

// Turns a result into an optional error, so a success compares equal to std::nullopt. The
// damaged-key table below relies on this through kOpens.
template <class T>
std::optional<ProtocolError> error_of(const std::expected<T, ProtocolError>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// Views the string's bytes without copying. Every caller here passes a literal or a string that
// outlives the call.
Bytes bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

enum class Route : std::uint8_t { Password, Recovery };

// The front end's order: parse, check the parameters, then the root-key route
// of the vault's generation.
std::expected<Key32, ProtocolError> unlock_root(const SealedVault& v, Route route,
                                                Bytes credential) {
  // Parsing happens before anything else, so a malformed file fails with the parser's error.
  auto m = vault_meta::parse_vault_meta_any(v.meta());
  if (!m) return std::unexpected(m.error());
  // The stored KDF parameters are validated before any Argon2 run. Out-of-range values therefore
  // come back as the validator's error; the StoredKdfParameters test expects Malformed.
  if (auto ok = kdf::validate_kdf_params(m->kdf); !ok) return std::unexpected(ok.error());
  // A v0.1 vault uses the plain routes. The v0.2 routes also take the parsed account_hash, which
  // ties the unwrap to that field of the file.
  if (!v.v0_2()) {
    return route == Route::Password ? vault_meta::unlock_root_key_password(*m, credential)
                                    : vault_meta::unlock_root_key_recovery(*m, credential);
  }
  return route == Route::Password
             ? vault_meta::unlock_root_key_v0_2_password(*m, credential, m->account_hash)
             : vault_meta::unlock_root_key_v0_2_recovery(*m, credential, m->account_hash);
}

// group_key is set only when the items key was reached through a group key, which here means NTV6.
struct Unlocked {
  Key32 items_key;
  std::optional<Key32> group_key;
};

// The items-key step of the vault's kind.
std::expected<Unlocked, ProtocolError> unlock_items(const SealedVault& v, KeyRef root) {
  // The meta is parsed again here, so unlock_items does not depend on unlock_root having been
  // called.
  auto m = vault_meta::parse_vault_meta_any(v.meta());
  if (!m) return std::unexpected(m.error());
  switch (v.kind) {
    case MetaKind::Ulv1:
    case MetaKind::Ntv5: {
      auto k = v.v0_2() ? vault_meta::derive_items_key_v0_2(root, *m)
                        : vault_meta::derive_items_key(root, *m);
      if (!k) return std::unexpected(k.error());
      return Unlocked{std::move(*k), std::nullopt};
    }
    // A group vault takes two unwraps: root key to group key, then group key to items key. Both
    // need the NTV6 tail fields, which parse_vault_meta_any does not return.
    case MetaKind::Ntv6: {
      auto b = vault_meta::parse_vault_meta_ntv6(v.meta());
      if (!b) return std::unexpected(b.error());
      auto g = vault_meta::unlock_group_key_ntv6(*b, root);
      if (!g) return std::unexpected(g.error());
      auto k = vault_meta::unlock_items_key_ntv6(*b, *g);
      if (!k) return std::unexpected(k.error());
      // The items key is moved out. The group key is copied from its span into the result.
      return Unlocked{std::move(*k), Key32(g->span())};
    }
  }
  // Reached only for a MetaKind value that no case lists.
  return std::unexpected(ProtocolError::Malformed);
}

// ntv5_flags is written into the file only for the NTV5 kind; the other rows leave it 0.
struct KindCase {
  const char* name;
  MetaKind kind;
  std::uint8_t ntv5_flags;
};
constexpr KindCase kKinds[] = {
    {"ULV1", MetaKind::Ulv1, 0x00},
    {"NTV5 mode 0", MetaKind::Ntv5, 0x00},
    {"NTV5 mode 1 with trailer", MetaKind::Ntv5, 0x11},
    {"NTV5 mode 2", MetaKind::Ntv5, 0x02},
    {"NTV6", MetaKind::Ntv6, 0x00},
};

// The default phrase as a user might type it: padded, mixed case, odd blanks.
std::string typed_phrase() {
  // The first four characters are shifted by 'A' - 'a', which uppercases them only if they are
  // lowercase ASCII. The first blank at or after offset 5 is replaced by a run of ideographic
  // space, tab, line feed and blank. Two blanks then pad each end. normalize_user_phrase must undo
  // all of this to give back kDefaultPhrase exactly.
  std::string p(ulno_test::kDefaultPhrase);
  std::ranges::transform(p.begin(), p.begin() + 4, p.begin(),
                         [](char c) { return static_cast<char>(c - 'a' + 'A'); });
  const std::size_t second = p.find(' ', 5);
  p.replace(second, 1, "\xe3\x80\x80\t\n ");  // U+3000, tab, line feed, blank
  return "  " + p + "  ";
}

TEST(Unlock, EveryKindOpensThroughBothRoutesToItsKeys) {
  // The normalized phrase must be accepted as a recovery phrase before the test uses it to unlock.
  const ulno::base::SecretBytes phrase = phrase::normalize_user_phrase(typed_phrase());
  ASSERT_EQ(ulno::base::as_text(phrase), ulno_test::kDefaultPhrase);
  ASSERT_TRUE(phrase::is_valid_recovery_phrase(ulno::base::as_text(phrase)));

  const std::string_view note_text = "# Unlocked\n";
  const NoteId note = ulno_test::v7_note_id(1);
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(c.name);
    // Each vault holds one note and an empty JSON catalog. The sealer also writes vault.prefs,
    // which is read back below.
    const SealedVault v = ulno_test::seal_vault({
        .meta = {.kind = c.kind, .ntv5_flags = c.ntv5_flags},
        .notes = {{.id = note, .text = note_text}},
        .catalog_text = "{}",
    });
    const auto m = vault_meta::parse_vault_meta_any(v.meta());
    ASSERT_TRUE(m.has_value());
    // The parsed header must carry the identifiers the sealer recorded.
    EXPECT_EQ(m->items_key_id, v.items_key_id);
    EXPECT_EQ(m->account_hash, v.account_hash);

    // Both routes must unwrap the same root key that the sealer generated.
    const auto by_password = unlock_root(v, Route::Password, v.password.span());
    const auto by_phrase = unlock_root(v, Route::Recovery, phrase.span());
    ASSERT_TRUE(by_password.has_value());
    ASSERT_TRUE(by_phrase.has_value());
    EXPECT_TRUE(same(by_password->span(), v.root_key.span()));
    EXPECT_TRUE(same(by_phrase->span(), v.root_key.span()));

    const auto keys = unlock_items(v, by_password->span());
    ASSERT_TRUE(keys.has_value());
    EXPECT_TRUE(same(keys->items_key.span(), v.items_key.span()));
    // The group key is present only for a group vault, and unlock_items must agree with the sealer
    // on that.
    ASSERT_EQ(keys->group_key.has_value(), v.group_key.has_value());
    if (v.group_key) {
      EXPECT_TRUE(same(keys->group_key->span(), v.group_key->span()));
    }

    // The subkeys the export asks for: group subkeys in a group vault, else
    // root subkeys of the vault's generation.
    const auto singleton_key = [&](bool prefs) {
      if (keys->group_key) {
        return subkey::derive_group_subkey_v0_2(
            keys->group_key->span(), prefs ? subkey::GroupSubkeyLabel::PrefsKey
                                           : subkey::GroupSubkeyLabel::AttachmentsCatalogKey);
      }
      return subkey::derive_subkey_versioned(
          v.generation(), by_password->span(),
          prefs ? subkey::SubkeyLabel::PrefsKey : subkey::SubkeyLabel::AttachmentsCatalogKey);
    };
    const Key32 prefs_key = singleton_key(true);
    // The prefs blob is opened with the vault's generation and account_hash. Its text must be
    // exactly the minimal prefs JSON the sealer wrote.
    const auto prefs =
        singleton_blob::open_versioned(singleton_blob::kPrefs, v.generation(), prefs_key.span(),
                                       m->account_hash, v.file("vault.prefs"));
    ASSERT_TRUE(prefs.has_value());
    EXPECT_EQ(ulno::base::as_text(*prefs), ulno_test::kMinimalPrefsJson);
    const Key32 catalog_key = singleton_key(false);
    EXPECT_TRUE(
        attachments_catalog::decode_attachments_catalog_versioned(
            v.generation(), catalog_key.span(), m->account_hash, v.file("vault.attachments"))
            .has_value());

    // The note file sits at notes/<uuid>.uln. It is opened with the unlocked items key and the
    // items_key_id read from the meta, so both must match what sealed it.
    const auto opened = blob::decode_note(v.file("notes/" + ulno_test::uuid_text(note) + ".uln"),
                                          note, keys->items_key.span(), m->items_key_id);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(ulno::base::as_text(opened->plaintext), note_text);
  }
}

// Every wrong credential ends as Envelope. A wrong password or phrase is therefore not told apart
// from a damaged wrap.
TEST(Unlock, WrongCredentialOrGenerationIsEnvelope) {
  // This phrase differs from the vault's recovery phrase.
  const std::string_view other_phrase =
      "legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
      "worth useful legal winner thank year wave sausage worth title";
  for (const MetaKind kind : {MetaKind::Ulv1, MetaKind::Ntv5, MetaKind::Ntv6}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const SealedVault v = ulno_test::seal_vault_meta({.kind = kind});
    EXPECT_EQ(error_of(unlock_root(v, Route::Password, bytes_of("correct horse battery stable"))),
              ProtocolError::Envelope);
    EXPECT_EQ(error_of(unlock_root(v, Route::Recovery, bytes_of(other_phrase))),
              ProtocolError::Envelope);
    // The password is not a recovery credential.
    EXPECT_EQ(error_of(unlock_root(v, Route::Recovery, v.password.span())),
              ProtocolError::Envelope);

    // The other generation's route derives another salt and binds other
    // associated data.
    const auto m = vault_meta::parse_vault_meta_any(v.meta());
    ASSERT_TRUE(m.has_value());
    // A v0.2 vault is tried through the v0.1 password route, and other vaults through the v0.2
    // route. Both crossings must fail.
    const auto crossed = v.v0_2() ? vault_meta::unlock_root_key_password(*m, v.password.span())
                                  : vault_meta::unlock_root_key_v0_2_password(*m, v.password.span(),
                                                                              m->account_hash);
    EXPECT_EQ(error_of(crossed), ProtocolError::Envelope);
  }
}

TEST(Unlock, DamagedWrappedKeyFailsOnlyItsOwnStep) {
  constexpr std::optional<ProtocolError> kOpens;
  constexpr std::optional<ProtocolError> kEnvelope = ProtocolError::Envelope;
  struct Case {
    MetaKind kind;
    WrappedKey damaged;
    std::optional<ProtocolError> password, phrase, items;
  };
  // Each row damages one wrapped key and lists the result of each step. Only the step that unwraps
  // that key fails. Damage to the NTV6 group key shows up in the items step, because unlock_items
  // unwraps the group key there.
  constexpr Case kCases[] = {
      {MetaKind::Ulv1, WrappedKey::PasswordRoot, kEnvelope, kOpens, kOpens},
      {MetaKind::Ntv5, WrappedKey::RecoveryRoot, kOpens, kEnvelope, kOpens},
      {MetaKind::Ulv1, WrappedKey::ItemsKey, kOpens, kOpens, kEnvelope},
      {MetaKind::Ntv5, WrappedKey::ItemsKey, kOpens, kOpens, kEnvelope},
      {MetaKind::Ntv6, WrappedKey::ItemsKey, kOpens, kOpens, kEnvelope},
      {MetaKind::Ntv6, WrappedKey::GroupKey, kOpens, kOpens, kEnvelope},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << ", damaged "
                                    << static_cast<int>(c.damaged));
    const SealedVault v = ulno_test::seal_vault_meta({.kind = c.kind, .damaged_wrap = c.damaged});
    EXPECT_EQ(error_of(unlock_root(v, Route::Password, v.password.span())), c.password);
    EXPECT_EQ(error_of(unlock_root(v, Route::Recovery, v.recovery_phrase.span())), c.phrase);
    // The items step starts from the sealer's root key, not from an unlocked one, so a damaged
    // root wrap cannot affect this column.
    EXPECT_EQ(error_of(unlock_items(v, v.root_key.span())), c.items);
  }
}

TEST(Unlock, StoredKdfParametersAreCheckedAndBound) {
  struct Case {
    const char* name;
    MetaKind kind;
    KdfParams in_file;
    ProtocolError expected;
  };
  // The first six rows lie just outside the accepted ranges and fail validation as Malformed. The
  // last two pass validation but differ from the parameters used for sealing, so the unwrap fails
  // as Envelope.
  constexpr Case kCases[] = {
      {"memory below range", MetaKind::Ulv1, {8191, 1, 1, 0x13}, ProtocolError::Malformed},
      {"memory above range", MetaKind::Ntv5, {4'194'305, 1, 1, 0x13}, ProtocolError::Malformed},
      {"no iterations", MetaKind::Ntv6, {8192, 0, 1, 0x13}, ProtocolError::Malformed},
      {"17 iterations", MetaKind::Ulv1, {8192, 17, 1, 0x13}, ProtocolError::Malformed},
      {"no lanes", MetaKind::Ntv5, {8192, 1, 0, 0x13}, ProtocolError::Malformed},
      {"17 lanes", MetaKind::Ntv6, {8192, 1, 17, 0x13}, ProtocolError::Malformed},
      // In range, but not the parameters the root key was wrapped under.
      {"altered iterations", MetaKind::Ulv1, {8192, 2, 1, 0x13}, ProtocolError::Envelope},
      {"altered memory", MetaKind::Ntv5, {8200, 1, 1, 0x13}, ProtocolError::Envelope},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // kdf_in_file writes these parameters into the file after the root key was wrapped under the
    // sealer's own.
    const SealedVault v = ulno_test::seal_vault_meta({.kind = c.kind, .kdf_in_file = c.in_file});
    const auto m = vault_meta::parse_vault_meta_any(v.meta());
    ASSERT_TRUE(m.has_value());
    // The parser stores out-of-range values as they are. Only validate_kdf_params rejects them.
    EXPECT_EQ(m->kdf, c.in_file);
    EXPECT_EQ(error_of(unlock_root(v, Route::Password, v.password.span())), c.expected);
  }
}

TEST(Unlock, ArgonRefusalIsKeyDerivation) {
  // The parser admits only version 0x13, so a refused version cannot come
  // from a file; the guard is reached through the derivation itself and
  // through a route handed altered metadata.
  constexpr KdfParams kRefused[] = {
      {8192, 1, 1, 0x10},  // another Argon2 version
      {8192, 1, 0, 0x13},  // no lanes
      {8192, 0, 1, 0x13},  // no iterations
      {7, 1, 1, 0x13},     // under 8 KiB
      {15, 1, 2, 0x13},    // under 8 KiB a lane
  };
  const Salt16 salt{};
  // For each set, {15, 1, 2} gives 7.5 KiB per lane, under the 8 KiB per-lane floor, while {7, 1,
  // 1} is under 8 KiB in total.
  for (const KdfParams& p : kRefused) {
    SCOPED_TRACE(testing::Message() << p.memory_kib << " KiB, " << p.iterations << " passes, "
                                    << int{p.lanes} << " lanes, version " << int{p.version});
    EXPECT_EQ(error_of(kdf::argon2id_derive(bytes_of("pw"), salt, p)),
              ProtocolError::KeyDerivation);
  }

  for (const MetaKind kind : {MetaKind::Ulv1, MetaKind::Ntv5}) {
    const SealedVault v = ulno_test::seal_vault_meta({.kind = kind});
    auto m = vault_meta::parse_vault_meta_any(v.meta());
    ASSERT_TRUE(m.has_value());
    // The version is changed after parsing, which gets past the parser's 0x13 check. The route
    // itself must then refuse the derivation with KeyDerivation instead of running Argon2.
    m->kdf.version = 0x10;
    const auto root = kind == MetaKind::Ulv1
                          ? vault_meta::unlock_root_key_recovery(*m, v.recovery_phrase.span())
                          : vault_meta::unlock_root_key_v0_2_recovery(*m, v.recovery_phrase.span(),
                                                                      m->account_hash);
    EXPECT_EQ(error_of(root), ProtocolError::KeyDerivation);
  }
}

}  // namespace protocol_unlock_test
