// The engine's value and id types: equality, hexadecimal text, debug forms,
// inline and spilled actor ids, derived actor ids, cursors, exported ids and
// read values.
#include "ambrel/values/types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ambrel/values/exid.hpp"
#include "ambrel/values/value.hpp"
#include "base/hex.hpp"
#include "support/byte_literals.hpp"

namespace ambrel::types {
namespace ambrel_types_test {

using value::Counter;
using V = value::ScalarValue;
using ulno_test::hex_bytes;
using ulno_test::seq_bytes;
using value::Value;

// Builds an ActorId from hex text, so actor("ab01") is the two-byte id 0xab 0x01.
ActorId actor(const std::string& hex) {
  return ActorId(hex_bytes(hex));
}

TEST(ScalarValue, Equality) {
  // A Counter compares by its current value only: Counter{1, 4} and Counter{4, 4} share current 4
  // and are equal, while Counter{1, 4} and Counter{1, 3} differ.
  EXPECT_EQ((V{Counter{1, 4}}), (V{Counter{4, 4}}));
  EXPECT_NE((V{Counter{1, 4}}), (V{Counter{1, 3}}));
  // Values of different kinds never compare equal, even when they hold the same number, as Int 1
  // against Uint 1 or a Counter at 1 against Int 1.
  EXPECT_NE((V{V::Int{1}}), (V{V::Uint{1}}));
  EXPECT_NE((V{Counter{0, 1}}), (V{V::Int{1}}));
  // F64 follows floating-point comparison: NaN is not equal to itself, and 0.0 equals -0.0.
  EXPECT_NE((V{V::F64{std::nan("")}}), (V{V::F64{std::nan("")}}));
  EXPECT_EQ((V{V::F64{0.0}}), (V{V::F64{-0.0}}));
  // Unknown values compare by both the type code and the bytes.
  EXPECT_EQ((V{V::Unknown{10, {1}}}), (V{V::Unknown{10, {1}}}));
  EXPECT_NE((V{V::Unknown{10, {1}}}), (V{V::Unknown{11, {1}}}));
  // A default-built ScalarValue is Null.
  EXPECT_EQ(V{}, (V{V::Null{}}));
}

TEST(ScalarValue, DebugForms) {
  // Strings are quoted with an inner quote escaped, and bytes print as a decimal list.
  EXPECT_EQ((V{V::Str{"a\"b"}}).debug(), "Str(\"a\\\"b\")");
  EXPECT_EQ((V{V::Bytes{{1, 2, 255}}}).debug(), "Bytes([1, 2, 255])");
  EXPECT_EQ((V{V::F64{0.5}}).debug(), "F64(0.5)");
  // A whole-valued float keeps a trailing ".0", so -3.0 does not print as "-3".
  EXPECT_EQ((V{V::F64{-3.0}}).debug(), "F64(-3.0)");
  // The Counter form nests a struct-like form that shows both start and current, although equality
  // looks only at current.
  EXPECT_EQ((V{Counter{1, 4}}).debug(), "Counter(Counter { start: 1, current: 4 })");
  EXPECT_EQ((V{V::Boolean{false}}).debug(), "Boolean(false)");
  EXPECT_EQ((V{V::Timestamp{-7}}).debug(), "Timestamp(-7)");
  EXPECT_EQ((V{V::Unknown{12, {1, 2}}}).debug(), "Unknown { type_code: 12, bytes: [1, 2] }");
  EXPECT_EQ(V{}.debug(), "Null");
}

TEST(Ids, TextAndDebugForms) {
  EXPECT_EQ(text(ObjType::Table), "table");
  EXPECT_EQ(debug_name(ObjType::Text), "Text");
  EXPECT_EQ(OpId(5, 1).debug(), "OpId(5, 1)");
  EXPECT_EQ(ObjId::root().debug(), "ObjId(OpId(0, 0))");
  EXPECT_EQ(ElemId{OpId(3, 1)}.debug(), "ElemId(OpId(3, 1))");
  EXPECT_TRUE(ElemId::head().is_head());
  EXPECT_LT(OpId(1, 9), OpId(2, 0));  // counter first

  // A default ChangeHash is all zero bytes, shown as 64 hex digits, two per byte.
  ChangeHash zero;
  EXPECT_EQ(zero.to_hex(), std::string(64, '0'));
  zero.bytes[0] = 0x0a;
  // The debug form wraps the hex in ChangeHash("..."), so its first 16 characters are the
  // 12-character opening plus the first four hex digits, "0a00".
  EXPECT_EQ(zero.debug().substr(0, 16), "ChangeHash(\"0a00");
}

// Ids of up to 16 bytes are stored inline and a 17th byte moves them out of line; bytes(), to_hex
// and copying behave the same either way.
TEST(ActorId, InlineUpToSixteenBytesAndOrder) {
  const ActorId sixteen(seq_bytes(0, 16));
  const ActorId seventeen(seq_bytes(0, 17));
  EXPECT_TRUE(sixteen.is_inline());
  EXPECT_FALSE(seventeen.is_inline());
  EXPECT_EQ(seventeen.bytes().size(), 17u);
  EXPECT_EQ(seventeen.to_hex(), "000102030405060708090a0b0c0d0e0f10");
  EXPECT_LT(sixteen, seventeen);  // a prefix sorts first
  const ActorId copy = seventeen;
  EXPECT_EQ(copy, seventeen);
  const std::vector<std::uint8_t> ab = {0xab, 0x01};
  EXPECT_EQ(ActorId(ab).debug(), "ActorID(\"ab01\")");
  // An empty id has empty hex.
  EXPECT_EQ(ActorId().to_hex(), "");
  // A one-byte id whose first byte is smaller sorts before a longer id.
  EXPECT_LT(ActorId(std::vector<std::uint8_t>{0x02}), ActorId(std::vector<std::uint8_t>{0x10, 0}));
}

// with_concurrency puts a fixed four-byte prefix first, then the level as unsigned LEB128, then
// the original bytes. 16 bytes plus 4 plus 1 gives 21, which is past the inline limit.
TEST(ActorId, WithConcurrencyPrefixesLevel) {
  const ActorId sixteen(seq_bytes(0, 16));
  const ActorId one = ActorId::with_concurrency(sixteen, 1);
  EXPECT_EQ(one.size(), 21u);
  EXPECT_FALSE(one.is_inline());
  EXPECT_EQ(one.to_hex(),
            "13b22309"
            "01"
            "000102030405060708090a0b0c0d0e0f");

  // Two bytes plus 4 plus 1 gives 7, which stays inline.
  const ActorId two = ActorId::with_concurrency(actor("ab01"), 0);
  EXPECT_EQ(two.size(), 7u);
  EXPECT_TRUE(two.is_inline());
  EXPECT_EQ(two.to_hex(), "13b2230900ab01");
  // A level past seven bits takes two LEB128 bytes.
  EXPECT_EQ(ActorId::with_concurrency(ActorId(), 300).to_hex(), "13b22309ac02");
}

// Start prints "s" and End prints "e". An op cursor prints counter@actor-hex, with a leading "-"
// when it moves Before. The largest 64-bit counter prints in full, and an empty actor leaves
// nothing after the "@".
TEST(Cursor, TextAndDebugForms) {
  struct C {
    Cursor cursor;
    std::string text;
    std::string debug;
  };
  const C cases[] = {
      {{Cursor::Start{}}, "s", "Start"},
      {{Cursor::End{}}, "e", "End"},
      {{OpCursor{5, actor("ab01"), MoveCursor::Before}},
       "-5@ab01",
       "Op(OpCursor { ctr: 5, actor: ActorID(\"ab01\"), move_cursor: Before })"},
      {{OpCursor{5, actor("ab01"), MoveCursor::After}},
       "5@ab01",
       "Op(OpCursor { ctr: 5, actor: ActorID(\"ab01\"), move_cursor: After })"},
      {{OpCursor{18446744073709551615u, ActorId(), MoveCursor::Before}},
       "-18446744073709551615@",
       "Op(OpCursor { ctr: 18446744073709551615, actor: ActorID(\"\"), move_cursor: Before })"},
  };
  for (const C& c : cases) {
    EXPECT_EQ(c.cursor.to_string(), c.text);
    EXPECT_EQ(c.cursor.debug(), c.debug);
  }
}

TEST(Prop, KeysConvertAndDebugForms) {
  // A string literal converts to a Map key.
  const Prop key = "text";
  EXPECT_EQ(key, Prop(Prop::Map{"text"}));
  EXPECT_EQ(Prop(std::string("a\"b")).debug(), "Map(\"a\\\"b\")");
  EXPECT_EQ(Prop(Prop::Seq{3}).debug(), "Seq(3)");
  // The text "3" as a Map key is not the sequence index 3.
  EXPECT_NE(Prop("3"), Prop(Prop::Seq{3}));
}

TEST(ExId, DebugFormsAndTheIndexIsOnlyAHint) {
  // The third constructor argument shows in the debug form but is not part of equality: only the
  // counter and the actor decide. A default ExId equals root.
  EXPECT_EQ(exid::ExId::root().debug(), "Root");
  const exid::ExId id(5, actor("ab01"), 2);
  EXPECT_EQ(id.debug(), "Id(5, ActorID(\"ab01\"), 2)");
  EXPECT_EQ(id, exid::ExId(5, actor("ab01"), 7));
  EXPECT_NE(id, exid::ExId(5, actor("ab02"), 2));
  EXPECT_NE(id, exid::ExId(6, actor("ab01"), 2));
  EXPECT_NE(id, exid::ExId::root());
  EXPECT_EQ(exid::ExId(), exid::ExId::root());
}

TEST(Value, CharactersObjectsAndBorrowedScalars) {
  struct C {
    char32_t c;
    std::string utf8_hex;
  };
  // One case for each UTF-8 length from one to four bytes. from_char stores the code point as a
  // UTF-8 Str scalar, not as an object.
  for (const C& c : {C{U'a', "61"}, C{U'\u00e9', "c3a9"}, C{U'\ufffc', "efbfbc"},
                     C{U'\U0001f600', "f09f9880"}}) {
    const Value v = Value::from_char(c.c);
    ASSERT_FALSE(v.is_object());
    const auto* s = std::get_if<V::Str>(&v.scalar().v);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ulno::base::to_hex(ulno_test::text_bytes(s->v)), c.utf8_hex);
  }
  EXPECT_EQ(Value::from_char(U'a').debug(), "Scalar(Str(\"a\"))");
  EXPECT_EQ(Value::object(ObjType::Text).debug(), "Object(Text)");

  const V owned{V::Int{5}};
  // A borrowed Value refers to the caller's ScalarValue itself, as the equal addresses show, so
  // owned must outlive borrowed.
  const Value borrowed = Value::borrowed(owned);
  EXPECT_TRUE(borrowed.is_borrowed());
  EXPECT_EQ(&borrowed.scalar(), &owned);
  // Equality compares the held scalar by content, whether it is borrowed or owned.
  EXPECT_EQ(borrowed, Value::scalar(V{V::Int{5}}));
  EXPECT_NE(borrowed, Value::scalar(V{V::Uint{5}}));
  // Objects compare by their ObjType, and an object never equals a scalar, not even Null.
  EXPECT_NE(Value::object(ObjType::Map), Value::object(ObjType::Table));
  EXPECT_NE(Value::object(ObjType::Map), Value::scalar(V{}));
}

TEST(ValueDeathTest, SurrogateIsNotACharacter) {
  // A surrogate code point ends the process with exit code 101 and a message matching "not a
  // scalar value", instead of returning a Value.
  EXPECT_EXIT(Value::from_char(0xd800), testing::ExitedWithCode(101), "not a scalar value");
}

TEST(OpType, DebugForms) {
  using O = OpType;
  struct C {
    OpType op;
    std::string want;
  };
  // Variants without a payload print as a bare name, and the others wrap their payload's own debug
  // form.
  const C cases[] = {
      {{O::Make{ObjType::List}}, "Make(List)"},
      {{O::Delete{}}, "Delete"},
      {{O::Increment{-3}}, "Increment(-3)"},
      {{O::Put{V{V::Int{1}}}}, "Put(Int(1))"},
      {{O::MarkBegin{true, MarkData{"bold", V{V::Boolean{true}}}}},
       "MarkBegin(true, MarkData { name: \"bold\", value: Boolean(true) })"},
      {{O::MarkEnd{false}}, "MarkEnd(false)"},
  };
  for (const C& c : cases) EXPECT_EQ(c.op.debug(), c.want);
}

}  // namespace ambrel_types_test
}  // namespace ambrel::types
