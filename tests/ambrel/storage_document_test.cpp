// Document chunks: the test writer's bytes pinned, bodies with and without
// head indexes, short bodies, deflated columns rebuilt into an owned buffer,
// both layout checks, the operation column table, malformed documents and
// the load memory budget.
#include "ambrel/storage_format/storage/document.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ambrel/storage_format/change_graph/validate.hpp"
#include "ambrel/storage_format/op_set2/columns/layout.hpp"
#include "ambrel/storage_format/storage/load_budget.hpp"
#include "base/hex.hpp"
#include "support/byte_literals.hpp"
#include "support/document_chunk.hpp"
#include "support/raw_deflate.hpp"

namespace ambrel::storage::document {
namespace ambrel_storage_document_test {

namespace doc = ulno_test::doc;
using columns::ColumnSpec;
using columns::raw_column::RawColumn;
using doc::Action;
using doc::Id;
using doc::Key;
using doc::Op;
using ulno::base::to_hex;
using ulno_test::hex_bytes;
using ulno_test::Vec;

doc::Scalar str(const char* s) {
  return doc::Scalar{doc::Scalar::Str{op_set2::types::CowStr::owned(s)}};
}

std::array<std::uint8_t, 32> hash_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> h;
  h.fill(fill);
  return h;
}

// A text object holding "ab", the "b" since deleted, made by one change.
doc::Document text_document() {
  doc::Document d;
  d.actors = {Vec(16, 0xaa)};
  d.heads = {hash_of(0x11)};
  d.head_indexes = std::vector<std::uint64_t>{0};
  d.changes = {doc::ChangeMeta{.max_op = 4, .time = 1'700'000'000, .message = "hi"}};
  d.ops = {
      Op{.id = {1, 0}, .key = Key::map("text"), .action = Action::MakeText},
      Op{.id = {2, 0}, .obj = Id{1, 0}, .insert = true, .value = str("a")},
      Op{.id = {3, 0},
         .obj = Id{1, 0},
         .key = Key::elem({2, 0}),
         .insert = true,
         .value = str("b"),
         .succ = {Id{4, 0}}},
  };
  return d;
}

// Parses a whole document chunk: its header, then the body.
parse::ParseResult<Document, ParseError> parse_chunk(const Vec& bytes) {
  auto h = chunk::Header::parse(parse::Input(bytes));
  EXPECT_TRUE(h);
  h->value.hash = chunk::hash_stored(bytes, h->value);
  return Document::parse(h->value, h->rest);
}

std::vector<std::uint32_t> words(const RawColumns& cols) {
  std::vector<std::uint32_t> out;
  for (const RawColumn& c : cols) out.push_back(c.spec.word());
  return out;
}

TEST(DocumentWriter, ColumnsAndPinnedChunk) {
  const doc::Document d = text_document();
  struct Want {
    std::uint32_t word;
    const char* hex;
  };
  // Checked by hand against the column formats.
  const Want ops[] = {
      {0x01, "0001 0200"},          // object actor: root, 0, 0
      {0x02, "0001 0201"},          // object counter: root, 1, 1
      {0x11, "0002 7f00"},          // element actor: map key, head, 0
      {0x13, "0001 7e0002"},        // element counter: map key, 0, 2
      {0x15, "7f0474657874 0002"},  // map key: "text", -, -
      {0x21, "0300"},               // op actor: 0 three times
      {0x23, "0301"},               // op counter: 1 2 3 (differences 1 1 1)
      {0x34, "0102"},               // insert: F T T
      {0x42, "7f040201"},           // action: make text, set, set
      {0x56, "7f00 0216"},          // metadata: null, then two 1-byte strings
      {0x57, "6162"},               // "ab"
      {0x80, "0200 7f01"},          // successor counts: 0 0 1
      {0x81, "7f00"},               // successor actor 0
      {0x83, "7f04"},               // successor counter 4
  };
  const auto got = doc::op_columns(d.ops);
  ASSERT_EQ(got.size(), std::size(ops));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].word, ops[i].word);
    EXPECT_EQ(to_hex(got[i].bytes), to_hex(hex_bytes(ops[i].hex))) << ops[i].word;
  }
  const auto changes = doc::change_columns(d.changes);
  ASSERT_EQ(changes.size(), 7u);  // no dependencies, no extra bytes
  EXPECT_EQ(changes[3].word, 0x23u);
  EXPECT_EQ(to_hex(changes[3].bytes), "7f80e2cfaa06");  // time

  // Computed once: the chunk written to a file, then `sha256sum doc.bin`.
  const Vec chunk = doc::document_chunk(d);
  EXPECT_EQ(to_hex(ulno_test::sha256_of(chunk)),
            "ff08ea659beeda0941e3662f772d6907d1ee59971f2cba260fc530b81245ea47");
}

TEST(DocumentChunk, ParsesTheWrittenDocument) {
  const Vec chunk = doc::document_chunk(text_document());
  auto r = parse_chunk(chunk);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->rest.is_empty());
  const Document& d = r->value;
  EXPECT_TRUE(d.checksum_valid());
  EXPECT_FALSE(d.rebuilt());
  EXPECT_EQ(d.bytes().data(), chunk.data());  // borrowed
  ASSERT_EQ(d.actors().size(), 1u);
  EXPECT_EQ(d.actors()[0].to_hex(), std::string(32, 'a'));
  ASSERT_EQ(d.heads().size(), 1u);
  EXPECT_EQ(d.heads()[0].bytes, hash_of(0x11));
  EXPECT_EQ(std::vector<std::uint64_t>(d.head_indexes().begin(), d.head_indexes().end()),
            std::vector<std::uint64_t>{0});
  EXPECT_EQ(words(d.change_columns()),
            (std::vector<std::uint32_t>{0x01, 0x03, 0x13, 0x23, 0x35, 0x40, 0x56}));
  EXPECT_EQ(words(d.op_columns()),
            (std::vector<std::uint32_t>{0x01, 0x02, 0x11, 0x13, 0x15, 0x21, 0x23, 0x34, 0x42, 0x56,
                                        0x57, 0x80, 0x81, 0x83}));
  // The op data is the columns back to back; each range counts from its
  // start.
  EXPECT_EQ(d.op_columns()[0].data, (parse::Range{0, 4}));
  EXPECT_EQ(to_hex(d.op_data().first(4)), "00010200");
  EXPECT_EQ(d.op_data_range().end + 1, chunk.size());  // one head index after it
  EXPECT_EQ(to_hex(d.change_data().first(2)), "7f00");
}

TEST(DocumentChunk, HeadIndexes) {
  struct Case {
    std::size_t heads;
    std::optional<std::vector<std::uint64_t>> indexes;
    bool incomplete;
  };
  const Case cases[] = {
      {0, std::nullopt, false},
      {2, std::nullopt, false},
      {2, std::vector<std::uint64_t>{3, 300}, false},
      {2, std::vector<std::uint64_t>{3}, true},
  };
  for (const Case& c : cases) {
    doc::Document d = text_document();
    d.heads.assign(c.heads, hash_of(0x22));
    d.head_indexes = c.indexes;
    auto r = parse_chunk(doc::document_chunk(d));
    if (c.incomplete) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().debug(), "Incomplete(Size(1))");
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->value.heads().size(), c.heads);
    const auto got = r->value.head_indexes();
    EXPECT_EQ(std::vector<std::uint64_t>(got.begin(), got.end()),
              c.indexes.value_or(std::vector<std::uint64_t>{}));
  }
}

TEST(DocumentChunk, ShortBodiesAreIncomplete) {
  // Change columns of 10 bytes with 7 left want 3, whatever the operation
  // columns claim after them.
  doc::Document d;
  d.raw_change_columns = {{0x01, Vec(10, 0x00)}};
  d.raw_op_columns = {{0x21, Vec(100, 0x00)}};
  Vec body = doc::document_body(d);
  ASSERT_GE(body.size(), 103u);
  body.erase(body.end() - 103, body.end());
  auto r = parse_chunk(ulno_test::chunk(0, body));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().debug(), "Incomplete(Size(3))");
  EXPECT_EQ(r.error().message(), "not enough data");

  // Cut anywhere, the written document is incomplete, never malformed.
  const Vec full = doc::document_body(text_document());
  for (std::size_t n = 0; n + 1 < full.size(); ++n) {
    auto cut = parse_chunk(ulno_test::chunk(0, Vec(full.begin(), full.begin() + n)));
    ASSERT_FALSE(cut) << n;
    EXPECT_TRUE(cut.error().is_incomplete()) << n << " " << cut.error().debug();
  }
}

TEST(DocumentChunk, DeflatedColumnsAreRebuiltIntoAnOwnedBuffer) {
  const doc::Document plain_doc = text_document();
  const Vec plain_chunk = doc::document_chunk(plain_doc);
  auto plain = parse_chunk(plain_chunk);
  ASSERT_TRUE(plain);

  for (const bool changes_too : {false, true}) {
    doc::Document d = plain_doc;
    d.deflate = {0x15, 0x57};
    if (changes_too) d.deflate_changes = {0x23};
    const Vec chunk = doc::document_chunk(d);
    auto r = parse_chunk(chunk);
    ASSERT_TRUE(r) << r.error().message();
    const Document& got = r->value;
    EXPECT_TRUE(got.rebuilt());
    EXPECT_TRUE(got.checksum_valid());
    // Inflated lengths, no deflate flags, the same bytes as stored plain.
    EXPECT_EQ(words(got.op_columns()), words(plain->value.op_columns()));
    EXPECT_EQ(
        std::vector<RawColumn>(got.op_columns().begin(), got.op_columns().end()),
        std::vector<RawColumn>(plain->value.op_columns().begin(), plain->value.op_columns().end()));
    EXPECT_EQ(to_hex(got.op_data()), to_hex(plain->value.op_data()));
    EXPECT_EQ(to_hex(got.change_data()), to_hex(plain->value.change_data()));
    EXPECT_EQ(words(got.change_columns()), words(plain->value.change_columns()));
    EXPECT_EQ(got.change_columns().compression(), columns::raw_column::Compression::Uncompressed);
    // Head indexes, actors and heads are kept; the rebuilt buffer starts
    // with the stored header and ends with the stored head index.
    EXPECT_EQ(got.head_indexes().size(), 1u);
    EXPECT_EQ(got.actors().size(), 1u);
    EXPECT_EQ(got.heads()[0].bytes, hash_of(0x11));
    EXPECT_EQ(to_hex(got.bytes().first(got.header().header_size)),
              to_hex(Bytes(chunk).first(got.header().header_size)));
    EXPECT_EQ(got.bytes().back(), 0x00);
    EXPECT_EQ(got.op_data_range().end + 1, got.bytes().size());
  }
}

TEST(DocumentChunk, LayoutChecks) {
  struct Case {
    std::vector<doc::Column> changes;
    std::vector<doc::Column> ops;
    const char* want;
  };
  const Case cases[] = {
      {{},
       {{0x21, hex_bytes("0100")}, {0x21, hex_bytes("0100")}},
       "bad column layout for opss: duplicate column specifications: 33"},
      {{},
       {{0x57, hex_bytes("61")}},
       "bad column layout for opss: raw value column without metadata column"},
      // A deflated group column inflates to the word of the group it follows.
      {{},
       {{0x80, hex_bytes("0100")}, {0x88, ulno_test::raw_deflate(hex_bytes("0100"))}},
       "bad column layout for opss: duplicate column specifications: 128"},
      {{},
       {{0x42, hex_bytes("0101")}, {0x21, hex_bytes("0100")}},
       "columns were not in normalized order"},
      {{{0x40, hex_bytes("0100")}, {0x40, hex_bytes("0100")}},
       {},
       "bad column layout for changess: duplicate column specifications: 64"},
      // The operation columns are checked first.
      {{{0x57, hex_bytes("61")}},
       {{0x56, hex_bytes("0116")}, {0x67, hex_bytes("61")}},
       "bad column layout for opss: value metadata followed by value column with different column "
       "ID"},
  };
  for (const Case& c : cases) {
    doc::Document d;
    d.raw_change_columns = c.changes;
    d.raw_op_columns = c.ops;
    auto r = parse_chunk(doc::document_chunk(d));
    ASSERT_FALSE(r) << c.want;
    ASSERT_TRUE(r.error().is_error());
    EXPECT_EQ(r.error().message(), c.want);
  }
  ParseError e = ParseError::bad_column_layout(
      "ops", columns::BadColumnLayout(columns::BadColumnLayout::Kind::OutOfOrder));
  EXPECT_EQ(e.debug(), "BadColumnLayout { column_type: \"ops\", error: OutOfOrder }");
  EXPECT_EQ(ParseError(parse::leb128::Error::Leb128Overlong).debug(), "Leb128(Leb128Overlong)");
  EXPECT_EQ(ParseError(columns::raw_column::ParseError::not_in_normal_order()).debug(),
            "RawColumns(NotInNormalOrder)");
}

// The operation columns kept for loading: the sixteen words, non-empty.
TEST(DocumentChunk, OperationColumnsKeepKnownNonEmptyWords) {
  doc::Document d;
  d.raw_op_columns = {{0x21, hex_bytes("0100")},
                      {0x22, hex_bytes("0105")},  // known id, other type
                      {0x23, hex_bytes("0101")},
                      {0x34, {}},  // empty
                      {0x42, hex_bytes("0101")},
                      {0x56, hex_bytes("0100")},
                      {0x66, hex_bytes("0100")},  // unknown id
                      {0xa5, {}}};
  auto r = parse_chunk(doc::document_chunk(d));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(words(r->value.op_columns()), (std::vector<std::uint32_t>{0x21, 0x23, 0x42, 0x56}));
  // Their ranges still index the whole op data.
  EXPECT_EQ(r->value.op_columns()[1].data, (parse::Range{4, 6}));
  // The change columns are kept as they are.
  d.raw_change_columns = {{0x01, hex_bytes("0100")}, {0x02, {}}, {0x74, hex_bytes("00")}};
  auto c = parse_chunk(doc::document_chunk(d));
  ASSERT_TRUE(c);
  EXPECT_EQ(words(c->value.change_columns()), (std::vector<std::uint32_t>{0x01, 0x02, 0x74}));
}

TEST(OperationColumns, TableAndValidate) {
  using op_set2::columns::kOpColumns;
  using op_set2::columns::op_column;
  std::vector<std::uint32_t> all;
  for (const auto& c : kOpColumns) all.push_back(c.spec.word());
  EXPECT_EQ(all, (std::vector<std::uint32_t>{0x21, 0x23, 0x01, 0x02, 0x11, 0x13, 0x15, 0x80, 0x81,
                                             0x83, 0x34, 0x42, 0x56, 0x57, 0xa5, 0x94}));
  EXPECT_EQ(op_column(0x94)->name, "expand");
  EXPECT_EQ(op_column(0x83)->type(), columns::ColumnType::DeltaInteger);
  EXPECT_EQ(op_column(0xa5)->id(), 10u);
  EXPECT_FALSE(op_column(0x22));
  EXPECT_FALSE(op_column(0x29));  // id_actor's word with the deflate flag

  const auto list = [](std::vector<std::pair<std::uint32_t, std::uint64_t>> cols) {
    RawColumns::List l;
    std::uint64_t at = 0;
    for (auto [w, len] : cols) {
      l.push_back({ColumnSpec(w), {at, at + len}});
      at += len;
    }
    return RawColumns(std::move(l), columns::raw_column::Compression::Uncompressed);
  };
  const auto kept =
      op_set2::columns::validate(6, list({{0x21, 2}, {0x22, 2}, {0x34, 0}, {0x42, 2}}));
  ASSERT_TRUE(kept);
  EXPECT_EQ(words(*kept), (std::vector<std::uint32_t>{0x21, 0x42}));
  EXPECT_EQ((*kept)[1].data, (parse::Range{4, 6}));
  const auto past = op_set2::columns::validate(5, list({{0x21, 2}, {0x42, 4}}));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "data out of range");
  // The change column check keeps everything a valid layout holds.
  const auto changes = change_graph::validate(4, list({{0x01, 2}, {0x99, 0}, {0xf7, 0}}));
  ASSERT_FALSE(changes);  // 0xf7 is a value column without metadata
  EXPECT_EQ(changes.error().message(), "raw value column without metadata column");
  const auto ok = change_graph::validate(4, list({{0x01, 2}, {0x99, 0}, {0xa3, 2}}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(words(*ok), (std::vector<std::uint32_t>{0x01, 0x99, 0xa3}));
}

TEST(DocumentChunk, MalformedDocuments) {
  struct Case {
    const char* name;
    doc::Document d;
    const char* want;
  };
  doc::Document bad_stream = text_document();
  bad_stream.deflate = {0x23};
  bad_stream.override_bytes = {{0x23, hex_bytes("ff")}};
  doc::Document truncated_stream = text_document();
  truncated_stream.deflate = {0x57};
  truncated_stream.override_bytes = {{0x57, hex_bytes("4b")}};
  doc::Document bad_change_stream = text_document();
  bad_change_stream.raw_change_columns = {{0x09, hex_bytes("ff")}};
  const Case cases[] = {
      {"op stream", bad_stream, "corrupt deflate stream"},
      {"cut stream", truncated_stream, "deflate stream ends early"},
      {"change stream", bad_change_stream, "corrupt deflate stream"},
  };
  for (const Case& c : cases) {
    auto r = parse_chunk(doc::document_chunk(c.d));
    ASSERT_FALSE(r) << c.name;
    ASSERT_TRUE(r.error().is_error()) << c.name;
    EXPECT_EQ(r.error().error().kind(), ParseError::Kind::RawColumns) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
  }

  // Byte-level faults: an overlong actor count, an actor id longer than the
  // body, lengths that add up past 2^64, a head count of 2^63.
  struct Raw {
    const char* body;
    const char* want;
  };
  const Raw raws[] = {
      {"8000 00 00 00", "leb128 was improperly encoded"},
      {"01 05 aa", "not enough data"},
      {"00 00 00 02 21 ffffffffffffffffff01 23 02 0000", "not enough data"},
      {"00 8080808080808080 80 01", "not enough data"},
      {"00 00 00 01 8080808010 00", "leb128 was too large for the destination type"},
      {"00 00 00 02 23 01 21 01 00 00", "columns were not in normalized order"},
  };
  for (const Raw& c : raws) {
    auto r = parse_chunk(ulno_test::chunk(0, hex_bytes(c.body)));
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message(), c.want) << c.body;
  }
}

// A claim could fit a note's ceiling when, at the least its road's load
// holds for each item, it stays within 1 GiB; counts that overflow never do.
TEST(LoadBudget, ClaimsThatCouldNeverFitTheCeiling) {
  using namespace load_budget;
  constexpr std::uint64_t k29 = std::uint64_t{1} << 29;
  struct Case {
    Road road;
    Claimed c;
    bool fits;
  };
  const Case cases[] = {
      {kDocumentRoad, {}, true},
      {kDocumentRoad, {.ops = k29}, true},  // 2 bytes a row
      {kDocumentRoad, {.ops = k29 + 1}, false},
      {kDocumentRoad, {.ops = std::uint64_t{1} << 40}, false},
      {kChangeRoad, {.ops = std::uint64_t{1} << 23, .changes = 1}, true},
      {kChangeRoad, {.ops = std::uint64_t{1} << 27, .changes = 1}, false},
      {kBundleRoad, {.changes = std::uint64_t{1} << 23, .entries = std::uint64_t{1} << 23}, true},
      {kBundleRoad, {.changes = std::uint64_t{1} << 24, .entries = std::uint64_t{1} << 27}, false},
      {kChangeRoad, {.ops = UINT64_MAX, .changes = UINT64_MAX, .entries = UINT64_MAX}, false},
      // Deletes with a predecessor each: 16 bytes, their op 8 and its
      // entry 8; more deletes than ops count as the ops.
      {kChangeRoad,
       {.ops = k29 / 16, .changes = 1, .entries = k29 / 16, .deletes = k29 / 16},
       true},
      {kBundleRoad, {.ops = k29 / 8, .changes = 1, .entries = k29 / 8, .deletes = k29 / 8}, false},
      {kChangeRoad, {.ops = std::uint64_t{1} << 27, .deletes = UINT64_MAX}, true},
      {kChangeRoad, {.ops = (std::uint64_t{1} << 27) + 1, .deletes = UINT64_MAX}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(could_fit(c.road, c.c), c.fits)
        << c.c.ops << " " << c.c.changes << " " << c.c.entries;
  }
  EXPECT_EQ(least_bytes(kChangeRoad, {.ops = UINT64_MAX}), UINT64_MAX);
}

// What a column's run headers claim, an upper bound on what any reader of
// it yields, and how many of those items they say are 1.
TEST(LoadBudget, ClaimedItems) {
  using load_budget::claimed_items;
  using load_budget::claimed_items_of;
  struct Case {
    const char* col;
    std::uint64_t items;
    std::uint64_t ones;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"7f00 0005", 6, 0},      // a literal of one value, five nulls
      {"0301 7d010203", 6, 4},  // a repeat run of 3, a literal of 3
      {"7d0102", 2, 1},         // a literal cut short: the values it holds
      {"8080808080808080c000 01", 1ull << 62, 1ull << 62},  // a huge repeat run
      {"0101 00 8080808010", 1 + (1ull << 32), 1},          // a huge null run
      {"0101 02ff", 1, 1},                    // a value that is no number ends the count
      {"0280808000", 2, 0},                   // an overlong value is still one
      {"0281808000", 2, 2},                   // an overlong 1
      {"0301 ffffffffffffffffffff01", 3, 3},  // a header of 11 bytes ends it
      // Two repeat runs of 2^63 - 1 and one of 2: the count saturates.
      {"ffffffffffffffffff00 00 ffffffffffffffffff00 00 02 00", UINT64_MAX, 0},
      {"ffffffffffffffffff00 01 ffffffffffffffffff00 01 02 01", UINT64_MAX, UINT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(claimed_items(hex_bytes(c.col)), c.items) << c.col;
    const load_budget::ItemsOf of = claimed_items_of(hex_bytes(c.col), 1);
    EXPECT_EQ(of.items, c.items) << c.col;
    EXPECT_EQ(of.of_value, c.ones) << c.col;
  }
}

}  // namespace ambrel_storage_document_test
}  // namespace ambrel::storage::document
