// Insert positions: where a new element inserted at a visible index of a
// text or list goes, next to deleted elements, wide characters and mark
// boundaries with each expand flag; through the operation set's insert
// query now (the start found through the index columns) and as of a clock
// (the walk from the object's first row), which must agree.
#include "ambrel/operations/op_set2/op_set/insert.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ambrel/operations/op_set2/op_set.hpp"
#include "checks/must_load.hpp"
#include "support/seq_docs.hpp"

namespace ambrel::op_set2::op_set {
namespace ambrel_insert_test {

namespace doc = ulno_test::doc;
using ambrel::types::TextEncoding;
using types::ObjId;
using types::OpId;

constexpr ObjId kSeq{OpId(1, 0)};
constexpr int kHead = -1;

struct Expect {
  int after = kHead;       // the token the new element follows
  int row_token = kHead;   // the row is that token's row (kHead: row 1) ...
  std::uint64_t plus = 0;  // ... plus this
  std::uint64_t index = 0;
  bool bold = false;  // the mark in force there
};

struct Case {
  const char* spec;
  TextEncoding encoding;
  std::uint64_t at;
  Expect expect;
  doc::Action make = doc::Action::MakeText;
};

using TE = TextEncoding;

std::string show(const std::expected<insert::InsertPoint, error::AmbrelError>& r) {
  if (!r) return r.error().debug();
  return "row " + std::to_string(r->pos) + " index " + std::to_string(r->index) + " after " +
         r->elem.debug() + " marks " + (r->marks ? r->marks->debug() : "none");
}

std::string expected(const OpSet& set, const ulno_test::seq::SeqDoc& d, const Expect& e) {
  const auto id = [&](int tok) {
    return OpId(static_cast<std::uint32_t>(d.ids[static_cast<std::size_t>(tok)].counter), 0);
  };
  const std::uint64_t row = e.row_token == kHead ? 1 : *set.get_op_id_pos(id(e.row_token));
  insert::InsertPoint p{nullptr, row + e.plus, e.index,
                        e.after == kHead ? types::ElemId::head() : types::ElemId{id(e.after)}};
  if (e.bold) {
    p.marks = std::make_shared<const marks::MarkSet>(
        marks::MarkSet{{{"bold", value::ScalarValue{value::ScalarValue::Boolean{true}}}}});
  }
  return show(p);
}

TEST(InsertQuery, PositionsNextToElementsAndMarks) {
  const Case cases[] = {
      // Between two elements: before the second; after the last: past it.
      {"ab", TE::UnicodeCodePoint, 1, {0, 1, 0, 1}},
      {"ab", TE::UnicodeCodePoint, 2, {1, 1, 1, 2}},
      {"", TE::UnicodeCodePoint, 0, {kHead, kHead, 0, 0}},
      {"ab", TE::UnicodeCodePoint, 0, {kHead, 0, 0, 0}},
      // A mark begin that expands at its start takes the new element in.
      {"a{b]", TE::UnicodeCodePoint, 1, {1, 1, 1, 1, true}},
      {"a[b]", TE::UnicodeCodePoint, 1, {0, 1, 0, 1}},
      // A mark end that does not expand leaves it out, one that does keeps
      // it in, also at the end of the text.
      {"a[b]c", TE::UnicodeCodePoint, 2, {3, 3, 1, 2}},
      {"a[b}c", TE::UnicodeCodePoint, 2, {2, 3, 0, 2, true}},
      {"a[b]", TE::UnicodeCodePoint, 2, {3, 3, 1, 2}},
      {"a[b}", TE::UnicodeCodePoint, 2, {2, 3, 0, 2, true}},
      // Inside a marked span: before the next element, mark in force.
      {"[ab]", TE::UnicodeCodePoint, 1, {1, 2, 0, 1, true}},
      // A mark that opens and closes at the insertion point: before both.
      {"a{}b", TE::UnicodeCodePoint, 1, {0, 1, 0, 1}},
      // A deleted element right after the point: the new one goes before it.
      {"a~xb", TE::UnicodeCodePoint, 1, {0, 1, 0, 1}},
      // Wide characters: the index reached is reported.
      {"\xF0\x9F\x98\x80x", TE::Utf16CodeUnit, 1, {0, 1, 0, 2}},
      {"\xF0\x9F\x98\x80x", TE::Utf16CodeUnit, 2, {0, 1, 0, 2}},
      {"\xE2\x82\xAC"
       "b",
       TE::Utf8CodeUnit,
       2,
       {0, 1, 0, 3}},
      {"\xE2\x82\xAC"
       "b",
       TE::Utf8CodeUnit,
       4,
       {1, 1, 1, 4}},
      // A non-string element is U+FFFC wide.
      {"#a", TE::Utf8CodeUnit, 3, {0, 1, 0, 3}},
      {"#a", TE::Utf8CodeUnit, 4, {1, 1, 1, 4}},
      // A list counts elements.
      {"abc", TE::Utf8CodeUnit, 3, {2, 2, 1, 3}, doc::Action::MakeList},
      {"a~bc", TE::Utf8CodeUnit, 1, {0, 1, 0, 1}, doc::Action::MakeList},
      {"a~bc", TE::Utf8CodeUnit, 2, {2, 2, 1, 2}, doc::Action::MakeList},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.spec) + " at " + std::to_string(c.at));
    const auto d = ulno_test::seq::seq_doc(c.spec, c.make);
    const OpSet set = ulno_test::must_load(d.document, c.encoding);
    const bool text = c.make == doc::Action::MakeText;
    const std::string want = expected(set, d, c.expect);
    EXPECT_EQ(show(set.query_insert_at(kSeq, c.at, text, std::nullopt)), want);
    EXPECT_EQ(show(set.query_insert_at(kSeq, c.at, text, clock::Clock{{UINT32_MAX}})), want);
  }
}

TEST(InsertQuery, PastTheEndIsAnIndexError) {
  for (const auto make : {doc::Action::MakeText, doc::Action::MakeList}) {
    const OpSet set = ulno_test::must_load(ulno_test::seq::seq_doc("a~bc", make).document);
    const bool text = make == doc::Action::MakeText;
    for (const std::uint64_t at : {3u, 4u, 1000u}) {
      for (const auto& clock : {std::optional<clock::Clock>(), std::optional(clock::Clock{{9}})}) {
        const auto r = set.query_insert_at(kSeq, at, text, clock);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), error::AmbrelError::invalid_index(at));
        EXPECT_EQ(r.error().message(), "index " + std::to_string(at) + " is out of bounds");
      }
    }
    // An object without rows: only index 0 exists.
    EXPECT_EQ(show(set.query_insert_at(ObjId{OpId(50, 0)}, 0, text, std::nullopt)),
              "row 4 index 0 after ElemId(OpId(0, 0)) marks none");
    EXPECT_EQ(set.query_insert_at(ObjId{OpId(50, 0)}, 1, text, std::nullopt).error(),
              error::AmbrelError::invalid_index(1));
  }
}

// As of a clock, elements it does not cover are not there and deleted ones
// it sees before their delete are.
TEST(InsertQuery, AsOfAClock) {
  // a = 2, x = 3 (deleted by 6), b = 4, late y = 5 after a.
  const auto d = ulno_test::seq::seq_doc("a+y~xb");
  const OpSet set = ulno_test::must_load(d.document);
  const auto at = [&](std::uint64_t index, std::uint32_t clock) {
    return show(set.query_insert_at(kSeq, index, true, clock::Clock{{clock}}));
  };
  // Before y and the delete: a x b.
  EXPECT_EQ(at(2, 4), "row 4 index 2 after ElemId(OpId(3, 0)) marks none");
  EXPECT_EQ(at(3, 4), "row 5 index 3 after ElemId(OpId(4, 0)) marks none");
  // With y, before the delete: a y x b.
  EXPECT_EQ(at(1, 5), "row 2 index 1 after ElemId(OpId(2, 0)) marks none");
  EXPECT_EQ(at(4, 5), "row 5 index 4 after ElemId(OpId(4, 0)) marks none");
  // Before b: a x; b's row is passed as invisible and the end is after x.
  EXPECT_EQ(at(2, 3), "row 4 index 2 after ElemId(OpId(3, 0)) marks none");
  EXPECT_EQ(set.query_insert_at(kSeq, 3, true, clock::Clock{{3}}).error(),
            error::AmbrelError::invalid_index(3));
  // Now: a y b.
  EXPECT_EQ(show(set.query_insert_at(kSeq, 3, true, std::nullopt)),
            "row 5 index 3 after ElemId(OpId(4, 0)) marks none");
}

// A row keyed by a map key among a text's rows names no element.
TEST(InsertQuery, AMapKeyInATextIsAnError) {
  doc::Document d;
  d.actors = {ulno_test::ChunkBytes{0x01}};
  d.ops = {
      doc::Op{.id = {1, 0}, .key = doc::Key::map("t"), .action = doc::Action::MakeText},
      doc::Op{.id = {2, 0},
              .obj = doc::Id{1, 0},
              .key = doc::Key::map("k"),
              .value = ulno_test::str("v")},
  };
  const OpSet set = ulno_test::must_load(d);
  for (const auto& clock : {std::optional<clock::Clock>(), std::optional(clock::Clock{{9}})}) {
    const auto r = set.query_insert_at(kSeq, 1, true, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid op for object of type `text`");
  }
  EXPECT_EQ(set.query_insert_at(kSeq, 0, false, std::nullopt).error().message(),
            "invalid op for object of type `list`");
}

}  // namespace ambrel_insert_test
}  // namespace ambrel::op_set2::op_set
