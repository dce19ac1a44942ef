// Loading an operation set whole: the index columns the load walk builds
// (visibility, top, text widths, increments, marks and the object map) for
// the rows that matter, the walk's order checks, and malformed documents,
// each of which fails the load with an error.
#include "ambrel/operations/op_set2/op_set/index.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "checks/must_load.hpp"
#include "support/byte_literals.hpp"
#include "support/op_set_docs.hpp"

namespace ambrel::op_set2::op_set {
namespace ambrel_load_test {

namespace doc = ulno_test::doc;
using ambrel::types::TextEncoding;
using Cells = std::vector<std::string>;
using doc::Action;
using doc::Id;
using doc::Key;
using doc::Op;
using S = doc::Scalar;
using ulno_test::cell_strings;
using ulno_test::str;

// Builds a document from the given ops and `actors` actor entries, each built from (16, 0xa0 + i)
// so that every actor index gets different bytes. EdgeCaseRows asks for two because one of its
// cases writes as actor 1.
doc::Document one_actor(std::vector<Op> ops, int actors = 1) {
  doc::Document d;
  for (int i = 0; i < actors; ++i) d.actors.push_back(ulno_test::ChunkBytes(16, 0xa0 + i));
  d.ops = std::move(ops);
  return d;
}

// The five index columns, each turned into one string per cell by cell_strings. The cases below
// show that the inc column's cell count follows the successor entries rather than the rows.
struct Indexes {
  Cells text_width, top, visible, inc, marks;
};

// Reads the built columns from set.cols().indexes. The marks index is read through column(), since
// it also keeps mark data on the side (see MarkDataAndObjectMap).
Indexes indexes_of(const OpSet& set) {
  const auto& ix = set.cols().indexes;
  return {cell_strings(ix.text_width), cell_strings(ix.top), cell_strings(ix.visible),
          cell_strings(ix.inc), cell_strings(ix.marks.column())};
}

// Loads with code-point widths unless a case asks for another encoding. must_load is used, so a
// load error fails the test here and not at a later column comparison.
OpSet load(const doc::Document& d, TextEncoding enc = TextEncoding::UnicodeCodePoint) {
  return ulno_test::must_load(d, enc);
}

// Each case loads a small root map or text and compares all five index columns cell by cell
// against the table.
TEST(Indexes, EdgeCaseRows) {
  struct C {
    const char* what;
    std::vector<Op> ops;
    Indexes want;
  };
  const Key k = Key::map("k");
  // Worked example for the first case: rows 1 and 2 each name the next row as successor, so only
  // row 3 is visible and top ("0","0","1"), and only it gets a width (2 for "ab"). Its two
  // successor entries give two inc cells. In the counter cases an integer increment's amount fills
  // the inc cell ("5","2"), and the counter stays visible. A plain overwrite, a float increment or
  // a successor with no row gives "-" and hides the counter. Mark rows have width 0, and the end
  // cell names the begin's id.
  const C cases[] = {
      {"a key set three times, each over the one before",
       {Op{.id = {1, 0}, .key = k, .value = S{S::Int{1}}, .succ = {Id{2, 0}}},
        Op{.id = {2, 0}, .key = k, .value = S{S::Int{2}}, .succ = {Id{3, 0}}},
        Op{.id = {3, 0}, .key = k, .value = str("ab")}},
       {{"-", "-", "2"}, {"0", "0", "1"}, {"0", "0", "1"}, {"-", "-"}, {"-", "-", "-"}}},
      {"two concurrent sets",
       {Op{.id = {1, 0}, .key = k, .value = S{S::Int{1}}},
        Op{.id = {1, 1}, .key = k, .value = S{S::Int{2}}}},
       {{"1", "1"}, {"0", "1"}, {"1", "1"}, {}, {"-", "-"}}},
      {"a counter incremented twice",
       {Op{.id = {1, 0}, .key = k, .value = S{S::Counter{1}}, .succ = {Id{2, 0}, Id{3, 0}}},
        Op{.id = {2, 0}, .key = k, .action = Action::Increment, .value = S{S::Int{5}}},
        Op{.id = {3, 0}, .key = k, .action = Action::Increment, .value = S{S::Uint{2}}}},
       {{"1", "-", "-"}, {"1", "0", "0"}, {"1", "0", "0"}, {"5", "2"}, {"-", "-", "-"}}},
      {"a counter overwritten by a plain set",
       {Op{.id = {1, 0}, .key = k, .value = S{S::Counter{1}}, .succ = {Id{2, 0}}},
        Op{.id = {2, 0}, .key = k, .value = S{S::Int{9}}}},
       {{"-", "1"}, {"0", "1"}, {"0", "1"}, {"-"}, {"-", "-"}}},
      {"an increment by a float is a plain successor",
       {Op{.id = {1, 0}, .key = k, .value = S{S::Counter{1}}, .succ = {Id{2, 0}}},
        Op{.id = {2, 0}, .key = k, .action = Action::Increment, .value = S{S::F64{1.5}}}},
       {{"-", "-"}, {"0", "0"}, {"0", "0"}, {"-"}, {"-", "-"}}},
      {"a counter deleted: a successor that is no row",
       {Op{.id = {1, 0}, .key = k, .value = S{S::Counter{1}}, .succ = {Id{2, 0}, Id{3, 0}}},
        Op{.id = {2, 0}, .key = k, .action = Action::Increment, .value = S{S::Int{5}}}},
       {{"-", "-"}, {"0", "0"}, {"0", "0"}, {"5", "-"}, {"-", "-"}}},
      {"marks in a text: widths 0, begin and end cells",
       {Op{.id = {1, 0}, .key = Key::map("t"), .action = Action::MakeText},
        Op{.id = {2, 0}, .obj = Id{1, 0}, .insert = true, .value = str("a")},
        Op{.id = {3, 0},
           .obj = Id{1, 0},
           .key = Key::elem({2, 0}),
           .insert = true,
           .action = Action::Mark,
           .value = S{S::Boolean{true}},
           .mark_name = "bold",
           .expand = true},
        Op{.id = {4, 0},
           .obj = Id{1, 0},
           .key = Key::elem({3, 0}),
           .insert = true,
           .action = Action::Mark}},
       {{"1", "1", "0", "0"},
        {"1", "1", "1", "1"},
        {"1", "1", "1", "1"},
        {},
        {"-", "-", "Start(OpId(3, 0))", "End(OpId(3, 0))"}}},
  };
  // Two actors per document, so that the concurrent case's actor 1 exists. The columns are
  // compared one at a time, so a failure names both the column and the case.
  for (const C& c : cases) {
    const OpSet set = load(one_actor(c.ops, 2));
    const Indexes got = indexes_of(set);
    EXPECT_EQ(got.text_width, c.want.text_width) << c.what;
    EXPECT_EQ(got.top, c.want.top) << c.what;
    EXPECT_EQ(got.visible, c.want.visible) << c.what;
    EXPECT_EQ(got.inc, c.want.inc) << c.what;
    EXPECT_EQ(got.marks, c.want.marks) << c.what;
  }
}

// obj_info maps each made object to its parent and type; a nested object's parent is the object it
// was made in, here (1, 0). The mark data index keys a mark by its begin op's id and holds its
// name and value.
TEST(Indexes, MarkDataAndObjectMap) {
  const OpSet set = load(one_actor({
      Op{.id = {1, 0}, .key = Key::map("m"), .action = Action::MakeMap},
      Op{.id = {2, 0}, .key = Key::map("n"), .action = Action::MakeTable},
      Op{.id = {3, 0}, .obj = Id{1, 0}, .key = Key::map("l"), .action = Action::MakeList},
      Op{.id = {4, 0}, .obj = Id{1, 0}, .key = Key::map("t"), .action = Action::MakeText},
      Op{.id = {5, 0}, .obj = Id{4, 0}, .insert = true, .value = str("x")},
      Op{.id = {6, 0},
         .obj = Id{4, 0},
         .key = Key::elem({5, 0}),
         .insert = true,
         .action = Action::Mark,
         .value = str("https://x"),
         .mark_name = "link"},
  }));
  const auto& info = set.obj_info();
  EXPECT_EQ(info.size(), 4u);  // no entry for the root
  EXPECT_EQ(info.at(types::ObjId{types::OpId(1, 0)}),
            (ObjInfo{types::ObjId::root(), ObjType::Map}));
  EXPECT_EQ(info.at(types::ObjId{types::OpId(2, 0)}),
            (ObjInfo{types::ObjId::root(), ObjType::Table}));
  EXPECT_EQ(info.at(types::ObjId{types::OpId(3, 0)}),
            (ObjInfo{types::ObjId{types::OpId(1, 0)}, ObjType::List}));
  EXPECT_EQ(info.at(types::ObjId{types::OpId(4, 0)}),
            (ObjInfo{types::ObjId{types::OpId(1, 0)}, ObjType::Text}));
  const auto& marks = set.cols().indexes.marks;
  // Only op 6 begins a mark, and it has no end row, so there is exactly one data entry.
  ASSERT_EQ(marks.data().size(), 1u);
  EXPECT_EQ(marks.data().at(types::OpId(6, 0)).debug(),
            "MarkData { name: \"link\", value: Str(\"https://x\") }");
}

// The text object row and one string value, loaded under each encoding; the width of the value
// depends on the encoding chosen at load time.
TEST(Indexes, ObjectWidthsInEachEncoding) {
  const std::vector<Op> ops = {
      Op{.id = {1, 0}, .key = Key::map("t"), .action = Action::MakeText},
      Op{.id = {2, 0}, .key = Key::map("u"), .value = str("h\xC3\xA9\xF0\x9F\x98\x80")}};
  struct C {
    TextEncoding enc;
    Cells widths;
  };
  // The MakeText row counts 1 in every encoding. The value's seven bytes count as 7 UTF-8 units, 3
  // code points, 4 UTF-16 units or 3 grapheme clusters.
  const C cases[] = {{TextEncoding::UnicodeCodePoint, {"1", "3"}},
                     {TextEncoding::Utf8CodeUnit, {"3", "7"}},
                     {TextEncoding::Utf16CodeUnit, {"1", "4"}},
                     {TextEncoding::GraphemeCluster, {"1", "3"}}};
  for (const C& c : cases) {
    EXPECT_EQ(cell_strings(load(one_actor(ops), c.enc).cols().indexes.text_width), c.widths)
        << c.enc.debug();
  }
}

// A document with actors but no ops loads to zero rows, with every index column empty and no
// object entries.
TEST(Indexes, NoRows) {
  const OpSet set = load(one_actor({}));
  EXPECT_EQ(set.len(), 0u);
  const Indexes got = indexes_of(set);
  EXPECT_TRUE(got.text_width.empty() && got.top.empty() && got.visible.empty() && got.inc.empty() &&
              got.marks.empty());
  EXPECT_TRUE(set.obj_info().empty());
}

// Rows that break the order later readers rely on; each fails the load.
TEST(LoadWalk, RowOrder) {
  const Key k = Key::map("k");
  struct C {
    const char* what;
    std::vector<Op> ops;
    const char* error;
  };
  // Each case breaks one ordering rule, and the expected string is the load error rendered as
  // text. "one id twice" gives the same error as descending ids, so equal ids count as out of
  // order. In "a successor before its operation", op 3 names op 2, whose id is lower.
  const C cases[] = {
      {"objects descending",
       {Op{.id = {1, 0}, .key = k, .action = Action::MakeMap},
        Op{.id = {2, 0}, .key = k, .action = Action::MakeMap},
        Op{.id = {3, 0}, .obj = Id{2, 0}, .key = k}, Op{.id = {4, 0}, .obj = Id{1, 0}, .key = k}},
       "operations out of order: objects not in ascending order"},
      {"the root after another object",
       {Op{.id = {1, 0}, .obj = Id{5, 0}, .key = k}, Op{.id = {2, 0}, .key = k}},
       "operations out of order: objects not in ascending order"},
      {"map keys descending",
       {Op{.id = {1, 0}, .key = Key::map("b")}, Op{.id = {2, 0}, .key = Key::map("a")}},
       "operations out of order: map keys not in ascending order"},
      {"ids of one key descending",
       {Op{.id = {2, 0}, .key = k}, Op{.id = {1, 0}, .key = k}},
       "operations out of order: operations of one key not in ascending id order"},
      {"one id twice",
       {Op{.id = {2, 0}, .key = k}, Op{.id = {2, 0}, .key = k}},
       "operations out of order: operations of one key not in ascending id order"},
      {"a successor before its operation",
       {Op{.id = {3, 0}, .key = k, .succ = {Id{2, 0}}}},
       "operations out of order: a successor before its operation"},
      {"an op on an element apart from its insert",
       {Op{.id = {1, 0}, .insert = true, .value = str("a")},
        Op{.id = {2, 0}, .key = Key::elem({1, 0}), .insert = true, .value = str("b")},
        Op{.id = {3, 0}, .key = Key::elem({1, 0}), .value = str("c")}},
       "operations out of order: an element's operations apart from its insert"},
      {"an op on the head",
       {Op{.id = {1, 0}, .value = str("a")}},
       "operations out of order: an element's operations apart from its insert"},
      {"map and sequence keys in one object",
       {Op{.id = {1, 0}, .insert = true, .value = str("a")}, Op{.id = {2, 0}, .key = k}},
       "operations out of order: map and sequence keys in one object"},
  };
  // load_doc is used here rather than must_load, because the load is expected to fail and its
  // error is compared as a string.
  for (const C& c : cases) {
    auto set = ulno_test::load_doc(one_actor(c.ops));
    ASSERT_FALSE(set) << c.what;
    EXPECT_EQ(set.error(), c.error) << c.what;
  }
  // Ops on an element follow its insert; the next insert starts a group.
  const OpSet ok = load(one_actor({
      Op{.id = {1, 0}, .insert = true, .value = str("a"), .succ = {Id{3, 0}}},
      Op{.id = {3, 0}, .key = Key::elem({1, 0}), .value = str("c")},
      Op{.id = {2, 0}, .key = Key::elem({1, 0}), .insert = true, .value = str("b")},
  }));
  // Op 3 overwrote the first insert, so row 1 is not top, while op 3's row and the second insert
  // both are. This holds even though op 3's row sits before op 2's row, since an element's ops
  // must follow its insert.
  EXPECT_EQ(cell_strings(ok.cols().indexes.top), (Cells{"0", "1", "1"}));
}

// Signed LEB128 bytes for v, used to hand-write column contents in the cases below.
ulno_test::ChunkBytes sleb(std::int64_t v) {
  ulno_test::ChunkBytes out;
  ulno::base::append_sleb128(out, v);
  return out;
}

ulno_test::ChunkBytes uleb(std::uint64_t v) {
  ulno_test::ChunkBytes out;
  ulno::base::append_uleb128(out, v);
  return out;
}

// Joins the parts in order into one buffer.
ulno_test::ChunkBytes cat(std::initializer_list<ulno_test::ChunkBytes> parts) {
  ulno_test::ChunkBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Documents whose bytes cannot load: each gives its error, none ends the
// process.
TEST(LoadMalformed, EachFailsTheLoad) {
  using ulno_test::hex_bytes;
  const Key k = Key::map("k");
  // Two rows by actor 0 setting "k" in the root; the second overwrote the
  // first.
  const std::vector<Op> two = {
      Op{.id = {1, 0}, .key = k, .value = S{S::Int{1}}, .succ = {Id{2, 0}}},
      Op{.id = {2, 0}, .key = k, .value = S{S::Int{2}}}};
  // Each case edits its own copy of the two-row document, which loads cleanly (checked at the
  // end), so every failure comes from that case's edit alone.
  const auto with = [&](auto&& edit) {
    doc::Document d = one_actor(two);
    edit(d);
    return d;
  };
  struct C {
    const char* what;
    doc::Document d;
    const char* error;
  };
  // 2^32 is one past the largest 32-bit value, which is why the error text shows 4294967296.
  const std::uint64_t too_large = std::uint64_t{1} << 32;
  const C cases[] = {
      {"a few bytes claiming 2^40 rows", with([](doc::Document& d) {
         // A few bytes of raw columns claim a huge row count; the load must report "out of memory"
         // from the claim rather than try to reserve that much.
         d.raw_op_columns = {{{0x21, cat({sleb(std::int64_t{1} << 40), {0}})}}};
       }),
       "out of memory"},
      {"a few bytes claiming 2^52 successor entries", with([](doc::Document& d) {
         d.raw_op_columns = {
             {{0x21, cat({sleb(1024), {0}})}, {0x80, cat({sleb(1024), uleb(0xffffffff)})}}};
       }),
       "out of memory"},
      {"value bytes claimed and no value column",
       with([](doc::Document& d) { d.leave_out = {0x57}; }),
       "invalid load length len=0, expected=2"},
      {"a successor count of 2^32", with([&](doc::Document& d) {
         d.override_bytes[0x80] = cat({{0x7e}, uleb(too_large), {0}});
       }),
       "invalid value: value too large : 4294967296"},
      {"object columns with more cells than rows", with([](doc::Document& d) {
         d.override_bytes[0x01] = hex_bytes("0300");
         d.override_bytes[0x02] = hex_bytes("0301");
       }),
       "invalid load length len=3, expected=2"},
      {"a successor column longer than the counts",
       with([](doc::Document& d) { d.override_bytes[0x81] = hex_bytes("0200"); }),
       "invalid load length len=2, expected=1"},
      {"a truncated column",
       with([](doc::Document& d) { d.override_bytes[0x15] = hex_bytes("7e 016b 05"); }),
       "failed to fill whole buffer"},
      {"an actor index past the actor table",
       with([](doc::Document& d) { d.override_bytes[0x81] = hex_bytes("0101"); }),
       "invalid value: Invalid Actor 1"},
      {"an op counter of 2^32", with([](doc::Document& d) {
         d.override_bytes[0x23] = cat({{0x7e}, sleb(1), sleb(0xffffffff)});
       }),
       "invalid OpId: counter too large"},
      {"a negative op counter", with([](doc::Document& d) {
         d.override_bytes[0x23] = cat({{0x7e}, sleb(1), sleb(-2)});
       }),
       "invalid OpId: negative counter"},
      {"a key counter of 2^32", with([](doc::Document& d) {
         d.ops = {Op{.id = {1, 0}, .insert = true, .value = str("a")},
                  Op{.id = {2, 0}, .key = Key::elem({1, 0}), .insert = true, .value = str("b")}};
         // The two key counter values are 2^31 each and add up to 2^32 at the second row, so the
         // error names row 1 (counting from 0). The first row's 2^31 is still in range.
         d.override_bytes[0x13] = cat({{0x7e}, sleb(0x80000000), sleb(0x80000000)});
         d.override_bytes[0x11] = hex_bytes("0200");
       }),
       "invalid key at row 1"},
      {"a successor counter of 2^32", with([](doc::Document& d) {
         // A single stored value of 2^32 fails while the column is read, with "value too large".
         // The differences case next fails later, at the OpId check.
         d.override_bytes[0x83] = cat({{0x7f}, sleb(0x100000000)});
       }),
       "invalid value: value too large : 4294967296"},
      {"a successor counter past 2^32 by its differences", with([](doc::Document& d) {
         // Two successors give the column two cells: 0xffffffff is in range, and adding 1 reaches
         // 2^32, so only the summed counter is rejected.
         d.ops[0].succ = {Id{2, 0}, Id{3, 0}};
         d.override_bytes[0x83] = cat({{0x7e}, sleb(0xffffffff), sleb(1)});
       }),
       "invalid OpId: counter too large"},
      {"a negative successor counter", with([](doc::Document& d) {
         d.override_bytes[0x83] = cat({{0x7f}, sleb(-1)});
       }),
       "invalid OpId: negative counter"},
      {"a null successor counter",
       with([](doc::Document& d) { d.override_bytes[0x83] = hex_bytes("0001"); }),
       "missing value: succ_ctr"},
      {"an op counter of 0", with([](doc::Document& d) {
         // The first row's counter is 0, which is rejected even though the next row's counter
         // reaches 1.
         d.override_bytes[0x23] = cat({{0x7e}, sleb(0), sleb(1)});
       }),
       "invalid operation: an operation counter of 0"},
      {"a delete stored as a row", with([](doc::Document& d) { d.ops[1].action = Action::Delete; }),
       "invalid operation: a delete stored as a row"},
      {"a null action",
       with([](doc::Document& d) { d.override_bytes[0x42] = hex_bytes("7f01 0001"); }),
       "missing value: action"},
      {"a string value that is not UTF-8", with([](doc::Document& d) {
         d.override_bytes[0x56] = hex_bytes("7e 14 16");
         d.override_bytes[0x57] = hex_bytes("01 ff");
       }),
       "invalid value: invalid string"},
      {"a deflated column that does not inflate", with([](doc::Document& d) {
         // The column is marked as deflated, so its bytes go through inflate first, and bytes that
         // do not inflate fail the parse before any row is read.
         d.deflate = {0x15};
         d.override_bytes[0x15] = hex_bytes("ffffffff");
       }),
       "parse: Error(RawColumns(Deflate(corrupt deflate stream)))"},
  };
  for (const C& c : cases) {
    auto set = ulno_test::load_doc(c.d);
    ASSERT_FALSE(set) << c.what;
    EXPECT_EQ(set.error(), c.error) << c.what;
  }
  // The unedited document loads, so each case above fails only because of its edit.
  EXPECT_TRUE(ulno_test::load_doc(one_actor(two)));
}

}  // namespace ambrel_load_test
}  // namespace ambrel::op_set2::op_set
