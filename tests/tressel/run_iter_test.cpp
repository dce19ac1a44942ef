// Run iterators over a slab: runs with items and weight left, skipping by
// items and by weight, item-by-item reading of unchecked bytes, and runs
// paired with the cursor after them.
#include "tressel/run_iter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "support/byte_literals.hpp"
#include "tressel/rle.hpp"

namespace tressel::run_iter {
namespace {

using rle::StrCursor;
using rle::UintCursor;
using ulno_test::hex_bytes;
using R = Run<std::uint64_t>;

slab::Slab slab_of(const char* hex, std::uint64_t len, Acc acc) {
  return slab::Slab::make(hex_bytes(hex), len, acc, 0);
}

TEST(RunIter, NextDeductsItemsAndWeight) {
  const auto s = slab_of("03 02 00 00 00 02 7E 04 05", 7, 15);
  RunIter<UintCursor> it(s);
  EXPECT_EQ(it.next(), (R{3, 2}));
  EXPECT_EQ(it.items_left(), 4u);
  EXPECT_EQ(it.acc_left(), 9u);
  EXPECT_EQ(it.next(), (R{2, std::nullopt}));
  EXPECT_EQ(it.next(), (R{1, 4}));
  EXPECT_EQ(it.next(), (R{1, 5}));
  EXPECT_EQ(it.next(), std::nullopt);
  EXPECT_EQ(it.items_left(), 0u);
  EXPECT_EQ(it.acc_left(), 0u);

  // A stored acc smaller than the runs weigh floors at 0.
  const auto light = slab_of("03 02", 3, 1);
  RunIter<UintCursor> it2(light);
  it2.next();
  EXPECT_EQ(it2.acc_left(), 0u);
}

TEST(RunIter, SubAdvanceByItems) {
  const auto s = slab_of("05 09", 5, 45);
  struct C {
    std::uint64_t n;
    std::optional<R> want;
  };
  for (const C& c : {C{0, R{5, 9}}, C{4, R{1, 9}}, C{5, std::nullopt}, C{9, std::nullopt}}) {
    RunIter<UintCursor> it(s);
    EXPECT_EQ(it.sub_advance(c.n), c.want) << c.n;
  }
  const auto two = slab_of("02 01 03 02", 5, 8);
  RunIter<UintCursor> it(two);
  EXPECT_EQ(it.sub_advance(2), (R{3, 2}));
}

TEST(RunIter, SubAdvanceByWeight) {
  struct C {
    const char* hex;
    std::uint64_t len;
    Acc acc;
    Acc n;
    std::uint64_t passed;
    std::optional<R> want;
  };
  const C cases[] = {
      {"00 04", 4, 0, 10, 4, std::nullopt},              // nulls only
      {"02 02", 2, 4, 0, 0, R{2, 2}},                    // stops at once
      {"00 03 02 02", 5, 4, 0, 3, R{2, 2}},              // passes nulls first
      {"04 03", 4, 12, 7, 2, R{2, 3}},                   // inside the run
      {"04 03 02 05", 6, 22, 12, 4, R{2, 5}},            // whole run, then next
      {"02 80 80 80 80 10 02 01", 4, 2, 1, 3, R{1, 1}},  // 2^32 weighs nothing
  };
  for (const C& c : cases) {
    const auto s = slab_of(c.hex, c.len, c.acc);
    RunIter<UintCursor> it(s);
    auto [passed, run] = it.sub_advance_acc(c.n);
    EXPECT_EQ(passed, c.passed) << c.hex;
    EXPECT_EQ(run, c.want) << c.hex;
  }
}

TEST(CursorIter, ItemsThenEndOrError) {
  const auto good = hex_bytes("02 07 00 01");
  CursorIter<UintCursor> it(good);
  std::vector<std::optional<std::uint64_t>> items;
  while (auto item = it.next()) {
    ASSERT_TRUE(*item);
    items.push_back(**item);
  }
  EXPECT_EQ(items, (std::vector<std::optional<std::uint64_t>>{7, 7, std::nullopt}));

  const auto bad = hex_bytes("7F 01 FF");
  CursorIter<StrCursor> bit(bad);
  auto first = bit.next();
  ASSERT_TRUE(first);
  ASSERT_FALSE(*first);
  EXPECT_EQ(first->error(), pack::PackError::invalid_utf8());

  CursorIter<UintCursor> eit(std::span<const std::uint8_t>{});
  EXPECT_FALSE(eit.next());
}

TEST(RunIterWithCursor, PairsEachRunWithTheCursorAfterIt) {
  const auto s = slab_of("02 05 7E 01 02", 4, 13);
  RunIterWithCursor<UintCursor> it(s);
  std::vector<std::size_t> offsets;
  while (auto p = it.next()) offsets.push_back(p->second.offset);
  EXPECT_EQ(offsets, (std::vector<std::size_t>{2, 4, 5}));
  EXPECT_EQ(it.items_left(), 0u);
}

}  // namespace
}  // namespace tressel::run_iter
