// Run iterators over a slab: runs with items and weight left, skipping by
// items and by weight, item-by-item reading of unchecked bytes, and runs
// paired with the cursor after them.
#include "tressel/run_iter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_literals.hpp"
#include "tressel/rle.hpp"

namespace tressel::run_iter {
namespace tressel_run_iter_test {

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

// for_each from any point of a slab hands out what next would from there and
// leaves the iterator (cursor included) as next would.
template <class C>
void expect_for_each_as_next(const slab::Slab& s) {
  using T = typename C::Value;
  RunIter<C> all(s);
  std::vector<Run<T>> runs;
  while (auto r = all.next()) runs.push_back(*r);
  for (std::size_t k = 0; k <= runs.size(); ++k) {
    RunIter<C> it(s);
    for (std::size_t i = 0; i < k; ++i) ASSERT_EQ(it.next(), runs[i]) << k;
    std::vector<Run<T>> got;
    it.for_each([&](const Run<T>& r) { got.push_back(r); });
    EXPECT_EQ(got, std::vector<Run<T>>(runs.begin() + static_cast<std::ptrdiff_t>(k), runs.end()))
        << k;
    EXPECT_TRUE(it.cursor() == all.cursor()) << k;
    EXPECT_EQ(it.items_left(), all.items_left()) << k;
    EXPECT_EQ(it.acc_left(), all.acc_left()) << k;
    EXPECT_EQ(it.next(), std::nullopt) << k;
  }
}

TEST(RunIter, ForEachMatchesNextOnHandWrittenSlabs) {
  const struct {
    const char* hex;
    std::uint64_t len;
  } cases[] = {
      {"7D 01 02 03", 3},                                 // a literal up to the end of the bytes
      {"7E 04 05 00 00 03 02 7D 01 82 80 80 00 03", 10},  // zero nulls, long forms
      {"7E 01 02 03 05 00 02 7F 09", 8},                  // literal, repeat, nulls, literal
      {"7E FF FF FF FF 0F 80 80 80 80 10 01 07", 3},      // heaviest weight, weightless value
      // 2^32 items of the heaviest weight leave less room than a literal
      // value could take: its values go out one at a time
      {"80 80 80 80 10 FF FF FF FF 0F 7E 05 06", 4294967298},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    expect_for_each_as_next<UintCursor>(slab_of(c.hex, c.len, 0));
  }
  expect_for_each_as_next<StrCursor>(slab_of("7E 01 61 02 C3 A9 02 01 62 00 01", 5, 0));
}

TEST(RunIter, ForEachMatchesNextOnRandomColumns) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::optional<std::uint64_t>> nums;
    std::vector<std::optional<std::string_view>> texts;
    static const std::string_view words[] = {"", "a", "\xc3\xa9t\xc3\xa9", "long word here"};
    const std::size_t n = rng() % 400;
    while (nums.size() < n) {
      const std::uint64_t kind = rng() % 6;
      const std::size_t times = rng() % 3 == 0 ? 1 + rng() % 5 : 1;
      std::optional<std::uint64_t> v;
      if (kind == 1) v = rng() % 128;
      if (kind == 2) v = rng() % 20000;
      if (kind == 3) v = rng() >> (rng() % 64);
      if (kind >= 4) v = nums.size();
      for (std::size_t i = 0; i < times; ++i) {
        nums.push_back(v);
        texts.push_back(v ? std::optional<std::string_view>(words[*v % 4]) : std::nullopt);
      }
    }
    std::vector<std::uint8_t> nb;
    std::vector<std::uint8_t> tb;
    UintCursor::encode_unless_empty(nb, nums);
    StrCursor::encode_unless_empty(tb, texts);
    const auto ncol = UintCursor::load(nb);
    const auto tcol = StrCursor::load(tb);
    ASSERT_TRUE(ncol && tcol);
    for (const auto& s : ncol->slabs) expect_for_each_as_next<UintCursor>(s);
    for (const auto& s : tcol->slabs) expect_for_each_as_next<StrCursor>(s);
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

}  // namespace tressel_run_iter_test
}  // namespace tressel::run_iter
