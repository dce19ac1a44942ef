// The document diff: the current state of a document listed into a patch
// log, and the diff between two clocks, map by map, list by list, text by
// text, children after their parents, with the path map of the objects
// found.
#include "ambrel/document/iter/doc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks/must_load.hpp"
#include "support/history_writer.hpp"
#include "support/op_set_docs.hpp"
#include "support/patch_events.hpp"

namespace ambrel::iter::doc {
namespace ambrel_doc_diff_test {

namespace history = ulno_test::history;
using history::Id;
using history::Key;
using history::Op;
using ulno_test::doc::Action;
using S = ulno_test::doc::Scalar;
using types::OpId;
using V = std::vector<std::string>;

V events(const PatchLog& log) {
  return ulno_test::patch_events(log);
}
V paths(const PatchLog::PathMap& m) {
  return ulno_test::path_lines(m);
}

struct Logged {
  V events;
  V paths;
  std::vector<OpId> exposed;
};

Logged run(const history::History& h, ClockRange clocks, bool children = true) {
  const auto set = ulno_test::must_load(history::write(h).document);
  PatchLog log(true);
  const auto map = doc::log(set, ObjId::root(), ObjType::Map, std::move(clocks), log, children);
  Logged out{events(log), paths(map), {}};
  for (const OpId id : log.expose()) out.exposed.push_back(id);
  std::sort(out.exposed.begin(), out.exposed.end());
  return out;
}

ClockRange now() {
  return ClockRange::at(std::nullopt);
}

history::Change change(std::uint32_t actor, std::uint64_t seq, std::uint64_t start,
                       std::vector<std::size_t> deps, std::vector<Op> ops) {
  return history::Change{.actor = actor,
                         .seq = seq,
                         .start_op = start,
                         .deps = std::move(deps),
                         .ops = std::move(ops)};
}

TEST(DocDiff, AnEmptyDocumentLogsNothing) {
  const Logged got = run(history::History{{ulno_test::ChunkBytes{1}}, {}}, now());
  EXPECT_EQ(got.events, V{});
  EXPECT_EQ(got.paths, V{});
}

TEST(DocDiff, NestedObjectsAfterTheirParents) {
  // Root: k -> map {j: 1}, l -> list [a, map {}], t -> text "hi";
  // ops 1 (map), 2 (j), 3 (list), 4 (a), 5 (map in list), 6 (text), 7, 8.
  const Id map{1, 0}, list{3, 0}, text{6, 0};
  history::History h{
      {ulno_test::ChunkBytes{1}},
      {change(0, 1, 1, {},
              {Op{.key = Key::map("k"), .action = Action::MakeMap},
               Op{.obj = map, .key = Key::map("j"), .value = S{S::Int{1}}},
               Op{.key = Key::map("l"), .action = Action::MakeList},
               Op{.obj = list, .key = Key::head(), .insert = true, .value = ulno_test::str("a")},
               Op{.obj = list, .key = Key::elem({4, 0}), .insert = true, .action = Action::MakeMap},
               Op{.key = Key::map("t"), .action = Action::MakeText},
               Op{.obj = text, .key = Key::head(), .insert = true, .value = ulno_test::str("h")},
               Op{.obj = text,
                  .key = Key::elem({7, 0}),
                  .insert = true,
                  .value = ulno_test::str("i")}})}};
  const Logged got = run(h, now());
  EXPECT_EQ(got.events, (V{
                            "root PutMap k Map(Map({})) OpId(1, 0)",
                            "root PutMap l List([]) OpId(3, 0)",
                            "root PutMap t Text(Text { value: \"\", marks: {} }) OpId(6, 0)",
                            "OpId(1, 0) PutMap j Scalar(Int(1)) OpId(2, 0)",
                            "OpId(3, 0) Insert 0 Scalar(Str(\"a\")) OpId(4, 0)",
                            "OpId(3, 0) Insert 1 Map(Map({})) OpId(5, 0)",
                            "OpId(6, 0) Splice 0 hi",
                        }));
  EXPECT_EQ(got.paths,
            (V{"OpId(1, 0) at Map(\"k\") in root", "OpId(3, 0) at Map(\"l\") in root",
               "OpId(5, 0) at Seq(1) in OpId(3, 0)", "OpId(6, 0) at Map(\"t\") in root"}));
  EXPECT_EQ(got.exposed, std::vector<OpId>{});

  // Without children: the root alone, the paths of its children all the
  // same.
  const Logged root = run(h, now(), false);
  EXPECT_EQ(root.events.size(), 3u);
  EXPECT_EQ(root.paths.size(), 3u);
}

TEST(DocDiff, ConcurrentPutsReportTheWinnerWithAConflict) {
  history::History h{{ulno_test::ChunkBytes{1}, ulno_test::ChunkBytes{2}},
                     {change(0, 1, 1, {}, {Op{.key = Key::map("k"), .value = S{S::Int{1}}}}),
                      change(1, 1, 1, {}, {Op{.key = Key::map("k"), .value = S{S::Int{2}}}})}};
  EXPECT_EQ(run(h, now()).events, (V{"root PutMap k Scalar(Int(2)) OpId(1, 1) conflict"}));
}

TEST(DocDiff, BetweenTwoClocks) {
  // Change 0 (ops 1-9): a = 1, b = 2, c = counter 0, list [w x y z], and
  // a conflict on d (ops 9 and, by actor 1, op 1 of change 1).
  // Change 2 (ops 10-14): a = 5, b deleted, c += 3, x and y deleted.
  const Id list{4, 0};
  history::History h{
      {ulno_test::ChunkBytes{1}, ulno_test::ChunkBytes{2}},
      {change(
           0, 1, 1, {},
           {Op{.key = Key::map("a"), .value = S{S::Int{1}}},
            Op{.key = Key::map("b"), .value = S{S::Int{2}}},
            Op{.key = Key::map("c"), .value = S{S::Counter{0}}},
            Op{.key = Key::map("l"), .action = Action::MakeList},
            Op{.obj = list, .key = Key::head(), .insert = true, .value = ulno_test::str("w")},
            Op{.obj = list, .key = Key::elem({5, 0}), .insert = true, .value = ulno_test::str("x")},
            Op{.obj = list, .key = Key::elem({6, 0}), .insert = true, .value = ulno_test::str("y")},
            Op{.obj = list, .key = Key::elem({7, 0}), .insert = true, .value = ulno_test::str("z")},
            Op{.key = Key::map("d"), .value = S{S::Int{7}}}}),
       change(1, 1, 1, {}, {Op{.key = Key::map("d"), .value = S{S::Int{8}}}}),
       change(
           0, 2, 10,
           {0, 1},
           {Op{.key = Key::map("a"), .value = S{S::Int{5}}, .pred = {{1, 0}}},
            Op{.key = Key::map("b"), .action = Action::Delete, .pred = {{2, 0}}},
            Op{.key = Key::map("c"),
               .action = Action::Increment,
               .value = S{S::Int{3}},
               .pred = {{3, 0}}},
            Op{.obj = list, .key = Key::elem({6, 0}), .action = Action::Delete, .pred = {{6, 0}}},
            Op{.obj = list,
               .key = Key::elem({7, 0}),
               .action = Action::Delete,
               .pred = {{7, 0}}}})}};
  const clock::Clock before{{9, 1}};
  const clock::Clock after{{14, 1}};
  const Logged got = run(h, ClockRange::between(before, after));
  EXPECT_EQ(got.events, (V{
                            "root PutMap a Scalar(Int(5)) OpId(10, 0)",
                            "root DeleteMap b",
                            "root IncrementMap c 3",
                            "OpId(4, 0) DeleteSeq 1 1",
                            "OpId(4, 0) DeleteSeq 1 1",
                        }));
  // The same clock twice: nothing changed.
  EXPECT_EQ(run(h, ClockRange::between(after, after)).events, V{});
  // From nothing to the first state: everything added, the conflict on d
  // flagged.
  const Logged first = run(h, ClockRange::between(clock::Clock{{0, 0}}, before));
  EXPECT_EQ(first.events.size(), 9u);
  EXPECT_EQ(first.events[3], "root PutMap d Scalar(Int(7)) OpId(9, 0) conflict");
}

// A value hidden before and shown after (its overwrite undone by the
// clock) is exposed; an object so shown has its id in the expose set.
TEST(DocDiff, ARowThatWinsAgainIsExposed) {
  // op 1: k = map; op 2 (later change): k = 3 over it.
  history::History h{
      {ulno_test::ChunkBytes{1}},
      {change(0, 1, 1, {}, {Op{.key = Key::map("k"), .action = Action::MakeMap}}),
       change(0, 2, 2, {0}, {Op{.key = Key::map("k"), .value = S{S::Int{3}}, .pred = {{1, 0}}}})}};
  // Going back from the second state to the first: op 2 is removed and op 1
  // reappears.
  const Logged got = run(h, ClockRange::between(clock::Clock{{2}}, clock::Clock{{1}}));
  EXPECT_EQ(got.events, (V{"root PutMap k Map(Map({})) OpId(1, 0)"}));
  EXPECT_EQ(got.exposed, (std::vector<OpId>{OpId(1, 0)}));
}

// A damaged document whose map (5, 0) holds a child made by an op with a
// lower id, (3, 0), whose rows come first: the walk, which only moves
// forward, leaves the child out instead of moving back.
TEST(DocDiff, AChildBelowItsParentIsSkipped) {
  namespace w = ulno_test::doc;
  w::Document d;
  d.actors = {ulno_test::ChunkBytes{1}};
  d.ops = {
      w::Op{.id = {5, 0}, .key = w::Key::map("a"), .action = Action::MakeMap},
      w::Op{.id = {4, 0}, .obj = w::Id{3, 0}, .key = w::Key::map("c"), .value = S{S::Int{1}}},
      w::Op{.id = {3, 0}, .obj = w::Id{5, 0}, .key = w::Key::map("b"), .action = Action::MakeMap},
  };
  const auto set = ulno_test::must_load(d);
  PatchLog log(true);
  const auto map = ambrel::iter::doc::log(set, ObjId::root(), ObjType::Map, now(), log, true);
  EXPECT_EQ(events(log), (V{"root PutMap a Map(Map({})) OpId(5, 0)",
                            "OpId(5, 0) PutMap b Map(Map({})) OpId(3, 0)"}));
  EXPECT_EQ(paths(map),
            (V{"OpId(3, 0) at Map(\"b\") in OpId(5, 0)", "OpId(5, 0) at Map(\"a\") in root"}));
}

}  // namespace ambrel_doc_diff_test
}  // namespace ambrel::iter::doc
