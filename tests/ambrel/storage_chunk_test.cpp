// Chunk headers, hashes, frames and compressed chunks.
#include "ambrel/storage_format/storage/chunk.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "support/byte_literals.hpp"
#include "support/change_chunk.hpp"
#include "support/document_chunk.hpp"
#include "support/raw_deflate.hpp"

namespace ambrel::storage::chunk {
namespace ambrel_storage_chunk_test {

using parse::Needed;
using ulno::base::to_hex;
using ulno_test::hex_bytes;
using ulno_test::raw_deflate;
using ulno_test::Vec;

// A whole chunk: header (checksum as given) and body.
Vec chunk_bytes(ChunkType type, const Vec& body, CheckSum sum = {}) {
  // Writes the header with the checksum exactly as passed instead of deriving it from the body, so
  // callers can build chunks whose checksum is deliberately wrong; data_len is the body's size, so
  // the header's LEB128 length always matches the appended bytes.
  Header h;
  h.checksum = sum;
  h.chunk_type = type;
  h.data_len = body.size();
  Vec out;
  h.write(out);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Each row expects one of three outcomes: a header error (by debug form), an Incomplete that names
// how many more bytes are needed, or a parsed header. The rows show that an empty input wants all
// four magic bytes, a matching three-byte prefix wants one, and "856f4a83 0102" wants the two
// missing checksum bytes.
TEST(ChunkHeader, ParseTable) {
  struct Case {
    const char* hex;
    std::optional<std::string> error;  // the header error's debug form
    // Zero means the row is not an Incomplete case, so no row can expect an Incomplete that needs
    // zero bytes.
    std::uint64_t incomplete = 0;
    ChunkType type = ChunkType::Change;
    std::uint64_t data_len = 0;
    std::uint64_t header_size = 0;
  };
  // Header sizes are 4 magic + 4 checksum + 1 type + the LEB128 length. One length byte gives 10,
  // "ac02" (0x2c + 2·128 = 300) gives 11, and the five bytes of 0xffffffff give 14. A trailing
  // 0x80 has its continuation bit set, so one more byte is wanted; "8000" spends two bytes on zero
  // and is overlong.
  const Case cases[] = {
      {"", {}, 4},
      {"856f4a", {}, 1},
      {"00000000", "InvalidMagicBytes"},
      {"856f4a84 01020304 01 00", "InvalidMagicBytes"},
      {"856f4a83", {}, 4},
      {"856f4a83 0102", {}, 2},
      {"856f4a83 01020304", {}, 1},
      {"856f4a83 01020304 04 00", "UnknownChunkType(4)"},
      {"856f4a83 01020304 ff", "UnknownChunkType(255)"},
      {"856f4a83 01020304 01", {}, 1},
      {"856f4a83 01020304 01 80", {}, 1},
      {"856f4a83 01020304 01 8000", "Leb128(Leb128Overlong)"},
      {"856f4a83 01020304 01 ffffffffffffffffff02", "Leb128(Leb128TooLarge)"},
      {"856f4a83 01020304 00 00", {}, 0, ChunkType::Document, 0, 10},
      {"856f4a83 01020304 02 ac02", {}, 0, ChunkType::Compressed, 300, 11},
      {"856f4a83 01020304 03 ffffffff0f", {}, 0, ChunkType::Bundle, 0xffffffff, 14},
  };
  for (const Case& c : cases) {
    const Vec in = hex_bytes(c.hex);
    auto r = Header::parse(parse::Input(in));
    // The error check comes first, so a row that sets an error is never treated as incomplete,
    // even though its incomplete field is left at zero.
    if (c.error) {
      ASSERT_FALSE(r) << c.hex;
      ASSERT_TRUE(r.error().is_error()) << c.hex;
      EXPECT_EQ(r.error().error().debug(), *c.error) << c.hex;
    } else if (c.incomplete != 0) {
      ASSERT_FALSE(r) << c.hex;
      ASSERT_TRUE(r.error().is_incomplete()) << c.hex << " " << r.error().debug();
      EXPECT_EQ(r.error().needed(), Needed::size(c.incomplete)) << c.hex;
    } else {
      ASSERT_TRUE(r) << c.hex << " " << r.error().debug();
      EXPECT_EQ(r->value.chunk_type, c.type) << c.hex;
      EXPECT_EQ(r->value.data_len, c.data_len) << c.hex;
      EXPECT_EQ(r->value.header_size, c.header_size) << c.hex;
      // Every successful row stores 01 02 03 04 as its checksum bytes, so the parsed checksum is
      // compared against that fixed value.
      EXPECT_EQ(r->value.checksum, (CheckSum{{1, 2, 3, 4}})) << c.hex;
      // The remaining input starts right after the header, showing that parsing consumes exactly
      // header_size bytes and none of the body.
      EXPECT_EQ(r->rest.position(), c.header_size) << c.hex;
    }
  }
}

TEST(ChunkHeader, WriteTable) {
  struct Case {
    ChunkType type;
    std::uint64_t len;
    const char* hex;
  };
  // The length is written as unsigned LEB128. 127 fits in one byte (7f), 300 takes two (ac02), and
  // UINT64_MAX takes ten, ending in 01.
  const Case cases[] = {
      {ChunkType::Change, 300, "856f4a83 0a0b0c0d 01 ac02"},
      {ChunkType::Document, 0, "856f4a83 0a0b0c0d 00 00"},
      {ChunkType::Bundle, 127, "856f4a83 0a0b0c0d 03 7f"},
      {ChunkType::Compressed, UINT64_MAX, "856f4a83 0a0b0c0d 02 ffffffffffffffffff01"},
  };
  for (const Case& c : cases) {
    Header h;
    h.checksum = CheckSum{{0x0a, 0x0b, 0x0c, 0x0d}};
    h.chunk_type = c.type;
    h.data_len = c.len;
    // Seeding the output with one byte shows that write appends after existing contents rather
    // than clearing the vector.
    Vec out = hex_bytes("ee");  // appends after what is there
    h.write(out);
    EXPECT_EQ(to_hex(out), to_hex(hex_bytes(std::string("ee") + c.hex))) << c.hex;
  }
}

TEST(ChunkHash, PinnedAndIndependentOfTheChecksum) {
  // sha256sum of the bytes 01 03 61 62 63 (type Change, length 3, "abc").
  const char* kAbc = "a18bb1cc0780ac9b8a305ebfe12654668d0280f25f39b89e6362e89bf76e3204";
  // The chunk hash covers only the type byte, the LEB128 length and the body. Neither the magic
  // bytes nor the checksum are hashed.
  EXPECT_EQ(to_hex(hash(ChunkType::Change, ulno_test::text_bytes("abc"))), kAbc);
  // sha256sum of 00 00 (type Document, empty body).
  EXPECT_EQ(to_hex(hash(ChunkType::Document, {})),
            "96a296d224f285c67bee93c30f8a309157f0daa35dc5b87e410b78630a09cfc7");

  // The stored checksum a1 8b b1 cc is the first four bytes of kAbc, so this chunk's checksum is
  // valid.
  const Vec stored = chunk_bytes(ChunkType::Change, ulno_test::text_bytes("abc"),
                                 CheckSum{{0xa1, 0x8b, 0xb1, 0xcc}});
  Vec other = stored;
  // Byte 4 is the first checksum byte. Changing it leaves the hash untouched, but checksum_valid,
  // which compares the stored checksum against the hash, now fails.
  other[4] ^= 0xff;
  auto good = parse_frame(parse::Input(stored));
  auto bad = parse_frame(parse::Input(other));
  ASSERT_TRUE(good);
  ASSERT_TRUE(bad);
  EXPECT_EQ(to_hex(good->value.header.hash), kAbc);
  EXPECT_EQ(good->value.header.hash, bad->value.header.hash);
  EXPECT_TRUE(good->value.header.checksum_valid());
  EXPECT_FALSE(bad->value.header.checksum_valid());
}

TEST(ChunkFrame, BodyAndRest) {
  Vec in = chunk_bytes(ChunkType::Change, hex_bytes("010203"));
  in.push_back(0x99);
  auto f = parse_frame(parse::Input(in));
  ASSERT_TRUE(f);
  EXPECT_EQ(Vec(f->value.body.begin(), f->value.body.end()), hex_bytes("010203"));
  // A 10-byte header plus the 3-byte body puts the end of the frame at 13, and the appended 0x99
  // is left as the rest.
  EXPECT_EQ(f->rest.position(), 13u);
  EXPECT_EQ(f->rest.size(), 1u);

  // A length of 10 over a 6-byte body wants 4 more.
  const Vec cut = hex_bytes("856f4a83 00000000 01 0a 010203040506");
  auto short_body = parse_frame(parse::Input(cut));
  ASSERT_FALSE(short_body);
  EXPECT_EQ(short_body.error().needed(), Needed::size(4));
  EXPECT_EQ(short_body.error().message(), "not enough data");

  const Vec bad_type = hex_bytes("856f4a83 00000000 04 00");
  auto unknown = parse_frame(parse::Input(bad_type));
  ASSERT_FALSE(unknown);
  // The header error is wrapped with a "failed to parse header" prefix in the message and nested
  // as Error(Header(...)) in the debug form.
  EXPECT_EQ(unknown.error().message(), "failed to parse header: unknown chunk type: 4");
  EXPECT_EQ(unknown.error().debug(), "Error(Header(UnknownChunkType(4)))");
}

TEST(ChunkCompressed, InflatesToTheSameChangeChunk) {
  Vec body;
  for (int i = 0; i < 200; ++i) body.push_back(static_cast<std::uint8_t>(i % 7));
  const ChangeHash h = hash(ChunkType::Change, body);
  // A 200-byte body needs a two-byte LEB128 length (c8 01), which is why the inner header below is
  // 11 bytes. Both chunks carry the checksum derived from the change hash.
  const Vec change = chunk_bytes(ChunkType::Change, body, CheckSum::of(h));
  const Vec compressed = chunk_bytes(ChunkType::Compressed, raw_deflate(body), CheckSum::of(h));

  auto frame = parse_frame(parse::Input(compressed));
  ASSERT_TRUE(frame);
  // Inflating rebuilds a full change chunk, header included, and the result must match the plain
  // chunk byte for byte.
  auto rebuilt = inflate_compressed(frame->value);
  ASSERT_TRUE(rebuilt) << rebuilt.error().message();
  EXPECT_EQ(Vec(rebuilt->bytes().begin(), rebuilt->bytes().end()), change);

  auto inner = parse_frame(parse::Input(rebuilt->bytes()));
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->value.header.hash, h);
  EXPECT_TRUE(inner->value.header.checksum_valid());
  EXPECT_EQ(inner->value.header.header_size, 11u);

  // An empty change inflates to a 10-byte header and no body.
  const Vec empty = chunk_bytes(ChunkType::Compressed, raw_deflate({}));
  auto empty_frame = parse_frame(parse::Input(empty));
  ASSERT_TRUE(empty_frame);
  auto empty_change = inflate_compressed(empty_frame->value);
  ASSERT_TRUE(empty_change);
  // The rebuilt header takes the compressed chunk's checksum, type 01 (Change) and length 00.
  EXPECT_EQ(to_hex(empty_change->bytes()),
            "856f4a830000000001"
            "00");
}

TEST(ChunkCompressed, BadStreamsAreDeflateErrors) {
  const Vec good = raw_deflate(ulno_test::seq_bytes(0, 1000));
  // The three streams are a lone 0xff byte, the first five bytes of a valid stream, and an empty
  // stream. All three must fail as Deflate errors rather than yield partial output.
  for (const Vec& stream : {hex_bytes("ff"), Vec(good.begin(), good.begin() + 5), Vec{}}) {
    const Vec in = chunk_bytes(ChunkType::Compressed, stream);
    auto frame = parse_frame(parse::Input(in));
    ASSERT_TRUE(frame);
    auto r = inflate_compressed(frame->value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), error::Chunk::Kind::Deflate);
    EXPECT_EQ(r.error().message(), "unable to decompresse compressed chunk");
  }
}

// A chunk of a few megabytes that would inflate to 1 GiB and one byte is
// refused with the deflate error instead of being inflated without bound.
TEST(ChunkCompressed, InflatingPastOneGibibyteFails) {
  // The chunk holds one byte past 1 GiB of zeros, compressed to under 8 MiB, so the refusal
  // depends on the inflated size, not on the input size.
  const Vec bomb = ulno_test::raw_deflate_zeros((std::uint64_t{1} << 30) + 1);
  ASSERT_FALSE(bomb.empty());
  ASSERT_LT(bomb.size(), std::size_t{8} << 20);
  const Vec in = chunk_bytes(ChunkType::Compressed, bomb);
  auto frame = parse_frame(parse::Input(in));
  ASSERT_TRUE(frame);
  auto r = inflate_compressed(frame->value);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unable to decompresse compressed chunk");
}

TEST(ChunkErrors, TextsAndDebugForms) {
  using error::Chunk;
  using error::Header;
  struct Case {
    Chunk e;
    const char* message;
    const char* debug;
  };
  // Messages wrap the inner error's text with a per-layer prefix, and debug forms nest the variant
  // names in the same order.
  const Case cases[] = {
      {Chunk::leftover_data(), "there was data in a chunk leftover after parsing", "LeftoverData"},
      {Chunk(parse::leb128::Error::Leb128TooLarge), "leb128 was too large for the destination type",
       "Leb128(Leb128TooLarge)"},
      {Chunk(Header::invalid_magic_bytes()), "failed to parse header: Invalid magic bytes",
       "Header(InvalidMagicBytes)"},
      {Chunk(Header(parse::leb128::Error::Leb128Overlong)),
       "failed to parse header: leb128 was improperly encoded", "Header(Leb128(Leb128Overlong))"},
      {Chunk::deflate(), "unable to decompresse compressed chunk", "Deflate"},
      {Chunk(bundle::error::ParseError::compressed_op_cols()),
       "failed to parse bundle: compression error in op columns", "Bundle(CompressedOpCols)"},
      {Chunk(change::ParseError::invalid_utf8()), "bad change chunk: invalid UTF-8",
       "Change(InvalidUtf8)"},
      {Chunk(document::ParseError(parse::leb128::Error::UnexpectedZero)),
       "bad document chunk: leb128 was zero when it was expected to be nonzero",
       "Document(Leb128(UnexpectedZero))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.e.message(), c.message);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
  // Header fields left unset show up in the debug form with their defaults, including chunk type
  // Change.
  chunk::Header h;
  h.checksum = CheckSum{{1, 2, 3, 255}};
  h.data_len = 2;
  h.header_size = 10;
  EXPECT_EQ(h.debug(),
            "Header { checksum: CheckSum([1, 2, 3, 255]), chunk_type: Change, data_len: 2, "
            "header_size: 10, hash: ChangeHash(\"" +
                std::string(64, '0') + "\") }");
}

// One chunk of each type through Chunk::parse, back to back in one input.
TEST(ChunkParse, DispatchesOnTheType) {
  ulno_test::ChangeBody body;
  body.message = "m";
  const Vec change = ulno_test::change_chunk(body);
  const Vec compressed = ulno_test::compressed_change_chunk(ulno_test::change_body(body));
  ulno_test::doc::Document d;
  d.actors = {Vec(2, 0xab)};
  d.ops = {ulno_test::doc::Op{.id = {1, 0}, .key = ulno_test::doc::Key::map("k")}};
  const Vec document = ulno_test::doc::document_chunk(d);
  // The document, the plain change and the compressed change are concatenated in that order. Each
  // parse must stop exactly at its chunk's end so the next one can start from the rest.
  Vec all = document;
  for (const Vec* c : {&change, &compressed}) all.insert(all.end(), c->begin(), c->end());

  auto doc = Chunk::parse(parse::Input(all));
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_TRUE(doc->value.document());
  EXPECT_EQ(doc->value.document()->actors().size(), 1u);
  EXPECT_EQ(doc->rest.position(), document.size());
  // The document hash is SHA-256 over everything after the first eight bytes (magic and checksum):
  // type, length and body.
  EXPECT_EQ(doc->value.header().hash,
            ulno_test::sha256_of(Vec(document.begin() + 8, document.end())));
  EXPECT_TRUE(doc->value.checksum_valid());

  auto ch = Chunk::parse(doc->rest.reset());
  ASSERT_TRUE(ch) << ch.error().message();
  ASSERT_TRUE(ch->value.change());
  EXPECT_EQ(ch->value.change()->message(), "m");
  // The change parse is bounded by its header length, so the compressed chunk that follows is not
  // taken as extra bytes.
  EXPECT_TRUE(ch->value.change()->extra_bytes().empty());  // the next chunk is not its extra
  EXPECT_TRUE(ch->value.checksum_valid());

  auto packed = Chunk::parse(ch->rest.reset());
  ASSERT_TRUE(packed) << packed.error().message();
  // A compressed chunk keeps the inflated change, its own original bytes and its stored checksum.
  const Chunk::CompressedChange* c = packed->value.compressed();
  ASSERT_TRUE(c);
  EXPECT_TRUE(packed->rest.is_empty());
  EXPECT_EQ(c->change.hash(), ch->value.change()->hash());
  EXPECT_EQ(packed->value.header().hash, ch->value.header().hash);
  EXPECT_EQ(Vec(c->compressed.begin(), c->compressed.end()), compressed);
  // The compressed chunk's checksum is derived from the inner change's hash, which is also
  // reported as the compressed chunk's header hash.
  EXPECT_EQ(c->checksum, CheckSum::of(ch->value.header().hash));
  EXPECT_TRUE(packed->value.checksum_valid());

  // The compressed chunk's own checksum decides its validity.
  Vec wrong = compressed;
  // Byte 5 lies in the checksum field (bytes 4 to 7), so parsing still succeeds and only validity
  // changes.
  wrong[5] ^= 1;
  auto w = Chunk::parse(parse::Input(wrong));
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->value.checksum_valid());
  Vec wrong_doc = document;
  wrong_doc[4] ^= 1;
  auto wd = Chunk::parse(parse::Input(wrong_doc));
  ASSERT_TRUE(wd);
  EXPECT_FALSE(wd->value.checksum_valid());
}

TEST(ChunkParse, Errors) {
  ulno_test::doc::Document trailing;
  trailing.trailing = {0x01};
  ulno_test::doc::Document bad_layout;
  bad_layout.raw_op_columns = {{0x57, hex_bytes("61")}};
  ulno_test::doc::Document bad_stream;
  bad_stream.raw_op_columns = {{0x29, hex_bytes("ff")}};
  ulno_test::ChangeBody zero_start;
  zero_start.start_op = 0;
  const Vec zero_start_body = ulno_test::change_body(zero_start);
  struct Case {
    const char* name;
    Vec chunk;
    const char* want;  // the message, or "incomplete N"
  };
  // Each row fails in a different layer. A start_op of 0 trips the nonzero LEB128 rule. "0010aaaa"
  // gives a 16-byte actor only two bytes, so 14 more are wanted. "short body" declares five bytes
  // and has two, so 3 are wanted. A compressed chunk that inflates but holds a bad change reports
  // the change error.
  const Case cases[] = {
      {"document, leftover", ulno_test::doc::document_chunk(trailing),
       "there was data in a chunk leftover after parsing"},
      {"document, layout", ulno_test::doc::document_chunk(bad_layout),
       "bad document chunk: bad column layout for opss: raw value column without metadata column"},
      {"document, stream", ulno_test::doc::document_chunk(bad_stream),
       "bad document chunk: corrupt deflate stream"},
      {"document, cut field", ulno_test::chunk(0, hex_bytes("01 05 aa")), "incomplete 4"},
      {"change", ulno_test::chunk(1, zero_start_body),
       "bad change chunk: leb128 was zero when it was expected to be nonzero"},
      {"change, cut field", ulno_test::chunk(1, hex_bytes("0010aaaa")), "incomplete 14"},
      {"compressed, stream", ulno_test::chunk(2, hex_bytes("ff")),
       "unable to decompresse compressed chunk"},
      {"compressed, change", ulno_test::compressed_change_chunk(zero_start_body),
       "bad change chunk: leb128 was zero when it was expected to be nonzero"},
      {"bundle", ulno_test::chunk(3, hex_bytes("00 00 01 02 00")),
       "failed to parse bundle: invalid change cols: invalid change column"},
      {"bundle, cut field", ulno_test::chunk(3, hex_bytes("00")), "incomplete 1"},
      {"header", hex_bytes("856f4a83 00000000 07 00"),
       "failed to parse header: unknown chunk type: 7"},
      {"short body", hex_bytes("856f4a83 00000000 00 05 0000"), "incomplete 3"},
  };
  for (const Case& c : cases) {
    auto r = Chunk::parse(parse::Input(c.chunk));
    ASSERT_FALSE(r) << c.name;
    // Incomplete errors all share the text "not enough data", so they are compared by the number
    // of bytes still needed.
    const std::string got = r.error().is_incomplete()
                                ? "incomplete " + std::to_string(r.error().needed().count())
                                : r.error().message();
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace ambrel_storage_chunk_test
}  // namespace ambrel::storage::chunk
