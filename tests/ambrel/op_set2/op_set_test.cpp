// The operation set: the sorted actor table and the renumbering of every
// stored actor index when actors come and go, exported ids, row readers over
// ranges, objects, rows by id, successor writes and copies; and which rows
// the visibility iterators pick, now and as of a clock.
#include "ambrel/operations/op_set2/op_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ambrel/operations/op_set2/op_set/index.hpp"
#include "ambrel/operations/op_set2/op_set/visible.hpp"
#include "base/concat.hpp"
#include "checks/must_load.hpp"
#include "support/op_set_docs.hpp"

namespace ambrel::op_set2::op_set {
namespace ambrel_op_set_test {

namespace doc = ulno_test::doc;
using Cells = std::vector<std::string>;
using doc::Action;
using doc::Id;
using doc::Key;
using doc::Op;
using S = doc::Scalar;
using types::OpId;
using ulno_test::cell_strings;
using ulno_test::str;

ActorId actor(std::vector<std::uint8_t> bytes) {
  return ActorId(bytes);
}

OpSet load(const doc::Document& d) {
  return ulno_test::must_load(d);
}

// Two actors: a map made by actor 1 holding a text made by actor 0, with
// "a" (by 1) and a mark over it (by 0); "a" overwritten by actor 1.
doc::Document two_actors() {
  doc::Document d;
  d.actors = {ulno_test::ChunkBytes{0x10}, ulno_test::ChunkBytes{0x20}};
  d.ops = {
      Op{.id = {1, 1}, .key = Key::map("m"), .action = Action::MakeMap},
      Op{.id = {2, 0}, .obj = Id{1, 1}, .key = Key::map("t"), .action = Action::MakeText},
      Op{.id = {3, 1}, .obj = Id{2, 0}, .insert = true, .value = str("a"), .succ = {Id{6, 1}}},
      Op{.id = {6, 1}, .obj = Id{2, 0}, .key = Key::elem({3, 1}), .value = str("A")},
      Op{.id = {4, 0},
         .obj = Id{2, 0},
         .key = Key::elem({3, 1}),
         .insert = true,
         .action = Action::Mark,
         .value = S{S::Boolean{true}},
         .mark_name = "b"},
      Op{.id = {5, 0},
         .obj = Id{2, 0},
         .key = Key::elem({4, 0}),
         .insert = true,
         .action = Action::Mark},
  };
  return d;
}

struct Actors {
  Cells id, obj, key, succ, marks;
  std::vector<std::string> mark_ids;
  std::vector<std::string> objs;
  friend bool operator==(const Actors&, const Actors&) = default;
};

Actors actor_cells(const OpSet& set) {
  Actors out{cell_strings(set.cols().id_actor),
             cell_strings(set.cols().obj_actor),
             cell_strings(set.cols().key_actor),
             cell_strings(set.cols().succ_actor),
             cell_strings(set.cols().indexes.marks.column()),
             {},
             {}};
  for (const auto& [id, data] : set.cols().indexes.marks.data()) out.mark_ids.push_back(id.debug());
  for (const auto& [obj, info] : set.obj_info())
    out.objs.push_back(obj.debug() + " in " + info.parent.debug());
  std::sort(out.objs.begin(), out.objs.end());
  return out;
}

TEST(Actors, LookupIsABinarySearchByBytes) {
  OpSet set(TextEncoding::UnicodeCodePoint);
  EXPECT_EQ(set.lookup_actor(actor({1})), (ActorLookup{0, false}));
  set.insert_actor(0, actor({2}));
  set.insert_actor(0, actor({1, 1}));
  set.insert_actor(0, actor({1}));
  EXPECT_EQ(set.lookup_actor(actor({1, 1})), (ActorLookup{1, true}));
  EXPECT_EQ(set.lookup_actor(actor({0})), (ActorLookup{0, false}));
  EXPECT_EQ(set.lookup_actor(actor({3})), (ActorLookup{3, false}));
  // A prefix sorts before the ids it begins.
  EXPECT_EQ(set.lookup_actor(actor({1, 0})), (ActorLookup{1, false}));
  EXPECT_EQ(set.lookup_actor(actor({1})), (ActorLookup{0, true}));
}

TEST(Actors, InsertAndRemoveRenumberEveryStoredIndex) {
  OpSet set = load(two_actors());
  const Actors before = actor_cells(set);
  EXPECT_EQ(before.id, (Cells{"1", "0", "1", "1", "0", "0"}));
  EXPECT_EQ(before.marks, (Cells{"-", "-", "-", "-", "Start(OpId(4, 0))", "End(OpId(4, 0))"}));

  // At the end: nothing renumbered.
  set.insert_actor(2, actor({0x30}));
  EXPECT_EQ(actor_cells(set), before);
  set.remove_actor(2);
  EXPECT_EQ(actor_cells(set), before);

  set.insert_actor(0, actor({0x01}));
  const Actors shifted = actor_cells(set);
  EXPECT_EQ(shifted.id, (Cells{"2", "1", "2", "2", "1", "1"}));
  EXPECT_EQ(shifted.obj, (Cells{"-", "2", "1", "1", "1", "1"}));
  EXPECT_EQ(shifted.key, (Cells{"-", "-", "-", "2", "2", "1"}));
  EXPECT_EQ(shifted.succ, (Cells{"2"}));
  EXPECT_EQ(shifted.marks, (Cells{"-", "-", "-", "-", "Start(OpId(4, 1))", "End(OpId(4, 1))"}));
  EXPECT_EQ(shifted.mark_ids, (std::vector<std::string>{"OpId(4, 1)"}));
  EXPECT_EQ(shifted.objs, (std::vector<std::string>{"ObjId(OpId(1, 2)) in ObjId(OpId(0, 0))",
                                                    "ObjId(OpId(2, 1)) in ObjId(OpId(1, 2))"}));
  EXPECT_EQ(set.lookup_actor(actor({0x20})), (ActorLookup{2, true}));

  // Taking the actor out again gives back every index, the mark index's
  // included.
  set.remove_actor(0);
  EXPECT_EQ(actor_cells(set), before);
  const auto in_force = set.cols().indexes.marks.rich_text_at(4);
  ASSERT_EQ(in_force.marks.size(), 1u);
  EXPECT_EQ(in_force.marks.begin()->first, OpId(4, 0));
}

// Several actors entered at once get the places, and renumber every stored
// index, as entering them one at a time in ascending order does.
TEST(Actors, InsertingSeveralAtOnceIsInsertingThemOneAtATime) {
  const std::vector<std::vector<ActorId>> cases = {
      {actor({0x01}), actor({0x02})},                 // both before the stored ones
      {actor({0x01}), actor({0x15}), actor({0x30})},  // around and between them
      {actor({0x15})},
      {actor({0x30}), actor({0x40})},  // after them: nothing renumbered
      {},
  };
  for (const auto& added : cases) {
    SCOPED_TRACE(added.size());
    OpSet at_once = load(two_actors());
    OpSet one_by_one = load(two_actors());
    std::vector<std::size_t> want;
    for (const ActorId& a : added) {
      const ActorLookup found = one_by_one.lookup_actor(a);
      ASSERT_FALSE(found.found);
      want.push_back(found.index);
      one_by_one.insert_actor(found.index, a);
    }
    EXPECT_EQ(at_once.insert_actors(added), want);
    EXPECT_EQ(actor_cells(at_once), actor_cells(one_by_one));
    EXPECT_TRUE(std::ranges::equal(at_once.actors(), one_by_one.actors()));
  }
}

TEST(ActorsDeath, RemovingAnActorStillInUseIsABrokenInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  OpSet set = load(two_actors());
  EXPECT_EXIT(set.remove_actor(0), testing::ExitedWithCode(101), "cant rewrite - actor is present");
}

TEST(OpSet, ExportedIdsAndRowsById) {
  const OpSet set = load(two_actors());
  EXPECT_EQ(set.id_to_exid(OpId(0, 0)).debug(), "Root");
  EXPECT_EQ(set.id_to_exid(OpId(0, 1)).debug(), "Id(0, ActorID(\"20\"), 1)");
  EXPECT_EQ(set.id_to_exid(OpId(4, 0)).debug(), "Id(4, ActorID(\"10\"), 0)");

  EXPECT_EQ(set.get_op_id_pos(OpId(6, 1)), 3u);
  EXPECT_EQ(set.get_op_id_pos(OpId(4, 0)), 4u);
  EXPECT_EQ(set.get_op_id_pos(OpId(4, 1)), std::nullopt);  // counter 4 is actor 0's
  EXPECT_EQ(set.get_op_id_pos(OpId(9, 0)), std::nullopt);

  // Ranges are cut to the rows.
  const auto ids = [&](PosRange r) {
    std::vector<std::string> out;
    auto it = set.iter_range(r);
    while (auto op = it.next()) out.push_back(op->id.debug());
    return out;
  };
  EXPECT_EQ(ids({6, 9}), std::vector<std::string>{});
  EXPECT_EQ(ids({4, 99}), (std::vector<std::string>{"OpId(4, 0)", "OpId(5, 0)"}));

  auto id_iter = set.id_iter_range({0, 6});
  EXPECT_EQ(id_iter.nth(2), OpId(3, 1));
  EXPECT_EQ(id_iter.shift_next({5, 6}), OpId(5, 0));
  EXPECT_EQ(id_iter.nth(0), std::nullopt);
  auto values = set.action_value_iter_range({0, 6});
  auto third = values.nth(2);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->value.debug(), "Str(\"a\")");
  EXPECT_EQ(third->pos, 2u);
}

TEST(OpSet, ObjectsInRowOrder) {
  const OpSet set = load(two_actors());
  std::vector<std::string> got;
  auto objs = set.iter_objs();
  while (auto o = objs.next())
    got.push_back(o->obj.debug() + " " + std::to_string(o->rows.start) + ".." +
                  std::to_string(o->rows.end));
  EXPECT_EQ(got, (std::vector<std::string>{"ObjId(OpId(0, 0)) 0..1", "ObjId(OpId(1, 1)) 1..2",
                                           "ObjId(OpId(2, 0)) 2..6"}));

  doc::Document root_only;
  root_only.actors = {ulno_test::ChunkBytes{0x10}};
  for (std::uint64_t i = 1; i <= 40; ++i)
    root_only.ops.push_back(
        Op{.id = {i, 0}, .key = Key::map(ulno::base::concat("k", std::to_string(100 + i)))});
  const OpSet root = load(root_only);
  auto it = root.iter_objs();
  std::uint64_t end = 0;
  while (auto o = it.next()) {
    EXPECT_TRUE(o->obj.is_root());
    EXPECT_EQ(o->rows.start, end);
    end = o->rows.end;
  }
  EXPECT_EQ(end, 40u);
}

TEST(OpSet, SuccessorWrites) {
  // Row 0: a counter; row 1: a plain value.
  doc::Document d;
  d.actors = {ulno_test::ChunkBytes{0x10}};
  d.ops = {Op{.id = {1, 0}, .key = Key::map("c"), .value = S{S::Counter{1}}},
           Op{.id = {2, 0}, .key = Key::map("v"), .value = S{S::Int{1}}}};
  OpSet set = load(d);
  const OpSet copy = set;
  auto it = set.iter();
  const op::Op counter = *it.next();
  const op::Op plain = *it.next();
  // Two entries for the counter (an increment, then a plain successor),
  // one for the plain row; positions as the columns stand before the call.
  std::vector<op::SuccInsert> succ = {counter.add_succ(OpId(3, 0), 5),
                                      counter.add_succ(OpId(4, 0), std::nullopt),
                                      plain.add_succ(OpId(5, 0), 7)};
  set.add_succ(succ);
  EXPECT_EQ(cell_strings(set.cols().succ_count), (Cells{"2", "1"}));
  EXPECT_EQ(cell_strings(set.cols().succ_ctr), (Cells{"3", "4", "5"}));
  EXPECT_EQ(cell_strings(set.cols().indexes.inc), (Cells{"5", "-", "-"}));
  EXPECT_EQ(cell_strings(set.cols().indexes.visible), (Cells{"0", "0"}));
  EXPECT_EQ(cell_strings(set.cols().indexes.text_width), (Cells{"-", "-"}));
  EXPECT_EQ(cell_strings(set.cols().indexes.top), (Cells{"0", "0"}));

  // An increment alone leaves a counter visible.
  OpSet inc = copy;
  inc.add_succ(std::vector<op::SuccInsert>{counter.add_succ(OpId(3, 0), 5)});
  EXPECT_EQ(cell_strings(inc.cols().indexes.visible), (Cells{"1", "1"}));
  auto row = inc.iter().next();
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->visible());
  row->fix_counter(nullptr);
  EXPECT_EQ(row->value.debug(), "Counter(6)");

  // The copy kept its own columns.
  EXPECT_EQ(cell_strings(copy.cols().succ_count), (Cells{"0", "0"}));
  EXPECT_EQ(cell_strings(copy.cols().indexes.visible), (Cells{"1", "1"}));

  // Rows a, b and c, given one successor each (written in one go), and d
  // given two; e keeps its value.
  doc::Document five;
  five.actors = d.actors;
  for (std::uint64_t i = 1; i <= 5; ++i) {
    five.ops.push_back(Op{.id = {i, 0},
                          .key = Key::map(std::string(1, static_cast<char>('a' + i - 1))),
                          .value = S{S::Int{1}}});
  }
  OpSet keys = load(five);
  std::vector<op::Op> rows;
  for (auto r = keys.iter(); auto op = r.next();) rows.push_back(*op);
  keys.add_succ(std::vector<op::SuccInsert>{
      rows[0].add_succ(OpId(6, 0), std::nullopt), rows[1].add_succ(OpId(7, 0), std::nullopt),
      rows[2].add_succ(OpId(8, 0), std::nullopt), rows[3].add_succ(OpId(9, 0), std::nullopt),
      rows[3].add_succ(OpId(10, 0), std::nullopt)});
  EXPECT_EQ(cell_strings(keys.cols().succ_count), (Cells{"1", "1", "1", "2", "0"}));
  EXPECT_EQ(cell_strings(keys.cols().succ_ctr), (Cells{"6", "7", "8", "9", "10"}));
  EXPECT_EQ(cell_strings(keys.cols().indexes.inc), (Cells{"-", "-", "-", "-", "-"}));
  EXPECT_EQ(cell_strings(keys.cols().indexes.visible), (Cells{"0", "0", "0", "0", "1"}));
  EXPECT_EQ(cell_strings(keys.cols().indexes.top), (Cells{"0", "0", "0", "0", "1"}));
}

doc::Document root_ops(std::vector<Op> ops) {
  doc::Document d;
  d.actors = {ulno_test::ChunkBytes{0x10}, ulno_test::ChunkBytes{0x20}};
  d.ops = std::move(ops);
  return d;
}

// The rows a reader driven by `vis` reads from `range`.
std::vector<std::uint64_t> picked(const OpSet& set, const clock::Clock* clock, PosRange range) {
  visible::VisIter vis(set, clock, range);
  auto ops = set.iter_range(range);
  std::vector<std::uint64_t> out;
  while (auto op = ops.nth(vis.next())) out.push_back(op->pos);
  return out;
}

TEST(Visibility, IndexedSkips) {
  // Visible flags true, false, false, true.
  const OpSet set = load(root_ops({Op{.id = {1, 0}, .key = Key::map("a")},
                                   Op{.id = {2, 0}, .key = Key::map("b"), .succ = {Id{9, 0}}},
                                   Op{.id = {3, 0}, .key = Key::map("c"), .succ = {Id{9, 0}}},
                                   Op{.id = {4, 0}, .key = Key::map("d")}}));
  visible::VisIter vis(set, nullptr, {0, 4});
  EXPECT_EQ(vis.next(), 0u);
  EXPECT_EQ(vis.next(), 2u);
  EXPECT_EQ(vis.next(), 0u);  // past the last row
  visible::VisIter from1(set, nullptr, {0, 4});
  EXPECT_EQ(from1.shift_next({1, 4}), 2u);
  visible::VisIter at0(set, nullptr, {0, 4});
  EXPECT_EQ(at0.shift_next({0, 4}), 0u);
  // An empty range; a range past the rows.
  visible::VisIter empty(set, nullptr, {2, 2});
  EXPECT_EQ(empty.shift_next({2, 2}), std::nullopt);
  EXPECT_EQ(empty.next(), 0u);
  EXPECT_EQ(picked(set, nullptr, {2, 2}), std::vector<std::uint64_t>{});
  EXPECT_EQ(picked(set, nullptr, {2, 99}), std::vector<std::uint64_t>{3});
  EXPECT_EQ(picked(set, nullptr, {0, 4}), (std::vector<std::uint64_t>{0, 3}));
}

TEST(Visibility, AsOfAClock) {
  // 1@0 deleted by 2@1 (no row); 1@1 and 3@0 set "k" at once; an increment.
  const OpSet set = load(root_ops({
      Op{.id = {1, 0}, .key = Key::map("a"), .succ = {Id{2, 1}}},
      Op{.id = {1, 1}, .key = Key::map("k")},
      Op{.id = {3, 0}, .key = Key::map("k")},
  }));
  struct C {
    std::vector<std::uint32_t> clock;
    std::vector<std::uint64_t> rows;
  };
  const C cases[] = {
      {{1, 0}, {0}},     // the set, not its delete: visible
      {{1, 2}, {1}},     // both: hidden; 1@1 covered
      {{0, 0}, {}},      // neither
      {{3, 2}, {1, 2}},  // two concurrent sets, both
      {{3, 0}, {0, 2}},  // one of them
  };
  for (const C& c : cases) {
    const clock::Clock clock{c.clock};
    EXPECT_EQ(picked(set, &clock, {0, 3}), c.rows);
    std::vector<std::uint64_t> seen;
    visible::VisibleOpIter ops(set.iter(), clock);
    while (auto op = ops.next()) seen.push_back(op->pos);
    EXPECT_EQ(seen, c.rows);
  }
  EXPECT_EQ(picked(set, nullptr, {0, 3}), (std::vector<std::uint64_t>{1, 2}));
  const clock::Clock all{{3, 2}};
  visible::VisIter scan(set, &all, {0, 3});
  EXPECT_EQ(scan.shift_next({0, 3}), 1u);
}

TEST(Visibility, CountersSumTheirIncrements) {
  // A counter of 1 incremented by 5 (2@0) and by -2 (3@1).
  const OpSet set = load(root_ops({
      Op{.id = {1, 0},
         .key = Key::map("c"),
         .value = S{S::Counter{1}},
         .succ = {Id{2, 0}, Id{3, 1}}},
      Op{.id = {2, 0}, .key = Key::map("c"), .action = Action::Increment, .value = S{S::Int{5}}},
      Op{.id = {3, 1}, .key = Key::map("c"), .action = Action::Increment, .value = S{S::Int{-2}}},
  }));
  visible::FixCounters now(set.iter(), visible::VisIter(set, nullptr, {0, 3}), std::nullopt);
  auto counter = now.next();
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->value.debug(), "Counter(4)");
  EXPECT_FALSE(now.next());  // the increments are never visible

  const clock::Clock before_minus{{2, 2}};  // covers 1@0 and 2@0, not 3@1
  visible::VisibleOpIter then(set.iter(), before_minus);
  auto at = then.next();
  ASSERT_TRUE(at);
  EXPECT_EQ(at->value.debug(), "Counter(6)");
  EXPECT_FALSE(then.next());
  visible::FixCounters fixed(set.iter(), visible::VisIter(set, &before_minus, {0, 3}),
                             before_minus);
  EXPECT_EQ(fixed.next()->value.debug(), "Counter(6)");
  EXPECT_FALSE(fixed.next());
}

}  // namespace ambrel_op_set_test
}  // namespace ambrel::op_set2::op_set
