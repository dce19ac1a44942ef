// Where a list or text element stands (now and as of a clock), the row
// readers over a range that starts inside a slab, and a counter's
// increments between two states.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ambrel/operations/op_set2/op_set.hpp"
#include "base/concat.hpp"
#include "checks/must_load.hpp"
#include "support/seq_docs.hpp"

namespace ambrel::op_set2::op_set {
namespace ambrel_positions_test {

namespace doc = ulno_test::doc;
using ambrel::types::TextEncoding;
using iter::tools::ClockRange;
using types::ObjId;
using types::OpId;

constexpr ObjId kSeq{OpId(1, 0)};

std::string show(const std::optional<ListOpPos>& p) {
  if (!p) return "none";
  return ulno::base::concat(p->op.id.debug(), " at ", std::to_string(p->index),
                            p->visible ? " visible" : " hidden");
}

struct SeekCase {
  const char* spec;
  doc::Action make;
  TextEncoding encoding;
  std::size_t token;                   // the element sought
  std::optional<std::uint32_t> clock;  // none: now
  const char* want;                    // "at <index> visible|hidden", or "none"
};

TEST(SeekListOpid, IndexAndVisibilityNowAndAsOfAClock) {
  using A = doc::Action;
  using TE = TextEncoding;
  constexpr auto CP = TE::UnicodeCodePoint;
  // "a~bc": a = 2, b = 3 (deleted by 5), c = 4. "a+xb": a = 2, b = 3, late
  // x = 4 between them.
  const SeekCase cases[] = {
      {"abc", A::MakeList, CP, 1, std::nullopt, "at 1 visible"},
      {"abc", A::MakeList, CP, 1, 9, "at 1 visible"},
      // A deleted element: its insert op, hidden, at the count before it.
      {"a~bc", A::MakeList, CP, 1, std::nullopt, "at 1 hidden"},
      {"a~bc", A::MakeText, CP, 1, std::nullopt, "at 1 hidden"},
      {"a~bc", A::MakeList, CP, 2, std::nullopt, "at 1 visible"},
      // ... and visible before the delete.
      {"a~bc", A::MakeList, CP, 1, 4, "at 1 visible"},
      {"a~bc", A::MakeList, CP, 1, 9, "at 1 hidden"},
      {"a~bc", A::MakeText, CP, 1, 9, "at 1 hidden"},
      // Text counts widths.
      {"\xF0\x9F\x98\x80x", A::MakeText, TE::Utf16CodeUnit, 1, std::nullopt, "at 2 visible"},
      {"\xF0\x9F\x98\x80x", A::MakeText, TE::Utf16CodeUnit, 1, 9, "at 2 visible"},
      {"#\xE2\x82\xAC"
       "b",
       A::MakeText, TE::Utf8CodeUnit, 2, 9, "at 6 visible"},
      {"#\xE2\x82\xAC"
       "b",
       A::MakeText, TE::Utf8CodeUnit, 2, std::nullopt, "at 6 visible"},
      // Marks have no width now, and are passed over as of a clock.
      {"a[b]c", A::MakeText, CP, 4, std::nullopt, "at 2 visible"},
      {"a[b]c", A::MakeText, CP, 4, 9, "at 2 visible"},
      // A clock that does not cover the element: not visible; the index is
      // that of the next element visible then, none when there is none.
      {"a+xb", A::MakeList, CP, 1, 3, "at 1 hidden"},
      {"ab+x", A::MakeList, CP, 2, 3, "none"},
      {"ab+x", A::MakeList, CP, 2, std::nullopt, "at 2 visible"},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(ulno::base::concat(c.spec, " token ", std::to_string(c.token)));
    const auto d = ulno_test::seq::seq_doc(c.spec, c.make);
    const OpSet set = ulno_test::must_load(d.document, c.encoding);
    const OpId id(static_cast<std::uint32_t>(d.ids[c.token].counter), 0);
    std::optional<clock::Clock> clock;
    if (c.clock) clock = clock::Clock{{*c.clock}};
    const auto got = set.seek_list_opid(kSeq, id, c.make == A::MakeText, clock ? &*clock : nullptr);
    const std::string want =
        std::string(c.want) == "none" ? "none" : ulno::base::concat(id.debug(), " ", c.want);
    EXPECT_EQ(show(got), want);
    if (got) {
      EXPECT_EQ(got->op.pos, set.get_op_id_pos(id));
    }
  }
}

TEST(SeekListOpid, ElementsOutsideTheObjectHaveNoAnswer) {
  const OpSet set = ulno_test::must_load(ulno_test::seq::seq_doc("ab").document);
  const clock::Clock all{{UINT32_MAX}};
  for (const clock::Clock* clock : {static_cast<const clock::Clock*>(nullptr), &all}) {
    EXPECT_EQ(show(set.seek_list_opid(kSeq, OpId(9, 0), true, clock)), "none");
    // The make op is a row of the root, not of the text.
    EXPECT_EQ(show(set.seek_list_opid(kSeq, OpId(1, 0), true, clock)), "none");
    EXPECT_EQ(show(set.seek_list_opid(ObjId{OpId(7, 0)}, OpId(2, 0), true, clock)), "none");
  }
}

// A root map of 200 keys whose successor counts and mark cells fill
// several slabs of their columns (the value bytes lie in one): row i sets key "k<100 + i>" to a
// string of 20 + i % 37 letters and has i % 3 successors; every fifth row
// is a mark (begin or end, alternately, the ends expanding).
doc::Document wide_map() {
  doc::Document d;
  d.actors = {ulno_test::ChunkBytes{0x01}};
  for (std::uint64_t i = 0; i < 200; ++i) {
    doc::Op op{.id = {i + 1, 0},
               .key = doc::Key::map(ulno::base::concat("k", std::to_string(100 + i))),
               .value = ulno_test::str(std::string(20 + i % 37, char('a' + i % 26)).c_str())};
    for (std::uint64_t s = 0; s < i % 3; ++s) op.succ.push_back(doc::Id{1000 + 2 * i + s, 0});
    if (i % 5 == 0) {
      op.action = doc::Action::Mark;
      if (i % 10 == 0) {
        op.mark_name = ulno::base::concat("m", std::to_string(i));
      } else {
        op.expand = true;
      }
    }
    d.ops.push_back(op);
  }
  return d;
}

TEST(RangeIterators, StartInsideASlab) {
  const OpSet set = ulno_test::must_load(wide_map());
  ASSERT_GT(set.cols().succ_count.slabs().len(), 1u);
  ASSERT_GT(set.cols().mark_name.slabs().len(), 1u);
  for (const PosRange range : {PosRange{0, 3}, PosRange{10, 12}, PosRange{77, 90},
                               PosRange{151, 160}, PosRange{195, 999}, PosRange{250, 300}}) {
    SCOPED_TRACE(ulno::base::concat(std::to_string(range.start), "..", std::to_string(range.end)));
    auto values = set.value_iter_range(range);
    auto succ = set.succ_iter_range(range);
    auto marks = set.mark_info_iter_range(range);
    std::uint64_t entry = 0;
    for (std::uint64_t i = 0; i < range.start && i < 200; ++i) entry += i % 3;
    for (std::uint64_t i = range.start; i < range.end && i < 200; ++i) {
      auto v = values.try_next();
      ASSERT_TRUE(v);
      EXPECT_EQ(v->debug(),
                ulno::base::concat("Str(\"", std::string(20 + i % 37, char('a' + i % 26)), "\")"));
      auto s = succ.try_next();
      ASSERT_TRUE(s);
      EXPECT_EQ(s->first, entry);
      op::SuccIncCursors ids(*s);
      for (std::uint64_t k = 0; k < i % 3; ++k) {
        const auto id = ids.next();
        ASSERT_TRUE(id);
        EXPECT_EQ(id->id, OpId(static_cast<std::uint32_t>(1000 + 2 * i + k), 0));
      }
      EXPECT_FALSE(ids.next());
      entry += i % 3;
      auto m = marks.try_next();
      ASSERT_TRUE(m);
      ASSERT_EQ(m->name.has_value(), i % 10 == 0);
      if (m->name) {
        EXPECT_EQ(*m->name, ulno::base::concat("m", std::to_string(i)));
      }
      EXPECT_EQ(m->expand, i % 10 == 5);
    }
    // The range's end, also where it was cut to the row count.
    EXPECT_FALSE(values.try_next());
    EXPECT_FALSE(succ.try_next());
    EXPECT_FALSE(marks.try_next());
  }
}

// Row 0 holds Counter 10, incremented by 2 (op 2) and then by 3 (op 3).
TEST(IncrementDiff, SumsPerState) {
  doc::Document d;
  d.actors = {ulno_test::ChunkBytes{0x01}};
  const doc::Scalar counter{doc::Scalar::Counter{10}};
  d.ops = {
      doc::Op{.id = {1, 0}, .key = doc::Key::map("c"), .value = counter, .succ = {{2, 0}, {3, 0}}},
      doc::Op{.id = {2, 0},
              .key = doc::Key::map("c"),
              .action = doc::Action::Increment,
              .value = doc::Scalar{doc::Scalar::Int{2}}},
      doc::Op{.id = {3, 0},
              .key = doc::Key::map("c"),
              .action = doc::Action::Increment,
              .value = doc::Scalar{doc::Scalar::Int{3}}},
      doc::Op{.id = {4, 0}, .key = doc::Key::map("d"), .value = counter},
  };
  const OpSet set = ulno_test::must_load(d);
  using P = std::pair<std::int64_t, std::int64_t>;
  const clock::Clock c2{{2}};
  const clock::Clock c3{{3}};
  EXPECT_EQ(set.get_increment_diff_at_pos(0, ClockRange::between(c2, c3)), (P{2, 5}));
  EXPECT_EQ(set.get_increment_diff_at_pos(0, ClockRange::between(c3, c2)), (P{5, 2}));
  EXPECT_EQ(set.get_increment_diff_at_pos(0, ClockRange::at(std::nullopt)), (P{0, 5}));
  EXPECT_EQ(set.get_increment_diff_at_pos(0, ClockRange::at(c2)), (P{0, 2}));
  EXPECT_EQ(set.get_increment_diff_at_pos(0, ClockRange::at(clock::Clock{{1}})), (P{0, 0}));
  // No successors; past the end.
  EXPECT_EQ(set.get_increment_diff_at_pos(3, ClockRange::at(std::nullopt)), (P{0, 0}));
  EXPECT_EQ(set.get_increment_diff_at_pos(4, ClockRange::at(std::nullopt)), (P{0, 0}));
}

}  // namespace ambrel_positions_test
}  // namespace ambrel::op_set2::op_set
