// Hydrated values spliced into a list: one element per value, nested maps,
// lists and texts filled breadth first; the ops' counters and places, the
// patch events, and the state after commit, saved with the test writer and
// reloaded. Also on past heads, where a concurrent change's object has a
// higher id than the new objects.
#include "ambrel/document/transaction/nested.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/document/transaction/manual_transaction.hpp"
#include "base/concat.hpp"
#include "checks/engine_doc.hpp"
#include "support/doc_saver.hpp"
#include "support/history_writer.hpp"
#include "support/patch_events.hpp"

namespace ambrel::transaction::inner {
namespace ambrel_nested_insert_test {

namespace history = ulno_test::history;
using history::Action;
using history::Change;
using history::History;
using history::Key;
using history::Op;
using manual_transaction::Transaction;
using ulno::base::concat;
using ulno_test::ChunkBytes;
using ulno_test::engine_doc::loaded;
using ulno_test::engine_doc::saved;
using V = std::vector<std::string>;
using ulno_test::state_events;

hydrate::Value num(std::int64_t n) {
  return hydrate::Value::make(value::ScalarValue{value::ScalarValue::Int{n}});
}
hydrate::Value text(std::string_view s) {
  return hydrate::Value(hydrate::Text{
      text_value::ConcreteTextValue::make(s, types::TextEncoding::UnicodeCodePoint), {}});
}
hydrate::Value list(std::vector<hydrate::Value> items) {
  hydrate::List l;
  for (auto& v : items) l.values.push(hydrate::ListValue{hydrate::Box(std::move(v)), {}, false});
  return hydrate::Value(std::move(l));
}
hydrate::Value map(std::vector<std::pair<std::string, hydrate::Value>> entries) {
  hydrate::Map m;
  for (auto& [k, v] : entries)
    m.values.emplace(k, hydrate::MapValue{hydrate::Box(std::move(v)), false});
  return hydrate::Value(std::move(m));
}

// The Part's example: 1; {b: 2, a: [3]}; a text "x".
std::vector<hydrate::Value> example() {
  std::vector<hydrate::Value> v;
  v.push_back(num(1));
  v.push_back(map({{"b", num(2)}, {"a", list({num(3)})}}));
  v.push_back(text("x"));
  return v;
}

// "<id> in <object> <key> <action> [<value>]", keys as "after <elem>" for
// inserts.
V ops(std::span<const op_set2::op::TxOp> ops) {
  V out;
  for (const auto& op : ops) {
    std::string key;
    if (const auto* m = std::get_if<op_set2::types::KeyRef::Map>(&op.key.v)) {
      key = std::string(m->key.view());
    } else {
      const auto& e = std::get<op_set2::types::KeyRef::Seq>(op.key.v).elem;
      key = concat(op.insert ? "after " : "at ", e.is_head() ? "head" : e.id.debug());
    }
    std::string value =
        op.action == op_set2::types::Action::Set ? concat(" ", op.value.debug()) : "";
    out.push_back(concat(op.id.debug(), " in ", ulno_test::where(op.obj), " ", key, " ",
                         op_set2::types::debug_name(op.action), value));
  }
  return out;
}

// A list at root "l" by an actor that sorts before the own actor (which
// therefore takes index 1); then, in a second change, 8 more ops and a map
// at root "z", object (10, 0), holding q = "r".
History with_list() {
  History h{.actors = {ChunkBytes(16, 0)}};
  h.changes.push_back(Change{.ops = {Op{.key = Key::map("l"), .action = Action::MakeList}}});
  Change later{.seq = 2, .start_op = 2, .deps = {0}};
  for (int i = 0; i < 8; ++i)
    later.ops.push_back(
        Op{.key = Key::map("n"),
           .value = history::Scalar{history::Scalar::Int{i}},
           .pred = i == 0 ? std::vector<history::Id>{}
                          : std::vector<history::Id>{{static_cast<std::uint64_t>(1 + i), 0}}});
  later.ops.push_back(Op{.key = Key::map("z"), .action = Action::MakeMap});
  later.ops.push_back(
      Op{.obj = history::Id{10, 0}, .key = Key::map("q"), .value = ulno_test::doc::str("r")});
  h.changes.push_back(std::move(later));
  return h;
}

const std::string kText = "Text(Text { value: \"\", marks: {} })";

TEST(NestedInsert, ElementsFirstThenBreadthFirst) {
  History h = with_list();
  h.changes.pop_back();
  Ambrel doc = loaded(saved(h));
  auto tx = Transaction::open(doc, patches::patch_log::PatchLog(true));
  const types::ObjId l{types::OpId(1, 0)};
  ASSERT_TRUE(
      tx.inner()
          .inner_splice(doc, tx.patch_log(), SpliceArgs{example(), 0, 0, l, types::ObjType::List})
          .has_value());
  // The elements take counters 2-4 in value order; the map (3, 1) is filled
  // (key a before b), then the text (4, 1), then the inner list (5, 1),
  // queued after the text.
  EXPECT_EQ(ops(tx.inner().operations()),
            (V{"OpId(2, 1) in OpId(1, 0) after head Set Int(1)",
               "OpId(3, 1) in OpId(1, 0) after OpId(2, 1) MakeMap",
               "OpId(4, 1) in OpId(1, 0) after OpId(3, 1) MakeText",
               "OpId(5, 1) in OpId(3, 1) a MakeList", "OpId(6, 1) in OpId(3, 1) b Set Int(2)",
               "OpId(7, 1) in OpId(4, 1) after head Set Str(\"x\")",
               "OpId(8, 1) in OpId(5, 1) after head Set Int(3)"}));
  const V events = {"OpId(1, 0) Insert 0 Scalar(Int(1)) OpId(2, 1)",
                    "OpId(1, 0) Insert 1 Map(Map({})) OpId(3, 1)",
                    "OpId(1, 0) Insert 2 " + kText + " OpId(4, 1)",
                    "OpId(3, 1) PutMap a List([]) OpId(5, 1)",
                    "OpId(3, 1) PutMap b Scalar(Int(2)) OpId(6, 1)",
                    "OpId(4, 1) Splice 0 x",
                    "OpId(5, 1) Insert 0 Scalar(Int(3)) OpId(8, 1)"};
  EXPECT_EQ(ulno_test::patch_events(tx.patch_log()), events);
  std::move(tx).commit();

  // The document's state lists the same, under the root's list.
  V want = {"root PutMap l List([]) OpId(1, 0)"};
  want.insert(want.end(), events.begin(), events.end());
  EXPECT_EQ(state_events(doc), want);
  auto again = ulno_test::save_and_reload(doc);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(state_events(*again), want);
}

// On the heads of the first change, the new objects' ids (counters from 2)
// sort below the map (10, 0) that the second change made: their rows go
// before its rows, and the document saves and reloads whole.
TEST(NestedInsert, OnPastHeadsNewObjectsKeepTheObjectOrder) {
  const History h = with_list();
  const history::Written w = history::write(h);
  Ambrel doc = loaded(ulno_test::doc::document_chunk(w.document));
  const types::ChangeHash first{w.hashes[0]};
  auto tx = Transaction::open(doc, patches::patch_log::PatchLog(false),
                              std::span<const types::ChangeHash>(&first, 1));
  const types::ObjId l{types::OpId(1, 0)};
  ASSERT_TRUE(
      tx.inner()
          .inner_splice(doc, tx.patch_log(), SpliceArgs{example(), 0, 0, l, types::ObjType::List})
          .has_value());
  std::move(tx).commit();
  const V got = state_events(doc);
  EXPECT_EQ(
      got,
      (V{"root PutMap l List([]) OpId(1, 0)", "root PutMap n Scalar(Int(7)) OpId(9, 0)",
         "root PutMap z Map(Map({})) OpId(10, 0)", "OpId(1, 0) Insert 0 Scalar(Int(1)) OpId(2, 1)",
         "OpId(1, 0) Insert 1 Map(Map({})) OpId(3, 1)",
         "OpId(1, 0) Insert 2 " + kText + " OpId(4, 1)", "OpId(3, 1) PutMap a List([]) OpId(5, 1)",
         "OpId(3, 1) PutMap b Scalar(Int(2)) OpId(6, 1)", "OpId(4, 1) Splice 0 x",
         "OpId(5, 1) Insert 0 Scalar(Int(3)) OpId(8, 1)",
         "OpId(10, 0) PutMap q Scalar(Str(\"r\")) OpId(11, 0)"}));
  auto again = ulno_test::save_and_reload(doc);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(state_events(*again), got);
}

TEST(NestedInsert, OpsNeededCountsEveryLevel) {
  EXPECT_EQ(ops_needed(num(1)), 1u);
  EXPECT_EQ(ops_needed(text("h\xc3\xa9")), 3u);  // the object and two code points
  const auto v = example();
  EXPECT_EQ(ops_needed(v[1]), 4u);  // the map, a, the list's 3, b
}

}  // namespace ambrel_nested_insert_test
}  // namespace ambrel::transaction::inner
