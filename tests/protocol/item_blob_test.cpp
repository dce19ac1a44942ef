// End-to-end blob opening: item blobs (UL01, NC05, ULA1, ULA5) and singleton
// blobs (ULP1/ULP5, ULC1/ULC5) written by the test sealer open with the
// decoders, and each fixture fault stops the opener at its own stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/hex.hpp"
#include "protocol/attachment_blob.hpp"
#include "protocol/attachments_catalog.hpp"
#include "protocol/blob.hpp"
#include "protocol/crdt_note_blob.hpp"
#include "protocol/prefs.hpp"
#include "protocol/singleton_blob.hpp"
#include "support/sealer.hpp"

namespace protocol_item_blob_test {

using namespace ulno_protocol;
using singleton_blob::SingletonBlobError;
using ulno_test::BlobFaults;
using ulno_test::ByteSource;
using ulno_test::ByteVec;
using ulno_test::ItemKind;

// The length comes from the view rather than a terminator, so text with embedded zero bytes, such
// as kBinary below, passes through whole.
Bytes bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
// Only UL01 and NC05 count as notes; every other kind is treated as an attachment when the fault
// cases are filtered.
bool is_note(ItemKind k) {
  return k == ItemKind::Ul01 || k == ItemKind::Nc05;
}

// Turns a result into its error, or into nullopt on success, so EXPECT_EQ can compare it with a
// stage; a success never equals any stage.
template <class T, class E>
std::optional<E> error_of(const std::expected<T, E>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// The four item kinds that each applicable fault case is run against.
constexpr ItemKind kKinds[] = {ItemKind::Ul01, ItemKind::Nc05, ItemKind::Ula1, ItemKind::Ula5};
// Sealed into every attachment blob and passed unchanged to the attachment decoders, so a
// content-type mismatch only arises when a fault asks for one.
constexpr std::string_view kContentType = "image/png";

class ItemBlobs : public testing::Test {
 protected:
  // Both ids go to the sealer for every kind, with the fixture's key and key id; with an empty
  // fault set, EveryKindOpensToItsPlaintext expects the result to open.
  ByteVec seal(ItemKind kind, Bytes plaintext, const BlobFaults& faults = {}) {
    return ulno_test::seal_item_blob({.kind = kind,
                                      .note_id = note_id,
                                      .attachment_id = attachment_id,
                                      .content_type = kContentType,
                                      .faults = faults},
                                     items_key.span(), items_key_id, plaintext);
  }

  // The staged decoder of the kind, as the note walk and the finalisation
  // choose it.
  std::expected<SecretBytes, DecodeStage> open(ItemKind kind, Bytes blob) const {
    // The Ul01 branch checks more than the other kinds: the decoded note must carry the fixture's
    // id and a header equal to the blob's first 112 bytes.
    switch (kind) {
      case ItemKind::Ul01: {
        auto note = blob::decode_note_staged(blob, note_id, items_key.span(), items_key_id);
        if (!note) return std::unexpected(note.error());
        EXPECT_EQ(note->note_id, note_id);
        EXPECT_TRUE(std::ranges::equal(note->header, blob.first(112)));
        // Only the plaintext is handed back, so every kind yields the same result type.
        return std::move(note->plaintext);
      }
      case ItemKind::Nc05:
        return crdt_note_blob::decode_crdt_note_blob_staged(blob, note_id, items_key.span(),
                                                            items_key_id);
      case ItemKind::Ula1:
      case ItemKind::Ula5:
        return attachment_blob::decode_attachment_blob_staged(
            blob, attachment_id, bytes_of(kContentType), items_key.span(), items_key_id);
    }
    // Only reached for a value outside the four enumerators, since every case above returns.
    return std::unexpected(DecodeStage::Parse);
  }

  // The stage-less public decoder of the kind.
  std::optional<SecretBytes> open_public(ItemKind kind, Bytes blob) const {
    // Chooses from the same decoder families as open, but through entry points that report no
    // stage, so a refusal is only nullopt.
    switch (kind) {
      case ItemKind::Ul01: {
        auto note = blob::decode_note(blob, note_id, items_key.span(), items_key_id);
        if (!note) return std::nullopt;
        return std::move(note->plaintext);
      }
      case ItemKind::Nc05:
        return crdt_note_blob::decode_crdt_note_blob(blob, note_id, items_key.span(), items_key_id);
      case ItemKind::Ula1:
      case ItemKind::Ula5:
        return attachment_blob::decode_attachment_blob(blob, attachment_id, bytes_of(kContentType),
                                                       items_key.span(), items_key_id);
    }
    return std::nullopt;
  }

  const Key32 items_key = ByteSource::os().key();
  const ItemsKeyId items_key_id = ByteSource::os().array<16>();
  // Both ids are numbered 7 and the fault cases seal for number 8, so the fault ids always differ
  // from these.
  const NoteId note_id = ulno_test::v7_note_id(7);
  const AttachmentId attachment_id = ulno_test::numbered_attachment_id(7);
};

TEST_F(ItemBlobs, EveryKindOpensToItsPlaintext) {
  // Holds zero bytes, so the cases take sizeof minus one: the whole array without its terminator,
  // embedded zeros included.
  static constexpr char kBinary[] = "\x00\x01\xfe\xff\x80 CRDT-ish \x00 bytes";
  struct Case {
    const char* name;
    ItemKind kind;
    std::string_view plaintext;
  };
  const Case cases[] = {
      {"UL01 markdown", ItemKind::Ul01, "---\ntitle: A\n---\n# A \xc3\xa9\n"},
      {"UL01 empty note", ItemKind::Ul01, ""},
      {"NC05 arbitrary payload", ItemKind::Nc05, {kBinary, sizeof kBinary - 1}},
      {"ULA1", ItemKind::Ula1, {kBinary, sizeof kBinary - 1}},
      {"ULA5", ItemKind::Ula5, "\x89PNG\r\n\x1a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVec blob = seal(c.kind, bytes_of(c.plaintext));
    // Every kind has the same fixed overhead: the empty UL01 note gives 140 + 32 + 0 = 172 bytes,
    // and a five-byte plaintext would give 177.
    EXPECT_EQ(blob.size(), 140 + 32 + c.plaintext.size());
    const auto staged = open(c.kind, blob);
    // On failure the test stops here and prints the stage name.
    ASSERT_TRUE(staged.has_value()) << to_string(staged.error());
    EXPECT_EQ(ulno::base::as_text(*staged), c.plaintext);
    // The stage-less decoder must open the same blob to the same text.
    const auto plain = open_public(c.kind, blob);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(ulno::base::as_text(*plain), c.plaintext);
  }
}

TEST_F(ItemBlobs, EachFaultStopsAtItsStage) {
  // Notes and Attachments limit a case to one side; All runs it for every kind.
  enum class Applies : std::uint8_t { All, Notes, Attachments };
  struct Case {
    const char* name;
    BlobFaults faults;
    Applies applies;
    DecodeStage stage;
  };
  // Flipping the top bit of the first byte gives an id that differs from the fixture's in exactly
  // one bit, whatever value the fixture drew.
  ItemsKeyId other_id = items_key_id;
  other_id[0] ^= 0x80;
  // A wrong note or attachment id is expected to fail the outer AEAD, as a flipped key tag does,
  // while a wrong content type fails the inner one, as a flipped content tag does.
  const Case cases[] = {
      {"trailing byte", {.trailing_bytes = 1}, Applies::All, DecodeStage::Parse},
      {"other items key id",
       {.header_items_key_id = other_id},
       Applies::All,
       DecodeStage::ItemsKeyIdMismatch},
      {"flipped item key tag", {.flip_key_tag = true}, Applies::All, DecodeStage::OuterAead},
      {"sealed for another note",
       {.sealed_note_id = ulno_test::v7_note_id(8)},
       Applies::Notes,
       DecodeStage::OuterAead},
      {"sealed for another attachment",
       {.sealed_attachment_id = ulno_test::numbered_attachment_id(8)},
       Applies::Attachments,
       DecodeStage::OuterAead},
      {"flipped content tag", {.flip_content_tag = true}, Applies::All, DecodeStage::InnerAead},
      {"sealed with another content type",
       {.sealed_content_type = "image/jpeg"},
       Applies::Attachments,
       DecodeStage::InnerAead},
  };
  for (const Case& c : cases) {
    for (const ItemKind kind : kKinds) {
      // A note kind skips Attachments cases and an attachment kind skips Notes cases; "sealed for
      // another note", for example, runs only for UL01 and NC05.
      if (c.applies == (is_note(kind) ? Applies::Attachments : Applies::Notes)) continue;
      SCOPED_TRACE(testing::Message() << c.name << ", kind " << static_cast<int>(kind));
      // Every case seals the same plaintext, so the fault is the only difference between cases.
      const ByteVec blob = seal(kind, bytes_of("content"), c.faults);
      const auto staged = open(kind, blob);
      ASSERT_FALSE(staged.has_value());
      EXPECT_EQ(staged.error(), c.stage) << to_string(staged.error());
      // The public decoder must refuse the same blob, though it cannot say at which stage.
      EXPECT_FALSE(open_public(kind, blob).has_value());
    }
  }
}

TEST_F(ItemBlobs, MagicChoosesTheKind) {
  // Each note generation's decoder refuses the other's blob, and the ULA5
  // decoder refuses a ULA1 blob, before any envelope is tried.
  const ByteVec ul01 = seal(ItemKind::Ul01, bytes_of("x"));
  const ByteVec nc05 = seal(ItemKind::Nc05, bytes_of("x"));
  const ByteVec ula1 = seal(ItemKind::Ula1, bytes_of("x"));
  EXPECT_EQ(error_of(open(ItemKind::Nc05, ul01)), DecodeStage::Parse);
  EXPECT_EQ(error_of(open(ItemKind::Ul01, nc05)), DecodeStage::Parse);
  // This decoder reports no stage, so only the refusal itself is checked.
  EXPECT_FALSE(attachment_blob::decode_attachment_blob_v0_2(
                   ula1, attachment_id, bytes_of(kContentType), items_key.span(), items_key_id)
                   .has_value());
}

class SingletonBlobs : public testing::Test {
 protected:
  // Generation V0_1 seals the ULP1 or ULC1 form and V0_2 the ULP5 or ULC5 form, as the traces
  // below name them.
  ByteVec seal(ulno_test::SingletonKind kind, aad::Generation generation, std::string_view json,
               const BlobFaults& faults = {}) {
    return ulno_test::seal_singleton_blob(
        {.kind = kind, .generation = generation, .faults = faults}, key.span(), account,
        bytes_of(json));
  }

  // One key and one account hash per fixture; the catalog test shows that changing a single
  // account bit stops the good blob from reading.
  const Key32 key = ByteSource::os().key();
  const AccountHash account = ByteSource::os().array<16>();
};

TEST_F(SingletonBlobs, PrefsBlobsOpenBeforeTheirJsonIsDecoded) {
  for (const auto generation : {aad::Generation::V0_1, aad::Generation::V0_2}) {
    SCOPED_TRACE(generation == aad::Generation::V0_2 ? "ULP5" : "ULP1");
    const ByteVec good =
        seal(ulno_test::SingletonKind::Prefs, generation, ulno_test::kMinimalPrefsJson);
    // open_versioned is told the generation and returns the plaintext without reading it as JSON.
    const auto plaintext = singleton_blob::open_versioned(singleton_blob::kPrefs, generation,
                                                          key.span(), account, good);
    ASSERT_TRUE(plaintext.has_value());
    EXPECT_EQ(ulno::base::as_text(*plaintext), ulno_test::kMinimalPrefsJson);

    // Opened, then refused by the JSON decoder: code 7, not 6.
    const ByteVec not_json = seal(ulno_test::SingletonKind::Prefs, generation, "not json");
    // decode_prefs_blob is given no generation, yet it must open the blobs of both generations; a
    // Json error shows that the envelope opened and only the JSON step refused "not json".
    EXPECT_EQ(error_of(prefs::decode_prefs_blob(key.span(), account, not_json)),
              SingletonBlobError::Json);
    const ByteVec flipped = seal(ulno_test::SingletonKind::Prefs, generation,
                                 ulno_test::kMinimalPrefsJson, {.flip_content_tag = true});
    // A flipped content tag fails at the envelope, so the JSON decoder never sees the bytes.
    EXPECT_EQ(error_of(prefs::decode_prefs_blob(key.span(), account, flipped)),
              SingletonBlobError::EnvelopeOpen);
  }
}

TEST_F(SingletonBlobs, CatalogBlobsDecodeOrReadAsEmpty) {
  using attachments_catalog::AttachmentMeta;
  using attachments_catalog::Catalog;
  // The entries test the edges of the JSON form. One filename holds a quote and UTF-8, the other a
  // backslash, a newline and a control byte. One size is 2^64 - 1, and some timestamps are absent.
  // Fields left out of the second entry take AttachmentMeta's defaults.
  const Catalog entries = {
      {ulno::base::to_hex(ulno_test::numbered_attachment_id(1)),
       AttachmentMeta{.content_type = "image/png",
                      .filename = "caf\xc3\xa9 \"1\".png",
                      .size = 3,
                      .created_at = 1'700'000'000'000,
                      .updated_at = 1'700'000'000'500,
                      .deleted_at = std::nullopt,
                      .version = 2}},
      {ulno::base::to_hex(ulno_test::numbered_attachment_id(2)),
       AttachmentMeta{.content_type = "application/pdf",
                      .filename = "a\\b\n\x01.pdf",
                      .size = 18'446'744'073'709'551'615u,
                      .updated_at = std::nullopt,
                      .deleted_at = 5}},
  };
  // The sealed JSON is rendered by the test support from the same entries that the decode must
  // give back.
  const std::string json = ulno_test::catalog_json(entries);
  for (const auto generation : {aad::Generation::V0_1, aad::Generation::V0_2}) {
    SCOPED_TRACE(generation == aad::Generation::V0_2 ? "ULC5" : "ULC1");
    const ByteVec good = seal(ulno_test::SingletonKind::Catalog, generation, json);
    const auto decoded = attachments_catalog::decode_attachments_catalog_versioned(
        generation, key.span(), account, good);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, entries);
    // read_or_empty takes no generation and must give the same catalog for both generations.
    EXPECT_EQ(attachments_catalog::read_or_empty(key.span(), account, Bytes(good)), entries);

    const ByteVec padded =
        seal(ulno_test::SingletonKind::Catalog, generation, json, {.trailing_bytes = 5});
    // Five trailing bytes do not stop read_or_empty from returning the full catalog.
    EXPECT_EQ(attachments_catalog::read_or_empty(key.span(), account, Bytes(padded)), entries);

    const ByteVec flipped =
        seal(ulno_test::SingletonKind::Catalog, generation, json, {.flip_content_tag = true});
    EXPECT_EQ(error_of(attachments_catalog::decode_attachments_catalog_versioned(
                  generation, key.span(), account, flipped)),
              SingletonBlobError::EnvelopeOpen);
    // Where the versioned decoder reports EnvelopeOpen, read_or_empty gives an empty catalog
    // instead of an error.
    EXPECT_TRUE(attachments_catalog::read_or_empty(key.span(), account, Bytes(flipped)).empty());

    AccountHash other = account;
    // Flipping the lowest bit of the last byte gives another account; the good blob then reads as
    // empty, so opening depends on the account hash.
    other[15] ^= 1;
    EXPECT_TRUE(attachments_catalog::read_or_empty(key.span(), other, Bytes(good)).empty());
  }
}

}  // namespace protocol_item_blob_test
