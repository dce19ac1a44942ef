// Iterator tools and span diffs, over small fakes of the op-row readers and
// visibility iterators: SkipIter's jumps, DiffSkipper and Unshift against a
// row-by-row model of two states, and the spans of text objects with their
// marks and patch events.
#include "ambrel/operations/iter/tools.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ambrel/document/iter/spans.hpp"
#include "ambrel/document/patches/patch_log.hpp"
#include "ambrel/values/clock.hpp"
#include "ambrel/values/marks.hpp"
#include "ambrel/values/op_set2/types.hpp"
#include "ambrel/values/types.hpp"
#include "base/invariant.hpp"

namespace ambrel::iter {
namespace ambrel_iter_test {

using tools::ClockRange;
using tools::DiffIter;
using tools::DiffKind;
using tools::DiffSkipper;
using tools::PosRange;
using tools::SkipIter;
using tools::Unshift;

// A reader over one value per row, as the op-set readers behave: nth(n)
// passes over n rows and yields the next one, nothing past the end of the
// range; shift_next moves on to a later range. Records every nth.
template <class T>
class FakeReader {
 public:
  FakeReader(const std::vector<T>* rows, PosRange range)
      : rows_(rows), pos_(range.start), end_(range.end) {}

  std::optional<T> nth(std::uint64_t n) {
    calls.push_back(n);
    if (pos_ >= end_) return std::nullopt;
    if (n >= end_ - pos_) {
      pos_ = end_;
      return std::nullopt;
    }
    pos_ += n;
    return (*rows_)[pos_++];
  }
  std::optional<T> shift_next(PosRange r) {
    ULNO_ASSERT(r.start >= pos_, "assertion failed: range.start >= self.pos");
    pos_ = r.start;
    end_ = r.end;
    return nth(0);
  }
  void set_end(std::uint64_t end) { end_ = end; }

  std::vector<std::uint64_t> calls;

 private:
  const std::vector<T>* rows_;
  std::uint64_t pos_;
  std::uint64_t end_;
};

// A visibility iterator over one flag per row: answers the rows to pass
// before the next visible one, the rest of the range at its end, then 0.
class FakeVis {
 public:
  FakeVis(const std::vector<bool>* vis, PosRange range)
      : vis_(vis), pos_(range.start), end_(range.end) {}

  std::uint64_t next() {
    std::uint64_t k = 0;
    while (pos_ < end_ && !(*vis_)[pos_]) {
      ++pos_;
      ++k;
    }
    if (pos_ < end_) ++pos_;
    return k;
  }
  std::optional<std::uint64_t> shift_next(PosRange r) {
    ULNO_ASSERT(r.start >= pos_, "assertion failed: range.start >= self.pos");
    pos_ = r.start;
    end_ = r.end;
    if (pos_ >= end_) return std::nullopt;
    return next();
  }

 private:
  const std::vector<bool>* vis_;
  std::uint64_t pos_;
  std::uint64_t end_;
};

std::vector<std::uint64_t> iota(std::size_t n) {
  std::vector<std::uint64_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

std::vector<bool> flags(std::string_view pattern) {
  std::vector<bool> v;
  for (const char c : pattern) v.push_back(c == '1');
  return v;
}

TEST(SkipIter, OneJumpPerInvisibleStretch) {
  const struct {
    const char* what;
    std::string_view vis;
    std::vector<std::uint64_t> rows, calls;
  } cases[] = {
      {"empty range", "", {}, {0}},
      {"all invisible: one jump", "00000", {}, {5}},
      {"three visible in a row", "111", {0, 1, 2}, {0, 0, 0, 0}},
      {"stretches between", "0011000101", {2, 3, 7, 9}, {2, 0, 3, 1, 0}},
      {"invisible tail", "1000", {0}, {0, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto vis = flags(c.vis);
    const auto rows = iota(vis.size());
    const PosRange all{0, vis.size()};
    SkipIter it(FakeReader<std::uint64_t>(&rows, all), FakeVis(&vis, all));
    std::vector<std::uint64_t> got;
    while (auto r = it.next()) got.push_back(*r);
    EXPECT_EQ(got, c.rows);
    // The reader's calls, seen through a second iterator that keeps it.
    FakeReader<std::uint64_t> reader(&rows, all);
    FakeVis v(&vis, all);
    while (reader.nth(v.next())) {
    }
    EXPECT_EQ(reader.calls, c.calls);
  }
}

// Rows visible before (b) and after (a), as the model reports them.
using Reported = std::vector<std::pair<DiffKind, std::uint64_t>>;

Reported model(const std::vector<bool>& b, const std::vector<bool>& a, PosRange r) {
  Reported out;
  for (std::uint64_t i = r.start; i < r.end; ++i) {
    if (b[i] && a[i]) out.emplace_back(DiffKind::Kept, i);
    if (b[i] && !a[i]) out.emplace_back(DiffKind::Removed, i);
    if (!b[i] && a[i]) out.emplace_back(DiffKind::Added, i);
  }
  return out;
}

TEST(DiffSkipper, WorkedAnswers) {
  // Rows 0 to 5: before at 0 and 2, after at 0 and 5.
  const auto b = flags("101000");
  const auto a = flags("100001");
  auto s = DiffSkipper<FakeVis>::between(FakeVis(&b, {0, 6}), FakeVis(&a, {0, 6}));
  using P = std::pair<DiffKind, std::uint64_t>;
  EXPECT_EQ(s.next(), P(DiffKind::Kept, 0));
  EXPECT_EQ(s.next(), P(DiffKind::Removed, 1));
  EXPECT_EQ(s.next(), P(DiffKind::Added, 2));
  EXPECT_EQ(s.next(), P(DiffKind::Kept, 0));

  // Only-before at distance 2 and only-after at distance 5.
  const auto b2 = flags("001000");
  const auto a2 = flags("000001");
  auto s2 = DiffSkipper<FakeVis>::between(FakeVis(&b2, {0, 6}), FakeVis(&a2, {0, 6}));
  EXPECT_EQ(s2.next(), P(DiffKind::Removed, 2));
  EXPECT_EQ(s2.next(), P(DiffKind::Added, 2));
}

TEST(DiffIter, RandomStatesMatchTheModel) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 200; ++round) {
    const std::size_t n = rng() % 40;
    std::vector<bool> b(n), a(n);
    for (std::size_t i = 0; i < n; ++i) {
      b[i] = rng() % 3 == 0;
      a[i] = rng() % 3 == 0;
    }
    const auto rows = iota(n);
    const PosRange all{0, n};
    SCOPED_TRACE(round);

    DiffIter it(FakeReader<std::uint64_t>(&rows, all),
                DiffSkipper<FakeVis>::between(FakeVis(&b, all), FakeVis(&a, all)));
    Reported got;
    while (auto d = it.next()) got.emplace_back(d->first, d->second);
    ASSERT_EQ(got, model(b, a, all));

    // Before equal to after: every visible row Kept, as SkipIter sees them.
    DiffIter same(FakeReader<std::uint64_t>(&rows, all),
                  DiffSkipper<FakeVis>::between(FakeVis(&a, all), FakeVis(&a, all)));
    SkipIter skip(FakeReader<std::uint64_t>(&rows, all), FakeVis(&a, all));
    while (auto d = same.next()) {
      EXPECT_EQ(d->first, DiffKind::Kept);
      EXPECT_EQ(skip.next(), d->second);
    }
    EXPECT_EQ(skip.next(), std::nullopt);

    // One state: every visible row Added.
    DiffIter one(FakeReader<std::uint64_t>(&rows, all),
                 DiffSkipper<FakeVis>::single(FakeVis(&a, all)));
    const std::vector<bool> none(n, false);
    Reported single;
    while (auto d = one.next()) single.emplace_back(d->first, d->second);
    ASSERT_EQ(single, model(none, a, all));
  }
}

// Objects one after the other, some without rows or without visible rows:
// Unshift moves from each to the next and reports each one's rows.
TEST(Unshift, MovesFromObjectToObject) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    const std::size_t n = 60;
    std::vector<bool> b(n), a(n);
    for (std::size_t i = 0; i < n; ++i) {
      b[i] = rng() % 4 == 0;
      a[i] = rng() % 4 == 0;
    }
    const auto rows = iota(n);
    std::vector<PosRange> objects;
    for (std::uint64_t at = 0; at < n;) {
      const std::uint64_t len = rng() % 8;
      const std::uint64_t end = at + len < n ? at + len : n;
      objects.push_back({at, end});
      at = end;
    }
    const PosRange first = objects.front();
    Unshift rows_of(
        DiffIter(FakeReader<std::uint64_t>(&rows, first),
                 DiffSkipper<FakeVis>::between(FakeVis(&b, first), FakeVis(&a, first))));
    for (std::size_t k = 0; k < objects.size(); ++k) {
      if (k > 0) rows_of.shift(objects[k]);
      Reported got;
      while (auto d = rows_of.next()) got.emplace_back(d->first, d->second);
      ASSERT_EQ(got, model(b, a, objects[k])) << k;
    }
  }
}

TEST(DiffSkipper, MadeFromAClockRange) {
  const auto vis = flags("1");
  std::vector<const clock::Clock*> asked;
  const auto make = [&](const clock::Clock* c) {
    asked.push_back(c);
    return FakeVis(&vis, {0, 1});
  };
  const ClockRange between = ClockRange::between(clock::Clock{{1}}, clock::Clock{{2}});
  auto two = DiffSkipper<FakeVis>::make(between, make);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0]->entries, std::vector<std::uint32_t>{1});
  EXPECT_EQ(asked[1]->entries, std::vector<std::uint32_t>{2});
  EXPECT_EQ(two.next().first, DiffKind::Kept);
  asked.clear();
  auto one = DiffSkipper<FakeVis>::make(ClockRange::at(std::nullopt), make);
  EXPECT_EQ(asked, std::vector<const clock::Clock*>{nullptr});
  EXPECT_EQ(one.next().first, DiffKind::Added);
}

// ---- Span diffs -------------------------------------------------------------

using op_set2::types::Action;
using op_set2::types::CowStr;
using OpScalar = op_set2::types::ScalarValue;
using patches::patch_log::Event;
using patches::patch_log::PatchLog;
using spans::MarkDiff;
using spans::SpanDiff;
using types::ObjId;
using types::OpId;
using types::TextEncoding;

struct RowItem {
  Action action;
  OpScalar value;
  std::uint64_t pos;
};
struct Info {
  std::optional<std::string_view> name;
};

// Where a row is visible: in both states, after only, before only.
enum class Vis { K, A, R, N };

// A text object's rows, written out as a document diff meets them.
struct TextRows {
  std::vector<RowItem> items;
  std::vector<OpId> ids;
  std::vector<Info> infos;
  std::vector<bool> before, after;
  std::vector<std::string> names;  // keeps mark names alive

  // Row r has the id (2r + 2, 0), a mark end the id after its begin's.
  void add(Action action, OpScalar value, Vis v, std::optional<std::string_view> name = {},
           std::optional<OpId> id = {}) {
    const std::uint64_t pos = items.size();
    items.push_back({action, std::move(value), pos});
    ids.push_back(id.value_or(OpId(static_cast<std::uint32_t>(2 * pos + 2), 0)));
    infos.push_back({name});
    before.push_back(v == Vis::K || v == Vis::R);
    after.push_back(v == Vis::K || v == Vis::A);
  }
  void ch(std::string_view s, Vis v) {
    add(Action::Set, OpScalar{OpScalar::Str{CowStr::borrowed(s)}}, v);
  }
  void block(Vis v) { add(Action::MakeMap, {}, v); }
  void mark(std::string_view name, OpScalar value, Vis v) {
    add(Action::Mark, std::move(value), v, name);
  }
  // Ends the mark begun at row `begin`.
  void end(std::size_t begin, Vis v) {
    add(Action::Mark, {}, v, {}, OpId(ids.at(begin).counter() + 1, 0));
  }
};

OpScalar T() {
  return OpScalar{OpScalar::Boolean{true}};
}

using Rows = Unshift<FakeReader<RowItem>, FakeVis>;
using Spans = spans::SpansDiff<Rows, FakeReader<OpId>, FakeReader<Info>>;

Spans spans_of(const TextRows& t, ClockRange range, TextEncoding enc, PosRange first) {
  auto skipper = range.as_between() ? DiffSkipper<FakeVis>::between(FakeVis(&t.before, first),
                                                                    FakeVis(&t.after, first))
                                    : DiffSkipper<FakeVis>::single(FakeVis(&t.after, first));
  Rows rows(DiffIter(FakeReader<RowItem>(&t.items, first), std::move(skipper)));
  return Spans(std::move(rows), FakeReader<OpId>(&t.ids, first), FakeReader<Info>(&t.infos, first),
               std::move(range), enc, first.start);
}

const char* kind_name(DiffKind k) {
  return k == DiffKind::Kept ? "Kept" : k == DiffKind::Added ? "Added" : "Removed";
}

// Kept "ab"@0, Added block@1 expose, with the changed marks after a text.
std::string describe(const SpanDiff& s) {
  std::string out = kind_name(s.kind);
  if (const auto* t = std::get_if<SpanDiff::Text>(&s.v)) {
    out += " \"" + t->text + "\"@" + std::to_string(t->index);
    for (const auto& [name, v] : t->marks.changes()) out += " " + *name + "=" + v->debug();
  } else {
    const auto& b = std::get<SpanDiff::Block>(s.v);
    out += " block@" + std::to_string(b.index) + (b.expose ? " expose" : "");
  }
  return out;
}

std::string describe(const Event& e) {
  if (const auto* m = std::get_if<Event::Mark>(&e.v)) return "mark " + m->marks.debug();
  if (const auto* s = std::get_if<Event::Splice>(&e.v)) {
    return "splice " + std::to_string(s->index) + " \"" + s->text + "\"" +
           (s->marks ? " " + s->marks->debug() : "");
  }
  if (const auto* d = std::get_if<Event::DeleteSeq>(&e.v)) {
    return "delete " + std::to_string(d->index) + " " + std::to_string(d->num);
  }
  if (const auto* i = std::get_if<Event::Insert>(&e.v)) {
    return "insert " + std::to_string(i->index) + " " + i->value.debug();
  }
  return "other";
}

using V = std::vector<std::string>;

struct SpanRun {
  std::vector<std::string> spans, events;
};

SpanRun run(const TextRows& t, ClockRange range, TextEncoding enc) {
  auto s = spans_of(t, std::move(range), enc, {0, t.items.size()});
  PatchLog log(true);
  SpanRun out;
  while (auto span = s.next()) {
    out.spans.push_back(describe(*span));
    SpanDiff::log(std::move(*span), ObjId{OpId(1, 0)}, log, enc);
  }
  for (const auto& [obj, e] : log.events()) out.events.push_back(describe(e));
  return out;
}

ClockRange between() {
  return ClockRange::between(clock::Clock{{0}}, clock::Clock{{100}});
}
const TextEncoding kCodePoints = TextEncoding::UnicodeCodePoint;

TEST(SpansDiff, KeptAddedAndRemovedText) {
  TextRows kept;
  kept.ch("a", Vis::K);
  kept.ch("b", Vis::K);
  auto r = run(kept, between(), kCodePoints);
  EXPECT_EQ(r.spans, V{"Kept \"ab\"@0"});
  EXPECT_EQ(r.events, V{});

  kept.ch("x", Vis::A);
  r = run(kept, between(), kCodePoints);
  EXPECT_EQ(r.spans, (V{"Kept \"ab\"@0", "Added \"x\"@2"}));
  EXPECT_EQ(r.events, V{"splice 2 \"x\""});

  TextRows removed;
  removed.ch("a", Vis::K);
  removed.ch("", Vis::A);  // a span without width: dropped
  removed.ch("b", Vis::R);
  removed.ch("c", Vis::K);
  removed.ch("d", Vis::N);
  r = run(removed, between(), kCodePoints);
  EXPECT_EQ(r.spans, (V{"Kept \"a\"@0", "Removed \"b\"@1", "Kept \"c\"@1"}));
  EXPECT_EQ(r.events, V{"delete 1 1"});
}

TEST(SpansDiff, MarksOverKeptText) {
  TextRows added_mark;
  added_mark.ch("a", Vis::K);
  added_mark.mark("bold", T(), Vis::A);
  added_mark.ch("b", Vis::K);
  added_mark.end(1, Vis::A);
  added_mark.ch("c", Vis::K);
  auto r = run(added_mark, between(), kCodePoints);
  EXPECT_EQ(r.spans, (V{"Kept \"a\"@0", "Kept \"b\"@1 bold=Boolean(true)", "Kept \"c\"@2"}));
  EXPECT_EQ(r.events,
            V{"mark MarkAccumulator { marks: {\"bold\": [MarkAccItem { index: 1, len: 1, value: "
              "Boolean(true) }]} }"});

  // A later Null mark over b while bold = true stays in force.
  TextRows null_mark;
  null_mark.mark("bold", T(), Vis::K);
  null_mark.ch("a", Vis::K);
  null_mark.mark("bold", OpScalar{}, Vis::A);
  null_mark.ch("b", Vis::K);
  null_mark.end(2, Vis::A);
  null_mark.ch("c", Vis::K);
  r = run(null_mark, between(), kCodePoints);
  EXPECT_EQ(r.spans, (V{"Kept \"a\"@0", "Kept \"b\"@1 bold=Null", "Kept \"c\"@2"}));
  EXPECT_EQ(r.events,
            V{"mark MarkAccumulator { marks: {\"bold\": [MarkAccItem { index: 1, len: 1, value: "
              "Null }]} }"});
}

// Added text inside a region marked bold in both states: every piece is a
// span of its own, each a splice carrying bold.
TEST(SpansDiff, AddedTextInsideAMarkedRegion) {
  TextRows t;
  t.mark("bold", T(), Vis::K);
  t.ch("a", Vis::K);
  t.ch("x", Vis::A);
  t.ch("y", Vis::A);
  const std::string splice = " MarkSet { marks: {\"bold\": Boolean(true)} }";
  const auto r = run(t, between(), kCodePoints);
  EXPECT_EQ(r.spans, (V{"Kept \"a\"@0", "Added \"x\"@1 bold=Boolean(true)",
                        "Added \"y\"@2 bold=Boolean(true)"}));
  EXPECT_EQ(r.events, (V{"splice 1 \"x\"" + splice, "splice 2 \"y\"" + splice}));
}

TEST(SpansDiff, Blocks) {
  TextRows t;
  t.ch("a", Vis::K);
  t.block(Vis::A);  // id (4, 0): the before clock's 0 does not cover it
  t.ch("b", Vis::K);
  t.block(Vis::R);
  t.ch("c", Vis::K);
  const std::string map = "insert 1 Map(Map({}))";
  auto r = run(t, between(), kCodePoints);
  EXPECT_EQ(r.spans, (V{"Kept \"a\"@0", "Added block@1", "Kept \"b\"@2", "Removed block@3",
                        "Kept \"c\"@3"}));
  EXPECT_EQ(r.events, (V{map, "delete 3 1"}));

  r = run(t, between(), TextEncoding::Utf8CodeUnit);
  EXPECT_EQ(r.spans, (V{"Kept \"a\"@0", "Added block@1", "Kept \"b\"@4", "Removed block@5",
                        "Kept \"c\"@5"}));
  EXPECT_EQ(r.events, (V{map, "delete 5 3"}));

  // A before clock that covers the block's id exposes it.
  r = run(t, ClockRange::between(clock::Clock{{4}}, clock::Clock{{100}}), kCodePoints);
  EXPECT_EQ(r.spans[1], "Added block@1 expose");

  // A block right at the start, and one after a pending text span.
  TextRows lead;
  lead.block(Vis::K);
  lead.ch("a", Vis::A);
  lead.block(Vis::A);
  r = run(lead, between(), kCodePoints);
  EXPECT_EQ(r.spans, (V{"Kept block@0", "Added \"a\"@1", "Added block@2"}));
}

TEST(SpansDiff, OneStateIsAllAdded) {
  TextRows t;
  t.ch("a", Vis::K);
  t.mark("bold", T(), Vis::K);
  t.ch("b", Vis::K);
  t.ch("c", Vis::K);
  t.end(1, Vis::K);
  t.add(Action::Set, OpScalar{OpScalar::Int{5}}, Vis::K);
  t.ch("z", Vis::R);
  const auto r = run(t, ClockRange::at(std::nullopt), kCodePoints);
  EXPECT_EQ(r.spans,
            (V{"Added \"a\"@0", "Added \"bc\"@1 bold=Boolean(true)", "Added \"\xef\xbf\xbc\"@3"}));
  EXPECT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.events[1], "splice 1 \"bc\" MarkSet { marks: {\"bold\": Boolean(true)} }");
}

// One SpansDiff over two text objects: the second starts afresh, its index
// at 0 and no mark carried over.
TEST(SpansDiff, ShiftsToTheNextObject) {
  TextRows t;
  t.mark("bold", T(), Vis::A);  // left open in the first object
  t.ch("a", Vis::K);
  t.ch("b", Vis::K);
  t.ch("c", Vis::A);
  auto s = spans_of(t, between(), kCodePoints, {0, 2});
  std::vector<std::string> got;
  while (auto span = s.next()) got.push_back(describe(*span));
  for (auto span = s.shift_next({2, 4}); span; span = s.next()) got.push_back(describe(*span));
  EXPECT_EQ(got, (std::vector<std::string>{"Kept \"a\"@0 bold=Boolean(true)", "Kept \"b\"@0",
                                           "Added \"c\"@1"}));
}

TEST(MarkDiff, EqualityAndExport) {
  using marks::MarkSet;
  const auto set = [](std::vector<std::pair<std::string, value::ScalarValue>> p) {
    return std::make_shared<const MarkSet>(MarkSet::from_pairs(p));
  };
  const value::ScalarValue t{value::ScalarValue::Boolean{true}};
  const value::ScalarValue null{value::ScalarValue::Null{}};
  const auto bold = set({{"bold", t}});
  const auto bold_again = set({{"bold", t}});

  EXPECT_EQ(MarkDiff(), MarkDiff());
  EXPECT_EQ(MarkDiff(nullptr, bold), MarkDiff(nullptr, bold));
  // Different forms, equal change lists.
  EXPECT_EQ(MarkDiff(nullptr, bold), MarkDiff(set({{"bold", null}}), bold_again));
  // Both holding equal entries: no change, equal to none.
  EXPECT_EQ(MarkDiff(bold, bold_again), MarkDiff());
  EXPECT_TRUE(MarkDiff(bold, bold_again).changes().empty());
  EXPECT_FALSE(MarkDiff(bold, nullptr) == MarkDiff(nullptr, bold));
  EXPECT_EQ(MarkDiff::of(std::make_shared<const MarkSet>(), bold), MarkDiff(nullptr, bold));

  EXPECT_EQ(MarkDiff(nullptr, set({{"a", null}, {"b", null}})).export_set(), nullptr);
  EXPECT_EQ(
      *MarkDiff(bold, nullptr).export_set(),
      MarkSet::from_pairs(std::vector<std::pair<std::string, value::ScalarValue>>{{"bold", null}}));
  const auto changed =
      MarkDiff(set({{"a", t}, {"b", t}, {"c", null}}), set({{"b", null}, {"c", t}, {"d", null}}))
          .export_set();
  EXPECT_EQ(changed->debug(),
            "MarkSet { marks: {\"a\": Null, \"b\": Null, \"c\": Boolean(true)} }");
}

// On the heap: GCC 12 at -O1 with the sanitizers warns of an uninitialised
// read of a local state's waiting block.
void flush_with_a_block_waiting() {
  auto s = std::make_unique<spans::SpanState>(kCodePoints);
  s->next_diff.emplace(SpanDiff{DiffKind::Added, SpanDiff::Block{OpId(1, 0), 0, false}}, 1);
  s->flush();
}

TEST(SpanStateDeathTest, FlushWithABlockWaiting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(flush_with_a_block_waiting(), ::testing::ExitedWithCode(101),
              "self.next_diff.is_none");
}

}  // namespace ambrel_iter_test
}  // namespace ambrel::iter
