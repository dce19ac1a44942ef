// Raw column lists (parse, write, uncompress) and the grouping of raw
// columns into logical columns.
#include "ambrel/storage_format/storage/columns.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "support/byte_literals.hpp"
#include "support/raw_deflate.hpp"

namespace ambrel::storage::columns {
namespace ambrel_storage_columns_test {

using raw_column::Compression;
using raw_column::RawColumn;
using raw_column::RawColumns;
using ulno::base::to_hex;
using ulno_test::hex_bytes;
using ulno_test::Vec;

RawColumns parse_list(const Vec& in) {
  auto r = RawColumns::parse(parse::Input(in));
  EXPECT_TRUE(r) << to_hex(in) << ": " << r.error().debug();
  return r ? r->value : RawColumns{};
}

TEST(RawColumnList, ParseTable) {
  struct Case {
    const char* hex;
    std::vector<RawColumn> cols;
    std::optional<std::string> error;  // debug form of the parse failure
  };
  const Case cases[] = {
      {"00", {}, {}},
      {"02 15 03 1d 05", {{ColumnSpec(0x15), {0, 3}}, {ColumnSpec(0x1d), {3, 8}}}, {}},
      {"02 17 01 15 01", {}, "Error(NotInNormalOrder)"},
      // The order is judged once the whole list has read: a bad number
      // after an out-of-order pair is the error.
      {"03 17 01 15 01 01 8000", {}, "Error(Leb128(Leb128Overlong))"},
      {"03 17 01 15 01 01", {}, "Incomplete(Size(1))"},
      // A word above 32 bits; an overlong length.
      {"01 8080808010 00", {}, "Error(Leb128(Leb128TooLarge))"},
      {"01 01 8000", {}, "Error(Leb128(Leb128Overlong))"},
      {"02 01 00", {}, "Incomplete(Size(1))"},
      // Lengths saturate instead of wrapping.
      {"02 01 ffffffffffffffffff01 02 05",
       {{ColumnSpec(1), {0, UINT64_MAX}}, {ColumnSpec(2), {UINT64_MAX, UINT64_MAX}}},
       {}},
  };
  for (const Case& c : cases) {
    const Vec in = hex_bytes(c.hex);
    auto r = RawColumns::parse(parse::Input(in));
    if (c.error) {
      ASSERT_FALSE(r) << c.hex;
      EXPECT_EQ(r.error().debug(), *c.error) << c.hex;
      continue;
    }
    ASSERT_TRUE(r) << c.hex << ": " << r.error().debug();
    EXPECT_EQ(std::vector<RawColumn>(r->value.begin(), r->value.end()), c.cols) << c.hex;
    EXPECT_EQ(r->value.compression(), Compression::Unknown);
    EXPECT_TRUE(r->rest.is_empty()) << c.hex;
  }
}

TEST(RawColumnList, CountsAreNotTrustedForAllocation) {
  // A count of 2^63 over two entries runs out of input, not of memory.
  const Vec in = hex_bytes("8080808080808080 8001 01 02 03 04");
  auto r = RawColumns::parse(parse::Input(in));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_incomplete());
}

TEST(RawColumnList, WriteRoundTrips) {
  for (const char* hex : {"00", "02 15 03 1d 05", "03 01 00 02 ac02 97 01 7f"}) {
    const Vec in = hex_bytes(hex);
    RawColumns cols = parse_list(in);
    Vec out = hex_bytes("ee");
    EXPECT_EQ(cols.write(out), in.size());
    EXPECT_EQ(to_hex(out), "ee" + to_hex(in)) << hex;
  }
  // A range whose end precedes its start writes length 0.
  const RawColumns odd({RawColumn{ColumnSpec(0x21), {5, 2}}}, Compression::Uncompressed);
  Vec out;
  odd.write(out);
  EXPECT_EQ(to_hex(out), "012100");
}

TEST(RawColumnList, UncompressInflatesDeflatedColumns) {
  const Vec plain = ulno_test::text_bytes("abcabcabcabcabc");
  const Vec packed = ulno_test::raw_deflate(plain);
  // Column data: an uncompressed actor column (2 bytes), then the deflated
  // string column.
  Vec data = hex_bytes("0102");
  data.insert(data.end(), packed.begin(), packed.end());
  const RawColumns cols(
      {RawColumn{ColumnSpec(0x11), {0, 2}}, RawColumn{ColumnSpec(0x2d), {2, 2 + packed.size()}}},
      Compression::Unknown);
  EXPECT_FALSE(cols.uncompressed());

  Vec out = hex_bytes("ff");
  auto u = cols.uncompress(data, out);
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->compression(), Compression::Uncompressed);
  ASSERT_EQ(u->size(), 2u);
  EXPECT_EQ((*u)[0], (RawColumn{ColumnSpec(0x11), {0, 2}}));
  EXPECT_EQ((*u)[1], (RawColumn{ColumnSpec(0x25), {2, 2 + plain.size()}}));
  Vec expected = hex_bytes("ff 0102");
  expected.insert(expected.end(), plain.begin(), plain.end());
  EXPECT_EQ(out, expected);

  auto same = u->uncompressed();
  ASSERT_TRUE(same);
  EXPECT_EQ(same->size(), 2u);
}

TEST(RawColumnList, BadDeflateStreamLeavesTheOutput) {
  const Vec data = hex_bytes("01 ff");
  const RawColumns cols({RawColumn{ColumnSpec(0x11), {0, 1}}, RawColumn{ColumnSpec(0x2d), {1, 2}}},
                        Compression::Unknown);
  Vec out = hex_bytes("aa");
  auto u = cols.uncompress(data, out);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().kind(), raw_column::ParseError::Kind::Deflate);
  EXPECT_EQ(u.error().message(), "corrupt deflate stream");
  EXPECT_EQ(out, hex_bytes("aa"));
}

// Ranges come from stored lengths: one outside the data is an error, found
// before anything is appended, never a read past the data.
TEST(RawColumnList, RangesOutsideTheDataAreErrors) {
  const Vec data = hex_bytes("01 02 03");
  const std::vector<std::vector<RawColumn>> cases = {
      {{ColumnSpec(0x11), {0, 4}}},
      {{ColumnSpec(0x11), {0, 1}}, {ColumnSpec(0x13), {1, 9}}},
      {{ColumnSpec(0x11), {0, 3}}, {ColumnSpec(0x2d), {3, UINT64_MAX}}},
      {{ColumnSpec(0x11), {2, 1}}},
  };
  for (const auto& c : cases) {
    RawColumns::List list;
    for (const RawColumn& col : c) list.push_back(col);
    const RawColumns cols(std::move(list), Compression::Unknown);
    Vec out = hex_bytes("aa");
    auto u = cols.uncompress(data, out);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().debug(), "DataOutOfRange");
    EXPECT_EQ(u.error().message(), "column data out of range");
    EXPECT_EQ(out, hex_bytes("aa"));
  }
}

// One inflate limit over everything a call appends, copied columns included.
TEST(RawColumnList, UncompressLimitCoversTheWholeList) {
  const Vec packed = ulno_test::raw_deflate(Vec(100, 0x61));
  Vec data = Vec(10, 0x01);
  data.insert(data.end(), packed.begin(), packed.end());
  const RawColumns cols(
      {RawColumn{ColumnSpec(0x11), {0, 10}}, RawColumn{ColumnSpec(0x2d), {10, 10 + packed.size()}}},
      Compression::Unknown);
  Vec out;
  EXPECT_TRUE(cols.uncompress(data, out, 110));
  out.clear();
  auto over = cols.uncompress(data, out, 109);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "inflated data too large");
  EXPECT_TRUE(out.empty());
}

TEST(ColumnSpecWord, FieldsAndDebugForm) {
  const ColumnSpec s(0x5e);
  EXPECT_EQ(s.id(), 5u);
  EXPECT_EQ(s.type(), ColumnType::ValueMetadata);
  EXPECT_TRUE(s.deflate());
  EXPECT_EQ(s.normalize().word(), 0x56u);
  EXPECT_EQ(s.debug(), "ColumnSpec(id: 5, type: ValueMetadata, deflate: true)");
  EXPECT_EQ(ColumnSpec::make(10, ColumnType::String).word(), 0xa5u);
  // Normalising keeps only the low eight bits without the deflate flag.
  EXPECT_EQ(ColumnSpec(0x1234).normalize().word(), 0x34u);
}

// A layout from (word, length) pairs laid out contiguously from 0.
std::expected<Columns, BadColumnLayout> layout(
    std::initializer_list<std::pair<std::uint32_t, std::uint64_t>> cols,
    std::uint64_t total = 1000) {
  std::vector<RawColumn> raw;
  std::uint64_t at = 0;
  for (auto [w, len] : cols) {
    raw.push_back(RawColumn{ColumnSpec(w), {at, at + len}});
    at += len;
  }
  return Columns::parse2(total, raw);
}

// A compact description of logical columns: S(word,start-end) for singles,
// V(word,meta,value) for value columns, G(word,count:[members]).
std::string describe(const Columns& cols) {
  auto r = [](Range x) { return std::to_string(x.start) + "-" + std::to_string(x.end); };
  std::string out;
  // Pieces are appended in order: GCC 12 at -O3 misreads a one-character
  // literal put in front of a temporary string as an overlapping copy.
  const auto add = [&out](const auto&... piece) { ((out += piece), ...); };
  for (const Column& c : cols) {
    if (!out.empty()) out += " ";
    if (const auto* s = c.single()) {
      add("S", std::to_string(s->spec.word()), "(", r(s->range), ")");
    } else if (const auto* v = c.value()) {
      add("V", std::to_string(v->spec.word()), "(", r(v->meta), ",", r(v->value), ")");
    } else {
      const GroupColumn& g = *c.group();
      add("G", std::to_string(g.spec.word()), "(", r(g.count), ":");
      for (const GroupMember& m : g.members) {
        if (const auto* s = std::get_if<GroupMember::Single>(&m.col)) {
          add("[", r(s->range), "]");
        } else {
          const auto& v = std::get<ValueColumn>(m.col);
          add("[", r(v.meta), ",", r(v.value), "]");
        }
      }
      out += ")";
    }
    add("=", r(c.range()));
  }
  return out;
}

TEST(ColumnLayout, WordsTable) {
  struct Case {
    std::initializer_list<std::pair<std::uint32_t, std::uint64_t>> cols;
    const char* expected;  // describe() or the error's debug form
  };
  const Case cases[] = {
      {{}, ""},
      {{{0x16, 2}, {0x17, 3}}, "V22(0-2,2-5)=0-5"},
      {{{0x16, 2}, {0x27, 3}}, "MismatchingValueMetadataId"},
      {{{0x17, 1}}, "LoneRawValueColumn"},
      {{{0x16, 2}, {0x21, 1}}, "V22(0-2,2-2)=0-2 S33(2-3)=2-3"},
      {{{0x16, 2}}, "V22(0-2,2-2)=0-2"},
      {{{0x80, 1}, {0x81, 2}, {0x83, 3}}, "G128(0-1:[1-3][3-6])=0-6"},
      {{{0x80, 1}, {0x80, 1}}, "DuplicateColumnSpecs(128)"},
      {{{0x80, 1}, {0x88, 1}}, "NestedGroup"},
      {{{0x80, 1}, {0x90, 2}}, "G128(0-1:)=0-1 G144(1-3:)=1-3"},
      {{{0x80, 1}, {0x87, 1}}, "LoneRawValueColumn"},
      {{{0x70, 1}, {0x71, 1}, {0x73, 1}, {0x94, 1}}, "G112(0-1:[1-2][2-3])=0-3 S148(3-4)=3-4"},
      // Group value members: with values, alone at the end, alone before a
      // member, alone before another id.
      {{{0x80, 1}, {0x86, 2}, {0x87, 3}}, "G128(0-1:[1-3,3-6])=0-6"},
      {{{0x80, 1}, {0x86, 2}}, "G128(0-1:[1-3,3-3])=0-3"},
      {{{0x80, 1}, {0x86, 2}, {0x85, 1}}, "OutOfOrder"},
      {{{0x80, 1}, {0x86, 2}, {0x91, 1}}, "G128(0-1:[1-3,3-3])=0-3 S145(3-4)=3-4"},
      {{{0x21, 1}, {0x11, 1}}, "OutOfOrder"},
      {{{0x15, 1}, {0x1d, 1}}, "S21(0-1)=0-1 S29(1-2)=1-2"},
      {{{0x11, 5}}, "S17(0-5)=0-5"},
  };
  for (const Case& c : cases) {
    auto r = layout(c.cols);
    EXPECT_EQ(r ? describe(*r) : r.error().debug(), c.expected);
  }
}

TEST(ColumnLayout, RangesMustBeContiguousAndInside) {
  const std::vector<RawColumn> gap = {RawColumn{ColumnSpec(0x11), {0, 2}},
                                      RawColumn{ColumnSpec(0x21), {3, 4}}};
  auto r = Columns::parse2(10, gap);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "non contiguous columns");

  // The first column may start anywhere.
  const std::vector<RawColumn> late = {RawColumn{ColumnSpec(0x11), {4, 6}}};
  EXPECT_TRUE(Columns::parse2(10, late));

  auto out = layout({{0x11, 3}, {0x21, 8}}, 10);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "data out of range");
  EXPECT_TRUE(layout({{0x11, 3}, {0x21, 7}}, 10));
}

TEST(ColumnLayout, ErrorTexts) {
  using K = BadColumnLayout::Kind;
  const std::pair<BadColumnLayout, const char*> cases[] = {
      {BadColumnLayout(K::DuplicateColumnSpecs, 128), "duplicate column specifications: 128"},
      {BadColumnLayout(K::OutOfOrder), "out of order columns"},
      {BadColumnLayout(K::NestedGroup), "nested group"},
      {BadColumnLayout(K::LoneRawValueColumn), "raw value column without metadata column"},
      {BadColumnLayout(K::MismatchingValueMetadataId),
       "value metadata followed by value column with different column ID"},
      {BadColumnLayout(K::NonContiguousColumns), "non contiguous columns"},
      {BadColumnLayout(K::DataOutOfRange), "data out of range"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text);
  EXPECT_EQ(raw_column::ParseError::not_in_normal_order().message(),
            "columns were not in normalized order");
}

}  // namespace ambrel_storage_columns_test
}  // namespace ambrel::storage::columns
