// Hydrated values: new values by kind and encoding, scalars copied from
// the operation set's borrowed form, deep copies and ordered debug forms.
#include "ambrel/values/hydrate.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

#include "ambrel/values/op_set2/types.hpp"
#include "ambrel/values/text_value.hpp"
#include "ambrel/values/types.hpp"
#include "ambrel/values/value.hpp"

namespace ambrel {
namespace ambrel_hydrate_test {

using hydrate::List;
using hydrate::ListValue;
using hydrate::Map;
using hydrate::MapValue;
using hydrate::Text;
using text_value::ConcreteTextValue;
using text_value::Grapheme;
using text_value::Utf16;
using types::TextEncoding;
using value::ScalarValue;

// Checks the empty value each object type yields, and the scalar path from both scalar forms.
TEST(Hydrate, NewValuesByKind) {
  using types::ObjType;
  const auto u16 = TextEncoding::Utf16CodeUnit;
  EXPECT_EQ(hydrate::Value::make(ObjType::Map, u16).debug(), "Map(Map({}))");
  // Table and Map yield equal values, so a table object hydrates to the same empty map.
  EXPECT_EQ(hydrate::Value::make(ObjType::Table, u16), hydrate::Value::make(ObjType::Map, u16));
  EXPECT_EQ(hydrate::Value::make(ObjType::List, u16).debug(), "List([])");
  const auto text = hydrate::Value::make(ObjType::Text, u16);
  EXPECT_EQ(text.debug(), "Text(Text { value: \"\", marks: {} })");
  // Utf16CodeUnit selects the Utf16 alternative of the text value. The next check shows that
  // GraphemeCluster selects Grapheme.
  EXPECT_TRUE(std::holds_alternative<Utf16>(std::get<Text>(text.get()).value.get()));
  EXPECT_TRUE(std::holds_alternative<Grapheme>(
      std::get<Text>(hydrate::Value::make(ObjType::Text, TextEncoding::GraphemeCluster).get())
          .value.get()));
  // A value::Value holding an object type builds the same empty list as the ObjType overload.
  EXPECT_EQ(hydrate::Value::make(value::Value::object(ObjType::List), u16).debug(), "List([])");

  // Scalars are copied, also from the operation set's borrowed form.
  const std::string bytes = "hello";
  // `bytes` is declared first so that it outlives `borrowed`, which is built from it with
  // CowStr::borrowed.
  const op_set2::types::ScalarValue borrowed{
      op_set2::types::ScalarValue::Str{op_set2::types::CowStr::borrowed(bytes)}};
  const auto s = hydrate::Value::make(borrowed);
  EXPECT_FALSE(s.is_object());
  EXPECT_EQ(s.debug(), "Scalar(Str(\"hello\"))");
  // A counter made from 5 prints with both start and current at 5, since nothing has incremented
  // it.
  const op_set2::types::ScalarValue counter{op_set2::types::ScalarValue::Counter{5}};
  EXPECT_EQ(hydrate::Value::make(counter).debug(),
            "Scalar(Counter(Counter { start: 5, current: 5 }))");
  const ScalarValue owned{ScalarValue::Int{-3}};
  // An owned scalar wrapped by value::Value::borrowed still hydrates to a plain scalar.
  EXPECT_EQ(hydrate::Value::make(value::Value::borrowed(owned), u16).debug(), "Scalar(Int(-3))");
}

// A new text object holds an empty value in the representation its
// encoding selects.
TEST(Hydrate, TextObjectsTakeTheEncodingsRepresentation) {
  // Each case pairs an encoding with the index of the variant alternative expected in the text
  // value, in the order named on `variant`.
  const struct {
    TextEncoding encoding;
    std::size_t variant;  // Utf8, Utf16, CodePoint, Grapheme
  } cases[] = {{TextEncoding::Utf8CodeUnit, 0},
               {TextEncoding::Utf16CodeUnit, 1},
               {TextEncoding::UnicodeCodePoint, 2},
               {TextEncoding::GraphemeCluster, 3}};
  for (const auto& c : cases) {
    // Failures carry the encoding's debug form, so a failing case names its encoding.
    SCOPED_TRACE(c.encoding.debug());
    const auto v = hydrate::Value::make(types::ObjType::Text, c.encoding);
    const auto& text = std::get<Text>(v.get());
    EXPECT_EQ(text.value.get().index(), c.variant);
    EXPECT_EQ(text.value.len(), 0u);
    EXPECT_TRUE(text.marks.empty());
    // All four encodings share this debug form, so it does not reveal the representation. The
    // index check above does.
    EXPECT_EQ(v.debug(), "Text(Text { value: \"\", marks: {} })");
  }
}

TEST(Hydrate, CopiesAreDeepAndDebugFormsAreOrdered) {
  Map m;
  m.values.emplace(
      "b", MapValue{hydrate::Box(hydrate::Value::make(ScalarValue{ScalarValue::Int{2}})), true});
  m.values.emplace("a", MapValue{hydrate::Box(hydrate::Value::make(ScalarValue{})), false});
  const hydrate::Value map(m);
  // Keys print sorted, "a" before "b", although "b" was inserted first.
  EXPECT_EQ(map.debug(),
            "Map(Map({\"a\": MapValue { value: Scalar(Null), conflict: false }, "
            "\"b\": MapValue { value: Scalar(Int(2)), conflict: true }}))");

  // A list whose tree has split into several nodes copies whole.
  List l;
  // Forty elements are pushed so that the list's tree splits into more than one node.
  for (int i = 0; i < 40; ++i) {
    ListValue v{hydrate::Box(hydrate::Value::make(ScalarValue{ScalarValue::Int{i}})), {}, false};
    // Only element 0 carries a mark. The copy's debug form checks it below.
    if (i == 0) v.marks.emplace("bold", ScalarValue{ScalarValue::Boolean{true}});
    l.values.push(std::move(v));
  }
  hydrate::Value list(l);
  const hydrate::Value copy = list;
  // Inserting at the front of the original shifts every element, yet the copy must still hold 0 to
  // 39 in place. That shows the two lists share no nodes.
  std::get<List>(list.get()).values.insert(0, ListValue{hydrate::Box(map), {}, false});
  const auto& copied = std::get<List>(copy.get()).values;
  ASSERT_EQ(copied.len(), 40u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(std::get<ScalarValue>(copied.get(i)->value->get()), ScalarValue{ScalarValue::Int{i}});
  }
  // The original now has 41 elements, so it differs from the copy.
  EXPECT_NE(copy, list);
  EXPECT_EQ(
      copied.get(0)->debug(),
      "ListValue { value: Scalar(Int(0)), marks: {\"bold\": Boolean(true)}, conflict: false }");

  // The quote in the text must come out escaped as \" in the debug form.
  Text t{ConcreteTextValue::make("a\"b", TextEncoding::UnicodeCodePoint), {}};
  t.marks.emplace("z", ScalarValue{ScalarValue::Null{}});
  // Marks were inserted "z" then "i" but print "i" first.
  t.marks.emplace("i", ScalarValue{ScalarValue::Boolean{false}});
  EXPECT_EQ(hydrate::Value(t).debug(),
            "Text(Text { value: \"a\\\"b\", marks: {\"i\": Boolean(false), \"z\": Null} })");
}

}  // namespace ambrel_hydrate_test
}  // namespace ambrel
