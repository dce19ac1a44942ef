// The change chunk of a local transaction: the columns present for a few
// kinds of ops, a change without ops, dependency order and the message,
// each read back with the change chunk parser.
#include "ambrel/changes/op_set2/change/build_change.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "support/document_chunk.hpp"
#include "support/history_writer.hpp"

namespace ambrel::op_set2::change {
namespace ambrel_build_change_test {

namespace history = ulno_test::history;
using op::TxOp;
using ulno_test::ChunkBytes;
using OpType = ambrel::types::OpType;
using Resolved = op_set::found_op::ResolvedAction;

// A document of two concurrent changes, by AA and BB.
Ambrel two_heads() {
  // Actors 0 and 1 each write one change putting a root map key, neither depending on the other,
  // so the loaded document has two heads at change-graph indices 0 and 1.
  history::History h{.actors = {{0xaa}, {0xbb}}};
  h.changes.push_back({.actor = 0, .ops = {{.key = history::Key::map("a")}}});
  h.changes.push_back({.actor = 1, .ops = {{.key = history::Key::map("b")}}});
  const auto bytes = ulno_test::doc::document_chunk(history::write(h).document);
  auto doc = Ambrel::load_with_options(bytes, LoadOptions{});
  EXPECT_TRUE(doc.has_value());
  // A failed load has already failed the test; an empty document lets the caller finish.
  return doc ? std::move(*doc) : Ambrel::make();
}

// The chunk parsed back.
storage::change::Change parsed(const storage::change::Change& c) {
  const ChunkBytes bytes(c.bytes().begin(), c.bytes().end());
  auto p = storage::chunk::Chunk::parse(storage::parse::Input(bytes));
  EXPECT_TRUE(p && p->value.change() && p->value.checksum_valid());
  // The bytes must hold exactly one chunk with nothing left after it.
  EXPECT_TRUE(p->rest.is_empty());
  auto out = *p->value.change();
  // `bytes` ends with this function, so the parsed change is made owned before it is returned.
  out.make_owned();
  return out;
}

TxOp put(std::uint32_t counter, const char* key, bool expand = false) {
  // Op id is (counter, actor 0) and the value is the integer counter, so put(3, "x") sets root key
  // "x" to 3 as op 3.
  TxOp op = TxOp::map(types::OpId(counter, 0), 0, types::ObjId::root(), types::ObjType::Map,
                      Resolved{Resolved::Apply{OpType{
                          OpType::Put{value::ScalarValue{value::ScalarValue::Int{counter}}}}}},
                      key, {});
  op.expand = expand;
  return op;
}

TEST(BuildChange, WithoutOpsWritesNoColumnsAndStartsAfterTheMaxOp) {
  const Ambrel doc = two_heads();
  collector::BuildChangeMetadata meta;
  // Listed as 1 then 0, against the graph's index order, so the test can see that the order is
  // kept.
  meta.deps = {1, 0};
  meta.actor = 1;
  meta.seq = 2;
  meta.max_op = 9;
  const auto none = build_change({}, meta, doc.change_graph(), doc.op_set().actors());
  // An empty message is set after the first build; both builds must give equal bytes.
  meta.message = types::CowStr::borrowed("");
  const auto empty = build_change({}, meta, doc.change_graph(), doc.op_set().actors());
  EXPECT_TRUE(std::ranges::equal(none.bytes(), empty.bytes()));

  const auto c = parsed(none);
  EXPECT_EQ(c.hash(), none.hash());
  // Without ops the start op is max_op + 1: 9 + 1 = 10.
  EXPECT_EQ(c.start_op(), 10u);
  EXPECT_EQ(c.seq(), 2u);
  // Actor index 1 is the document's second actor, BB.
  EXPECT_EQ(c.actor(), doc.op_set().actors()[1]);
  EXPECT_TRUE(c.other_actors().empty());
  EXPECT_TRUE(c.ops_data().empty());
  // Dependencies in the order the metadata lists them.
  ASSERT_EQ(c.dependencies().size(), 2u);
  EXPECT_EQ(c.dependencies()[0], doc.change_graph().hash(1));
  EXPECT_EQ(c.dependencies()[1], doc.change_graph().hash(0));
}

TEST(BuildChange, LeavesOutTheColumnsNoOpNeeds) {
  const Ambrel doc = two_heads();
  collector::BuildChangeMetadata meta;
  meta.seq = 2;
  // Two ops ending at max op 4 start at 4 - 2 + 1 = 3, which matches the counters 3 and 4 given to
  // put.
  meta.max_op = 4;
  struct Case {
    std::vector<TxOp> ops;
    bool expand;
  };
  const Case cases[] = {{{put(3, "x"), put(4, "y")}, false},
                        {{put(3, "x"), put(4, "y", true)}, true}};
  for (const Case& k : cases) {
    const auto built = build_change(k.ops, meta, doc.change_graph(), doc.op_set().actors());
    const auto c = parsed(built);
    EXPECT_EQ(c.start_op(), 3u);
    const auto cols = c.ops_meta();
    // Root map keys without preds: no object, element or pred columns.
    EXPECT_FALSE(cols.obj.has_value());
    EXPECT_TRUE(cols.key_actor.empty() && cols.key_counter.empty());
    EXPECT_TRUE(cols.pred_actor.empty() && cols.pred_counter.empty());
    EXPECT_FALSE(cols.key_string.empty() || cols.insert.empty() || cols.pred_count.empty());
    // The expand column is written only when some op in the change expands.
    EXPECT_EQ(cols.expand.empty(), !k.expand);
    std::uint64_t n = 0;
    // verify_ops counts the ops it decodes into n; both puts must come back.
    auto verified = storage::change::Change(c).verify_ops(n);
    EXPECT_TRUE(verified.has_value());
    EXPECT_EQ(n, 2u);
  }
}

}  // namespace ambrel_build_change_test
}  // namespace ambrel::op_set2::change
