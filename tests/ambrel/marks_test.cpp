// Marks: the mark state machine over overlapping marks of one name, the
// query state, mark sets and the accumulator.
#include "ambrel/values/marks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/values/op_set2/types.hpp"
#include "ambrel/values/types.hpp"
#include "ambrel/values/value.hpp"
#include "platform/memory_account.hpp"

namespace ambrel {
namespace ambrel_marks_test {

using marks::MarkAccItem;
using marks::MarkAccumulator;
using marks::MarkSet;
using marks::MarkStateMachine;
using types::MarkData;
using types::OpId;
using value::ScalarValue;

ScalarValue B(bool b) {
  return ScalarValue{ScalarValue::Boolean{b}};
}
ScalarValue I(std::int64_t i) {
  return ScalarValue{ScalarValue::Int{i}};
}
const ScalarValue kNull{ScalarValue::Null{}};

MarkSet set_of(std::vector<std::pair<std::string, ScalarValue>> pairs) {
  return MarkSet::from_pairs(pairs);
}

// The set a machine has in force (null: none).
MarkSet in_force(const MarkStateMachine& m) {
  const marks::MarkSetRef s = m.current();
  return s ? *s : MarkSet{};
}

// One step fed to a machine: a begin (with a name) or an end, the answer
// wanted and the set in force wanted afterwards.
struct Step {
  OpId id;
  std::optional<std::string> name;  // none: an end
  ScalarValue value;
  bool changed;
  MarkSet after;
};

Step begin(OpId id, std::string name, ScalarValue v, bool changed, MarkSet after) {
  return Step{id, std::move(name), std::move(v), changed, std::move(after)};
}
Step end(OpId id, bool changed, MarkSet after) {
  return Step{id, std::nullopt, kNull, changed, std::move(after)};
}

TEST(MarkStateMachine, OverlappingMarksOfOneName) {
  const MarkSet none;
  const MarkSet bold_t = set_of({{"bold", B(true)}});
  const MarkSet bold_f = set_of({{"bold", B(false)}});
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"opened in id order, the later id wins",
       {begin(OpId(5, 0), "bold", B(true), true, bold_t),
        begin(OpId(7, 1), "bold", B(false), true, bold_f)}},
      {"opened against id order, the hidden one reports nothing",
       {begin(OpId(7, 1), "bold", B(false), true, bold_f),
        begin(OpId(5, 0), "bold", B(true), false, bold_f)}},
      {"equal counters: the greater actor index wins",
       {begin(OpId(5, 1), "bold", B(true), true, bold_t),
        begin(OpId(5, 0), "bold", B(false), false, bold_t)}},
      {"closing the winner uncovers the lower mark",
       {begin(OpId(5, 0), "bold", B(true), true, bold_t),
        begin(OpId(7, 1), "bold", B(false), true, bold_f), end(OpId(8, 1), true, bold_t)}},
      {"closing the winner over an equal lower value changes nothing",
       {begin(OpId(5, 0), "bold", B(true), true, bold_t),
        begin(OpId(7, 1), "bold", B(true), false, bold_t), end(OpId(8, 1), false, bold_t)}},
      {"closing a hidden mark changes nothing",
       {begin(OpId(5, 0), "bold", B(true), true, bold_t),
        begin(OpId(7, 1), "bold", B(false), true, bold_f), end(OpId(6, 0), false, bold_f),
        end(OpId(8, 1), true, none)}},
      {"closing the only mark removes the name",
       {begin(OpId(5, 0), "bold", B(true), true, bold_t), end(OpId(6, 0), true, none)}},
      {"an end whose begin is not open, a begin already open",
       {end(OpId(6, 0), false, none), begin(OpId(5, 0), "bold", B(true), true, bold_t),
        begin(OpId(5, 0), "bold", B(false), false, bold_t), end(OpId(6, 1), false, bold_t),
        end(OpId(6, 0), true, none)}},
      {"a Null mark is in force and hides the lower ones",
       {begin(OpId(5, 0), "bold", B(true), true, bold_t),
        begin(OpId(9, 0), "bold", kNull, true, set_of({{"bold", kNull}})),
        end(OpId(10, 0), true, bold_t)}},
      {"names do not affect each other",
       {begin(OpId(5, 0), "bold", B(true), true, bold_t),
        begin(OpId(3, 0), "italic", B(true), true,
              set_of({{"bold", B(true)}, {"italic", B(true)}})),
        end(OpId(6, 0), true, set_of({{"italic", B(true)}}))}},
      {"counter 0 ends no mark", {end(OpId(0, 0), false, none)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MarkStateMachine m;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      const bool changed =
          s.name ? m.mark_begin(s.id, MarkData{*s.name, s.value}) : m.mark_end(s.id);
      EXPECT_EQ(changed, s.changed);
      EXPECT_EQ(in_force(m), s.after) << in_force(m).debug();
    }
  }
}

// Random begins and ends of a few names against a plain model: per name,
// the open mark with the greatest id is in force. Names come as shared
// copies of one name and as names of their own with the same text alike.
TEST(MarkStateMachine, RandomMarksAgainstAModel) {
  const std::vector<types::MarkName> shared = {types::MarkName("bold"), types::MarkName("link"),
                                               types::MarkName("")};
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    std::mt19937_64 rng(seed);
    MarkStateMachine m;
    std::map<OpId, MarkData> open;
    for (int step = 0; step < 2000; ++step) {
      const OpId id(static_cast<std::uint32_t>(rng() % 60), static_cast<std::uint32_t>(rng() % 2));
      bool changed = false;
      const MarkSet before = in_force(m);
      if (rng() % 2 == 0) {
        const std::size_t k = rng() % shared.size();
        const types::MarkName name =
            rng() % 2 == 0 ? shared[k] : types::MarkName(std::string(shared[k].view()));
        const MarkData data{name, I(static_cast<std::int64_t>(rng() % 3))};
        changed = m.mark_begin(id, data);
        open.try_emplace(id, data);
      } else {
        changed = m.mark_end(id);
        open.erase(OpId(id.counter() - 1, id.actor()));
      }
      MarkSet want;
      for (const auto& [at, data] : open)
        want.marks.insert_or_assign(std::string(data.name.view()), data.value);
      ASSERT_EQ(in_force(m), want) << "seed " << seed << " step " << step;
      ASSERT_EQ(changed, !(before == want)) << "seed " << seed << " step " << step;
    }
  }
}

TEST(MarkStateMachine, ProcessTakesMarkOpsOnly) {
  MarkStateMachine m;
  using types::OpType;
  EXPECT_FALSE(m.process(OpId(1, 0), OpType{OpType::Put{I(1)}}));
  EXPECT_FALSE(m.process(OpId(1, 0), OpType{OpType::Delete{}}));
  EXPECT_TRUE(m.process(OpId(2, 0), OpType{OpType::MarkBegin{true, MarkData{"b", B(true)}}}));
  EXPECT_TRUE(m.process(OpId(3, 0), OpType{OpType::MarkEnd{false}}));
  EXPECT_TRUE(in_force(m).is_empty());
}

// A machine is made where nothing may throw (a walk's state, in a noexcept
// constructor): until a mark is in force it takes no memory at all, so
// that no refused allocation can reach it.
TEST(MarkStateMachine, TakesNoMemoryUntilAMarkIsInForce) {
  namespace account = ulno::platform::memory_account;
  std::uint64_t takes = 0;
  bool changed = true;
  marks::MarkSetRef set;
  account::testing::refuse_nth_take(1);
  {
    const account::Ceiling ceiling(std::size_t{1} << 20);
    MarkStateMachine m;
    changed = m.mark_end(OpId(2, 0));
    set = m.current();
    takes = account::testing::takes_under_ceiling();
  }
  account::testing::refuse_nth_take(0);
  EXPECT_EQ(takes, 0u);
  EXPECT_FALSE(changed);
  EXPECT_EQ(set, nullptr);
}

// A handle given out never sees later changes; a set nobody else holds is
// changed in place.
TEST(MarkStateMachine, CurrentSetIsCopiedOnlyWhenShared) {
  MarkStateMachine m;
  m.mark_begin(OpId(1, 0), MarkData{"a", I(1)});
  const MarkSet* unshared = m.current().get();
  m.mark_begin(OpId(2, 0), MarkData{"b", I(2)});
  EXPECT_EQ(m.current().get(), unshared);

  const marks::MarkSetRef held = m.current();
  m.mark_end(OpId(3, 0));
  EXPECT_EQ(*held, set_of({{"a", I(1)}, {"b", I(2)}}));
  EXPECT_EQ(*m.current(), set_of({{"a", I(1)}}));
  EXPECT_NE(m.current().get(), held.get());
}

// A row as the operation columns hand it out: the string borrowed.
struct Row {
  OpId id;
  op_set2::types::Action action;
  op_set2::types::ScalarValue value;
  std::optional<op_set2::types::CowStr> mark_name;
  bool expand = false;
};

Row mark_row(OpId id, std::optional<std::string_view> name, std::int64_t v) {
  using op_set2::types::CowStr;
  return Row{id, op_set2::types::Action::Mark,
             op_set2::types::ScalarValue{op_set2::types::ScalarValue::Int{v}},
             name ? std::optional<CowStr>(CowStr::borrowed(*name)) : std::nullopt, true};
}

TEST(RichTextQueryState, ProcessAndMarksInForce) {
  marks::RichTextQueryState q;
  EXPECT_EQ(MarkSet::from_query_state(q), nullptr);
  q.process(mark_row(OpId(1, 0), "bold", 1));
  q.process(mark_row(OpId(4, 1), "bold", 2));
  q.process(mark_row(OpId(3, 0), "link", 3));
  q.process(Row{OpId(5, 0), op_set2::types::Action::Set, {}, std::nullopt, false});
  q.process(mark_row(OpId(4, 0), std::nullopt, 0));  // ends (3, 0)
  q.process(mark_row(OpId(8, 0), std::nullopt, 0));  // ends nothing
  ASSERT_EQ(q.marks.size(), 2u);
  EXPECT_EQ(q.marks.at(OpId(4, 1)), (MarkData{"bold", I(2)}));
  EXPECT_EQ(*MarkSet::from_query_state(q), set_of({{"bold", I(2)}}));
  // A begin already recorded is replaced.
  q.process(mark_row(OpId(1, 0), "bold", 9));
  EXPECT_EQ(q.marks.at(OpId(1, 0)), (MarkData{"bold", I(9)}));

  q.process(mark_row(OpId(2, 0), std::nullopt, 0));
  q.process(mark_row(OpId(5, 1), std::nullopt, 0));
  EXPECT_TRUE(q.marks.empty());
  EXPECT_EQ(MarkSet::from_query_state(q), nullptr);
}

TEST(MarkSet, FromPairsAndDebug) {
  const MarkSet s = set_of({{"z", I(1)}, {"a", B(true)}, {"z", kNull}});
  EXPECT_EQ(s.debug(), "MarkSet { marks: {\"a\": Boolean(true), \"z\": Null} }");
  // Names in byte order, a prefix first: U+00E9 (C3 A9) after every ASCII name.
  const MarkSet order = set_of({{"\xc3\xa9", I(1)}, {"ba", I(2)}, {"b", I(3)}});
  std::vector<std::string> names;
  for (const auto& [name, v] : order.marks) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "ba", "\xc3\xa9"}));
}

TEST(MarkAccumulator, AdjacentRunsOfOneValueMerge) {
  MarkAccumulator acc;
  const MarkSet bold = set_of({{"bold", B(true)}});
  acc.add(0, 3, bold);
  acc.add(3, 2, bold);
  acc.add(6, 1, bold);                          // not adjacent: 5 is not 6
  acc.add(7, 2, set_of({{"bold", B(false)}}));  // adjacent, another value
  acc.add(9, 1, set_of({{"bold", B(false)}, {"link", kNull}}));
  acc.add(0, 1, bold);  // before the last run: a run of its own
  const std::vector<MarkAccItem> want = {
      {0, 5, B(true)}, {6, 1, B(true)}, {7, 3, B(false)}, {0, 1, B(true)}};
  EXPECT_EQ(acc.marks.at("bold"), want);
  EXPECT_EQ(acc.marks.at("link"), (std::vector<MarkAccItem>{{9, 1, kNull}}));
  MarkAccumulator small;
  small.add(2, 1, set_of({{"b", kNull}}));
  EXPECT_EQ(small.debug(),
            "MarkAccumulator { marks: {\"b\": [MarkAccItem { index: 2, len: 1, value: Null }]} }");
  EXPECT_EQ((marks::Mark{0, 3, "b", B(true)}).debug(),
            "Mark { start: 0, end: 3, name: \"b\", value: Boolean(true) }");
}

}  // namespace ambrel_marks_test
}  // namespace ambrel
