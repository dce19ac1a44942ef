// Joining slabs into one byte string, and the column encoder's outputs.
#include "tressel/copy_slab.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "support/byte_literals.hpp"
#include "tressel/column_encoder.hpp"
#include "tressel/rle.hpp"

namespace tressel::encoder {
namespace tressel_copy_slab_test {

using rle::UintCursor;
using ulno::base::to_hex;
using ulno_test::hex_bytes;
using U = std::optional<std::uint64_t>;

// Each hex string is one slab; its items and acc are found by reading it.
std::string join(std::initializer_list<const char*> hexes) {
  // Each slab's item count and acc come from reading its bytes to the end with a fresh cursor.
  std::vector<slab::Slab> slabs;
  for (const char* h : hexes) {
    const auto bytes = hex_bytes(h);
    UintCursor c;
    while (c.next(bytes)) {
    }
    slabs.push_back(slab::Slab::make(bytes, c.pos, c.acc, 0));
  }
  std::vector<std::uint8_t> out;
  // save_slabs_to writes all slabs into one byte string, joining what ends one slab with what
  // begins the next.
  save_slabs_to<UintCursor>(slabs, out);
  return to_hex(out);
}

TEST(CopySlab, JoinsRunsAcrossSlabBorders) {
  struct C {
    std::initializer_list<const char*> slabs;
    const char* joined;
  };
  // An empty slab between two changes nothing: the fourth case saves the same bytes as the first.
  const C cases[] = {
      {{"0305", "0205"}, "0505"},
      {{"7d010203", "7e0304"},
       "7e01020203"
       "7f04"},
      {{"7d010203", "7e0405"}, "7b0102030405"},
      {{"0305", "", "0205"}, "0505"},
      {{"7f05", "7f06", "7f07"}, "7d050607"},
      {{"0002", "0003", "7f01"}, "00057f01"},
      {{"02057e0102", "7e030402057f09", "0209"},
       "02057c01020304020503"
       "09"},
      {{"7f0100020305", "0405"}, "7f0100020705"},
  };
  for (const C& c : cases) EXPECT_EQ(join(c.slabs), c.joined);
}

TEST(CopySlab, ZeroCountRunAfterLiteralValuesEndsTheLiteral) {
  // The middle of the first slab is the literal's values 2 3 followed by a
  // null run of 0 items: they must not be counted as one literal with what
  // the state writes after them.
  EXPECT_EQ(join({"7d010203 0000 7f09", "7f0a"}),
            "7d010203"
            "0000"
            "7e090a");
}

TEST(ColumnEncoder, SavesAndBuildsSlabs) {
  struct C {
    std::vector<U> items;
    const char* save;
    const char* unless_empty;
  };
  constexpr std::nullopt_t N = std::nullopt;
  const C cases[] = {
      {{}, "", ""},
      {{5, 5, 5}, "0305", "0305"},
      {{N, N, N}, "0003", ""},
      {{7, N, N}, "7f070002", "7f070002"},
  };
  for (const C& c : cases) {
    // a and b get the same items, so the two save forms are compared on the same input.
    Encoder<UintCursor> a(true), b(true);
    for (const U& v : c.items) {
      a.append(v);
      b.append(v);
    }
    // out already holds 10 bytes, so save_to appends after them and its range starts at 10.
    std::vector<std::uint8_t> out(10, 0xee);
    const auto range = std::move(a).save_to(out);
    EXPECT_EQ(range.start, 10u);
    EXPECT_EQ(to_hex(std::span(out).subspan(10)), c.save);
    std::vector<std::uint8_t> out2;
    // save_to_unless_empty writes nothing when every item is null, where save_to still writes
    // them.
    std::move(b).save_to_unless_empty(out2);
    EXPECT_EQ(to_hex(out2), c.unless_empty);
  }

  Encoder<UintCursor> nulls(false);
  // append_chunk adds 4 nulls at once and returns how many items it added.
  EXPECT_EQ(nulls.append_chunk({4, std::nullopt}), 4u);
  EXPECT_EQ(nulls.len(), 4u);
  const auto col = std::move(nulls).into_slabs();
  ASSERT_EQ(col.slabs.size(), 1u);
  EXPECT_EQ(to_hex(col.slabs[0].bytes()), "0004");

  Encoder<UintCursor> many(false);
  for (std::uint64_t v = 1; v <= 100; ++v) many.append(v);
  const auto cut = std::move(many).into_slabs();
  ASSERT_EQ(cut.slabs.size(), 2u);
  // The 100 values are cut after the 63rd, so the second slab's acc is the total 5050 minus 1 +
  // ... + 63 = 2016.
  EXPECT_EQ(cut.slabs[0].len(), 63u);
  EXPECT_EQ(cut.slabs[0].min(), 1u);
  EXPECT_EQ(cut.slabs[0].max(), 63u);
  EXPECT_EQ(cut.slabs[1].acc(), 5050u - 2016u);

  // An encoder with no items makes no slabs at all, unlike a column, which keeps one empty slab.
  EXPECT_TRUE(Encoder<UintCursor>(false).into_slabs().slabs.empty());
}

}  // namespace tressel_copy_slab_test
}  // namespace tressel::encoder
