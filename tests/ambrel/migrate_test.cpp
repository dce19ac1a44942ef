// String migration: every visible string value of a map or list becomes a
// text object with the same characters, in one change by the document's
// own actor; directly and through the load option, each result saved with
// the test writer and reloaded.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/document/patches/patch_log.hpp"
#include "checks/engine_doc.hpp"
#include "support/doc_saver.hpp"
#include "support/history_writer.hpp"
#include "support/patch_events.hpp"

namespace ambrel {
namespace ambrel_migrate_test {

namespace history = ulno_test::history;
using history::Action;
using history::Change;
using history::History;
using history::Id;
using history::Key;
using history::Op;
using patches::patch_log::PatchLog;
using ulno_test::ChunkBytes;
using ulno_test::doc::str;
using ulno_test::engine_doc::loaded;
using ulno_test::engine_doc::saved;
using S = history::Scalar;
using V = std::vector<std::string>;
using ulno_test::state_events;

// Actors that sort before any random 16-byte id but the vanishingly rare
// ones starting with 15 zero bytes: the own actor takes the next index.
ChunkBytes actor(std::uint8_t last) {
  ChunkBytes a(16, 0);
  a.back() = last;
  return a;
}

History one_change(std::vector<Op> ops) {
  return History{.actors = {actor(0)}, .changes = {Change{.ops = std::move(ops)}}};
}

Op ins(Id list, Key after, S v) {
  return Op{.obj = list, .key = std::move(after), .insert = true, .value = std::move(v)};
}

const std::string kEmptyText = "Text(Text { value: \"\", marks: {} })";

struct Case {
  const char* name;
  History history;
  V migrated;  // the state after the migration
};

std::vector<Case> cases() {
  const Id l{1, 0};
  const std::string t = kEmptyText;
  return {
      {"a root key holding a string",
       one_change({Op{.key = Key::map("text"), .value = str("hello")}}),
       {"root PutMap text " + t + " OpId(2, 1)", "OpId(2, 1) Splice 0 hello"}},
      {"a list of two strings and an int",
       one_change({Op{.key = Key::map("l"), .action = Action::MakeList},
                   ins(l, Key::head(), str("a")), ins(l, Key::elem({2, 0}), S{S::Int{7}}),
                   ins(l, Key::elem({3, 0}), str("bc"))}),
       {"root PutMap l List([]) OpId(1, 0)", "OpId(1, 0) Insert 0 " + t + " OpId(5, 1)",
        "OpId(1, 0) Insert 1 Scalar(Int(7)) OpId(3, 0)", "OpId(1, 0) Insert 2 " + t + " OpId(7, 1)",
        "OpId(5, 1) Splice 0 a", "OpId(7, 1) Splice 0 bc"}},
      {"a map in a list, a list in a map; a text left alone",
       one_change({Op{.key = Key::map("l"), .action = Action::MakeList},
                   Op{.obj = l, .key = Key::head(), .insert = true, .action = Action::MakeMap},
                   Op{.obj = Id{2, 0}, .key = Key::map("s"), .value = str("x")},
                   Op{.key = Key::map("m"), .action = Action::MakeMap},
                   Op{.obj = Id{4, 0}, .key = Key::map("l2"), .action = Action::MakeList},
                   ins(Id{5, 0}, Key::head(), str("y")),
                   Op{.key = Key::map("t"), .action = Action::MakeText},
                   ins(Id{7, 0}, Key::head(), str("z"))}),
       {"root PutMap l List([]) OpId(1, 0)", "root PutMap m Map(Map({})) OpId(4, 0)",
        "root PutMap t " + t + " OpId(7, 0)", "OpId(1, 0) Insert 0 Map(Map({})) OpId(2, 0)",
        "OpId(2, 0) PutMap s " + t + " OpId(9, 1)", "OpId(4, 0) PutMap l2 List([]) OpId(5, 0)",
        "OpId(5, 0) Insert 0 " + t + " OpId(11, 1)", "OpId(7, 0) Splice 0 z",
        "OpId(9, 1) Splice 0 x", "OpId(11, 1) Splice 0 y"}},
      // Two actors set "k" concurrently: the winner's string is converted,
      // its text superseding both.
      {"conflicting strings at one key",
       History{
           .actors = {actor(0), actor(1)},
           .changes = {Change{.ops = {Op{.key = Key::map("k"), .value = str("p")}}},
                       Change{.actor = 1, .ops = {Op{.key = Key::map("k"), .value = str("q")}}}}},
       {"root PutMap k " + t + " OpId(2, 2)", "OpId(2, 2) Splice 0 q"}},
      // A string that loses to an int at "k" does not replace it: the int
      // stays the key's value, the string its conflict; "s" is converted.
      {"a string losing to an int at one key",
       History{.actors = {actor(0), actor(1)},
               .changes = {Change{.ops = {Op{.key = Key::map("k"), .value = str("p")},
                                          Op{.key = Key::map("s"), .value = str("z")}}},
                           Change{.actor = 1,
                                  .ops = {Op{.key = Key::map("k"), .value = S{S::Int{5}}}}}}},
       {"root PutMap k Scalar(Int(5)) OpId(1, 1) conflict", "root PutMap s " + t + " OpId(3, 2)",
        "OpId(3, 2) Splice 0 z"}},
  };
}

TEST(StringMigration, StringsBecomeTextObjects) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const ChunkBytes bytes = saved(c.history);
    Ambrel doc = loaded(bytes);
    const std::size_t before = doc.change_graph().len();
    ASSERT_TRUE(doc.convert_scalar_strings_to_text().has_value());
    EXPECT_EQ(state_events(doc), c.migrated);

    // One new change by the own actor, the only head.
    ASSERT_EQ(doc.change_graph().len(), before + 1);
    const auto heads = doc.get_heads();
    ASSERT_EQ(heads.size(), 1u);
    const auto node = *doc.change_graph().node(heads[0]);
    const auto own = doc.op_set().actors()[doc.change_graph().actors()[node]];
    EXPECT_EQ(own.bytes().size(), 16u);
    EXPECT_EQ(doc.change_graph().seq()[node], 1u);

    // Saved with the test writer and reloaded (every change rebuilt and
    // hashed against the heads): the same state.
    auto again = ulno_test::save_and_reload(doc);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(state_events(*again), c.migrated);

    // The load option does the same; an active log then receives the
    // migrated state.
    PatchLog log(true);
    const Ambrel on_load = loaded(
        bytes, LoadOptions{.string_migration = StringMigration::ConvertToText, .patch_log = &log});
    EXPECT_EQ(on_load.change_graph().len(), before + 1);
    EXPECT_EQ(ulno_test::patch_events(log), c.migrated);
  }
}

TEST(StringMigration, NothingToMigrateLeavesTheDocumentAlone) {
  const History h = one_change({Op{.key = Key::map("t"), .action = Action::MakeText},
                                ins(Id{1, 0}, Key::head(), str("a")),
                                Op{.key = Key::map("n"), .value = S{S::Int{1}}}});
  Ambrel doc = loaded(saved(h));
  const auto heads = doc.get_heads();
  const V before = state_events(doc);
  ASSERT_TRUE(doc.convert_scalar_strings_to_text().has_value());
  EXPECT_EQ(doc.get_heads(), heads);
  EXPECT_EQ(doc.change_graph().len(), 1u);
  EXPECT_EQ(doc.op_set().actors().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Ambrel::Unregistered>(doc.own_actor()));
  EXPECT_EQ(state_events(doc), before);
  auto again = ulno_test::save_and_reload(doc);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(state_events(*again), before);
}

}  // namespace ambrel_migrate_test
}  // namespace ambrel
