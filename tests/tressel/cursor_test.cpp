// Default cursor operations on the run-length cursors: the empty column,
// next, seek, slab weight bounds and whole-column encoding; and the run
// check every encoding's load makes.
#include "tressel/cursor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "support/byte_literals.hpp"
#include "tressel/boolean.hpp"
#include "tressel/delta.hpp"
#include "tressel/rle.hpp"

namespace tressel::cursor {
namespace tressel_cursor_test {

using rle::IntCursor;
using rle::StrCursor;
using rle::UintCursor;
using ulno::base::to_hex;
using ulno_test::hex_bytes;
using U = std::optional<std::uint64_t>;
using R = tressel::Run<std::uint64_t>;

// Wraps hex text as a slab holding len items with accumulator acc; the last argument to make is
// always 0 here.
slab::Slab slab_of(const char* hex, std::uint64_t len, aggregate::Acc acc = 0) {
  return slab::Slab::make(hex_bytes(hex), len, acc, 0);
}

TEST(CursorDefaults, InitEmpty) {
  struct C {
    std::uint64_t len;
    const char* hex;
  };
  // Each empty column is one null run: a 00 byte, then the count in unsigned LEB128. For example,
  // 300 = 0x12C gives the low seven bits 0x2C|0x80 = ac, then 02. A count of 0 writes no bytes at
  // all.
  for (const C& c : {C{0, ""}, C{1, "0001"}, C{3, "0003"}, C{200, "00c801"}, C{300, "00ac02"}}) {
    const slab::Slab s = UintCursor::init_empty(c.len);
    EXPECT_EQ(to_hex(s.bytes()), c.hex);
    EXPECT_EQ(s.len(), c.len);
    EXPECT_EQ(s.acc(), 0u);
  }
}

TEST(CursorDefaults, NextSkipsEmptyRunsAndStaysAtTheEnd) {
  const auto bytes = hex_bytes("00 00 00 03");
  UintCursor c;
  // The leading 00 00 is a null run of zero items, which next passes over to return the 00 03 run
  // of three nulls.
  auto r = c.next(bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (R{3, std::nullopt}));
  // Once past the last run, repeated calls keep returning nothing.
  EXPECT_FALSE(c.next(bytes));
  EXPECT_FALSE(c.next(bytes));
}

TEST(CursorDefaults, SeekFindsTheRunHoldingTheItemBefore) {
  // A run of 5 copies of 4, then a literal of 2 values.
  const slab::Slab s = slab_of("05 04 7E 01 02", 7, 23);
  struct C {
    std::uint64_t index;
    std::optional<R> run;
    std::uint64_t pos;
  };
  // The bytes hold the items 4,4,4,4,4,1,2, and seek returns the run holding item index-1 with a
  // cursor just past that run. Indexes 3 and 5 both land in the run of fives at pos 5. The literal
  // hands out one-item runs, so index 6 gives R{1,1} at pos 6. Index 0 has no item before it.
  const C cases[] = {
      {0, std::nullopt, 0}, {3, R{5, 4}, 5}, {5, R{5, 4}, 5}, {6, R{1, 1}, 6}, {7, R{1, 2}, 7},
  };
  for (const C& c : cases) {
    auto [run, cur] = UintCursor::seek(c.index, s);
    EXPECT_EQ(run, c.run) << c.index;
    EXPECT_EQ(cur.pos, c.pos) << c.index;
  }
}

TEST(CursorDefaults, ComputeMinMaxTakesLeastNonZeroAndGreatestWeight) {
  struct C {
    const char* hex;
    std::uint64_t len;
    aggregate::Acc acc;
    aggregate::Agg min, max;
  };
  // The literal's 0 and 2^32 both weigh 0, so the first case sees only 5s. Zero weights are left
  // out of min, and an all-null slab gives 0 for both bounds.
  const C cases[] = {
      {"03 05 7E 00 80 80 80 80 10", 5, 15, 5, 5},  // 5 5 5 0 2^32
      {"00 04", 4, 0, 0, 0},
      {"7E FF FF FF FF 0F 07", 2, 4294967302u, 7, 4294967295u},
      {"00 00 02 03 00 00", 2, 6, 3, 3},  // zero-count runs around the items
  };
  for (const C& c : cases) {
    std::vector<slab::Slab> slabs{slab_of(c.hex, c.len, c.acc)};
    UintCursor::compute_min_max(slabs);
    EXPECT_EQ(slabs[0].min(), c.min) << c.hex;
    EXPECT_EQ(slabs[0].max(), c.max) << c.hex;
  }
  // Signed items weigh 0, so a slab of 5s and a 9 still has max 0.
  std::vector<slab::Slab> signed_slabs{slab_of("03 05 7F 09", 4)};
  IntCursor::compute_min_max(signed_slabs);
  EXPECT_EQ(signed_slabs[0].max(), 0u);
}

TEST(CursorDefaults, FirstValueSkipsOnlyEmptyRuns) {
  struct C {
    const char* hex;
    std::uint64_t len;
    U want;
  };
  // Only zero-count runs are skipped. In 00 03 02 07, the three nulls come first, so the first
  // item is null. 7E opens a two-item literal whose first value is 9.
  for (const C& c : {C{"", 0, std::nullopt}, C{"00 03 02 07", 5, std::nullopt},
                     C{"00 00 02 05", 2, 5}, C{"7E 09 01", 2, 9}}) {
    EXPECT_EQ(first_value<UintCursor>(slab_of(c.hex, c.len)), c.want) << c.hex;
  }
}

TEST(CursorDefaults, EncodeUnlessEmptyWritesNothingForNulls) {
  std::vector<std::uint8_t> out = hex_bytes("aabbcc");
  // Empty and all-null input write nothing and return an empty range at the current end, offset 3.
  EXPECT_EQ(UintCursor::encode_unless_empty(out, std::vector<U>{}), (ByteRange{3, 3}));
  EXPECT_EQ(UintCursor::encode_unless_empty(out, std::vector<U>{std::nullopt, std::nullopt}),
            (ByteRange{3, 3}));
  EXPECT_EQ(to_hex(out), "aabbcc");
  // A lone 7 becomes the one-item literal 7f 07 and the two nulls the run 00 02, filling offsets 3
  // to 7.
  EXPECT_EQ(UintCursor::encode_unless_empty(out, std::vector<U>{7, std::nullopt, std::nullopt}),
            (ByteRange{3, 7}));
  EXPECT_EQ(to_hex(out), "aabbcc7f070002");

  std::vector<std::uint8_t> ints;
  IntCursor::encode_unless_empty(ints, std::vector<std::optional<std::int64_t>>{-1, -1, 64});
  // The two -1s become the run 02 7f; the lone 64 is a literal 7f with signed LEB128 c0 00, since
  // a single 40 byte would read as -64.
  EXPECT_EQ(to_hex(ints), "027f7fc000");
  std::vector<std::uint8_t> text;
  StrCursor::encode_unless_empty(
      text, std::vector<std::optional<std::string_view>>{"a", "a", std::nullopt, "bc"});
  // Each text value carries a length prefix: the run 02 01 61, the null run 00 01, then the
  // literal 7f 02 62 63.
  EXPECT_EQ(to_hex(text), "02016100017f026263");
}

// A test that can be called without a value sees every run a load reads,
// runs of no items and of nulls included (a column of nothing but those
// holds no value to test), and its message fails the load.
struct CountingTest {
  // Counts the calls to the no-argument test, one per run the load reads.
  std::uint64_t runs = 0;
  std::uint64_t fail_at = 0;  // 0: never
  // Fails on the call that brings runs to fail_at; runs is at least 1 after the increment, so
  // fail_at 0 never fails.
  std::optional<std::string> operator()() {
    if (++runs == fail_at) return "stop";
    return std::nullopt;
  }
  // Every per-value call passes, so only the no-argument test can stop a load.
  std::optional<std::string> operator()(const auto&) const { return std::nullopt; }
};

TEST(CursorDefaults, LoadsHandEveryRunToATestThatTakesNoValue) {
  std::vector<std::uint8_t> empty_runs;  // 1,000 null runs of 0 items
  for (int i = 0; i < 1000; ++i) empty_runs.insert(empty_runs.end(), {0, 0});
  // Each 0 byte is a boolean count of zero items, so every byte is one run.
  const std::vector<std::uint8_t> counts(1000, 0);  // 1,000 boolean counts of 0
  // Picks the loader by number: 0 is unsigned run-length, 1 is delta, anything else is boolean,
  // all with the same counting test.
  const auto load = [&](int encoding, CountingTest& t) -> std::expected<LoadedColumn, PackError> {
    switch (encoding) {
      case 0:
        return UintCursor::load_with(empty_runs, t);
      case 1:
        return delta::DeltaCursor::load_with(empty_runs, t);
      default:
        return boolean::BooleanCursor::load_with(counts, t);
    }
  };
  for (int encoding = 0; encoding < 3; ++encoding) {
    CountingTest all;
    ASSERT_TRUE(load(encoding, all)) << encoding;
    EXPECT_EQ(all.runs, 1000u) << encoding;
    // Failing on the 500th run must end the load with the test's text wrapped as invalid_value and
    // leave exactly 500 runs tested, so no later run is handed over.
    CountingTest stopping{.fail_at = 500};
    const auto stopped = load(encoding, stopping);
    ASSERT_FALSE(stopped) << encoding;
    EXPECT_EQ(stopped.error(), PackError::invalid_value("stop")) << encoding;
    EXPECT_EQ(stopping.runs, 500u) << encoding;
  }
}

}  // namespace tressel_cursor_test
}  // namespace tressel::cursor
