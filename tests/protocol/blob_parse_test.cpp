// Header checks of item blobs and singleton blobs over hand-built bytes.
// Their envelopes are filler: a blob that passes its header checks fails at
// the first envelope, which is how a test sees that the parse step passed.
// Only the content-type bound needs a sealed item key.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/attachment_blob.hpp"
#include "protocol/blob.hpp"
#include "protocol/crdt_note_blob.hpp"
#include "protocol/prefs.hpp"
#include "protocol/singleton_blob.hpp"
#include "support/sealer.hpp"

namespace ulno_protocol {
namespace protocol_blob_parse_test {

using Blob = std::vector<std::uint8_t>;
using singleton_blob::SingletonBlobError;

// The key only has to be some key: the filler envelopes never open under it. kItemsKeyId is
// written into each blob from byte 6, so the header's key-id check matches unless a case edits it.
const std::array<std::uint8_t, 32> kItemsKey{1, 2, 3};
const ItemsKeyId kItemsKeyId{0xA1, 0xA2, 0xA3};
const NoteId kNoteId{0x11};
const AttachmentId kAttachmentId{0x22};
const AccountHash kAccount{0x33};

void put_be32(Blob& b, std::size_t at, std::uint32_t v) {
  // Big-endian: the byte at `at` gets the top 8 bits. For example, v = 32 writes 00 00 00 20.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A well-formed item blob with an n-byte content envelope; both envelopes
// are filler that does not open.
Blob item_blob(std::string_view magic, std::uint8_t version, std::uint32_t n = 32) {
  // The layout is a 140-byte header plus n bytes of content envelope, filled with 0x5A. Bytes 0-3
  // hold the magic, byte 4 the version, byte 5 a reserved zero, bytes from 6 the items key id,
  // bytes 46-47 a big-endian length of 64, and bytes 136-139 the big-endian n.
  Blob b(140 + std::size_t{n}, 0x5A);
  std::ranges::copy(magic, b.begin());
  b[4] = version;
  b[5] = 0;
  std::ranges::copy(kItemsKeyId, b.begin() + 6);
  b[46] = 0;
  b[47] = 64;
  put_be32(b, 136, n);
  return b;
}

using Edit = std::function<void(Blob&)>;

// magic, version and n build the blob, edit then changes it, and want is the DecodeStage the
// decoder must stop at.
struct ItemCase {
  std::string name;
  std::string_view magic;
  std::uint8_t version;
  std::uint32_t n;
  Edit edit;
  DecodeStage want;
};

// The same header table is used for all four item kinds. max_n is the kind's largest content
// envelope, and max_n + 1 must fail.
std::vector<ItemCase> header_cases(std::string_view magic, std::uint8_t version,
                                   std::uint32_t max_n) {
  const Edit none = [](Blob&) {};
  // Reaching OuterAead means the header parsed and the filler failed to open. The table shows that
  // the blob must be at least 140 bytes, n must be at least 32, the length at 46-47 must be 64
  // (b[46] = 1 makes 320), and the blob length must equal 140 + n exactly. n = 2^32 - 1 is
  // rejected as a layout error. Layout errors are reported before a key-id mismatch.
  return {
      {"well formed", magic, version, 32, none, DecodeStage::OuterAead},
      {"largest n", magic, version, max_n, none, DecodeStage::OuterAead},
      {"empty", magic, version, 32, [](Blob& b) { b.clear(); }, DecodeStage::Parse},
      {"139 bytes", magic, version, 32, [](Blob& b) { b.resize(139); }, DecodeStage::Parse},
      {"wrong magic", magic, version, 32, [](Blob& b) { b[3] ^= 1; }, DecodeStage::Parse},
      {"other version", magic, version, 32, [](Blob& b) { b[4] ^= 3; }, DecodeStage::Parse},
      {"reserved byte set", magic, version, 32, [](Blob& b) { b[5] = 1; }, DecodeStage::Parse},
      {"wrapped length 63", magic, version, 32, [](Blob& b) { b[47] = 63; }, DecodeStage::Parse},
      {"wrapped length 320", magic, version, 32, [](Blob& b) { b[46] = 1; }, DecodeStage::Parse},
      {"n = 31", magic, version, 31, none, DecodeStage::Parse},
      {"n above the bound", magic, version, max_n + 1, none, DecodeStage::Parse},
      {"n = 2^32 - 1 on a short blob", magic, version, 32,
       [](Blob& b) { put_be32(b, 136, 0xFFFFFFFF); }, DecodeStage::Parse},
      {"trailing byte", magic, version, 32, [](Blob& b) { b.push_back(0); }, DecodeStage::Parse},
      {"missing byte", magic, version, 32, [](Blob& b) { b.pop_back(); }, DecodeStage::Parse},
      {"other items key id", magic, version, 32, [](Blob& b) { b[21] ^= 0x80; },
       DecodeStage::ItemsKeyIdMismatch},
      {"bad layout wins over other items key id", magic, version, 32,
       [](Blob& b) {
         b[6] ^= 1;
         b[5] = 1;
       },
       DecodeStage::Parse},
  };
}

template <class Decode>
void run_header_cases(std::string_view magic, std::uint8_t version, std::uint32_t max_n,
                      Decode decode) {
  // Builds each case's blob, applies its edit and decodes it. Stages are compared through
  // to_string so a failure prints readable names.
  for (const auto& c : header_cases(magic, version, max_n)) {
    SCOPED_TRACE(std::string(magic) + ": " + c.name);
    Blob b = item_blob(c.magic, c.version, c.n);
    c.edit(b);
    const auto got = decode(Bytes(b));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(to_string(got.error()), to_string(c.want));
  }
}

TEST(ItemBlobHeader, Ul01Note) {
  // UL01 notes use version byte 1, NC05 notes 2, ULA1 attachments 1 and ULA5 attachments 2. The
  // attachment decoders get an empty content type.
  run_header_cases("UL01", 1, blob::kMaxNoteEnvelope, [](Bytes b) {
    return blob::decode_note_staged(b, kNoteId, kItemsKey, kItemsKeyId);
  });
}

TEST(ItemBlobHeader, Nc05Note) {
  run_header_cases("NC05", 2, blob::kMaxNoteEnvelope, [](Bytes b) {
    return crdt_note_blob::decode_crdt_note_blob_staged(b, kNoteId, kItemsKey, kItemsKeyId);
  });
}

TEST(ItemBlobHeader, Ula1Attachment) {
  run_header_cases("ULA1", 1, blob::kMaxAttachmentEnvelope, [](Bytes b) {
    return attachment_blob::decode_attachment_blob_staged(b, kAttachmentId, Bytes{}, kItemsKey,
                                                          kItemsKeyId);
  });
}

TEST(ItemBlobHeader, Ula5Attachment) {
  run_header_cases("ULA5", 2, blob::kMaxAttachmentEnvelope, [](Bytes b) {
    return attachment_blob::decode_attachment_blob_staged(b, kAttachmentId, Bytes{}, kItemsKey,
                                                          kItemsKeyId);
  });
}

TEST(ItemBlobHeader, KindsDoNotOpenEachOther) {
  // Each decoder accepts only its own magic and version byte.
  const Blob nc05 = item_blob("NC05", 2);
  const Blob ul01 = item_blob("UL01", 1);
  const Blob ul01_v2 = item_blob("UL01", 2);
  const Blob nc05_v1 = item_blob("NC05", 1);
  const Blob ula5_v1 = item_blob("ULA5", 1);
  EXPECT_EQ(blob::decode_note_staged(nc05, kNoteId, kItemsKey, kItemsKeyId).error(),
            DecodeStage::Parse);
  EXPECT_EQ(blob::decode_note_staged(ul01_v2, kNoteId, kItemsKey, kItemsKeyId).error(),
            DecodeStage::Parse);
  EXPECT_EQ(
      crdt_note_blob::decode_crdt_note_blob_staged(ul01, kNoteId, kItemsKey, kItemsKeyId).error(),
      DecodeStage::Parse);
  EXPECT_EQ(crdt_note_blob::decode_crdt_note_blob_staged(nc05_v1, kNoteId, kItemsKey, kItemsKeyId)
                .error(),
            DecodeStage::Parse);
  EXPECT_EQ(attachment_blob::decode_attachment_blob_staged(ul01, kAttachmentId, Bytes{}, kItemsKey,
                                                           kItemsKeyId)
                .error(),
            DecodeStage::Parse);
  EXPECT_EQ(attachment_blob::decode_attachment_blob_staged(ula5_v1, kAttachmentId, Bytes{},
                                                           kItemsKey, kItemsKeyId)
                .error(),
            DecodeStage::Parse);
}

TEST(ItemBlobHeader, ShortAttachmentBlobsReturnNothing) {
  // Three bytes do not even hold a magic, and ula5_short is one byte under the 140-byte minimum.
  // The staged decoder reports Parse, and the plain decoders, including the v0_2 one, return an
  // empty result.
  const Blob three{'U', 'L', 'A'};
  const Blob ula5_short = [] {
    Blob b = item_blob("ULA5", 2);
    b.resize(139);
    return b;
  }();
  EXPECT_EQ(attachment_blob::decode_attachment_blob_staged(three, kAttachmentId, Bytes{}, kItemsKey,
                                                           kItemsKeyId)
                .error(),
            DecodeStage::Parse);
  for (const Blob* b : {&three, &ula5_short}) {
    EXPECT_FALSE(attachment_blob::decode_attachment_blob(*b, kAttachmentId, Bytes{}, kItemsKey,
                                                         kItemsKeyId));
  }
  EXPECT_FALSE(attachment_blob::decode_attachment_blob_v0_2(ula5_short, kAttachmentId, Bytes{},
                                                            kItemsKey, kItemsKeyId));
  EXPECT_FALSE(blob::decode_note(three, kNoteId, kItemsKey, kItemsKeyId));
  EXPECT_FALSE(crdt_note_blob::decode_crdt_note_blob(three, kNoteId, kItemsKey, kItemsKeyId));
}

TEST(ItemBlobContentType, LongestBindableTypeOpensAndOneMoreFails) {
  // 65,535 bytes is the most the 16-bit length prefix of the content
  // associated data can carry; one more must fail to open, not end the run.
  const std::string longest(65'535, 'x');
  const std::string too_long(65'536, 'x');
  const std::string data = "attachment bytes";
  // seal_item_blob builds a real sealed blob whose content type is 65,535 bytes, and both
  // attachment kinds are checked.
  for (const auto kind : {ulno_test::ItemKind::Ula1, ulno_test::ItemKind::Ula5}) {
    const auto sealed = ulno_test::seal_item_blob(
        {.kind = kind, .attachment_id = kAttachmentId, .content_type = longest}, kItemsKey,
        kItemsKeyId, ulno::base::as_bytes(data));
    const auto opened = attachment_blob::decode_attachment_blob_staged(
        sealed, kAttachmentId, ulno::base::as_bytes(longest), kItemsKey, kItemsKeyId);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(ulno::base::as_text(*opened), data);

    const auto refused = attachment_blob::decode_attachment_blob_staged(
        sealed, kAttachmentId, ulno::base::as_bytes(too_long), kItemsKey, kItemsKeyId);
    ASSERT_FALSE(refused.has_value());
    // The error is InnerAead, so the header and outer envelope still opened. Only the inner check
    // sees the content type that cannot be length-prefixed.
    EXPECT_EQ(refused.error(), DecodeStage::InnerAead);
    EXPECT_FALSE(attachment_blob::decode_attachment_blob(
        sealed, kAttachmentId, ulno::base::as_bytes(too_long), kItemsKey, kItemsKeyId));
  }
}

// A singleton blob: magic, version 1, reserved 0, nonce, be32 n, then size
// bytes in all (filler after the header).
Blob singleton(std::string_view magic, std::uint32_t n, std::size_t size) {
  // The buffer starts at least 34 bytes long so the header writes stay in range, and resize then
  // cuts it to size. For example, singleton("ULP1", 0, 33) loses the last byte of n. Bytes 6-29
  // are filler.
  Blob b(std::max<std::size_t>(size, 34), 0x5A);
  std::ranges::copy(magic, b.begin());
  b[4] = 1;
  b[5] = 0;
  put_be32(b, 30, n);
  b.resize(size);
  return b;
}

// The cases fix the order of checks. First comes a minimum of 34 bytes, so even a foreign magic at
// 33 bytes is TooShort. Then come the magic for the generation (…1 for V0_1, …5 for V0_2), the
// version before the reserved byte, the length cap before the truncation check, and finally
// opening. 65,569 is over the prefs cap but within the V0_2 catalog cap. Bytes after the envelope
// are ignored, unlike in item blobs.
TEST(SingletonBlobHeader, ChecksInOrder) {
  using singleton_blob::kCatalog;
  using singleton_blob::kPrefs;
  constexpr auto kV0_1 = aad::Generation::V0_1;
  constexpr auto kV0_2 = aad::Generation::V0_2;
  struct Case {
    std::string name;
    const singleton_blob::Kind* kind;
    aad::Generation generation;
    Blob blob;
    SingletonBlobError want;
  };
  auto edited = [](Blob b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  const std::vector<Case> cases = {
      {"33 bytes", &kPrefs, kV0_1, singleton("ULP1", 0, 33), SingletonBlobError::TooShort},
      {"empty", &kPrefs, kV0_1, {}, SingletonBlobError::TooShort},
      {"33 bytes of another magic", &kPrefs, kV0_1, singleton("XXXX", 0, 33),
       SingletonBlobError::TooShort},
      {"0.2 magic in the 0.1 decoder", &kPrefs, kV0_1, singleton("ULP5", 32, 66),
       SingletonBlobError::BadMagic},
      {"0.1 magic in the 0.2 decoder", &kCatalog, kV0_2, singleton("ULC1", 32, 66),
       SingletonBlobError::BadMagic},
      {"catalog magic in the prefs decoder", &kPrefs, kV0_1, singleton("ULC1", 32, 66),
       SingletonBlobError::BadMagic},
      {"version 2", &kPrefs, kV0_1, edited(singleton("ULP1", 32, 66), 4, 2),
       SingletonBlobError::BadVersion},
      {"bad version wins over bad reserved", &kPrefs, kV0_1,
       edited(edited(singleton("ULP1", 32, 66), 4, 0), 5, 1), SingletonBlobError::BadVersion},
      {"reserved byte set", &kCatalog, kV0_1, edited(singleton("ULC1", 32, 66), 5, 1),
       SingletonBlobError::BadReserved},
      {"prefs n = 65,569", &kPrefs, kV0_2, singleton("ULP5", 65'569, 34 + 65'569),
       SingletonBlobError::EnvelopeTooLong},
      {"catalog n = 16,777,249", &kCatalog, kV0_1, singleton("ULC1", 16'777'249, 40),
       SingletonBlobError::EnvelopeTooLong},
      {"catalog n = 65,569, blob short", &kCatalog, kV0_2, singleton("ULC5", 65'569, 34 + 65'568),
       SingletonBlobError::Truncated},
      {"catalog n = 65,569, whole", &kCatalog, kV0_2, singleton("ULC5", 65'569, 34 + 65'569),
       SingletonBlobError::EnvelopeOpen},
      {"prefs n = 2^32 - 1 is over the cap", &kPrefs, kV0_1, singleton("ULP1", 0xFFFFFFFF, 34),
       SingletonBlobError::EnvelopeTooLong},
      {"n = 0 cannot hold a tag", &kPrefs, kV0_1, singleton("ULP1", 0, 34),
       SingletonBlobError::EnvelopeOpen},
      {"n = 1 on a 34-byte blob", &kPrefs, kV0_1, singleton("ULP1", 1, 34),
       SingletonBlobError::Truncated},
      {"bytes after the envelope are ignored", &kCatalog, kV0_1, singleton("ULC1", 32, 100),
       SingletonBlobError::EnvelopeOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got =
        singleton_blob::open_versioned(*c.kind, c.generation, kItemsKey, kAccount, c.blob);
    ASSERT_FALSE(got.has_value());
    // Compared as ints so a mismatch prints plain numbers.
    EXPECT_EQ(static_cast<int>(got.error()), static_cast<int>(c.want));
  }
}

TEST(SingletonBlobHeader, PrefsMagicDispatch) {
  // decode_prefs_blob accepts both ULP1 and ULP5. Each reaches that generation's own errors: ULP5
  // with n = 65,569 is over the cap even on a 34-byte blob. A foreign magic is TooShort at 33
  // bytes and BadMagic at 34.
  const std::vector<std::pair<Blob, SingletonBlobError>> cases = {
      {Blob{'U', 'L', 'P'}, SingletonBlobError::TooShort},
      {singleton("ULP1", 0, 33), SingletonBlobError::TooShort},
      {singleton("XXXX", 0, 33), SingletonBlobError::TooShort},
      {singleton("XXXX", 0, 34), SingletonBlobError::BadMagic},
      {singleton("ULC1", 32, 66), SingletonBlobError::BadMagic},
      {singleton("ULP1", 0, 34), SingletonBlobError::EnvelopeOpen},
      {singleton("ULP5", 65'569, 34), SingletonBlobError::EnvelopeTooLong},
      {singleton("ULP5", 32, 66), SingletonBlobError::EnvelopeOpen},
  };
  for (const auto& [blob, want] : cases) {
    const auto got = prefs::decode_prefs_blob(kItemsKey, kAccount, blob);
    ASSERT_FALSE(got.has_value());
    // With no SCOPED_TRACE, the first up to four bytes (the magic) identify the failing case. The
    // min keeps the 3-byte blob in range.
    EXPECT_EQ(static_cast<int>(got.error()), static_cast<int>(want))
        << std::string(blob.begin(), blob.begin() + std::min<std::size_t>(4, blob.size()));
  }
}

}  // namespace protocol_blob_parse_test
}  // namespace ulno_protocol
