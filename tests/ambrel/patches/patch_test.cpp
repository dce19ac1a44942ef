// Patch actions: their debug forms.
#include "ambrel/values/patches/patch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/values/exid.hpp"
#include "ambrel/values/marks.hpp"
#include "ambrel/values/text_value.hpp"
#include "ambrel/values/types.hpp"
#include "ambrel/values/value.hpp"

namespace ambrel {
namespace ambrel_patch_test {

using patches::patch::PatchAction;
using text_value::ConcreteTextValue;
using types::TextEncoding;
using value::ScalarValue;

// Strings are quoted with inner quotes escaped, each sequence tree element is followed by ", ",
// and a null marks pointer prints as None.
TEST(PatchAction, DebugForms) {
  const ScalarValue one{ScalarValue::Int{1}};
  // The actor's single byte prints as hex, "01", between the counter 2 and the trailing 0.
  const exid::ExId id(2, types::ActorId(std::vector<std::uint8_t>{1}), 0);
  // Built ahead of the cases because its values are filled with push before it is moved into its
  // action.
  PatchAction::Insert insert{0, {}};
  insert.values.push({value::Value::scalar(one), exid::ExId::root(), false});
  const struct {
    PatchAction a;
    std::string debug;
  } cases[] = {
      {PatchAction{PatchAction::PutMap{"a", {value::Value::scalar(one), id}, false}},
       "PutMap { key: \"a\", value: (Scalar(Int(1)), Id(2, ActorID(\"01\"), 0)), conflict: false "
       "}"},
      {PatchAction{std::move(insert)},
       "Insert { index: 0, values: SequenceTree((Scalar(Int(1)), Root, false), ) }"},
      {PatchAction{PatchAction::SpliceText{
           3, ConcreteTextValue::make("x", TextEncoding::UnicodeCodePoint), nullptr}},
       "SpliceText { index: 3, value: CodePoint(CodePoint(SequenceTree('x', ))), marks: None }"},
      {PatchAction{PatchAction::Conflict{"k"}}, "Conflict { prop: Map(\"k\") }"},
      {PatchAction{PatchAction::DeleteSeq{1, 2}}, "DeleteSeq { index: 1, length: 2 }"},
      {PatchAction{PatchAction::Mark{{marks::Mark{0, 2, "b", one}}}},
       "Mark { marks: [Mark { start: 0, end: 2, name: \"b\", value: Int(1) }] }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a.debug(), c.debug);
}

}  // namespace ambrel_patch_test
}  // namespace ambrel
