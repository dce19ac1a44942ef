// The column container: empty columns, loads against an expected length,
// columns built from values, and saving back to bytes.
#include "tressel/columndata.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "support/byte_literals.hpp"
#include "tressel/column_query.hpp"
#include "tressel/rle.hpp"

namespace tressel::columndata {
namespace tressel_columndata_test {

using ulno::base::to_hex;
using ulno_test::hex_bytes;
using UCol = ColumnData<rle::UintCursor>;
using U = std::optional<std::uint64_t>;

// Saves col and returns the bytes as hex, so that two columns can be compared by their saved form.
std::string saved(const UCol& col) {
  std::vector<std::uint8_t> out;
  col.save_to(out);
  return to_hex(out);
}

TEST(ColumnData, EmptyColumnsAndExpectedLengths) {
  struct C {
    std::uint64_t len;
    const char* slab;
  };
  // init_empty gives exactly one slab whatever the length, and a new column has counter 0.
  for (const C& c : {C{0, ""}, C{3, "0003"}, C{200, "00c801"}}) {
    const UCol col = UCol::init_empty(c.len);
    EXPECT_EQ(col.len(), c.len);
    ASSERT_EQ(col.slabs().len(), 1u);
    EXPECT_EQ(to_hex(col.slabs().get(0)->bytes()), c.slab);
    EXPECT_EQ(col.counter(), 0u);
  }
  // A zero-length column saves to no bytes at all.
  EXPECT_EQ(saved(UCol::init_empty(0)), "");

  // No bytes with an expected length of 5 load as a five-item column rather than an error.
  auto five = UCol::load_unless_empty({}, 5);
  ASSERT_TRUE(five);
  EXPECT_EQ(five->len(), 5u);
  EXPECT_EQ(to_hex(five->slabs().get(0)->bytes()), "0005");

  // The bytes hold 3 items but 4 are expected, so the load fails, with both numbers in the
  // message.
  auto short_col = UCol::load_unless_empty(hex_bytes("0305"), 4);
  ASSERT_FALSE(short_col);
  EXPECT_EQ(short_col.error().message(), "invalid load length len=3, expected=4");

  // Bytes the cursor cannot decode give bad_format rather than a length error.
  auto bad = UCol::load_unless_empty(hex_bytes("7C01"), 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), pack::PackError::bad_format());

  // load_with takes no expected length; a load of zero items still has one slab.
  auto nothing = UCol::load_with(hex_bytes("0000"));
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->len(), 0u);
  EXPECT_EQ(nothing->slabs().len(), 1u);
}

TEST(ColumnData, FromValuesAndWeights) {
  const UCol col = UCol::from_iter(std::vector<U>{1, std::nullopt, 1});
  EXPECT_EQ(col.len(), 3u);
  // acc is 2: each 1 weighs 1 and the null weighs nothing.
  EXPECT_EQ(col.slabs().weight().acc, 2u);

  const UCol empty = UCol::from_iter(std::vector<U>{});
  EXPECT_EQ(empty.len(), 0u);
  ASSERT_EQ(empty.slabs().len(), 1u);
  EXPECT_EQ(empty.slabs().get(0)->byte_len(), 0u);

  std::vector<U> many;
  // Every seventh value is null; 300 is not, since 300 % 7 == 6, so max is 300 and min is 1.
  for (std::uint64_t v = 1; v <= 300; ++v) many.push_back(v % 7 == 0 ? U{} : U{v});
  const UCol big = UCol::from_iter(many);
  EXPECT_GT(big.slabs().len(), 1u);
  EXPECT_EQ(big.slabs().weight().pos, 300u);
  EXPECT_EQ(big.slabs().weight().min, 1u);
  EXPECT_EQ(big.slabs().weight().max, 300u);
}

TEST(ColumnData, SaveKeepsOneSlabAndJoinsSeveral) {
  // A single slab is saved byte for byte, even when not canonical.
  auto odd = UCol::load_with(hex_bytes("0107 0107"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(saved(*odd), "01070107");

  // Two slabs that end and begin with 7 join into one run; bytes already in
  // the output stay in front.
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 32; ++i)
    bytes.insert(bytes.end(), {0x02, static_cast<std::uint8_t>(i % 2 ? 8 : 9)});
  bytes.insert(bytes.end(), {0x02, 0x07, 0x03, 0x07});  // 7 7 | 7 7 7 after the cut
  // The last of the 32 pairs is overwritten to equal the pair after it, so equal values carry on
  // across the point where the two slabs meet.
  bytes[62] = 0x02;
  bytes[63] = 0x07;
  auto col = UCol::load_with(bytes);
  ASSERT_TRUE(col);
  ASSERT_EQ(col->slabs().len(), 2u);
  // The 0xaa already in out stays in front, so the returned range starts at 1; 65 bytes in all
  // means the 68 loaded bytes are saved as 64 once the runs join.
  std::vector<std::uint8_t> out = {0xaa};
  const auto range = col->save_to(out);
  EXPECT_EQ(range.start, 1u);
  EXPECT_EQ(out.size(), 65u);
  EXPECT_EQ(to_hex(std::span(out).subspan(61)),
            "0209"
            "0707");

  using SCol = ColumnData<rle::StrCursor>;
  const SCol text = SCol::from_iter(std::vector<std::optional<std::string_view>>{"a", "a", "b"});
  std::vector<std::uint8_t> tout;
  text.save_to(tout);
  EXPECT_EQ(to_hex(tout), "0201617f0162");
}

// A column shows its slabs and the tree's weights.
TEST(ColumnData, DebugForm) {
  std::ostringstream os;
  UCol::from_iter(std::vector<U>{3, std::nullopt, 5}).debug(os);
  // acc is 8, from 3 + 5 with the null weighing nothing, and min and max skip the null.
  EXPECT_EQ(os.str(),
            "ColumnData { len: 3, slabs: SpanTree { root_node: TreeNode { elements: [Slab { "
            "data: [127, 3, 0, 1, 127, 5], len: 3, acc: Acc(8), min: Agg(Some(3)), max: "
            "Agg(Some(5)), abs: 0 }], children: [], length: 1, weight: SlabWeight { pos: 3, "
            "acc: Acc(8), min: Agg(Some(3)), max: Agg(Some(5)) } } }, counter: 0, _phantom: "
            "UintCursor }");
}

using column_iter::PosRange;
using column_query::AccDelta;
using column_query::get_acc_delta;
using column_query::get_with_acc;
using column_query::ItemWithAcc;
using column_query::remap;
using column_query::scope_to_value;

TEST(ColumnQuery, ItemsAndWeights) {
  // 3 null 5 7; the big value weighs nothing.
  for (const bool many_slabs : {false, true}) {
    std::vector<U> values = {3, std::nullopt, 5, 7};
    if (many_slabs) {
      // The same four items after 200 others, so that they sit in later slabs.
      std::vector<U> front;
      // Every third front value is 2^32, which adds no weight; the rest are 1000..1199, so no
      // front value equals one of the last four items.
      for (std::uint64_t v = 0; v < 200; ++v) front.push_back(v % 3 == 0 ? 4294967296u : 1000 + v);
      values.insert(values.begin(), front.begin(), front.end());
    }
    const UCol col = UCol::from_iter(values);
    const std::uint64_t o = many_slabs ? 200 : 0;
    // w is the weight of the 200 front items, worked out with the same agg the column uses, and
    // offsets every acc below.
    aggregate::Acc w = 0;
    for (std::uint64_t i = 0; i < o; ++i)
      w += values[i] ? pack::Pack<std::uint64_t>::agg(*values[i]) : 0;
    if (many_slabs) {
      ASSERT_GT(col.slabs().len(), 2u);
    }

    using I = ItemWithAcc<std::uint64_t>;
    // get_with_acc gives the item at an index with the weight of the items before it: before 5
    // come 3 and the null, 3 in all; past the end it gives nullopt.
    EXPECT_EQ(get_with_acc(col, o + 2), (I{5, w + 3, o + 2}));
    EXPECT_EQ(get_with_acc(col, o + 1), (I{std::nullopt, w + 3, o + 1}));
    EXPECT_EQ(get_with_acc(col, o + 4), std::nullopt);
    using D = AccDelta<std::uint64_t>;
    // get_acc_delta gives the weight of the items in [index1, index2) and the item at index2: null
    // + 5 = 5, then 7; an index2 at or past the end leaves no item, and an end past the column is
    // clamped, giving w + 15.
    EXPECT_EQ(get_acc_delta(col, o + 1, o + 3), (D{5, 7}));
    EXPECT_EQ(get_acc_delta(col, o + 0, o + 4), (D{15, std::nullopt}));
    EXPECT_EQ(get_acc_delta(col, o + 2, o + 2), (D{0, 5}));
    EXPECT_EQ(get_acc_delta(col, 0, o + 9), (D{w + 15, std::nullopt}));
  }
  // An index1 greater than index2 ends the process with code 101.
  EXPECT_EXIT(get_acc_delta(UCol::init_empty(3), 2, 1), testing::ExitedWithCode(101),
              "assertion failed: index1 <= index2");
}

TEST(ColumnQuery, ScopeToValue) {
  using SCol = ColumnData<rle::StrCursor>;
  using S = std::optional<std::string_view>;
  const SCol abbc = SCol::from_iter(std::vector<S>{"a", "b", "b", "c"});
  const SCol nna = SCol::from_iter(std::vector<S>{std::nullopt, std::nullopt, "a"});
  struct C {
    const SCol* col;
    S target;
    PosRange range;
    PosRange want;
  };
  // scope_to_value narrows range to the items equal to target; with no match it gives the empty
  // range where target would sort, so bb lands after both b's at 3, 0 at 0 and d at 4, and in nna
  // the two nulls take 0..2 ahead of a.
  const C cases[] = {
      {&abbc, "b", {0, 4}, {1, 3}},         {&abbc, "bb", {0, 4}, {3, 3}},
      {&abbc, "0", {0, 4}, {0, 0}},         {&abbc, "d", {0, 4}, {4, 4}},
      {&abbc, "b", {2, 4}, {2, 3}},         {&abbc, "b", {0, 2}, {1, 2}},
      {&nna, std::nullopt, {0, 3}, {0, 2}}, {&nna, "a", {0, 3}, {2, 3}},
  };
  for (const C& c : cases) {
    EXPECT_EQ(scope_to_value(*c.col, c.target, c.range), c.want) << c.target.value_or("null");
  }
}

TEST(ColumnQuery, Remap) {
  const auto inserted = [](std::uint64_t a) {
    return [a](std::uint64_t v) { return v >= a ? v + 1 : v; };
  };
  const auto removed = [](std::uint64_t a) {
    return [a](std::uint64_t v) { return v > a ? v - 1 : v; };
  };
  UCol col = UCol::from_iter(std::vector<U>{1, std::nullopt, 0, 2});
  // remap passes each non-null value through the function and leaves nulls in place, so 1, 0, 2
  // become 2, 0, 3 under inserted(1).
  remap(col, inserted(1));
  EXPECT_EQ(saved(col), saved(UCol::from_iter(std::vector<U>{2, std::nullopt, 0, 3})));

  UCol shrink = UCol::from_iter(std::vector<U>{2, std::nullopt, 0});
  remap(shrink, removed(1));
  EXPECT_EQ(saved(shrink), saved(UCol::from_iter(std::vector<U>{1, std::nullopt, 0})));
  EXPECT_EQ(shrink.len(), 3u);
  // A remap keeps the length and does not count as an edit.
  EXPECT_EQ(shrink.counter(), 0u);

  // Across many slabs, runs that the mapping makes equal join.
  std::vector<U> many, want;
  for (std::uint64_t v = 0; v < 400; ++v) {
    // Halving the v / 2 values again makes neighbouring runs equal, so the save matches a column
    // built from want only if they are joined.
    many.push_back(v % 5 == 0 ? U{} : U{v / 2});
    want.push_back(v % 5 == 0 ? U{} : U{v / 4});
  }
  UCol big = UCol::from_iter(many);
  remap(big, [](std::uint64_t v) { return v / 2; });
  EXPECT_EQ(big.len(), 400u);
  EXPECT_EQ(saved(big), saved(UCol::from_iter(want)));
  EXPECT_EQ(big.slabs().audit(), "");

  UCol empty = UCol::init_empty(0);
  // Remapping an empty column keeps its single empty slab.
  remap(empty, inserted(0));
  EXPECT_EQ(empty.len(), 0u);
  ASSERT_EQ(empty.slabs().len(), 1u);
  EXPECT_EQ(empty.slabs().get(0)->byte_len(), 0u);
}

}  // namespace tressel_columndata_test
}  // namespace tressel::columndata
