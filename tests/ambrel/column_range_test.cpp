// Readers of change-column groups: object ids, keys, op-id lists and values,
// with the combination rules of absent and present cells, and keys mapped
// into the operation set's form.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ambrel/storage_format/columnar/column_range/key.hpp"
#include "ambrel/storage_format/columnar/column_range/obj_id.hpp"
#include "ambrel/storage_format/columnar/column_range/opid_list.hpp"
#include "ambrel/storage_format/columnar/column_range/value.hpp"
#include "support/byte_literals.hpp"

namespace ambrel::columnar::column_range {
namespace ambrel_column_range_test {

using key::Key;
using types::ElemId;
using types::ObjId;
using types::OpId;
using ulno_test::hex_bytes;
using ulno_test::Vec;
using V = value::ScalarValue;

// A reader's item as text: "end", "ok", or the error's text.
template <class R>
std::string text_of(const R& r) {
  // An absent result means the reader is exhausted. A present result is either a value, reported
  // as "ok", or an error, reported by its message, so both kinds of outcome can be compared as
  // plain strings.
  if (!r) return "end";
  return *r ? std::string("ok") : r->error().message();
}

// The value of an item that must be there.
template <class R>
auto item(R&& r) {
  // The check only records a failure and shows the result's text; it does not stop the test. The
  // value is then moved out of the result, so callers get it by value.
  EXPECT_TRUE(r && *r) << text_of(r);
  return std::move(**r);
}

// Each case builds a fresh reader over its own pair of columns and reads only the first item. This
// checks how one absent or present actor cell combines with one counter cell.
TEST(ObjIdIter, CombinationsOfCells) {
  struct C {
    const char* actor;
    const char* counter;
    std::optional<ObjId> id;
    const char* error;
  };
  // A case with an id expects that id. A case without one expects the exact error text, which
  // names the column that failed. Empty columns for both actor and counter yield the root.
  const C cases[] = {
      {"", "", ObjId::root(), ""},
      {"0100", "0105", ObjId{OpId(5, 0)}, ""},
      {"0102", "0100", ObjId{OpId(0, 2)}, ""},  // counter 0 with an actor: an ordinary id
      {"0001", "0100", ObjId::root(), ""},
      {"0001", "0105", {}, "unexpected null in column actor"},
      {"0100", "", {}, "unexpected null in column counter"},
      {"0100", "018080808010", {}, "invalid value in column counter: counter too large"},
      {"018080808010", "0101", {}, "invalid value in column actor: actor index too large"},
      {"03", "0101", {}, "invalid value in column actor: bad leb128"},
  };
  for (const C& c : cases) {
    const Vec a = hex_bytes(c.actor), n = hex_bytes(c.counter);
    // The reader takes the actor column first and the counter column second, matching the order of
    // fields in each case.
    ObjIdIter it(a, n);
    auto r = it.next();
    if (c.id) {
      ASSERT_TRUE(r && *r) << c.actor << "/" << c.counter << ": " << text_of(r);
      EXPECT_EQ(**r, *c.id) << c.actor << "/" << c.counter;
    } else {
      EXPECT_EQ(text_of(r), c.error) << c.actor << "/" << c.counter;
    }
  }
  // Exhausted object-id columns keep yielding the root and never report an end. KeyIter behaves
  // differently: with empty columns it reports "end" at once.
  ObjIdIter ended({}, {});  // past both columns it keeps giving the root
  for (int i = 0; i < 3; ++i) EXPECT_EQ(item(ended.next()), ObjId::root());
}

// Keys come from three parallel columns: actor, counter and string. Each case expects either an
// element key, a property key, or the exact error text.
TEST(KeyIter, CombinationsOfCells) {
  struct C {
    const char* actor;
    const char* counter;
    const char* string;
    std::optional<Key> key;
    const char* error;
  };
  // A string cell and an element cell in the same row is an error, as is a counter cell without
  // its actor. The error always names the first column found at fault.
  const C cases[] = {
      {"0001", "0100", "0001", Key{Key::Elem{ElemId::head()}}, ""},
      {"0001", "0001", "01026869", Key{Key::Prop{"hi"}}, ""},
      {"", "", "01026869", Key{Key::Prop{"hi"}}, ""},
      {"0101", "0103", "0001", Key{Key::Elem{ElemId{OpId(3, 1)}}}, ""},
      // Counter 0 names only the head: with actor 0 it reads as the head, with
      // any other actor it is no element at all.
      {"0100", "0100", "", Key{Key::Elem{ElemId::head()}}, ""},
      {"0101", "0100", "", {}, "invalid value in column counter: counter 0 with an actor"},
      {"0101", "0103", "01026869", {}, "invalid value in column key: too many values"},
      {"0001", "0105", "", {}, "unexpected null in column actor"},
      {"", "0100", "01026869", {}, "unexpected null in column actor"},
      {"0101", "", "", {}, "unexpected null in column counter"},
      {"0101", "", "01026869", {}, "unexpected null in column counter"},
      {"0101", "017f", "", {}, "invalid value in column counter: negative value for counter"},
      {"0101", "018080808010", "", {}, "invalid value in column counter: counter too large"},
      {"01ffffffff1f", "0101", "", {}, "invalid value in column actor: actor index too large"},
      {"", "", "0101ff", {}, "invalid value in column string: invalid string encoding"},
  };
  for (const C& c : cases) {
    const Vec a = hex_bytes(c.actor), n = hex_bytes(c.counter), s = hex_bytes(c.string);
    KeyIter it(a, n, s);
    auto r = it.next();
    // This label identifies the failing case by its three hex inputs, because the table rows carry
    // no names.
    const std::string where = std::string(c.actor) + "/" + c.counter + "/" + c.string;
    if (c.key) {
      ASSERT_TRUE(r && *r) << where << ": " << text_of(r);
      EXPECT_EQ(**r, *c.key) << where;
    } else {
      EXPECT_EQ(text_of(r), c.error) << where;
    }
  }
  // With every column empty the reader reports the end, not a default key.
  KeyIter empty({}, {}, {});
  EXPECT_EQ(text_of(empty.next()), "end");
}

// Counters are stored as differences. Each key's counter is the running sum, so a later difference
// can drive the sum below zero even though every earlier key was valid.
TEST(KeyIter, CountersRunThroughDeltas) {
  // Two element keys whose counter differences are 5 and then -7.
  const Vec a = hex_bytes("0201"), n = hex_bytes("7e0579"), s = hex_bytes("0002");
  KeyIter it(a, n, s);
  EXPECT_EQ(item(it.next()), (Key{Key::Elem{ElemId{OpId(5, 1)}}}));
  // The second sum is 5 + (-7) = -2. The reader reports this as a negative counter rather than
  // wrapping it.
  EXPECT_EQ(text_of(it.next()), "invalid value in column counter: negative value for counter");
}

TEST(OpIdListIter, ListsAndShortColumns) {
  // Counts 0, 2, 3; ids (4, 0), (6, 1), then only two more ids for three.
  const Vec num = hex_bytes("7d000203"), actor = hex_bytes("7c00010001"),
            ctr = hex_bytes("7c04020101");
  // The reader takes the list-length column first, then the actor and counter columns that hold
  // each list's ids in sequence.
  OpIdListIter it(num, actor, ctr);
  // A zero count yields an empty list and uses no ids, so the next list starts at the first id.
  EXPECT_EQ(item(it.next()), std::vector<OpId>{});
  EXPECT_EQ(item(it.next()), (std::vector<OpId>{OpId(4, 0), OpId(6, 1)}));
  EXPECT_EQ(text_of(it.next()), "unexpected null in column actor");

  // These columns each hold a single cell, giving one-element cases. Each isolates a failure in
  // one column.
  const Vec one = hex_bytes("0101"), a2 = hex_bytes("0100"), neg = hex_bytes("017f");
  EXPECT_EQ(text_of(OpIdListIter(one, a2, neg).next()),
            "invalid value in column counter: negative value for counter");
  EXPECT_EQ(text_of(OpIdListIter(one, a2, {}).next()), "unexpected null in column counter");
  // When the count itself is absent, the error names the num column, before either id column is
  // looked at.
  EXPECT_EQ(text_of(OpIdListIter(hex_bytes("0001"), {}, {}).next()),
            "unexpected null in column num");
  EXPECT_EQ(text_of(OpIdListIter({}, {}, {}).next()), "end");

  // A huge count reads ids one by one and fails at the first missing one.
  const Vec huge = hex_bytes("01ffffffffffffffff7f");
  // The expected error names the actor column. After the one supplied id, the next id has no actor
  // cell.
  EXPECT_EQ(text_of(OpIdListIter(huge, a2, hex_bytes("0101")).next()),
            "unexpected null in column actor");
}

// Each value is described by a meta cell and read from the raw column. The meta cell's type code
// selects how the raw bytes are parsed, and its length says how many bytes belong to the value.
TEST(ValueIter, ValuesByTypeCode) {
  struct C {
    const char* meta;
    const char* raw;
    const char* want;  // the value's debug form, or the error text
  };
  const C cases[] = {
      {"0100", "", "Null"},
      {"0110", "ff", "Null"},  // code 0 reads no bytes, whatever the length
      {"0101", "", "Boolean(false)"},
      {"0102", "", "Boolean(true)"},
      {"0113", "05", "Uint(5)"},
      {"0114", "7f", "Int(-1)"},
      {"018501", "000000000000f03f", "F64(1.0)"},
      {"0126", "6869", "Str(\"hi\")"},
      {"0127", "0102", "Bytes([1, 2])"},
      {"0118", "05", "Counter(Counter { start: 5, current: 5 })"},
      {"0119", "7f", "Timestamp(-1)"},
      {"013a", "010203", "Unknown { type_code: 10, bytes: [1, 2, 3] }"},
      {"0113", "80", "invalid value in column value: not enough data"},
      {"0124", "8000", "invalid value in column value: leb128 was improperly encoded"},
      {"0124", "0101", "invalid value in column value: extra bytes"},
      {"01a301", "ffffffffffffffffff02",
       "invalid value in column value: leb128 was too large for the destination type"},
      {"0175", "00000000000000",
       "invalid value in column value: float should have length 8, had 7"},
      {"019501", "000000000000000000",
       "invalid value in column value: float should have length 8, had 9"},
      {"0126", "c328",
       "invalid value in column value: invalid utf-8 sequence of 1 bytes from index 0"},
      {"0136", "61e282",
       "invalid value in column value: incomplete utf-8 byte sequence from index 1"},
      {"0136", "6162", "invalid value in column value: trying to read past end"},
      {"0001", "", "unexpected null in column meta"},
      {"03", "", "invalid value in column meta: bad leb128"},
  };
  for (const C& c : cases) {
    const Vec m = hex_bytes(c.meta), r = hex_bytes(c.raw);
    ValueIter it(m, r);
    auto got = it.next();
    // Every case must yield an item, whether a value or an error. Only an exhausted reader fails
    // this check.
    ASSERT_TRUE(got) << c.meta;
    // Successful values are compared by their debug form and failures by their message, so one
    // expected string covers both outcomes.
    const std::string text = *got ? (*got)->debug() : got->error().message();
    EXPECT_EQ(text, c.want) << c.meta << " / " << c.raw;
  }
}

// One reader runs over several items to show where the raw-column position lands after each of
// them. This matters because a later value's bytes depend on how many earlier items consumed.
TEST(ValueIter, PositionsAfterNullsAndFailures) {
  // Null with a length consumes nothing; a short column consumes nothing;
  // a bad float consumes its bytes.
  const Vec meta = hex_bytes("7c 10 13 75 13");
  const Vec raw = hex_bytes("07 00000000000000 09");
  ValueIter it(meta, raw);
  EXPECT_EQ(item(it.next()).debug(), "Null");
  EXPECT_EQ(item(it.next()).debug(), "Uint(7)");
  EXPECT_EQ(text_of(it.next()), "invalid value in column value: float should have length 8, had 7");
  // This value is still read correctly after the float failure. That only works because the failed
  // float advanced past its bytes.
  EXPECT_EQ(item(it.next()).debug(), "Uint(9)");
  EXPECT_EQ(text_of(it.next()), "end");
}

// Mapping rewrites an element's actor index through the given table, so index 1 becomes the
// table's entry 9. An index outside the two-entry table is an error.
TEST(Key, MapThroughActorTable) {
  const std::vector<std::uint32_t> mapping = {7, 9};
  using op_set2::types::KeyRef;
  EXPECT_EQ(Key{Key::Elem{ElemId{OpId(3, 1)}}}.map(mapping).value(),
            (KeyRef{KeyRef::Seq{ElemId{OpId(3, 9)}}}));
  // The head carries no actor index, so it maps even with an empty table.
  EXPECT_EQ(Key{Key::Elem{ElemId::head()}}.map({}).value(), (KeyRef{KeyRef::Seq{ElemId::head()}}));
  auto prop = Key{Key::Prop{"text"}}.map({});
  ASSERT_TRUE(prop);
  // The property name must be owned, because the temporary Key it came from is gone once the
  // statement above ends.
  EXPECT_TRUE(std::get<KeyRef::Map>(prop->v).key.is_owned());
  EXPECT_EQ(prop->debug(), "Map(\"text\")");
  EXPECT_EQ(Key{Key::Elem{ElemId{OpId(3, 2)}}}.map(mapping).error().message(),
            "invalid actor index `2`");
}

}  // namespace ambrel_column_range_test
}  // namespace ambrel::columnar::column_range
