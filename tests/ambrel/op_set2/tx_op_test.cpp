// Transaction ops as their constructors make them.
#include "ambrel/operations/op_set2/op/tx_op.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ambrel::op_set2::op {
namespace ambrel_tx_op_test {

using OpType = ambrel::types::OpType;
using Resolved = op_set::found_op::ResolvedAction;
using types::Action;
using types::ElemId;
using types::KeyRef;
using types::ObjId;
using types::OpId;
using types::ScalarValue;

// The list object id handed to every list constructor below; nothing here loads a document, so it
// only has to be a well-formed id.
const ObjId kList{OpId(1, 0)};

TEST(TxOp, ConstructorsFillTheFieldsOfTheirKind) {
  Op a;
  a.id = OpId(4, 0);
  Op b;
  b.id = OpId(5, 1);
  // The ops found at the element: list_del turns their ids, in this order and with their own
  // actors, into the delete's pred list.
  const std::vector<Op> found = {a, b};
  // For a delete the 3 lands in index and pos stays 0, while insert_val below puts its 7 in pos
  // and leaves index at 0.
  const TxOp del =
      TxOp::list_del(OpId(9, 0), 3, kList, types::ObjType::List, ElemId{OpId(2, 0)}, found);
  EXPECT_EQ(del.action, Action::Delete);
  EXPECT_EQ(del.pred, (PredList{OpId(4, 0), OpId(5, 1)}));
  EXPECT_EQ(del.value, ScalarValue{});
  EXPECT_EQ(del.pos, 0u);
  EXPECT_EQ(del.index, 3u);
  EXPECT_FALSE(del.insert);

  const TxOp ins = TxOp::insert_val(OpId(9, 0), 7, kList, types::ObjType::List,
                                    ScalarValue{ScalarValue::Str{types::CowStr::owned("x")}},
                                    ElemId{OpId(2, 0)});
  EXPECT_EQ(ins.action, Action::Set);
  EXPECT_TRUE(ins.insert);
  EXPECT_EQ(ins.key, (KeyRef{KeyRef::Seq{ElemId{OpId(2, 0)}}}));
  EXPECT_TRUE(ins.pred.empty());
  EXPECT_EQ(ins.index, 0u);
  EXPECT_EQ(ins.pos, 7u);

  // insert_op takes both numbers, 7 and 2, and the test checks that 2 becomes the index; a Make of
  // Text becomes the MakeText action.
  const TxOp made = TxOp::insert_op(OpId(9, 0), 7, 2, kList, types::ObjType::List,
                                    OpType{OpType::Make{types::ObjType::Text}}, ElemId::head());
  EXPECT_EQ(made.action, Action::MakeText);
  EXPECT_EQ(made.index, 2u);

  // Settling a conflict deletes and records no patch; applying does.
  struct Case {
    Resolved action;
    Action made;
    bool noop;
  };
  // Each resolved action is passed to TxOp::map. ClearConflicts of a delete gives a Delete with
  // noop set. Apply turns Increment and MarkBegin into their column actions with noop clear.
  const Case cases[] = {
      {Resolved{Resolved::ClearConflicts{OpType{OpType::Delete{}}}}, Action::Delete, true},
      {Resolved{Resolved::Apply{OpType{OpType::Increment{2}}}}, Action::Increment, false},
      {Resolved{Resolved::Apply{OpType{OpType::MarkBegin{true, {"b", {}}}}}}, Action::Mark, false},
  };
  for (const Case& c : cases) {
    const TxOp m = TxOp::map(OpId(9, 0), 4, ObjId::root(), types::ObjType::Map, c.action, "k",
                             PredList{OpId(3, 0)});
    EXPECT_EQ(m.action, c.made);
    EXPECT_EQ(m.noop, c.noop);
    // A borrowed "k" must equal the key map stored, so the comparison is by text and not by
    // ownership.
    EXPECT_EQ(m.key, (KeyRef{KeyRef::Map{types::CowStr::borrowed("k")}}));
    EXPECT_EQ(m.pred, PredList{OpId(3, 0)});
    EXPECT_EQ(m.pos, 4u);
  }
}

}  // namespace ambrel_tx_op_test
}  // namespace ambrel::op_set2::op
