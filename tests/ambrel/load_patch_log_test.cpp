// A load with the caller's patch log: an active log receives the loaded
// document's whole current state (every visible value as put or inserted,
// nested objects after their parents), its path map and hint, and the
// document's actor table; by every load road, and never for empty input
// or an inactive log.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/document/patches/patch_log.hpp"
#include "checks/engine_doc.hpp"
#include "support/history_writer.hpp"
#include "support/patch_events.hpp"

namespace ambrel {
namespace ambrel_load_patch_log_test {

namespace history = ulno_test::history;
using history::Action;
using history::Change;
using history::History;
using history::Id;
using history::Key;
using history::Op;
using patches::patch_log::PatchLog;
using ulno_test::ChunkBytes;
using ulno_test::engine_doc::saved;
using V = std::vector<std::string>;

// Every actor in these histories is 16 bytes of this value.
constexpr std::uint8_t kA = 0xaa;

// Change 0 (ops 1-5): "text" = text "ab", "k" = map {j: 1}. Change 1 (ops
// 6-7): "n" = 5, j deleted.
History two_changes() {
  using S = history::Scalar;
  // Ids are {counter, actor index}: op 1 makes the text and op 4 the map, so later ops name them
  // as their objects.
  const Id text{1, 0}, map{4, 0};
  History h{.actors = {ChunkBytes(16, kA)}};
  // Change 1 depends on change 0 by index, and its delete of j names op 5, j's put, as the
  // predecessor it removes.
  h.changes = {
      Change{.ops = {Op{.key = Key::map("text"), .action = Action::MakeText},
                     Op{.obj = text,
                        .key = Key::head(),
                        .insert = true,
                        .value = ulno_test::doc::str("a")},
                     Op{.obj = text,
                        .key = Key::elem({2, 0}),
                        .insert = true,
                        .value = ulno_test::doc::str("b")},
                     Op{.key = Key::map("k"), .action = Action::MakeMap},
                     Op{.obj = map, .key = Key::map("j"), .value = S{S::Int{1}}}}},
      Change{
          .seq = 2,
          .start_op = 6,
          .deps = {0},
          .ops = {
              Op{.key = Key::map("n"), .value = S{S::Int{5}}},
              Op{.obj = map, .key = Key::map("j"), .action = Action::Delete, .pred = {{5, 0}}}}}};
  return h;
}

// Joins two saved chunks into one load input, a first.
ChunkBytes cat(const ChunkBytes& a, const ChunkBytes& b) {
  ChunkBytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// On a failed load only error is set; events and paths are filled only from a load that succeeded.
struct Logged {
  std::string error{};
  V events{};
  V paths{};
};

// Loads bytes into log and summarises what it received; a failed load returns its message at once,
// with no check of the log.
Logged load_into(PatchLog& log, const ChunkBytes& bytes,
                 OnPartialLoad on_partial = OnPartialLoad::Error) {
  auto doc = Ambrel::load_with_options(
      bytes, LoadOptions{.on_partial_load = on_partial, .patch_log = &log});
  if (!doc) return Logged{.error = doc.error().message()};
  // After the load, the log's path hint equals its event count.
  EXPECT_EQ(log.path_hint(), log.events().size());
  // An inactive log gets no actor table, so the comparison holds only for an active one.
  if (log.is_active()) {
    EXPECT_TRUE(std::ranges::equal(log.actors(), doc->op_set().actors()));
  }
  return Logged{.events = ulno_test::patch_events(log),
                .paths = ulno_test::path_lines(log.path_map())};
}

TEST(LoadPatchLog, TheWholeCurrentStateByEveryRoad) {
  const History h = two_changes();
  const history::Written w = history::write(h);
  // A history of change 0 alone, saved as a document chunk.
  History first{.actors = h.actors, .changes = {h.changes[0]}};
  const ChunkBytes doc0 = saved(first);
  const ChunkBytes doc1 = ulno_test::doc::document_chunk(w.document);
  const ChunkBytes& c0 = w.change_chunks[0];
  const ChunkBytes& c1 = w.change_chunks[1];
  // Missing its last byte, the second change chunk cannot be parsed, so under Ignore the load
  // keeps only doc0's state.
  const ChunkBytes truncated(c1.begin(), c1.end() - 1);

  // Root's keys come first, k before text, then each nested object's contents; the text is put
  // empty and its letters come as one splice.
  const V state0 = {
      "root PutMap k Map(Map({})) OpId(4, 0)",
      "root PutMap text Text(Text { value: \"\", marks: {} }) OpId(1, 0)",
      "OpId(1, 0) Splice 0 ab",
      "OpId(4, 0) PutMap j Scalar(Int(1)) OpId(5, 0)",
  };
  // After change 1: no event of the batch (j's delete), only the state.
  const V state1 = {
      "root PutMap k Map(Map({})) OpId(4, 0)",
      "root PutMap n Scalar(Int(5)) OpId(6, 0)",
      "root PutMap text Text(Text { value: \"\", marks: {} }) OpId(1, 0)",
      "OpId(1, 0) Splice 0 ab",
  };
  // Every case gives the same path map: each nested object with its key in root.
  const V paths = {"OpId(1, 0) at Map(\"text\") in root", "OpId(4, 0) at Map(\"k\") in root"};
  struct Case {
    const char* name;
    ChunkBytes bytes;
    OnPartialLoad on_partial;
    V events;
  };
  // The same state comes from a document chunk, a document then a change, or change chunks alone,
  // so the log describes the result, not the road taken.
  const std::vector<Case> cases = {
      {"document chunk", doc0, OnPartialLoad::Error, state0},
      {"document chunk of both", doc1, OnPartialLoad::Error, state1},
      {"document chunk, then a change", cat(doc0, c1), OnPartialLoad::Error, state1},
      {"change chunks alone", cat(c0, c1), OnPartialLoad::Error, state1},
      {"a failed further chunk ignored", cat(doc0, truncated), OnPartialLoad::Ignore, state0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh active log for each case, so no case sees another's events.
    PatchLog log(true);
    const Logged got = load_into(log, c.bytes, c.on_partial);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.events, c.events);
    EXPECT_EQ(got.paths, paths);
  }
}

// Empty input with an active log, and a whole saved document with an inactive one: both load
// without error and leave the log empty, actors included.
TEST(LoadPatchLog, NothingForEmptyInputOrAnInactiveLog) {
  const ChunkBytes doc = saved(two_changes());
  for (const auto& [bytes, active] : {std::pair{ChunkBytes{}, true}, std::pair{doc, false}}) {
    PatchLog log(active);
    const Logged got = load_into(log, bytes);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.events, V{});
    EXPECT_EQ(got.paths, V{});
    EXPECT_TRUE(log.actors().empty());
  }
}

// A log that already names an actor sorting before the document's, as if
// made for another document, cannot describe this one's ids.
TEST(LoadPatchLog, ALogOfAnotherDocumentIsRefused) {
  // The saved document's only actor is 16 bytes of 0xaa.
  const ChunkBytes doc = saved(two_changes());
  PatchLog log(true);
  const types::ActorId other(ChunkBytes(16, 0x01));
  // An actor of 16 bytes of 0x01 sorts before 0xaa, so the log already holds an actor ahead of the
  // document's.
  ASSERT_TRUE(log.migrate_actors(std::span(&other, 1)).has_value());
  EXPECT_EQ(load_into(log, doc).error,
            "patch logs cannot be shared between documents; this probably means a PatchLog "
            "created for one document was reused with another");
  // The refused load adds no event to the log.
  EXPECT_TRUE(log.events().empty());
}

}  // namespace ambrel_load_patch_log_test
}  // namespace ambrel
