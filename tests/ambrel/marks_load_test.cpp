// Marks read back after a load: a text "abcd" typed by one actor and marks
// laid over it by another, with each combination of expand flags on the
// mark's begin and end, overlapping marks, and concurrent marks of two
// actors, loaded through AutoCommit::load by every road (one document
// chunk; change chunks applied in a batch, in order and out of it; a
// document chunk of the text followed by the marks' changes). Every road
// keeps the mark rows with their names and flags, has the same marks in
// force at each row, and shows the text without the marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/document/auto_commit.hpp"
#include "ambrel/document/patches/patch_log.hpp"
#include "ambrel/values/marks.hpp"
#include "support/bundle_chunk.hpp"
#include "support/heap_counter.hpp"
#include "support/history_writer.hpp"
#include "support/op_set_docs.hpp"

namespace ambrel {
namespace ambrel_marks_load_test {

namespace history = ulno_test::history;
using history::Action;
using history::Change;
using history::History;
using history::Id;
using history::Key;
using history::Op;
using history::Scalar;
using ulno_test::cell_strings;
using ulno_test::ChunkBytes;
using V = std::vector<std::string>;

constexpr Id kText{1, 0};

Op ins(Key after, std::string s) {
  return Op{.obj = kText,
            .key = std::move(after),
            .insert = true,
            .value = Scalar{Scalar::Str{op_set2::types::CowStr::owned(std::move(s))}}};
}

struct MarkOp {
  Id after_begin, after_end;  // the elements the begin and the end follow
  std::string name;
  Scalar value;
  bool expand_begin, expand_end;
};

// Actor 0 types "abcd" (ops 1 to 5: the text, then a b c d); actor 1 then
// lays the marks, each a begin and an end with consecutive counters.
History marked(const std::vector<MarkOp>& marks) {
  History h{.actors = {ChunkBytes(16, 0x01), ChunkBytes(16, 0x02)}};
  h.changes.push_back(Change{.ops = {Op{.key = Key::map("text"), .action = Action::MakeText},
                                     ins(Key::head(), "a"), ins(Key::elem({2, 0}), "b"),
                                     ins(Key::elem({3, 0}), "c"), ins(Key::elem({4, 0}), "d")}});
  Change m{.actor = 1, .start_op = 6, .deps = {0}};
  for (const auto& mark : marks) {
    m.ops.push_back(Op{.obj = kText,
                       .key = Key::elem(mark.after_begin),
                       .insert = true,
                       .action = Action::Mark,
                       .value = mark.value,
                       .mark_name = mark.name,
                       .expand = mark.expand_begin});
    m.ops.push_back(Op{.obj = kText,
                       .key = Key::elem(mark.after_end),
                       .insert = true,
                       .action = Action::Mark,
                       .expand = mark.expand_end});
  }
  h.changes.push_back(std::move(m));
  return h;
}

// What a loaded document shows of its marks: the mark name and expand
// columns and the mark index, one cell per row; the marks in force at
// each row (empty where none is); and the text.
struct Read {
  V names, expand, index, in_force;
  std::string text;
  friend bool operator==(const Read&, const Read&) = default;
};

std::optional<Read> read(const ChunkBytes& bytes) {
  auto doc = AutoCommit::load(bytes);
  EXPECT_TRUE(doc) << doc.error().message();
  if (!doc) return std::nullopt;
  const auto& set = doc->document().op_set();
  const auto& cols = set.cols();
  Read r{cell_strings(cols.mark_name),
         cell_strings(cols.expand),
         cell_strings(cols.indexes.marks.column()),
         {},
         {}};
  for (std::uint64_t row = 0; row < set.len(); ++row) {
    const auto in_force = marks::MarkSet::from_query_state(cols.indexes.marks.rich_text_at(row));
    r.in_force.push_back(in_force ? in_force->debug() : "");
  }
  const auto text = doc->get(exid::ExId::root(), "text");
  EXPECT_TRUE(text && *text);
  if (text && *text) {
    auto s = doc->document().text_for((*text)->second, std::nullopt);
    EXPECT_TRUE(s);
    if (s) r.text = std::move(*s);
  }
  return r;
}

// The saved forms of a history: one document chunk; its change chunks in
// history order and with the changes after the first in reverse (the queue
// sorts them); a document chunk of the first change followed by the rest.
std::vector<std::pair<const char*, ChunkBytes>> roads(const History& h) {
  const auto w = history::write(h);
  History first{.actors = h.actors, .changes = {h.changes.front()}};
  ChunkBytes in_order, reversed = w.change_chunks.front(),
                       after = ulno_test::doc::document_chunk(history::write(first).document);
  for (const auto& c : w.change_chunks) in_order.insert(in_order.end(), c.begin(), c.end());
  for (std::size_t i = w.change_chunks.size(); i-- > 1;) {
    reversed.insert(reversed.end(), w.change_chunks[i].begin(), w.change_chunks[i].end());
  }
  for (std::size_t i = 1; i < w.change_chunks.size(); ++i) {
    after.insert(after.end(), w.change_chunks[i].begin(), w.change_chunks[i].end());
  }
  return {{"document chunk", ulno_test::doc::document_chunk(w.document)},
          {"change chunks", std::move(in_order)},
          {"change chunks, later ones reversed", std::move(reversed)},
          {"document chunk then changes", std::move(after)}};
}

const Scalar kTrue{Scalar::Boolean{true}};

// Rows: the text in the root, then a, begin (6@1), b, c, end (7@1), d: the
// begin follows a and the end follows c, each before the element typed
// after it since a mark's counter is the greater.
TEST(MarksThroughALoad, EachExpandFlagKeptAndTheMarkInForceBetween) {
  const std::string bold = "MarkSet { marks: {\"bold\": Boolean(true)} }";
  const V in_force{"", "", bold, bold, bold, "", ""};
  const struct {
    bool begin, end;
    V expand;
  } cases[] = {
      {false, false, {"0", "0", "0", "0", "0", "0", "0"}},
      {true, false, {"0", "0", "1", "0", "0", "0", "0"}},
      {false, true, {"0", "0", "0", "0", "0", "1", "0"}},
      {true, true, {"0", "0", "1", "0", "0", "1", "0"}},
  };
  for (const auto& c : cases) {
    const History h = marked({{{2, 0}, {4, 0}, "bold", kTrue, c.begin, c.end}});
    for (const auto& [road, bytes] : roads(h)) {
      SCOPED_TRACE(::testing::Message() << "expand " << c.begin << c.end << ", " << road);
      const auto r = read(bytes);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->names, (V{"-", "-", "bold", "-", "-", "-", "-"}));
      EXPECT_EQ(r->expand, c.expand);
      EXPECT_EQ(r->index, (V{"-", "-", "Start(OpId(6, 1))", "-", "-", "End(OpId(6, 1))", "-"}));
      EXPECT_EQ(r->in_force, in_force);
      EXPECT_EQ(r->text, "abcd");
    }
  }
}

// Overlapping marks of one name: the one with the greater id shows where
// both are in force, and closing it uncovers the other; a mark of another
// name (here one that removes a link, value Null) leaves bold alone.
// Rows: a, begin 6, b, begin 8, c, begin 10, end 7, d, end 11, end 9.
TEST(MarksThroughALoad, OverlappingMarksOfOneNameAndAnother) {
  const Scalar no{Scalar::Boolean{false}};
  const History h = marked({{{2, 0}, {4, 0}, "bold", kTrue, true, false},
                            {{3, 0}, {5, 0}, "bold", no, false, true},
                            {{4, 0}, {5, 0}, "link", Scalar{}, true, true}});
  const auto set = [](std::string marks) { return "MarkSet { marks: {" + marks + "} }"; };
  const std::string bold = "\"bold\": Boolean(true)", plain = "\"bold\": Boolean(false)";
  const std::string both = set(plain + ", \"link\": Null");
  for (const auto& [road, bytes] : roads(h)) {
    SCOPED_TRACE(road);
    const auto r = read(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->names, (V{"-", "-", "bold", "-", "bold", "-", "link", "-", "-", "-", "-"}));
    EXPECT_EQ(r->expand, (V{"0", "0", "1", "0", "0", "0", "1", "0", "0", "1", "1"}));
    EXPECT_EQ(r->in_force, (V{"", "", set(bold), set(bold), set(plain), set(plain), both, both,
                              both, set(plain), ""}));
    EXPECT_EQ(r->text, "abcd");
  }
}

// Two actors mark concurrently, their begins inserted after one element
// with one counter: the greater actor index wins where both are in force,
// and its end, inside the other's range, uncovers the other's value.
// Rows: a, begin 6@1, begin 6@0, b, end 7@1, c, d, end 7@0.
TEST(MarksThroughALoad, ConcurrentMarksWithOneCounter) {
  History h = marked({{{2, 0}, {5, 0}, "bold", kTrue, true, false}});
  h.changes[1].actor = 0;
  h.changes[1].seq = 2;
  Change other{.actor = 1, .start_op = 6, .deps = {0}};
  other.ops = marked({{{2, 0}, {3, 0}, "bold", Scalar{Scalar::Boolean{false}}, false, true}})
                  .changes[1]
                  .ops;
  h.changes.push_back(std::move(other));
  const std::string yes = "MarkSet { marks: {\"bold\": Boolean(true)} }";
  const std::string no = "MarkSet { marks: {\"bold\": Boolean(false)} }";
  for (const auto& [road, bytes] : roads(h)) {
    SCOPED_TRACE(road);
    const auto r = read(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->names, (V{"-", "-", "bold", "bold", "-", "-", "-", "-", "-"}));
    EXPECT_EQ(r->expand, (V{"0", "0", "0", "1", "0", "1", "0", "0", "0"}));
    EXPECT_EQ(r->in_force, (V{"", "", no, no, no, yes, yes, yes, ""}));
    EXPECT_EQ(r->text, "abcd");
  }
}

// Actor 0 makes the text "a" (ops 1 and 2); actor 1 then begins n marks
// named `name` after it (ops 3 to n + 2).
History marks_after_one_element(std::size_t n, const std::string& name) {
  History h{.actors = {ChunkBytes(16, 0x01), ChunkBytes(16, 0x02)}};
  h.changes.push_back(Change{
      .ops = {Op{.key = Key::map("text"), .action = Action::MakeText}, ins(Key::head(), "a")}});
  Change m{.actor = 1, .start_op = 3, .deps = {0}};
  for (std::size_t k = 0; k < n; ++k) {
    m.ops.push_back(Op{.obj = kText,
                       .key = Key::elem({2, 0}),
                       .insert = true,
                       .action = Action::Mark,
                       .value = kTrue,
                       .mark_name = name});
  }
  h.changes.push_back(std::move(m));
  return h;
}

// Many marks of one long name, all begun after one element: the saved
// forms store the name once (one run of the name column), and a load holds
// it once too, by every road (a bundle as well), with a patch log following the load (whose
// walk keeps the marks in force) or without: every mark's data shares one
// string, the mark is in force after them, and the load's heap never comes
// near one copy of the name per mark (16 MiB here).
TEST(MarksThroughALoad, ManyMarksOfOneLongNameHoldItOnce) {
  constexpr std::size_t kMarks = 512;
  const std::string name(std::size_t{32} << 10, 'n');
  const History h = marks_after_one_element(kMarks, name);
  auto saved = roads(h);
  saved.emplace_back("bundle", ulno_test::bundle::bundle_chunk(ulno_test::bundle::bundle_of(h)));
  for (const auto& [road, bytes] : saved) {
    for (const bool logged : {false, true}) {
      SCOPED_TRACE(::testing::Message() << road << (logged ? ", with a patch log" : ""));
      patches::patch_log::PatchLog log(true);
      const ulno_test::HeapMark heap = ulno_test::heap_mark();
      auto doc =
          Ambrel::load_with_options(bytes, LoadOptions{.patch_log = logged ? &log : nullptr});
      const std::int64_t peak = heap.peak_bytes();
      ASSERT_TRUE(doc) << doc.error().message();
      const auto& marks = doc->op_set().cols().indexes.marks;
      ASSERT_EQ(marks.data().size(), kMarks);
      const types::MarkName& first = marks.data().begin()->second.name;
      EXPECT_EQ(first, name);
      EXPECT_TRUE(std::ranges::all_of(
          marks.data(), [&](const auto& entry) { return entry.second.name.shares(first); }));
      const auto in_force =
          marks::MarkSet::from_query_state(marks.rich_text_at(doc->op_set().len()));
      ASSERT_TRUE(in_force);
      EXPECT_EQ(in_force->marks,
                (std::map<std::string, value::ScalarValue>{
                    {name, value::ScalarValue{value::ScalarValue::Boolean{true}}}}));
      EXPECT_LT(peak, std::int64_t{4} << 20);
    }
  }
}

}  // namespace ambrel_marks_load_test
}  // namespace ambrel
