// The engine's value and id types: equality, hexadecimal text, debug forms,
// inline and spilled actor ids; and the engine error's texts.
#include "ambrel/types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ambrel/error.hpp"
#include "ambrel/value.hpp"
#include "support/byte_literals.hpp"

namespace ambrel::types {
namespace {

using value::Counter;
using V = value::ScalarValue;
using ulno_test::seq_bytes;

TEST(ScalarValue, Equality) {
  EXPECT_EQ((V{Counter{1, 4}}), (V{Counter{4, 4}}));
  EXPECT_NE((V{Counter{1, 4}}), (V{Counter{1, 3}}));
  EXPECT_NE((V{V::Int{1}}), (V{V::Uint{1}}));
  EXPECT_NE((V{Counter{0, 1}}), (V{V::Int{1}}));
  EXPECT_NE((V{V::F64{std::nan("")}}), (V{V::F64{std::nan("")}}));
  EXPECT_EQ((V{V::F64{0.0}}), (V{V::F64{-0.0}}));
  EXPECT_EQ((V{V::Unknown{10, {1}}}), (V{V::Unknown{10, {1}}}));
  EXPECT_NE((V{V::Unknown{10, {1}}}), (V{V::Unknown{11, {1}}}));
  EXPECT_EQ(V{}, (V{V::Null{}}));
}

TEST(ScalarValue, DebugForms) {
  EXPECT_EQ((V{V::Str{"a\"b"}}).debug(), "Str(\"a\\\"b\")");
  EXPECT_EQ((V{V::Bytes{{1, 2, 255}}}).debug(), "Bytes([1, 2, 255])");
  EXPECT_EQ((V{V::F64{0.5}}).debug(), "F64(0.5)");
  EXPECT_EQ((V{V::F64{-3.0}}).debug(), "F64(-3.0)");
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

  ChangeHash zero;
  EXPECT_EQ(zero.to_hex(), std::string(64, '0'));
  zero.bytes[0] = 0x0a;
  EXPECT_EQ(zero.debug().substr(0, 16), "ChangeHash(\"0a00");
}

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
  EXPECT_EQ(ActorId().to_hex(), "");
  EXPECT_LT(ActorId(std::vector<std::uint8_t>{0x02}), ActorId(std::vector<std::uint8_t>{0x10, 0}));
}

TEST(AmbrelError, Texts) {
  const auto e = error::AmbrelError::invalid_actor_index(2);
  EXPECT_EQ(e.message(), "invalid actor index `2`");
  EXPECT_EQ(e.debug(), "InvalidActorIndex(2)");
}

}  // namespace
}  // namespace ambrel::types
