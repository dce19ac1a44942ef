// The column container: empty columns, loads against an expected length,
// columns built from values, and saving back to bytes.
#include "tressel/columndata.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "support/byte_literals.hpp"
#include "tressel/rle.hpp"

namespace tressel::columndata {
namespace {

using ulno::base::to_hex;
using ulno_test::hex_bytes;
using UCol = ColumnData<rle::UintCursor>;
using U = std::optional<std::uint64_t>;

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
  for (const C& c : {C{0, ""}, C{3, "0003"}, C{200, "00c801"}}) {
    const UCol col = UCol::init_empty(c.len);
    EXPECT_EQ(col.len(), c.len);
    ASSERT_EQ(col.slabs().len(), 1u);
    EXPECT_EQ(to_hex(col.slabs().get(0)->bytes()), c.slab);
    EXPECT_EQ(col.counter(), 0u);
  }
  EXPECT_EQ(saved(UCol::init_empty(0)), "");

  auto five = UCol::load_unless_empty({}, 5);
  ASSERT_TRUE(five);
  EXPECT_EQ(five->len(), 5u);
  EXPECT_EQ(to_hex(five->slabs().get(0)->bytes()), "0005");

  auto short_col = UCol::load_unless_empty(hex_bytes("0305"), 4);
  ASSERT_FALSE(short_col);
  EXPECT_EQ(short_col.error().message(), "invalid load length len=3, expected=4");

  auto bad = UCol::load_unless_empty(hex_bytes("7C01"), 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), pack::PackError::bad_format());

  auto nothing = UCol::load_with(hex_bytes("0000"));
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->len(), 0u);
  EXPECT_EQ(nothing->slabs().len(), 1u);
}

TEST(ColumnData, FromValuesAndWeights) {
  const UCol col = UCol::from_iter(std::vector<U>{1, std::nullopt, 1});
  EXPECT_EQ(col.len(), 3u);
  EXPECT_EQ(col.slabs().weight().acc, 2u);

  const UCol empty = UCol::from_iter(std::vector<U>{});
  EXPECT_EQ(empty.len(), 0u);
  ASSERT_EQ(empty.slabs().len(), 1u);
  EXPECT_EQ(empty.slabs().get(0)->byte_len(), 0u);

  std::vector<U> many;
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
  bytes[62] = 0x02;
  bytes[63] = 0x07;
  auto col = UCol::load_with(bytes);
  ASSERT_TRUE(col);
  ASSERT_EQ(col->slabs().len(), 2u);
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

}  // namespace
}  // namespace tressel::columndata
